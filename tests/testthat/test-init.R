# The initialisation entry point: validation order and messages, R's random
# stream, the ranked result and its report, fallbacks, and end-to-end
# recovery of simulated clusters.

init <- function(x, G = 2, q = 1, r = 1, family = "Normal", control = list(),
                 labels = numeric(0)) {
  vcall("vorbel_initializations", x, G, q, r, family, control, labels)
}

# N observations of n × p in G clusters whose means differ by `gap`, with
# optional right skew (a positive latent weight scaling the noise).
simulate <- function(N = 60, n = 4, p = 3, G = 2, gap = 6, skew = FALSE, seed = 1) {
  set.seed(seed)
  truth <- rep(seq_len(G), length.out = N)
  x <- array(0, c(n, p, N))
  for (i in seq_len(N)) {
    k <- truth[i]
    M <- matrix(gap * (k - 1) * ((seq_len(n * p) + k) %% 2 * 2 - 1), n, p)
    w <- if (skew) rgamma(1, 4, 4) else 1
    x[, , i] <- M + (if (skew) 0.5 * w else 0) + sqrt(w) * matrix(rnorm(n * p), n, p)
  }
  list(x = x, truth = truth)
}

test_that("every validation message, in the order the checks run, before any draw", {
  x <- array(rnorm(4 * 3 * 12), c(4, 3, 12))
  bad_x <- x
  bad_x[2, 2, 5] <- NA
  v <- function(...) modifyList(list(x = x, G = 2, q = 1, r = 1, family = "Normal",
                                     control = list(), labels = numeric(0)), list(...))
  dims <- "x must be a nonempty numeric array with dimensions (n, p, N)."
  sizes <- "Require 1 <= G <= N, 1 <= q < n, and 1 <= r < p."
  family <- "Unknown distribution family."
  finite <- "x must contain finite values."
  length_n <- "labels must be empty or have length N."
  label_values <- "labels must be integers in 0:G, with 0 denoting unknown membership."
  order <- "Require nrep <= nstart <= ncandid."
  positive <- function(key) sprintf("%s must be positive and finite.", key)
  integer <- function(key, min) sprintf("%s must be an integer >= %d.", key, min)
  cases <- list(
    list("dim of length 2", v(x = matrix(1, 5, 4), G = 0), dims),
    list("a zero dimension", v(x = array(0, c(4, 0, 3)), family = "t"), dims),
    list("no dim", v(x = rnorm(10)), dims),
    list("G = N + 1", v(G = 13, family = "t"), sizes),
    list("G = 0", v(G = 0), sizes),
    list("q = n", v(q = 4), sizes),
    list("r = p", v(r = 3), sizes),
    list("r = 0", v(r = 0), sizes),
    list("G = NA", v(G = NA_integer_), sizes),
    list("family normal", v(family = "normal", x = bad_x), family),
    list("family t", v(family = "t"), family),
    list("NA in x", v(x = bad_x, labels = 1), finite),
    list("Inf in x", v(x = replace(x, 7, Inf)), finite),
    list("labels of length N - 1", v(labels = rep(0, 11), control = list(ncandid = 0)), length_n),
    list("label 1.5", v(labels = c(1.5, rep(0, 11)), control = list(ncandid = 0)), label_values),
    list("label -1", v(labels = c(rep(0, 11), -1)), label_values),
    list("label G + 1", v(labels = c(3, rep(0, 11))), label_values),
    list("label NA", v(labels = c(NA, rep(1, 11))), label_values),
    list("ncandid 0 before variance.floor",
         v(control = list(ncandid = 0, variance.floor = 0)), integer("ncandid", 1)),
    list("ncandid 2.5", v(control = list(ncandid = 2.5)), integer("ncandid", 1)),
    list("ncandid 1e10", v(control = list(ncandid = 1e10)), integer("ncandid", 1)),
    list("ncandid NA", v(control = list(ncandid = NA)), integer("ncandid", 1)),
    list("ncandid of length 2", v(control = list(ncandid = c(1, 2))),
         "Expecting a single value: [extent=2]."),
    list("nstart 0", v(control = list(nstart = 0, nrep = -1)), integer("nstart", 1)),
    list("nrep 0", v(control = list(nrep = 0, init.iter = -1)), integer("nrep", 1)),
    list("init.iter -1", v(control = list(init.iter = -1, nrep = 25)), integer("init.iter", 0)),
    list("subsample -1", v(control = list(subsample = -1, nrep = 25)), integer("subsample", 0)),
    list("subsample 0.5", v(control = list(subsample = 0.5)), integer("subsample", 0)),
    list("kmeans_starts -2", v(control = list(kmeans_starts = -2, nrep = 25)),
         integer("kmeans_starts", 0)),
    list("nrep 25", v(control = list(nrep = 25, variance.floor = 0)), order),
    list("nstart 300", v(control = list(nstart = 300)), order),
    list("variance.floor 0", v(control = list(variance.floor = 0, nu.min = 0)),
         positive("variance.floor")),
    list("nu.min Inf", v(control = list(nu.min = Inf, shape.min = -1)), positive("nu.min")),
    list("shape.min -1", v(control = list(shape.min = -1, min.component = -1)),
         positive("shape.min")),
    list("min.component -1", v(control = list(min.component = -1, init_method = "x")),
         "min.component must be finite and nonnegative."),
    list("min.component NaN", v(control = list(min.component = NaN)),
         "min.component must be finite and nonnegative."),
    list("init_method Kmeans", v(control = list(init_method = "Kmeans")),
         "init_method must be 'nearest' or 'kmeans'."),
    list("init_method of length 2", v(control = list(init_method = c("kmeans", "nearest"))),
         "Expecting a single string value: [type=character; extent=2].")
  )
  for (case in cases) {
    set.seed(42)
    before <- .Random.seed
    e <- condition_of(do.call(init, case[[2]]))
    expect_s3_class(e, "error")
    expect_identical(conditionMessage(e), case[[3]], info = case[[1]])
    expect_identical(.Random.seed, before, info = case[[1]])
  }
  rcpp_stop <- condition_of(init(x, family = "t"))
  expect_identical(class(rcpp_stop), c("Rcpp::exception", "C++Error", "error", "condition"))
})

test_that("accepted edge values of the checks", {
  d <- simulate(N = 12)
  small <- list(ncandid = 2, nstart = 1)
  ok <- function(x = d$x, ...) expect_null(condition_of(init(x, ...)))
  ok(G = 12, control = small)
  ok(control = c(small, init.iter = 0, min.component = 0))
  ok(control = list(ncandid = 5.0, nstart = 1L, ncandid = "ignored: only the first counts"))
  ok(control = c(small, list(nrep = NULL, init_method = NULL)))
  ok(control = NULL)
  ok(labels = rep(0, 12), control = small)
  ok(x = array(as.integer(round(d$x * 10)), dim(d$x)), control = small)
})

test_that("the same seed reproduces the call element by element", {
  d <- simulate(N = 30, G = 3)
  for (method in c("nearest", "kmeans")) {
    control <- list(ncandid = 6, nstart = 3, nrep = 2, init_method = method)
    set.seed(7)
    a <- init(d$x, G = 3, family = "ST", control = control)
    set.seed(7)
    b <- init(d$x, G = 3, family = "ST", control = control)
    expect_identical(a, b, info = method)
    c <- init(d$x, G = 3, family = "ST", control = control)
    expect_false(identical(a, c), info = method)
  }
})

test_that("each candidate draws its partition draws and then n*q + p*r uniforms", {
  d <- simulate(N = 16, n = 4, p = 3, G = 2)
  all_labels <- d$truth
  cases <- list(
    # G = 1 without labels: one draw for the seed observation of cluster 0.
    list(G = 1, labels = numeric(0), method = "nearest", partition = 1, q = 2, r = 1),
    # Every cluster labelled: the nearest-centre step draws nothing, nor does
    # k-means started from distinct label means with no empty cluster.
    list(G = 2, labels = all_labels, method = "nearest", partition = 0, q = 1, r = 2),
    list(G = 2, labels = all_labels, method = "kmeans", partition = 0, q = 3, r = 1)
  )
  ncandid <- 4
  for (case in cases) {
    set.seed(99)
    init(d$x, G = case$G, q = case$q, r = case$r, labels = case$labels,
         control = list(ncandid = ncandid, nstart = 2, init_method = case$method))
    after <- .Random.seed
    set.seed(99)
    runif(ncandid * (case$partition + 4 * case$q + 3 * case$r))
    expect_identical(after, .Random.seed, info = case$method)
  }
})

test_that("the result: up to nrep distinct lists and the initialization report", {
  d <- simulate(N = 30)
  res <- init(d$x, family = "VG", control = list(ncandid = 5, nstart = 3, nrep = 3))
  expect_type(res, "list")
  expect_gte(length(res), 1)
  expect_lte(length(res), 3)
  expect_identical(anyDuplicated(res), 0L)
  expect_null(names(res))
  expect_identical(names(attributes(res)), "initialization")
  info <- attr(res, "initialization")
  expect_identical(names(info), c("method", "ncandid", "screened", "failed_screening",
                                  "failed_refinement", "kmeans_failures", "unscored_fallback",
                                  "raw_fallback", "scores"))
  types <- c("character", "integer", "integer", "integer", "integer", "integer", "logical",
             "logical", "double")
  expect_identical(unname(vapply(info, typeof, "")), types)
  expect_identical(lengths(info, use.names = FALSE), c(rep(1L, 8), length(res)))
  expect_false(is.unsorted(rev(info$scores)))
  expect_identical(info$method, "nearest")
  expect_identical(info$ncandid, 5L)
  expect_identical(info$kmeans_failures, 0L)
  expect_lte(info$screened, 3L)
  for (element in res) {
    expect_identical(names(element), c("moddat", "gmp", "args"))
    expect_identical(element$moddat$family, "VG")
  }
  expect_identical(attr(init(d$x, control = list(ncandid = 2, nstart = 1,
                                                 init_method = "kmeans")),
                        "initialization")$method, "kmeans")
})

test_that("unscored fallback: min.component above N, and N <= 10", {
  big <- simulate(N = 20)
  tiny <- simulate(N = 9)
  cases <- list(
    list(id = "min.component > N", x = big$x, family = "Normal", name = "CCC-CCC",
         control = list(ncandid = 4, nstart = 2, nrep = 2, min.component = 21)),
    list(id = "N = 9", x = tiny$x, family = "ST", name = "CCC-CCC-U-C",
         control = list(ncandid = 3, nstart = 2, nrep = 2))
  )
  for (case in cases) {
    res <- init(case$x, family = case$family, control = case$control)
    info <- attr(res, "initialization")
    expect_identical(info$screened, 0L, info = case$id)
    expect_identical(info$failed_screening, as.integer(case$control$ncandid), info = case$id)
    expect_identical(info$failed_refinement, 0L, info = case$id)
    expect_true(info$raw_fallback, info = case$id)
    expect_true(info$unscored_fallback, info = case$id)
    expect_identical(info$scores, NA_real_, info = case$id)
    expect_length(res, 1)
    expect_identical(res[[1]]$moddat$name, case$name, info = case$id)
  }
})

test_that("the caller's control list is left as it was", {
  d <- simulate(N = 20)
  control <- list(max.iter = 50L, verbose = TRUE, track_likelihood = TRUE, tol = 1e-4,
                  ncandid = 3, nstart = 2)
  saved <- unserialize(serialize(control, NULL))
  init(d$x, control = control)
  expect_identical(control, saved)
})

test_that("an R error inside k-means reaches R as itself, not as a k-means failure", {
  x <- array(1, c(3, 3, 12))  # identical observations: the start centres coincide
  e <- condition_of(init(x, control = list(ncandid = 2, nstart = 1, init_method = "kmeans")))
  expect_s3_class(e, "simpleError")
  expect_false(inherits(e, "C++Error"))
  expect_identical(conditionMessage(e), "initial centers are not distinct")
  d <- simulate(N = 20)
  expect_null(condition_of(init(d$x, control = list(ncandid = 2, nstart = 1,
                                                    init_method = "kmeans"))))
})

test_that("initialisation then a fit recovers separated clusters, labels do no worse", {
  cases <- list(list(family = "Normal", skew = FALSE, entry = "vorbelEM"),
                list(family = "ST", skew = TRUE, entry = "vorsbelEM"),
                list(family = "VG", skew = TRUE, entry = "vorsbelEM"))
  for (case in cases) for (method in c("nearest", "kmeans")) {
    d <- simulate(N = 90, G = 3, skew = case$skew, seed = 3)
    id <- paste(case$family, method)
    control <- list(ncandid = 20, nstart = 4, nrep = 3, init_method = method)
    set.seed(5)
    starts <- init(d$x, G = 3, family = case$family, control = control)
    expect_false(attr(starts, "initialization")$raw_fallback, label = id)
    for (start in starts[-1])  # every element is a list the fitting entry accepts
      expect_identical(vcall(case$entry, d$x, start, list(max.iter = 0))$status, "evaluated")
    best <- starts[[1]]
    fit <- vcall(case$entry, d$x, best, list(max.iter = 200))
    ari <- adjusted_rand(fit$cluster, d$truth)
    expect_gte(ari, 0.9, label = id)
    labels <- ifelse(seq_along(d$truth) %% 4 == 0, d$truth, 0)  # all three clusters
    set.seed(5)
    best_labelled <- init(d$x, G = 3, family = case$family, control = control,
                          labels = labels)[[1]]
    labelled_fit <- vcall(case$entry, d$x, best_labelled, list(max.iter = 200))
    expect_gte(adjusted_rand(labelled_fit$cluster, d$truth), min(ari, 0.9), label = id)
    expect_identical(labelled_fit$cluster[labels > 0], as.integer(labels[labels > 0]))
  }
})

test_that("the screening's fits give the same starts on one thread and on two", {
  d <- simulate(N = 40, G = 2, skew = TRUE, seed = 4)
  for (family in c("Normal", "ST", "NIG")) for (method in c("nearest", "kmeans")) {
    starts <- lapply(1:2, function(threads) {
      set.seed(11)
      init(d$x, family = family, control = list(ncandid = 12, nstart = 4, nrep = 2,
                                                init_method = method, threads = threads))
    })
    expect_identical(starts[[1]], starts[[2]], label = paste(family, method))
    expect_gt(attr(starts[[2]], "initialization")$screened, 0)
  }
})

test_that("large data are screened on evenly spaced observations, the starts stated for all", {
  d <- simulate(N = 70, G = 2, seed = 6)
  labels <- rep(0, 70)
  labels[c(1, 36)] <- c(1, 2)
  # 2 components of 12: observations floor(k * 70 / 24) + 1, k = 0, ..., 23.
  kept <- floor(0:23 * 70 / 24) + 1
  map <- list(center = rep(0.5, 12), reciprocal = rep(0.8, 12))
  options <- c(list(ncandid = 10, nstart = 3, nrep = 2), map)
  run <- function(x, labels, subsample, threads = 1) {
    set.seed(5)
    init(x, control = c(options, subsample = subsample, threads = threads), labels = labels)
  }
  sub <- run(d$x, labels, 12)
  alone <- run(d$x[, , kept], labels[kept], 0)
  expect_length(sub, 2L)
  for (i in seq_along(sub)) {
    expect_identical(sub[[i]]$moddat$N, 70L)
    expect_identical(sub[[i]]$moddat$class, labels)
    expect_identical(sub[[i]][c("gmp", "args")], alone[[i]][c("gmp", "args")])
  }
  expect_identical(attr(sub, "initialization"), attr(alone, "initialization"))
  expect_identical(run(d$x, labels, 12, threads = 2), sub)
  # At N = subsample * G, and with 0, every observation is used.
  expect_identical(run(d$x, labels, 35), run(d$x, labels, 0))
  expect_false(identical(run(d$x, labels, 34)[[1]]$gmp, run(d$x, labels, 0)[[1]]$gmp))
})

test_that("the routine screens all the data unless asked, and vorbel() asks for the subsample", {
  # Overlapping groups, so that the subsample and Lloyd's starts change the
  # starts; N = 1100 > 500 * G.
  big <- simulate(N = 1100, G = 2, gap = 0.7, seed = 7)
  map <- list(center = rep(0, 12), reciprocal = rep(1, 12))
  run <- function(...) {
    set.seed(5)
    init(big$x, control = c(list(ncandid = 10, nstart = 3, nrep = 1), map, ...))
  }
  plain <- run()
  expect_identical(plain, run(subsample = 0, kmeans_starts = 0))
  expect_false(identical(plain, run(subsample = 500, kmeans_starts = 3)))
  fit_with <- function(init) {
    set.seed(3)
    vorbel(big$x, G = 2, q = 1, r = 1, init = init, threads = 1, progress = FALSE)
  }
  given <- fit_with(list(subsample = 500, kmeans_starts = 3))
  expect_identical(fit_with(list())$loglik, given$loglik)
  expect_false(identical(fit_with(list(subsample = 0, kmeans_starts = 0))$loglik, given$loglik))
})
