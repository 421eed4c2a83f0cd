# The AECM driver, its result list and the fitting and evaluation routines.

fit_em <- function(x, params, control = list()) vcall("vorbelEM", x, params, control)
fit_sem <- function(x, params, control = list()) vcall("vorsbelEM", x, params, control)
evaluate <- function(x, params, control = NULL) vcall("vorbel_evaluate", x, params, control)

result_names <- c("params", "loglik", "iter", "converged", "status", "message", "posterior",
                  "cluster", "npar", "bic", "icl", "BIC", "ICL", "criterion", "score",
                  "control", "diagnostics")
diagnostic_names <- c("tolerance", "stopping", "pcg_iterations", "shape_updates_retained",
                      "backtracking_evaluations", "effective_sizes", "rejected_effective_sizes",
                      "on_bound", "bounds")

# Two well-separated matrix normal clusters, 4 x 3 observations.
set.seed(20240611)
normal_model <- true_model(4, 3, 2, 1, 1, "Normal", "UUU-UUU", separation = 8)
normal_data <- simulate_data(normal_model, 60)
normal_start <- as_params(normal_model, perturb = 0.2)
xn <- normal_data$x

# The same routine as the likelihood evaluation of the fixed point tests:
# one matrix normal component.
set.seed(7)
single_model <- true_model(4, 3, 1, 1, 1, "Normal", "UUU-UUU")
single_data <- simulate_data(single_model, 30)
single_start <- as_params(single_model, perturb = 0.3)

# Shared loadings identical, isotropic variances constant, common family
# parameters equal, in a written parameter list.
check_constraints <- function(params, name, family, id) {
  flag <- function(position) substr(name, position + 1, position + 1) == "C"
  g <- params$gmp
  if (flag(0)) expect_identical(g$Lambdak[1, , ], g$Lambdak[2, , ], info = id)
  if (flag(1)) expect_identical(g$Sigmak[, 1], g$Sigmak[, 2], info = id)
  if (flag(2)) expect_true(all(apply(g$Sigmak, 2, function(v) all(v == v[1]))), info = id)
  if (flag(4)) expect_identical(g$Deltak[1, , ], g$Deltak[2, , ], info = id)
  if (flag(5)) expect_identical(g$Psik[, 1], g$Psik[, 2], info = id)
  if (flag(6)) expect_true(all(apply(g$Psik, 2, function(v) all(v == v[1]))), info = id)
  if (family != "Normal" && flag(10)) {
    key <- c(ST = "nu", GH = "omega", VG = "gamma", NIG = "gam")[[family]]
    expect_identical(params$args[[1]][[key]], params$args[[2]][[key]], info = id)
  }
}

loglik_of <- function(x, params, control = NULL) evaluate(x, params, control)$loglik

test_that("the result list has its 17 elements, diagnostics and class", {
  fit <- fit_em(xn, normal_start, list(max.iter = 3))
  expect_identical(names(fit), result_names)
  expect_identical(class(fit), "vorbel")
  expect_identical(names(fit$diagnostics), diagnostic_names)
  expect_type(fit$iter, "integer")
  expect_type(fit$converged, "logical")
  expect_type(fit$cluster, "integer")
  expect_identical(dim(fit$posterior), c(60L, 2L))
  expect_type(fit$diagnostics$pcg_iterations, "integer")
  expect_type(fit$diagnostics$shape_updates_retained, "integer")
  expect_type(fit$diagnostics$backtracking_evaluations, "integer")
  expect_identical(fit$BIC, fit$bic)
  expect_identical(fit$ICL, fit$icl)
  expect_identical(fit$control, list(max.iter = 3))
  expect_identical(fit$diagnostics$stopping, "increment")
  expect_length(fit$diagnostics$effective_sizes, 2)
  expect_equal(sum(fit$diagnostics$effective_sizes), 60)
  expect_identical(fit$diagnostics$rejected_effective_sizes, numeric(0))

  profiled <- fit_em(xn, normal_start, list(max.iter = 3, profile = TRUE, stopping = "aitken"))
  d <- profiled$diagnostics
  expect_identical(names(d), c(diagnostic_names, "timing", "pcg_iterations_by_cycle",
                               "total_native_seconds"))
  expect_identical(d$stopping, "aitken")
  expect_identical(names(d$timing), c("initial_expectation", "location", "family", "row",
                                      "column", "expectation", "backtracking"))
  expect_true(all(d$timing >= 0))
  expect_true(d$timing[["initial_expectation"]] > 0)
  expect_gte(d$total_native_seconds, sum(d$timing))
  expect_identical(d$pcg_iterations_by_cycle, rep(0, profiled$iter))
})

test_that("one cycle from known parameters gives pi = ng / N and z-weighted means", {
  # 2500 observations take three blocks of the location sums, on one thread
  # and on two.
  many <- simulate_data(normal_model, 2500)$x
  for (case in list(list(xn, 1L), list(many, 1L), list(many, 2L))) {
    x <- case[[1]]
    z <- vcall("vorbel_posterior_moments", x, normal_start, NULL)$z
    fit <- fit_em(x, normal_start, list(max.iter = 1, threads = case[[2]]))
    expect_identical(fit$status, "max_iter")
    expect_identical(fit$iter, 1L)
    expect_equal(fit$params$gmp$pik, colSums(z) / dim(x)[3], tolerance = 1e-12)
    for (k in 1:2) {
      mean_k <- apply(sweep(x, 3, z[, k], `*`), c(1, 2), sum) / sum(z[, k])
      expect_equal(fit$params$args[[k]]$M, mean_k, tolerance = 1e-12, info = k)
    }
  }
})

test_that("scores are recomputed from the result's own elements", {
  npar <- vcall("vorbel_model_npar", 4, 3, 2, 1, 1, "UUU-UUU", "Normal")
  check <- function(fit, criterion) {
    expect_identical(fit$npar, npar)
    bic <- npar * log(60) - 2 * tail(fit$loglik, 1)
    icl <- bic - 2 * sum(log(apply(fit$posterior, 1, max)))
    expect_equal(fit$bic, bic, tolerance = 1e-12)
    expect_equal(fit$icl, icl, tolerance = 1e-12)
    expect_identical(fit$criterion, criterion)
    expected <- if (!fit$converged) Inf else if (criterion == "ICL") fit$icl else fit$bic
    expect_identical(fit$score, expected)
    expect_identical(fit$cluster, max.col(fit$posterior, ties.method = "first"))
  }
  converged <- fit_em(xn, normal_start)
  expect_true(converged$converged)
  check(converged, "BIC")
  check(fit_em(xn, normal_start, list(criterion = "ICL")), "ICL")
  check(fit_em(xn, normal_start, list(criterion = "icl")), "icl")
  with_icl <- normal_start
  with_icl$moddat$icl <- TRUE
  check(fit_em(xn, with_icl), "ICL")
  check(fit_em(xn, with_icl, list(criterion = "BIC")), "BIC")
  check(fit_em(xn, normal_start, list(max.iter = 2)), "BIC")
  # The reported posterior is that of the reported parameters.
  expect_equal(converged$posterior,
               vcall("vorbel_posterior_moments", xn, converged$params, NULL)$z, tolerance = 1e-10)
})

test_that("tied posteriors pick the lower component and labelled observations add no entropy", {
  twin <- normal_start
  twin$gmp$Sigmak[, 2] <- twin$gmp$Sigmak[, 1]
  twin$gmp$Psik[, 2] <- twin$gmp$Psik[, 1]
  twin$gmp$Lambdak[2, , ] <- twin$gmp$Lambdak[1, , ]
  twin$gmp$Deltak[2, , ] <- twin$gmp$Deltak[1, , ]
  twin$gmp$pik <- c(1, 1)
  twin$args[[2]]$M <- twin$args[[1]]$M
  tied <- evaluate(xn, twin)
  expect_identical(tied$posterior[, 1], tied$posterior[, 2])
  expect_equal(tied$posterior[, 1], rep(0.5, 60), tolerance = 1e-12)
  expect_identical(tied$cluster, rep(1L, 60))
  expect_equal(tied$icl - tied$bic, 60 * 2 * log(2), tolerance = 1e-12)
  labels <- c(rep(2, 10), rep(0, 50))
  twin$moddat$class <- labels
  labelled <- evaluate(xn, twin)
  expect_identical(labelled$cluster, c(rep(2L, 10), rep(1L, 50)))
  expect_equal(labelled$icl - labelled$bic, 50 * 2 * log(2), tolerance = 1e-12)
})

test_that("the tolerance is derived from the first log-likelihood unless tol is given", {
  ll0 <- loglik_of(xn, normal_start)
  mag <- log10(4 * sqrt(60) * 3) + 3
  expect_equal(evaluate(xn, normal_start)$diagnostics$tolerance, abs(ll0) * 10^-mag,
               tolerance = 1e-14)
  expect_equal(evaluate(xn, normal_start, list(mag = 5))$diagnostics$tolerance, abs(ll0) * 1e-5,
               tolerance = 1e-14)
  expect_identical(evaluate(xn, normal_start, list(tol = 0.25, mag = 5))$diagnostics$tolerance,
                   0.25)
  expect_identical(evaluate(xn, normal_start, list(mag = NULL))$diagnostics$tolerance,
                   evaluate(xn, normal_start)$diagnostics$tolerance)
})

test_that("the per-cycle line reports the trace with two decimals", {
  out <- capture.output(fit <- fit_em(xn, normal_start, list(max.iter = 3, track_likelihood = TRUE)))
  ll <- fit$loglik
  expect_identical(out, sprintf("Iteration %d: log likelihood = %.2f, change = %.2f",
                                1:3, ll[2:4], diff(ll)))
  expect_length(capture.output(invisible(fit_em(xn, normal_start, list(max.iter = 3)))), 0)
})

test_that("evaluation, iteration limit and both stopping rules", {
  cases <- list(
    list(id = "evaluated", control = list(max.iter = 0), status = "evaluated"),
    list(id = "max_iter", control = list(max.iter = 3, tol = 1e-300), status = "max_iter"),
    list(id = "increment", control = list(), status = "converged"),
    list(id = "aitken", control = list(stopping = "aitken", tol = 1e-4), status = "converged"),
    list(id = "min.iter", control = list(min.iter = 7, tol = 1), status = "converged"))
  for (case in cases) {
    fit <- fit_em(xn, normal_start, case$control)
    ll <- fit$loglik
    tol <- fit$diagnostics$tolerance
    expect_identical(fit$status, case$status, info = case$id)
    expect_identical(fit$message, "", info = case$id)
    expect_identical(fit$converged, case$status == "converged", info = case$id)
    expect_length(ll, fit$iter + 1)
    expect_true(all(diff(ll) >= 0), info = case$id)
    expect_equal(tail(ll, 1), loglik_of(xn, fit$params), tolerance = 1e-12, info = case$id)
    expect_true(is.finite(fit$bic) && is.finite(fit$icl), info = case$id)
    if (!fit$converged) expect_identical(fit$score, Inf)
    if (case$id == "evaluated") expect_identical(fit$iter, 0L)
    if (case$id == "max_iter") expect_identical(fit$iter, 3L)
    if (case$id == "min.iter") expect_identical(fit$iter, 7L)
    if (case$id == "increment") {
      expect_gte(fit$iter, 2L)
      expect_lte(diff(ll)[fit$iter], tol)
      if (fit$iter > 2) expect_true(all(diff(ll)[2:(fit$iter - 1)] > tol))
    }
    if (case$id == "aitken") {
      # Aitken's estimate of the remaining gain, recomputed from the trace.
      fires <- function(t) {
        change <- ll[t] - ll[t - 1]
        if (change == 0) return(TRUE)
        d <- ll[t - 1] - ll[t - 2]
        a <- change / d
        d > 0 && a >= 0 && a < 1 && change * a / (1 - a) <= tol
      }
      expect_identical(tol, 1e-4)
      expect_true(fires(length(ll)))
      if (length(ll) > 3) expect_false(any(sapply(3:(length(ll) - 1), fires)))
    }
  }
})

test_that("effective-size guards end the fit and keep the last accepted state", {
  start <- evaluate(xn, normal_start)
  ng0 <- start$diagnostics$effective_sizes
  initial <- fit_em(xn, normal_start, list(min.component = max(ng0)))
  expect_identical(initial$status, "insufficient_component_size")
  expect_identical(initial$message,
                   "Effective component sizes must be strictly greater than min.component.")
  expect_identical(initial$iter, 0L)
  expect_false(initial$converged)
  expect_identical(initial$score, Inf)
  expect_identical(initial$diagnostics$rejected_effective_sizes, ng0)
  expect_identical(initial$loglik, start$loglik)
  # Evaluation applies no size guard.
  expect_identical(evaluate(xn, normal_start, list(min.component = max(ng0)))$status, "evaluated")

  # Unbalanced clusters fitted from two broad components split at the median:
  # the sizes move from about N/2 towards the truth, so some proposal crosses
  # a floor in between.
  set.seed(11)
  model <- true_model(4, 3, 2, 1, 1, "Normal", "UUU-UUU", separation = 8, pi = c(0.75, 0.25))
  data <- simulate_data(model, 60)
  overlap <- as_params(model)
  direction <- model$components[[2]]$M / 8
  along <- apply(data$x, 3, function(X) sum(X * direction))
  centre <- apply(data$x, c(1, 2), mean) + (median(along) - mean(along)) * direction
  overlap$args[[1]]$M <- centre - 0.3 * direction
  overlap$args[[2]]$M <- centre + 0.3 * direction
  overlap$gmp$Sigmak[] <- 3
  overlap$gmp$pik[] <- 1
  free <- fit_em(data$x, overlap, list(min.component = 0))
  before <- min(evaluate(data$x, overlap)$diagnostics$effective_sizes)
  after <- min(free$diagnostics$effective_sizes)
  expect_lt(after, before - 2)
  floor <- (before + after) / 2
  guarded <- fit_em(data$x, overlap, list(min.component = floor))
  expect_identical(guarded$status, "insufficient_component_size")
  expect_identical(guarded$message, paste("Proposed effective component size is not strictly",
                                          "greater than min.component; retained last accepted state."))
  expect_lte(min(guarded$diagnostics$rejected_effective_sizes), floor)
  expect_true(all(guarded$diagnostics$effective_sizes > floor))
  expect_identical(guarded$loglik, free$loglik[seq_len(guarded$iter + 1)])
  expect_equal(tail(guarded$loglik, 1), loglik_of(data$x, guarded$params), tolerance = 1e-12)
  expect_equal(guarded$diagnostics$effective_sizes,
               evaluate(data$x, guarded$params)$diagnostics$effective_sizes, tolerance = 1e-10)
})

test_that("numerical failures become statuses with the failure's sentence", {
  bad <- xn
  bad[1, 1, 1] <- 1e300
  failed <- fit_em(bad, normal_start)
  expect_identical(failed$status, "initialization_failed")
  expect_identical(failed$message, "Invalid Mahalanobis distance.")
  expect_identical(failed$loglik, numeric(0))
  expect_true(all(is.na(failed$posterior)))
  expect_identical(failed$cluster, rep(NA_integer_, 60))
  expect_identical(c(failed$bic, failed$icl, failed$score), c(Inf, Inf, Inf))
  expect_identical(failed$diagnostics$effective_sizes, numeric(0))
  expect_identical(failed$iter, 0L)
  expect_identical(evaluate(bad, normal_start)$status, "initialization_failed")

  # A conjugate-gradient solve of the common skewness capped at one
  # iteration fails in the first cycle.
  set.seed(5)
  model <- true_model(4, 3, 2, 1, 1, "ST", "UUU-UUU-C-U", separation = 8, skew = 0.5)
  data <- simulate_data(model, 60)
  start <- as_params(model, perturb = 0.2)
  for (preconditioner in c("diagonal", "component")) {
    fit <- fit_sem(data$x, start, list(pcg.max.iter = 1, pcg.preconditioner = preconditioner))
    expect_identical(fit$status, "numerical_error", info = preconditioner)
    expect_identical(fit$message, "Common-skewness conjugate gradient did not converge.")
    expect_identical(fit$iter, 0L)
    expect_identical(fit$loglik, loglik_of(data$x, start))
    expect_identical(class(fit), c("vorsbel", "vorbel"))
    expect_identical(fit$params, evaluate(data$x, start)$params)
  }
})

test_that("decreases at floating-point resolution end nonmonotone or stationary", {
  x1 <- single_data$x
  # Below resolution no decrease is stationary: the fit runs into rounding
  # and stops at the first proposal that lowers the likelihood. Whether a
  # trajectory ends so, or on an exact repeat of its likelihood (which the
  # increment rule takes as converged), is a matter of rounding: the first
  # of a fixed list of perturbed starts that ends on a decrease is taken.
  settle <- list(tol = 1e-300, backtracks = 0, max.iter = 5000)
  for (seed in 0:40) {
    set.seed(seed)
    single_start <- as_params(single_model, perturb = 0.3)
    fixed <- fit_em(x1, single_start, settle)
    if (identical(fixed$status, "nonmonotone")) break
  }
  expect_identical(fixed$status, "nonmonotone")
  expect_identical(fixed$message,
                   "A proposed AECM cycle decreased likelihood; retained last accepted state.")
  expect_false(fixed$converged)
  expect_identical(fixed$diagnostics$backtracking_evaluations, 0L)
  expect_true(all(diff(fixed$loglik) >= 0))
  expect_gt(fixed$iter, 2L)
  # One component: the cycle map depends on the parameters alone, so
  # restarting reproduces the trajectory bit for bit.
  before <- fit_em(x1, single_start, modifyList(settle, list(max.iter = fixed$iter - 1)))
  expect_identical(before$status, "max_iter")
  expect_identical(before$loglik, head(fixed$loglik, -1))

  # From the last accepted parameters the next proposal is the rejected one.
  again <- fit_em(x1, fixed$params, list(backtracks = 0, min.iter = 1, tol = 1))
  expect_identical(again$status, "nonmonotone")
  expect_identical(again$iter, 0L)
  expect_identical(again$params, fixed$params)

  # The default twelve halvings all run before the cycle is given up.
  halving <- fit_em(x1, fixed$params, list(tol = 1e-300, max.iter = 1))
  evaluations <- halving$diagnostics$backtracking_evaluations
  expect_true(evaluations >= 1L && evaluations <= 12L)
  if (halving$status == "nonmonotone") {
    expect_identical(evaluations, 12L)
    expect_identical(halving$params, fixed$params)
  } else {
    expect_identical(halving$status, "max_iter")
    expect_gte(halving$loglik[2], halving$loglik[1])
  }

  # One cycle earlier, with a rule that cannot fire after one cycle, the same
  # decrease comes after an accepted cycle and is within resolution.
  stationary <- fit_em(x1, before$params,
                       list(backtracks = 0, min.iter = 1, tol = 1, stopping = "aitken"))
  expect_identical(stationary$status, "converged")
  expect_true(stationary$converged)
  expect_identical(stationary$message,
                   "Stationary within floating-point resolution; retained last accepted state.")
  expect_identical(stationary$iter, 1L)
  expect_identical(stationary$params, fixed$params)
  expect_identical(stationary$score, stationary$bic)
  # With the default minimum of two cycles the same decrease is nonmonotone.
  early <- fit_em(x1, before$params, list(backtracks = 0, tol = 1, stopping = "aitken"))
  expect_identical(early$status, "nonmonotone")
})

test_that("fits from perturbed true parameters converge monotonically and recover clusters", {
  cases <- list(
    list(family = "Normal", name = "UUU-UUU"),
    list(family = "Normal", name = "CCC-CCC"),
    list(family = "Normal", name = "UUC-CUU"),
    list(family = "Normal", name = "UCU-UCU"),
    list(family = "ST", name = "UUU-UUU-U-U"),
    list(family = "ST", name = "UUU-UUU-C-C", preconditioner = "diagonal"),
    list(family = "GH", name = "UUU-UUU-C-U", preconditioner = "component"),
    list(family = "GH", name = "UUC-UUU-U-C"),
    list(family = "VG", name = "CCC-CCC-C-C"),
    list(family = "VG", name = "UCU-UCU-C-U", preconditioner = "component"),
    list(family = "NIG", name = "UUU-UUU-U-U"),
    list(family = "NIG", name = "CUU-CUU-C-C", preconditioner = "diagonal"))
  set.seed(3)
  for (case in cases) {
    id <- paste(case$family, case$name)
    model <- true_model(4, 3, 2, 1, 1, case$family, case$name, separation = 10, skew = 0.5)
    data <- simulate_data(model, 80)
    control <- list()
    if (!is.null(case$preconditioner)) control$pcg.preconditioner <- case$preconditioner
    fit <- vcall(if (case$family == "Normal") "vorbelEM" else "vorsbelEM", data$x,
                 as_params(model, perturb = 0.2), control)
    expect_identical(fit$status, "converged", info = id)
    expect_true(all(diff(fit$loglik) >= 0), info = id)
    expect_lte(fit$diagnostics$backtracking_evaluations, 12L)
    expect_gte(adjusted_rand(fit$cluster, data$labels), 0.95)
    common_skew <- substr(case$name, 9, 9) == "C"
    if (!is.null(case$preconditioner))
      expect_gt(fit$diagnostics$pcg_iterations, 0L)
    else
      expect_identical(fit$diagnostics$pcg_iterations, 0L)
    check_constraints(fit$params, case$name, case$family, id)
    if (common_skew) expect_identical(fit$params$args[[1]]$A, fit$params$args[[2]]$A)
  }
})

test_that("a tightly converged fit is stationary under finite differences", {
  ll_at <- function(params) loglik_of(xn, params)
  gradient <- function(params) {
    h <- 1e-4
    entry <- function(change) {
      up <- change(params, h); down <- change(params, -h)
      (ll_at(up) - ll_at(down)) / (2 * h)
    }
    c(m11 = entry(function(p, d) { p$args[[1]]$M[1, 1] <- p$args[[1]]$M[1, 1] + d; p }),
      m23 = entry(function(p, d) { p$args[[2]]$M[2, 3] <- p$args[[2]]$M[2, 3] + d; p }),
      l12 = entry(function(p, d) { p$gmp$Lambdak[1, 2, 1] <- p$gmp$Lambdak[1, 2, 1] + d; p }),
      d23 = entry(function(p, d) { p$gmp$Deltak[2, 3, 1] <- p$gmp$Deltak[2, 3, 1] + d; p }))
  }
  fit <- fit_em(xn, normal_start, list(tol = 1e-10))
  expect_true(fit$converged)
  start <- gradient(normal_start)
  end <- gradient(fit$params)
  expect_true(all(abs(start) > 0.1))
  expect_true(all(abs(end) < 1e-4 * abs(start)))
})

test_that("entry points choose the family rules and leave the caller's controls alone", {
  set.seed(9)
  st_model <- true_model(4, 3, 2, 1, 1, "ST", "UUU-UUU-U-U", separation = 10, skew = 0.5)
  st_data <- simulate_data(st_model, 60)
  st_start <- as_params(st_model, perturb = 0.1)
  expect_identical(conditionMessage(condition_of(fit_em(st_data$x, st_start))),
                   "vorbelEM requires family='Normal'.")
  st_fit <- fit_sem(st_data$x, st_start, list(max.iter = 2))
  expect_identical(st_fit$status, "max_iter")
  expect_identical(class(st_fit), c("vorsbel", "vorbel"))

  normal_fit <- fit_sem(xn, normal_start, list(max.iter = 2))
  expect_identical(class(normal_fit), "vorbel")
  expect_identical(normal_fit$loglik, fit_em(xn, normal_start, list(max.iter = 2))$loglik)

  bare <- normal_start
  bare$moddat$family <- NULL
  bare$moddat$name <- NULL
  defaulted <- fit_em(xn, bare, list(max.iter = 2))
  expect_identical(defaulted$params$moddat$family, "Normal")
  expect_identical(defaulted$params$moddat$name, "UUU-UUU")
  expect_identical(defaulted$loglik, normal_fit$loglik)
  expect_identical(conditionMessage(condition_of(fit_sem(xn, bare))),
                   "Index out of bounds: [index='A'].")

  control <- list(max.iter = 500, tol = 1e-3)
  evaluated <- evaluate(xn, normal_start, control)
  expect_identical(control, list(max.iter = 500, tol = 1e-3))
  expect_identical(evaluated$status, "evaluated")
  expect_identical(evaluated$iter, 0L)
  expect_identical(evaluated$control, list(max.iter = 0L, tol = 1e-3))
  expect_identical(evaluate(xn, normal_start, NULL)$control, list(max.iter = 0L))
  expect_identical(evaluate(xn, normal_start, NULL)$loglik, evaluated$loglik)
  twice <- evaluate(xn, normal_start, list(max.iter = 5, tol = 1, max.iter = 7))
  expect_identical(twice$control, list(max.iter = 0L, tol = 1, max.iter = 7))
  unnamed <- evaluate(xn, normal_start, list(1, 2))
  expect_identical(unnamed$control, list(1, 2, max.iter = 0L))
  expect_identical(unnamed$diagnostics$tolerance, evaluate(xn, normal_start)$diagnostics$tolerance)
  expect_identical(evaluate(xn, normal_start, c(tol = 0.5))$control, list(tol = 0.5, max.iter = 0L))
  expect_identical(conditionMessage(condition_of(evaluate(xn, normal_start, list(min.iter = 0)))),
                   "Invalid AECM controls.")
  expect_identical(conditionMessage(condition_of(fit_em(xn, normal_start, list(max.iter = -1)))),
                   "Invalid AECM controls.")

  gh_model <- true_model(4, 3, 2, 1, 1, "GH", "UUU-UUU-U-U", separation = 10, skew = 0.5)
  gh <- evaluate(simulate_data(gh_model, 40)$x, as_params(gh_model))
  expect_identical(gh$status, "evaluated")
  expect_identical(names(gh$params$args[[1]]), c("M", "A", "omega", "lambda"))
})

test_that("accelerated fits end at least as high, monotone, with the plain statuses", {
  cases <- list(
    list(family = "Normal", name = "UUU-UUU"), list(family = "Normal", name = "CCU-UUC"),
    list(family = "ST", name = "UUU-UUU-U-U"), list(family = "GH", name = "UUC-UUU-C-C"),
    list(family = "VG", name = "UUU-UUU-C-U"), list(family = "NIG", name = "UUU-CCC-U-U"))
  set.seed(11)
  iterations <- c(plain = 0, accelerated = 0)
  for (case in cases) {
    id <- paste(case$family, case$name)
    model <- true_model(4, 3, 2, 1, 1, case$family, case$name, separation = 4, skew = 0.5)
    data <- simulate_data(model, 80)
    start <- as_params(model, perturb = 0.6)
    entry <- if (case$family == "Normal") "vorbelEM" else "vorsbelEM"
    plain <- vcall(entry, data$x, start, list())
    explicit <- vcall(entry, data$x, start, list(accelerate = FALSE))
    explicit$control <- plain$control
    expect_identical(explicit, plain, info = id)
    fast <- vcall(entry, data$x, start, list(accelerate = TRUE))
    expect_identical(fast$status, "converged", info = id)
    expect_identical(plain$status, "converged", info = id)
    expect_true(all(diff(fast$loglik) >= 0), info = id)
    expect_length(fast$loglik, fast$iter + 1L)
    expect_gte(tail(fast$loglik, 1), tail(plain$loglik, 1) - fast$diagnostics$tolerance)
    check_constraints(fast$params, case$name, case$family, id)
    iterations <- iterations + c(plain$iter, fast$iter)
  }
  expect_lt(iterations[["accelerated"]], iterations[["plain"]])
  # The limits keep their meaning: max.iter counts every accepted step,
  # min.iter holds the stopping rule back, and max.iter = 0 evaluates.
  start <- as_params(normal_model, perturb = 0.6)
  capped <- fit_em(xn, start, list(accelerate = TRUE, max.iter = 7))
  expect_identical(capped$status, "max_iter")
  expect_identical(capped$iter, 7L)
  held <- fit_em(xn, start, list(accelerate = TRUE, min.iter = 40, stopping = "aitken"))
  expect_identical(held$status, "converged")
  expect_gte(held$iter, 40L)
  none <- fit_em(xn, start, list(accelerate = TRUE, max.iter = 0))
  expect_identical(none$status, "evaluated")
  expect_error(fit_em(xn, start, list(accelerate = c(TRUE, FALSE))), "single value")
})

test_that("a traced fit reports every cycle to the listener, whose failure stays its own", {
  heard <- new.env()
  heard$calls <- list()
  vorbel:::listen_to_cycles(function(iter, loglik, change, left, cycles) {
    heard$calls[[length(heard$calls) + 1L]] <- c(iter, loglik, change, left, cycles)
    stop("a listener's own failure")
  })
  on.exit(vorbel:::listen_to_cycles(NULL))
  set.seed(5)
  model <- true_model(8, 6, 3, 1, 1, "Normal", "UUU-UUU", separation = 1)
  data <- simulate_data(model, 600)
  control <- list(tol = 1e-6, max.iter = 60, track_likelihood = TRUE)
  invisible(capture.output(fit <- fit_em(data$x, as_params(model, perturb = 0.8), control)))
  expect_false(fit$status %in% c("numerical_error", "initialization_failed"))
  calls <- do.call(rbind, heard$calls)
  # After every accepted cycle, in order, with that cycle's likelihood and gain.
  expect_identical(calls[, 1], as.numeric(seq_len(fit$iter)))
  expect_equal(calls[, 2], fit$loglik[-1])
  expect_equal(calls[, 3], diff(fit$loglik))
  estimated <- is.finite(calls[, 5])
  expect_true(any(estimated))
  expect_true(all(is.nan(calls[!estimated, 4]) & is.nan(calls[!estimated, 5])))
  expect_true(all(calls[estimated, 4] >= 0 & calls[estimated, 5] >= 0))
  expect_true(all(calls[estimated, 5] <= control$max.iter - calls[estimated, 1]))
  vorbel:::listen_to_cycles(NULL)
  expect_output(print(vorbel:::cycle_message("Normal UUU-UUU", 12L, 0.5, 90)),
                "cycle 12, \\+0.5, 1.5 min left")
})
