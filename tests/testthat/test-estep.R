# The E-step through the posterior-moments routine, against dense Kronecker
# densities and numerical integration over the latent weight.

moments_of <- function(problem) moments(problem$x, problem$params)

problems <- data.frame(
  id = 1:6,
  n = c(3, 4, 5, 3, 6, 4),
  p = c(3, 3, 4, 5, 5, 4),
  q = c(1, 1, 2, 1, 2, 1),
  r = c(1, 1, 1, 2, 2, 1),
  G = c(1, 2, 3, 2, 2, 3),
  N = c(11, 14, 15, 12, 13, 20),
  labelled = c(FALSE, TRUE, FALSE, TRUE, FALSE, TRUE))

test_that("the Normal log-likelihood is the dense Kronecker mixture density", {
  for (row in seq_len(nrow(problems))) {
    cs <- problems[row, ]
    problem <- random_problem("Normal", cs$n, cs$p, cs$q, cs$r, cs$G, cs$N, cs$labelled, seed = cs$id)
    out <- moments_of(problem)
    expect_identical(out$status, "ok")
    expect_equal(out$ll, oracle_loglik(problem), tolerance = 1e-10, label = paste("case", cs$id))
    expect_identical(out$a, matrix(1, cs$N, cs$G))
    expect_identical(out$b, matrix(1, cs$N, cs$G))
    expect_identical(out$c, matrix(0, cs$N, cs$G))
    expect_equal(out$sa, out$ng, tolerance = 1e-14)
    expect_equal(out$sb, out$ng, tolerance = 1e-14)
    expect_identical(out$sc, numeric(cs$G))
  }
})

test_that("skewed log-likelihoods are the integrals over the latent weight", {
  for (family in c("ST", "GH", "VG", "NIG")) for (row in seq_len(nrow(problems))) {
    cs <- problems[row, ]
    problem <- random_problem(family, cs$n, cs$p, cs$q, cs$r, cs$G, cs$N, cs$labelled,
                              seed = 100 + cs$id)
    out <- moments_of(problem)
    expect_identical(out$status, "ok")
    expect_equal(out$ll, oracle_loglik(problem), tolerance = 1e-6,
                 label = paste(family, "case", cs$id))
  }
})

test_that("posterior probabilities: labelled rows are 0/1, the others sum to one", {
  for (family in c("Normal", "GH")) {
    problem <- random_problem(family, 4, 3, 1, 1, 3, 18, labelled = TRUE, seed = 7)
    out <- moments_of(problem)
    labels <- problem$params$moddat$class
    known <- labels > 0
    expect_true(any(known) && any(!known))
    expect_identical(out$z[known, ], outer(labels[known], 1:3, "==") + 0)
    expect_equal(rowSums(out$z), rep(1, 18), tolerance = 1e-14)
    expect_equal(sum(out$ng), 18, tolerance = 1e-13)
    expect_equal(out$ng, colSums(out$z), tolerance = 1e-13)
    expect_equal(out$sa, colSums(out$z * out$a), tolerance = 1e-13)
    expect_equal(out$sb, colSums(out$z * out$b), tolerance = 1e-13)
    expect_equal(out$sc, colSums(out$z * out$c), tolerance = 1e-13)
  }
})

test_that("conditional moments of the latent weight match numerical integration", {
  for (family in c("ST", "GH", "VG", "NIG")) {
    problem <- random_problem(family, 4, 3, 1, 1, 2, 12, seed = 31)
    out <- moments_of(problem)
    for (k in 1:2) {
      comp <- dense_component(problem$params, k)
      for (i in c(1, 6, 11)) {
        o <- oracle_component(family, comp, as.vector(problem$x[, , i]), moments = TRUE)
        label <- paste(family, "observation", i, "component", k)
        expect_equal(out$a[i, k], o$a, tolerance = 1e-6, label = label)
        expect_equal(out$b[i, k], o$b, tolerance = 1e-6, label = label)
        expect_lt(abs(out$c[i, k] - o$c), 1e-6, label = label)
      }
    }
  }
})

# A subnormal GH omega with index 2.5 made R's Bessel routine warn while the
# normalising constant of the mixing law was evaluated; no R routine is
# asked for Bessel values any more, so warn = 2 changes nothing.
test_that("options(warn = 2) changes nothing in a skewed E-step, even at a subnormal omega", {
  good <- random_problem("GH", 4, 3, 1, 1, 2, 12, seed = 5)
  tiny <- good
  tiny$params$args[[2]]$omega <- 1e-310
  tiny$params$args[[2]]$lambda <- 2.5
  for (problem in list(good, tiny)) {
    relaxed <- moments_of(problem)
    old <- options(warn = 2)
    strict <- moments_of(problem)
    options(old)
    expect_identical(strict, relaxed)
    expect_identical(strict$status, "ok")
  }
})

test_that("failing E-steps return a numerical_error status", {
  problem <- random_problem("VG", 3, 3, 1, 1, 2, 12, seed = 9)
  problem$x[, , 4] <- problem$params$args[[1]]$M
  expect_identical(moments_of(problem),
                   list(status = "numerical_error",
                        message = "Unbounded variance-gamma density at an observation."))
})
