# What vorbel() and the methods refuse before any fitting, and how they say it.

inputs_x <- function() {
  set.seed(31)
  x <- array(rnorm(5 * 4 * 24), c(5, 4, 24))
  x[, , 1:12] <- x[, , 1:12] + 3
  x
}

test_that("malformed arguments of vorbel() are refused naming the entry at fault", {
  x <- inputs_x()
  cases <- list(
    list("unknown control entry", list(control = list(maxit = 3)),
         "control has no entry maxit; the valid entries are max.iter, .*scale.max"),
    list("two unknown init entries", list(init = list(ncandidates = 3, foo = 1)),
         "init has no entries ncandidates, foo; the valid entries are ncandid, nstart"),
    list("unnamed control entry", list(control = list(3)), "Every entry of control must be named."),
    list("control not a list", list(control = c(max.iter = 3)), "control must be a list"),
    list("criterion in control", list(control = list(criterion = "ICL")),
         "control\\$criterion \\(\"ICL\"\\) differs from the criterion argument \\(\"BIC\"\\)"),
    list("non-whole max.iter", list(control = list(max.iter = 2.5)),
         "control\\$max.iter must be one whole number >= 1, not 2.5."),
    list("max.iter 0", list(control = list(max.iter = 0)), "max.iter = 0 runs no AECM cycle"),
    list("two values of tol", list(control = list(tol = c(1e-6, 1e-7))),
         "control\\$tol must be one positive finite number, not c\\(1e-06, 1e-07\\)."),
    list("NA min.iter", list(control = list(min.iter = NA)), "control\\$min.iter must be one whole"),
    list("string for a number", list(control = list(variance.floor = "0.1")),
         "control\\$variance.floor must be one positive finite number"),
    list("negative min.component", list(control = list(min.component = -1)),
         "control\\$min.component must be one finite number >= 0"),
    list("infinite mag", list(control = list(mag = Inf)), "control\\$mag must be one finite number"),
    list("stopping Aitken", list(control = list(stopping = "Aitken")),
         "control\\$stopping must be \"increment\" or \"aitken\", not \"Aitken\"."),
    list("numeric flag", list(control = list(profile = 1)), "control\\$profile must be TRUE or FALSE"),
    list("nu.min above nu.max", list(control = list(nu.min = 5, nu.max = 4)),
         "control\\$nu.min \\(5\\) must not exceed control\\$nu.max \\(4\\)."),
    list("non-positive scale.max", list(control = list(scale.max = 0)), "control\\$scale.max"),
    list("non-whole ncandid", list(init = list(ncandid = 2.5)), "init\\$ncandid must be one whole"),
    list("init.iter -1", list(init = list(init.iter = -1)),
         "init\\$init.iter must be one whole number >= 0"),
    list("init_method K-means", list(init = list(init_method = "Kmeans")), "init\\$init_method"),
    list("subsample 1.5", list(init = list(subsample = 1.5)),
         "init\\$subsample must be one whole number >= 0"),
    list("kmeans_starts TRUE", list(init = list(kmeans_starts = TRUE)),
         "init\\$kmeans_starts must be one whole number >= 0"),
    list("nrep above nstart", list(init = list(nrep = 30)),
         "init needs nrep <= nstart <= ncandid, here 30, 20 and 200."),
    list("character labels", list(labels = rep(c("a", "b"), 12)), "labels must be numbers"),
    list("factor labels", list(labels = factor(rep(1:2, 12))), "labels must be numbers"),
    list("labels too short", list(labels = 1:3), "one entry per observation \\(24\\), not 3."),
    list("labels above G", list(G = 1:2, labels = rep(3, 24)), "from 0 to the largest G \\(2\\)."),
    list("fractional labels", list(labels = rep(1.5, 24)), "whole numbers"),
    list("family normal", list(family = "normal"),
         "Unknown family \"normal\"; the families are \"Normal\", \"ST\", \"GH\", \"VG\", \"NIG\"."),
    list("zero components", list(G = 0:1), "positive whole numbers"),
    list("unknown scale", list(scale = "col"), "scale must be one of \"overall\", \"columns\""),
    list("keep some", list(keep = "some"), "^keep must be \"best\" or \"all\", not \"some\"\\.$"),
    list("criterion a number", list(criterion = NaN), "^criterion must be \"BIC\" or \"ICL\", not NaN\\.$"),
    list("criterion two strings", list(criterion = c("ICL", "BIC")), "^criterion must be \"BIC\" or \"ICL\", not c\\(\"ICL\", \"BIC\"\\)\\.$"),
    list("init entry an expression", list(init = list(nstart = expression(1))),
         "^init\\$nstart must be one whole number >= 1, not an object of class expression\\.$"),
    list("q at the integer maximum", list(q = .Machine$integer.max), "q = 2147483647 row factors need more rows"),
    list("family a call", list(family = quote(f())),
         "^family must be a character vector of the families \"Normal\", .*, not an object of class call\\.$"),
    list("model letter", list(model = "UUX-UUU"),
         "^model \"UUX-UUU\" is not a constraint string: letter 3 is \"X\", and every letter"),
    list("model length", list(model = c("UUU-UUU", "UUU-UU")),
         "^model \"UUU-UU\" is not a constraint string: it has 6 characters, not 7"),
    list("model separator", list(family = "ST", model = "UUU-UUU-UUU"),
         "^model \"UUU-UUU-UUU\" is not a constraint string: character 10 must be \"-\""),
    list("model of the other family", list(family = "ST", model = "CCC-CCC"),
         "^model \\(\"CCC-CCC\"\\) has no constraint string of the 11 characters that family ST"),
    list("G above N", list(G = 25), paste("^G = 25 is more components than the 24 matrices of x:",
                                         "every component .* so G can be at most 24\\.$")),
    list("several G above N", list(G = c(2, 30:26)), "^G = 26, 27, 28, \\.\\.\\. are more components"),
    list("init too large for memory", list(init = list(ncandid = 2e9, nstart = 20)),
         "^init\\$ncandid = 2e\\+09 would hold about .* of starting values at once, more than"))
  for (case in cases) {
    args <- c(list(x = x, progress = FALSE), case[[2]])
    expect_error(do.call(vorbel, args, quote = TRUE), case[[3]], info = case[[1]])
  }
})

test_that("data that cannot be clustered are refused with the reason and the remedy", {
  x <- inputs_x()
  cases <- list(
    list("N x (n p) matrix", t(matrix(x, 20)), "array\\(t\\(x\\), c\\(n, p, nrow\\(x\\)\\)\\)"),
    list("data frame", as.data.frame(t(matrix(x, 20))), "is a 24 by 20 matrix"),
    list("too few matrices", x[, , 1:10], "at least 11 matrices, not 10."),
    list("a missing value", replace(x, 7, NA),
         "^x must contain only finite values; observation 1 has NA in cell \\[2, 2\\]\\.$"),
    list("two non-finite values", replace(replace(x, 20 * 13 + 19, NaN), 20 * 20 + 3, Inf),
         "^x must contain only finite values; observation 14 has NaN in cell \\[4, 4\\] \\(2 non-finite cells in all\\)\\.$"),
    list("no observations", x[, , 0, drop = FALSE], "^x must hold at least 11 matrices, not 0\\.$"),
    list("empty matrices", x[, 0, , drop = FALSE], "^The matrices of x are empty: they have 5 rows and 0 columns\\.$"),
    list("too close to zero", x * 1e-310,
         "^The data are too close to zero to scale: x has spread .*e-310, whose reciprocal"),
    list("range beyond the doubles", replace(x * 1e306, 1, -1.7e308),
         "^x has entries as large as 1.7e\\+308, so sums over its 24 matrices overflow; divide"),
    list("sums beyond the doubles", x * 1e307, "^x has entries as large as .*e\\+307, so sums over"),
    list("constant", array(2, c(5, 4, 24)), "x is constant"),
    list("one matrix repeated", array(x[, , 1], c(5, 4, 24)), "x is constant"),
    list("two rows", x[1:2, , ], "2 rows, too few for a row factor: .*\\(n - q\\)\\^2 >= n \\+ q"),
    list("two columns", x[, 1:2, ], "2 columns, too few for a column factor"),
    list("one row", x[1, , , drop = FALSE], "1 rows, too few"))
  for (case in cases)
    expect_error(vorbel(case[[2]], progress = FALSE), case[[3]], info = case[[1]])
  # Isotropic row variances make a row factor identifiable on two rows.
  expect_silent(vorbel:::check_data(x[1:2, , ], "UUC-UUU", "Normal"))
})

test_that("the first non-finite cell is found across blocks of observations", {
  x <- array(1, c(100, 100, 30))  # blocks of 13 observations
  x[7, 9, 27] <- -Inf
  x[100, 100, 30] <- NA
  expect_identical(vorbel:::nonfinite_message(x, "newdata"),
                   "newdata must contain only finite values; observation 27 has -Inf in cell [7, 9] (2 non-finite cells in all).")
  x[3, 1, 14] <- NaN
  expect_match(vorbel:::nonfinite_message(x, "x"), "observation 14 has NaN in cell \\[3, 1\\] \\(3 ")
})

test_that("data whose spread has no finite reciprocal are refused naming the side", {
  x <- inputs_x()
  x[, 3, ] <- x[, 3, ] * 1e-310
  expect_error(vorbel:::make_scaling(x, "columns"),
               "^The data are too close to zero to scale: column 3 has spread .*e-310, whose")
  expect_silent(vorbel:::make_scaling(x, "overall"))
  expect_error(vorbel:::make_scaling(x, list(center = 0, scale = 1e-320)),
               "^scale\\$scale = 9[.0-9]*e-321 is too close to zero: its reciprocal is not a finite number\\.$")
})

test_that("factor numbers beyond the data are skipped with the side and the rule", {
  model <- "UUU-UUU"
  cases <- data.frame(
    n = c(5, 5, 5, 6, 6, 3, 4), p = c(4, 4, 4, 6, 5, 3, 4), q = c(1, 3, 5, 2, 1, 1, 1),
    r = c(1, 1, 1, 1, 3, 1, 4),
    reason = c("", "q = 3 row factors with free row variances need \\(n - q\\)\\^2 >= n \\+ q, here n = 5.",
               "q = 5 row factors need more rows than the 5 of the data.", "",
               "r = 3 column factors with free column variances need \\(p - r\\)\\^2 >= p \\+ r, here p = 5.",
               "", "r = 4 column factors need more columns than the 4 of the data."),
    stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    why <- vorbel:::factor_reason(cs$n, cs$p, cs$q, cs$r, model)
    if (!nzchar(cs$reason)) {
      expect_identical(why, "", info = i)
      # The library counts the parameters of every model the check lets through.
      expect_true(is.finite(vorbel:::native_npar(cs$n, cs$p, 2, cs$q, cs$r, model, "Normal")))
    } else {
      expect_match(why, cs$reason, info = i)
      expect_error(vorbel:::native_npar(cs$n, cs$p, 2, cs$q, cs$r, model, "Normal"))
    }
  }
  expect_identical(vorbel:::factor_reason(4, 4, 2, 1, "UUC-UUU"), "")
})

test_that("simulate and predict say what is wrong with an empty request", {
  x <- inputs_x()
  set.seed(32)
  fit <- vorbel(x, G = 2, init = small_init, progress = FALSE)
  cases <- list(
    list("nsim 0", quote(simulate(fit, nsim = 0)), "nsim must be one positive whole number"),
    list("nsim 1.5", quote(simulate(fit, nsim = 1.5)), "nsim must be one positive whole number"),
    list("N 0", quote(simulate(fit, N = 0)), "N must be one positive whole number"),
    list("N as text", quote(rvorbel("3", fit)), "N must be one positive whole number"),
    list("empty array", quote(predict(fit, x[, , 0, drop = FALSE])), "newdata holds no observations."),
    list("empty list", quote(predict(fit, list())), "newdata must hold at least one matrix."),
    list("wrong size", quote(predict(fit, x[1:4, , ])), "newdata must hold 5 by 4 matrices."))
  for (case in cases) expect_error(eval(case[[2]]), case[[3]], info = case[[1]])
  # A fit's own control list, criterion included, is accepted back.
  expect_s3_class(vorbel(x, G = 2, control = fit$control, init = small_init, progress = FALSE),
                  "vorbel")
})

test_that("scaling by blocks of observations agrees with the whole-array computation", {
  set.seed(31)
  x <- array(rnorm(100 * 100 * 500, mean = 3, sd = 2), c(100, 100, 500))  # five blocks
  center <- apply(x, c(1, 2), mean)
  centred <- sweep(x, c(1, 2), center)
  rms <- function(v) sqrt(mean(v^2))
  expected <- list(overall = rms(centred), columns = apply(centred, 2, rms),
                   rows = apply(centred, 1, rms))
  for (method in names(expected)) {
    s <- vorbel:::make_scaling(x, method)
    expect_equal(s$center, center, tolerance = 1e-12, info = method)
    factor <- switch(method, overall = matrix(expected$overall, 100, 100),
                     columns = matrix(expected$columns, 100, 100, byrow = TRUE),
                     rows = matrix(expected$rows, 100, 100))
    expect_equal(s$factor, factor, tolerance = 1e-12, info = method)
    # The same numbers on two threads.
    expect_identical(vorbel:::make_scaling(x, method, threads = 2L), s, info = method)
  }
})

test_that("the library reads the data through their map exactly as a scaled copy", {
  set.seed(32)
  x <- array(rnorm(4 * 3 * 40, mean = 5, sd = 3), c(4, 3, 40))
  x[, , 21:40] <- x[, , 21:40] + 6
  s <- vorbel:::make_scaling(x, "columns")
  map <- vorbel:::data_map(x, s)
  xs <- scaled_copy(x, s)
  labels <- c(1, rep(0, 19), 2, rep(0, 19))
  plain <- function(fit) { fit$control <- NULL; fit$diagnostics$timing <- NULL; fit }
  for (case in list(list("Normal", "nearest"), list("ST", "kmeans"), list("VG", "nearest"))) {
    init <- list(ncandid = 4, nstart = 2, init.iter = 2, init_method = case[[2]])
    starts <- function(data, extra) {
      set.seed(3)
      vcall("vorbel_initializations", data, 2L, 1L, 1L, case[[1]], c(init, extra), labels)
    }
    copied <- starts(xs, list())
    expect_identical(lapply(starts(x, map), plain), lapply(copied, plain), info = case[[1]])
    start <- copied[[1]]
    control <- list(max.iter = 5, threads = 2L)
    expect_identical(plain(vorbel:::native_fit(x, start, c(control, map), case[[1]])),
                     plain(vorbel:::native_fit(xs, start, control, case[[1]])), info = case[[1]])
    expect_identical(plain(vcall("vorbel_evaluate", x, start, map)),
                     plain(vcall("vorbel_evaluate", xs, start, NULL)), info = case[[1]])
    expect_identical(moments(x, start, map), moments(xs, start), info = case[[1]])
  }
  # A malformed map, and one that takes the data past the double range.
  bad <- list(list(center = map$center),
              list(center = map$center, reciprocal = map$reciprocal[-1]),
              list(center = map$center, reciprocal = replace(map$reciprocal, 2, 0)),
              list(center = replace(map$center, 1, NaN), reciprocal = map$reciprocal))
  for (m in bad) {
    expect_error(vcall("vorbel_evaluate", x, start, m), "^center and reciprocal must|^center must")
    expect_error(vcall("vorbel_initializations", x, 2L, 1L, 1L, "Normal", m, numeric(0)),
                 "^center and reciprocal must|^center must")
  }
  overflow <- list(center = map$center, reciprocal = rep(1e308, 12))
  expect_error(vcall("vorbel_evaluate", x, start, overflow), "^x must contain only finite values\\.$")
  expect_error(vcall("vorbel_initializations", x, 2L, 1L, 1L, "Normal", overflow, numeric(0)),
               "^x must contain finite values\\.$")
  # And vorbel() itself: the fit of the data and that of their copy.
  set.seed(4)
  mapped <- vorbel(x, G = 2, q = 1, r = 1, scale = "columns", progress = FALSE)
  set.seed(4)
  copy <- vorbel(xs, G = 2, q = 1, r = 1, scale = "none", progress = FALSE)
  expect_identical(mapped$posterior, copy$posterior)
  expect_identical(mapped$params$gmp, copy$params$gmp)
  expect_identical(mapped$control, copy$control)
})
