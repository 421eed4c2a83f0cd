# The posterior-moments entry point: one E-step with moments on supplied
# parameters, checked against dense Kronecker densities and numerical
# integration over the latent weight (helper-oracles.R).
moment_names <- c("z", "a", "b", "c", "ng", "sa", "sb", "sc", "ll", "status", "message")

test_that("every family returns the eleven fields with their shapes and sums", {
  for (family in families) {
    problem <- random_problem(family, n = 3, p = 3, q = 1, r = 1, G = 2, N = 12, seed = 4)
    out <- moments(problem$x, problem$params)
    expect_identical(names(out), moment_names, info = family)
    for (field in c("z", "a", "b", "c")) {
      expect_true(is.matrix(out[[field]]) && is.double(out[[field]]), info = field)
      expect_identical(dim(out[[field]]), c(12L, 2L))
      expect_null(dimnames(out[[field]]))
    }
    for (field in c("ng", "sa", "sb", "sc")) {
      expect_true(is.double(out[[field]]) && is.null(dim(out[[field]])), info = field)
      expect_length(out[[field]], 2)
      expect_null(names(out[[field]]))
    }
    expect_true(is.double(out$ll) && length(out$ll) == 1)
    expect_identical(out[c("status", "message")], list(status = "ok", message = ""))
    expect_equal(rowSums(out$z), rep(1, 12), tolerance = 1e-12)
    expect_equal(out$ng, colSums(out$z), tolerance = 1e-12)
    expect_equal(out$sa, colSums(out$z * out$a), tolerance = 1e-12)
    expect_equal(out$sb, colSums(out$z * out$b), tolerance = 1e-12)
    expect_equal(out$sc, colSums(out$z * out$c), tolerance = 1e-12)
    expect_equal(out$ll, oracle_loglik(problem), tolerance = 1e-7, info = family)
  }
})

test_that("posterior probabilities and moments match the dense oracle", {
  for (family in families) {
    problem <- random_problem(family, n = 3, p = 3, q = 1, r = 1, G = 2, N = 12, seed = 9)
    out <- moments(problem$x, problem$params)
    comps <- lapply(1:2, function(k) dense_component(problem$params, k))
    for (i in c(1, 6, 11)) {
      v <- as.vector(problem$x[, , i])
      per <- lapply(comps, function(comp) oracle_component(family, comp, v, moments = TRUE))
      joint <- vapply(1:2, function(k) log(comps[[k]]$pi) + per[[k]]$log_density, 0)
      expect_equal(out$z[i, ], exp(joint - max(joint)) / sum(exp(joint - max(joint))),
                   tolerance = 1e-8, info = paste(family, i))
      if (family == "Normal") next
      for (k in 1:2) {
        expect_equal(c(out$a[i, k], out$b[i, k], out$c[i, k]),
                     c(per[[k]]$a, per[[k]]$b, per[[k]]$c), tolerance = 1e-6,
                     info = paste(family, i, k))
      }
    }
  }
})

test_that("Normal gives unit weights and zero log weights", {
  out <- moments(fixture_x(), fixture_params(G = 3))
  expect_identical(out$a, matrix(1, 12, 3))
  expect_identical(out$b, matrix(1, 12, 3))
  expect_identical(out$c, matrix(0, 12, 3))
  expect_identical(out$sa, out$ng)
  expect_identical(out$sb, out$ng)
  expect_identical(out$sc, c(0, 0, 0))
})

test_that("labelled observations have exact 0/1 rows", {
  for (family in c("Normal", "GH")) {
    params <- fixture_params(G = 3, family = family)
    params$moddat$class <- c(2, 0, 0, 1, 3, rep(0, 6), 3)
    out <- moments(fixture_x(), params)
    labelled <- which(params$moddat$class > 0)
    one_hot <- diag(3)[params$moddat$class[labelled], ]
    expect_identical(out$z[labelled, ], one_hot, info = family)
    expect_equal(rowSums(out$z[-labelled, ]), rep(1, 8), tolerance = 1e-12)
    expect_true(all(out$z[-labelled, ] > 0 & out$z[-labelled, ] < 1))
  }
})

test_that("a failing E-step is a status while a malformed list is an error", {
  x <- fixture_x()
  far <- x
  far[1, 1, 5] <- 1e200
  at_location <- x
  vg <- fixture_params(family = "VG")
  at_location[, , 3] <- vg$args[[2]]$M
  cases <- list(
    list("overflowing distance", far, fixture_params(), "Invalid Mahalanobis distance."),
    list("variance-gamma pole", at_location, vg, "Unbounded variance-gamma density at an observation."))
  for (case in cases) {
    expect_identical(moments(case[[2]], case[[3]]),
                     list(status = "numerical_error", message = case[[4]]), info = case[[1]])
  }
  params <- fixture_params()
  params$gmp <- NULL
  e <- condition_of(moments(x, params))
  expect_s3_class(e, "error")
  expect_identical(conditionMessage(e), "params must contain moddat, gmp and args.")
  expect_error(moments(x, fixture_params(), list(min.iter = 0)), "Invalid AECM controls.", fixed = TRUE)
})

test_that("control NULL and list() give identical results", {
  for (family in c("Normal", "ST")) {
    params <- fixture_params(family = family)
    reference <- moments(fixture_x(), params, NULL)
    expect_identical(moments(fixture_x(), params, list()), reference)
    expect_identical(moments(fixture_x(), params, list(max.iter = 0, criterion = "ICL")), reference)
  }
})

test_that("floors, clamps, normalisation and projection are applied before the E-step", {
  x <- fixture_x()
  same <- function(changed, reference, control = NULL, info = "") {
    expect_identical(moments(x, changed, control), moments(x, reference, control), info = info)
  }
  base <- fixture_params(family = "ST")
  low <- within(base, gmp$Sigmak[2, 1] <- -1)
  same(low, within(base, gmp$Sigmak[2, 1] <- 0.1), info = "Sigmak floor")
  same(within(base, gmp$Psik[1, 2] <- 0.3), within(base, gmp$Psik[1, 2] <- 2), list(variance.floor = 2),
       info = "variance.floor control")
  same(within(base, args[[1]]$nu <- 2), within(base, args[[1]]$nu <- 4.1), info = "nu.min")
  same(within(base, args[[2]]$nu <- 50), within(base, args[[2]]$nu <- 12), list(nu.max = 12),
       info = "nu.max")
  vg <- fixture_params(family = "VG")
  same(within(vg, args[[1]]$gamma <- 0.1), within(vg, args[[1]]$gamma <- 0.5), info = "shape.min")
  nig <- fixture_params(family = "NIG")
  same(within(nig, args[[2]]$gam <- 0.2), within(nig, args[[2]]$gam <- 0.9), list(shape.min = 0.9),
       info = "shape.min control")
  same(within(base, gmp$pik <- c(2, 6)), within(base, gmp$pik <- c(0.25, 0.75)), info = "weights")
  normal <- fixture_params()
  same(within(normal, gmp$Sigmak <- matrix(1:8, 4, 2)), within(normal, gmp$Sigmak <- matrix(as.double(1:8), 4, 2)),
       info = "integer storage")
  isotropic <- within(normal, gmp$Sigmak <- matrix(colMeans(gmp$Sigmak), 4, 2, byrow = TRUE))
  same(within(normal, moddat$name <- "UUC-UUU"), within(isotropic, moddat$name <- "UUC-UUU"),
       info = "projection")
  expect_false(identical(moments(x, normal)$ll, moments(x, isotropic)$ll))
})

test_that("inputs at the edges of the reader's rules are accepted", {
  cases <- list(
    list("dim (2, 2, 11)", fixture_x(2, 2, 11), fixture_params(n = 2, p = 2, name = "UUC-UUC")),
    list("G = N", fixture_x(), fixture_params(G = 12)),
    list("VG with omega 0", fixture_x(), within(fixture_params(family = "VG"), args[[1]]$omega <- 0)),
    list("class NULL", fixture_x(), within(fixture_params(), moddat$class <- NULL)),
    list("class all zero", fixture_x(), within(fixture_params(), moddat$class <- numeric(12))),
    list("moddat as a named vector", fixture_x(),
         within(fixture_params(family = "ST"), moddat <- c(G = 2, q = 1, r = 1))),
    list("first of two G", fixture_x(), within(fixture_params(), moddat <- c(list(G = 2), moddat))))
  for (case in cases) {
    out <- moments(case[[2]], case[[3]])
    expect_identical(out$status, "ok", info = case[[1]])
  }
})

test_that("the caller's objects are unchanged by a successful call", {
  x <- fixture_x()
  params <- fixture_params(family = "GH")
  params$moddat$class <- c(1, rep(0, 11))
  control <- list(variance.floor = 1.5)
  snapshot <- unserialize(serialize(list(x, params, control), NULL))
  expect_identical(moments(x, params, control)$status, "ok")
  expect_identical(list(x, params, control), snapshot)
})
