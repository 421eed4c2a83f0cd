# The parameter-list reader, reached through the posterior-moments entry
# point: its checks run before the E-step, so every message shows here.

with_param <- function(change) {
  x <- fixture_x()
  params <- fixture_params()
  env <- environment()
  change(env)
  list(x = x, params = params)
}

test_that("reader messages come in the order of their checks", {
  g3 <- function(e) e$params$moddat$G <- 3
  cases <- list(
    list("no args, bad x", function(e) { e$params$args <- NULL; e$x <- 1:5 },
         "params must contain moddat, gmp and args."),
    list("args named Args", function(e) names(e$params)[3] <- "Args",
         "params must contain moddat, gmp and args."),
    list("plain vector", function(e) e$x <- as.vector(e$x), "x must be an n by p by N numeric array."),
    list("dim (5, 4)", function(e) e$x <- matrix(0, 5, 4),
         "x must have matrix dimensions >=2 and N > 10."),
    list("dim (2, 2, 10)", function(e) e$x <- array(0, c(2, 2, 10)),
         "x must have matrix dimensions >=2 and N > 10."),
    list("dim (1, 3, 20)", function(e) e$x <- array(0, c(1, 3, 20)),
         "x must have matrix dimensions >=2 and N > 10."),
    list("bad dims before a bad family", function(e) {
      e$x <- array(0, c(2, 2, 10)); e$params$moddat$family <- "normal" },
      "x must have matrix dimensions >=2 and N > 10."),
    list("family normal", function(e) e$params$moddat$family <- "normal", "Unknown family."),
    list("unknown family before bad G", function(e) {
      e$params$moddat$family <- "t"; e$params$moddat$G <- 0 }, "Unknown family."),
    list("ST with a 7-letter name", function(e) e$params$moddat$family <- "ST",
         "Invalid constraint model string."),
    list("no family reads ST", function(e) e$params$moddat$family <- NULL,
         "Invalid constraint model string."),
    list("Normal with an 11-letter name", function(e) e$params$moddat$name <- "UUU-UUU-U-U",
         "Invalid constraint model string."),
    list("lower-case flag", function(e) e$params$moddat$name <- "UuU-UUU",
         "Constraint flags must be C or U."),
    list("no G", function(e) e$params$moddat$G <- NULL, "Invalid G, q, r or component parameter count."),
    list("G = N + 1", function(e) {
      e$params$moddat$G <- 13; e$params$args <- rep(e$params$args, length.out = 13) },
      "Invalid G, q, r or component parameter count."),
    list("q = n", function(e) e$params$moddat$q <- 4, "Invalid G, q, r or component parameter count."),
    list("r = p", function(e) e$params$moddat$r <- 3, "Invalid G, q, r or component parameter count."),
    list("q = 0", function(e) e$params$moddat$q <- 0, "Invalid G, q, r or component parameter count."),
    list("args of length G - 1", g3, "Invalid G, q, r or component parameter count."),
    list("G = NA", function(e) e$params$moddat$G <- NA, "Invalid G, q, r or component parameter count."),
    list("row rank", function(e) e$params$moddat$q <- 2,
         "Factor rank exceeds the identifiable diagonal factor-analysis range."),
    list("NA in x before a missing gmp key", function(e) {
      e$x[2, 1, 7] <- NA; e$params$gmp$Psik <- NULL }, "x must contain only finite values."),
    list("Inf in x", function(e) e$x[1, 1, 1] <- Inf, "x must contain only finite values."),
    list("gmp with Sigmak only", function(e) e$params$gmp <- e$params$gmp["Sigmak"],
         "gmp is missing Psik."),
    list("unnamed gmp", function(e) e$params$gmp <- unname(e$params$gmp), "gmp is missing Sigmak."),
    list("no pik", function(e) e$params$gmp$pik <- NULL, "gmp is missing pik."),
    list("logical Sigmak", function(e) e$params$gmp$Sigmak <- matrix(TRUE, 4, 2),
         "Sigmak must be a numeric matrix."),
    list("vector Sigmak", function(e) e$params$gmp$Sigmak <- rep(1, 8),
         "Sigmak must be a numeric matrix."),
    list("Sigmak with G + 1 columns", function(e) e$params$gmp$Sigmak <- matrix(1, 4, 3),
         "Sigmak has incorrect dimensions."),
    list("Inf in Sigmak", function(e) e$params$gmp$Sigmak[3, 2] <- Inf, "Sigmak must be finite."),
    list("integer NA in Psik", function(e) e$params$gmp$Psik <- matrix(c(1L, NA), 3, 2),
         "Psik must be finite."),
    list("Psik transposed", function(e) e$params$gmp$Psik <- t(e$params$gmp$Psik),
         "Psik has incorrect dimensions."),
    list("Lambdak as (n, q, G)", function(e) e$params$gmp$Lambdak <- array(0, c(4, 1, 2)),
         "Incorrect loading array or mixing weight dimensions."),
    list("Deltak without dim", function(e) e$params$gmp$Deltak <- rep(0, 6),
         "Incorrect loading array or mixing weight dimensions."),
    list("pik of length G + 1", function(e) e$params$gmp$pik <- c(1, 1, 1),
         "Incorrect loading array or mixing weight dimensions."),
    list("character pik", function(e) e$params$gmp$pik <- c("a", "b"),
         "Not compatible with requested type: [type=character; target=double]."),
    list("class of length N - 1", function(e) e$params$moddat$class <- rep(0, 11),
         "class must have length N."),
    list("class 2.5", function(e) e$params$moddat$class <- c(2.5, rep(0, 11)),
         "class must use 0 for unknown labels and 1..G for known labels."),
    list("class -1", function(e) e$params$moddat$class <- c(rep(0, 11), -1),
         "class must use 0 for unknown labels and 1..G for known labels."),
    list("class G + 1", function(e) e$params$moddat$class <- c(1, 2, 3, rep(0, 9)),
         "class must use 0 for unknown labels and 1..G for known labels."),
    list("class NA", function(e) e$params$moddat$class <- c(NA, rep(0, 11)),
         "class must use 0 for unknown labels and 1..G for known labels."),
    list("component without M", function(e) names(e$params$args[[2]]) <- "m",
         "Each component must contain M."),
    list("NULL component", function(e) e$params$args[1] <- list(NULL),
         "Each component must contain M."),
    list("unnamed component", function(e) e$params$args[[1]] <- unname(e$params$args[[1]]),
         "Each component must contain M."),
    list("M transposed", function(e) e$params$args[[1]]$M <- t(e$params$args[[1]]$M),
         "M has incorrect dimensions."),
    list("NaN in M", function(e) e$params$args[[2]]$M[1, 1] <- NaN, "M must be finite."),
    list("ST without A", function(e) {
      e$params <- fixture_params(family = "ST"); e$params$args[[2]]$A <- NULL },
      "Index out of bounds: [index='A']."),
    list("no family or name reads ST, which needs A", function(e) {
      e$params$moddat$family <- NULL; e$params$moddat$name <- NULL },
      "Index out of bounds: [index='A']."),
    list("A of wrong size", function(e) {
      e$params <- fixture_params(family = "VG"); e$params$args[[1]]$A <- matrix(0, 4, 4) },
      "A has incorrect dimensions."),
    list("Inf in Lambdak", function(e) e$params$gmp$Lambdak[2, 3, 1] <- Inf, "Loadings must be finite."),
    list("NA in Deltak", function(e) e$params$gmp$Deltak[1, 1, 1] <- NA, "Loadings must be finite."),
    list("zero weight", function(e) e$params$gmp$pik <- c(0.5, 0), "Mixing weights must be positive and finite."),
    list("negative weight", function(e) e$params$gmp$pik <- c(-1, 2),
         "Mixing weights must be positive and finite."),
    list("Inf nu for Normal", function(e) e$params$args[[2]]$nu <- Inf, "Family parameters must be finite."),
    list("NaN lambda", function(e) e$params$args[[1]]$lambda <- NaN, "Family parameters must be finite."),
    list("nu of length 2", function(e) e$params$args[[1]]$nu <- c(5, 6),
         "Expecting a single value: [extent=2]."),
    list("GH omega 0", function(e) {
      e$params <- fixture_params(family = "GH"); e$params$args[[2]]$omega <- 0 },
      "GH omega must be positive."),
    list("GH omega -1 after finite checks", function(e) {
      e$params <- fixture_params(family = "GH"); e$params$args[[1]]$omega <- -1 },
      "GH omega must be positive."))
  for (case in cases) {
    input <- with_param(case[[2]])
    e <- condition_of(moments(input$x, input$params))
    expect_s3_class(e, "error")
    expect_identical(conditionMessage(e), case[[3]], info = case[[1]])
  }
})

test_that("the reader leaves the caller's objects untouched", {
  x <- fixture_x()
  params <- fixture_params(family = "ST")
  params$moddat$class <- c(1, rep(0, 11))
  params$moddat$extra <- "kept"
  control <- list(variance.floor = 2, nu.min = 8)
  snapshot <- unserialize(serialize(list(x, params, control), NULL))
  moments(x, params, control)
  expect_identical(list(x, params, control), snapshot)
  # A failing read leaves them untouched too.
  params$gmp$pik <- c(1, -1)
  snapshot <- unserialize(serialize(params, NULL))
  expect_error(moments(x, params, control), "Mixing weights")
  expect_identical(params, snapshot)
})

test_that("pairlists and named vectors where lists are expected are read as lists", {
  x <- fixture_x()
  params <- fixture_params(family = "ST")
  without_timing <- function(fit) { fit$diagnostics$timing <- NULL; fit }
  reference <- without_timing(vcall("vorsbelEM", x, params, list(max.iter = 3, tol = 1e-4)))
  nested <- params
  nested$moddat <- as.pairlist(nested$moddat)
  nested$gmp <- as.pairlist(nested$gmp)
  nested$args <- as.pairlist(nested$args)
  nested$args[[2]] <- as.pairlist(params$args[[2]])
  cases <- list(
    list("params", as.pairlist(params), list(max.iter = 3, tol = 1e-4)),
    list("nested", nested, list(max.iter = 3, tol = 1e-4)),
    list("control", params, as.pairlist(list(max.iter = 3, tol = 1e-4))),
    list("named vector control", params, c(max.iter = 3, tol = 1e-4)))
  for (case in cases) {
    fit <- without_timing(vcall("vorsbelEM", x, case[[2]], case[[3]]))
    expect_identical(fit[names(fit) != "params"], reference[names(reference) != "params"],
                     info = case[[1]])
    expect_identical(fit$params$gmp, reference$params$gmp, info = case[[1]])
    expect_identical(fit$params$args, reference$params$args, info = case[[1]])
    expect_equal(moments(x, case[[2]], case[[3]]), moments(x, params, list(max.iter = 3, tol = 1e-4)),
                 info = case[[1]])
  }
  # The methods read a pairlist parameter list the same way.
  expect_identical(vorbel:::params_components(as.pairlist(params)),
                   vorbel:::params_components(params))
  set.seed(1); a <- rvorbel(5, nested)
  set.seed(1); b <- rvorbel(5, params)
  expect_identical(a, b)
})

# E[W] of GIG(lambda, chi, psi) by integrating w times its kernel over
# t = log w; gamma (chi = 0) and inverse gamma (psi = 0) laws included.
integrated_weight_mean <- function(lambda, chi, psi) {
  kernel <- function(t) lambda * t - (chi * exp(-t) + psi * exp(t)) / 2
  with_w <- integrate_log(function(t) kernel(t) + t)
  plain <- integrate_log(kernel)
  exp(with_w$top - plain$top) * with_w$value / plain$value
}

test_that("the latent-weight means of every family agree with numerical integration", {
  cases <- list(
    list("ST", list(nu = 3), c(-1.5, 3, 0)), list("ST", list(nu = 7), c(-3.5, 7, 0)),
    list("ST", list(nu = 300), c(-150, 300, 0)),
    list("VG", list(gamma = 0.6), c(0.6, 0, 1.2)), list("VG", list(gamma = 4), c(4, 0, 8)),
    list("NIG", list(gam = 0.3), c(-0.5, 1, 0.09)), list("NIG", list(gam = 5), c(-0.5, 1, 25)),
    list("GH", list(omega = 0.05, lambda = -2.5), c(-2.5, 0.05, 0.05)),
    list("GH", list(omega = 0.4, lambda = 1.5), c(1.5, 0.4, 0.4)),
    list("GH", list(omega = 3, lambda = -0.5), c(-0.5, 3, 3)),
    list("GH", list(omega = 80, lambda = 12), c(12, 80, 80)),
    list("GH", list(omega = 2, lambda = 0), c(0, 2, 2)))
  for (case in cases) {
    params <- two_components(case[[1]], case[[2]])
    cmp <- vorbel:::params_components(params)[[1]]
    oracle <- do.call(integrated_weight_mean, as.list(case[[3]]))
    info <- paste(case[[1]], paste(names(case[[2]]), case[[2]], collapse = " "))
    expect_equal(cmp$weight_mean, oracle, tolerance = 1e-8, info = info)
    expect_equal(cmp$mean, cmp$M + oracle * cmp$A, tolerance = 1e-8, info = info)
  }
  normal <- vorbel:::params_components(two_components("Normal"))[[1]]
  expect_identical(normal$weight_mean, 1)
  expect_identical(normal$mean, normal$M)
  # Without a mean of the weight (nu <= 2) there is no mean E[X].
  heavy <- vorbel:::params_components(two_components("ST", list(nu = 1.5)))[[1]]
  expect_identical(heavy$weight_mean, NA_real_)
  expect_true(all(is.na(heavy$mean)))
})
