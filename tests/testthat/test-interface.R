# The R interface: data input, scaling, the model grid, simulation, methods,
# reproducibility and the bundled data.

test_that("data arrive as an array or a list of matrices", {
  set.seed(1)
  a <- array(rnorm(4 * 3 * 12), c(4, 3, 12))
  l <- lapply(seq_len(12), function(i) a[, , i])
  expect_identical(vorbel:::as_data_array(l), a)
  expect_identical(dim(vorbel:::as_data_array(a[, , 1])), c(4L, 3L, 1L))
  bad <- list(list(id = "vector", x = 1:10),
              list(id = "ragged list", x = list(matrix(0, 2, 2), matrix(0, 3, 2))),
              list(id = "character", x = array("a", c(2, 2, 11))))
  for (case in bad)
    expect_error(vorbel:::as_data_array(case$x), "\\.$", info = case$id)
})

test_that("the overall scaling centres on the mean matrix and gives unit mean variance", {
  set.seed(2)
  x <- array(rnorm(5 * 4 * 30, 3, 0.05), c(5, 4, 30))
  sc <- vorbel:::make_scaling(x, "overall")
  xs <- scaled_copy(x, sc)
  expect_equal(apply(xs, 1:2, mean), matrix(0, 5, 4))
  expect_equal(mean(xs^2), 1)
  expect_equal(xs[, , 7] * sc$scale + sc$center, x[, , 7])
  # The identity map is no map: the library reads the data as they are.
  expect_identical(vorbel:::data_map(x, vorbel:::make_scaling(x, "none")), list())
  user <- vorbel:::make_scaling(x, list(center = 3, scale = 0.5))
  expect_identical(vorbel:::data_map(x, user), list(center = rep(3, 20), reciprocal = rep(2, 20)))
  expect_error(vorbel:::make_scaling(x, list(center = 0, scale = -1)), "\\.$")
})

test_that("estimates mapped back give the likelihood of the original data", {
  # Dense Kronecker oracle: the mixture density of the original data under the
  # mapped parameters equals that of the scaled data minus N n p log(s).
  params <- two_components()
  set.seed(3)
  xs <- rvorbel(25, params)$x
  center <- matrix(seq(0, 1, length.out = 16), 4, 4)
  sc <- vorbel:::overall_scaling(center, 0.02, "user")
  x <- sweep(xs * sc$scale, 1:2, center, "+")
  scaled <- vorbel:::params_components(params)
  original <- vorbel:::rescale_components(scaled, sc)
  expect_equal(dense_normal_loglik(x, original),
               dense_normal_loglik(xs, scaled) + vorbel:::log_jacobian(sc, 4, 4, 25))
})

test_that("the grid pairs every family with constraint strings of its length", {
  g <- vorbel:::model_grid(1:2, 1, 1:2, c("Normal", "ST"), NULL)
  expect_equal(nrow(g), 8)
  expect_setequal(unique(g$model[g$family == "ST"]), "UUU-UUU-U-U")
  g <- vorbel:::model_grid(2, 1, 1, c("Normal", "GH"), c("CCC-CCC", "UUU-UUU", "UUU-UUU-C-C"))
  expect_equal(g$model[g$family == "Normal"], c("CCC-CCC", "UUU-UUU"))
  expect_equal(g$model[g$family == "GH"], "UUU-UUU-C-C")
  expect_error(vorbel:::model_grid(2, 1, 1, "ST", "UUU-UUU"), "family ST")
  expect_error(vorbel:::model_grid(0:1, 1, 1, "Normal", NULL), "\\.$")
})

test_that("generalized inverse Gaussian draws follow the density", {
  cases <- data.frame(id = 1:5, lambda = c(2, -0.5, 0, -3, 0.4), chi = c(1, 1, 0.05, 20, 4),
                      psi = c(1, 4, 0.05, 5, 0.25))
  set.seed(4)
  for (i in cases$id) {
    cs <- cases[i, ]
    w <- vorbel:::rgig(3000, cs$lambda, cs$chi, cs$psi)
    cdf <- gig_cdf(cs$lambda, cs$chi, cs$psi)
    expect_gt(suppressWarnings(ks.test(w, cdf)$p.value), 1e-3)
  }
})

test_that("draws of every family have the mixture's mean and covariance", {
  # vec(X) = vec(M) + W vec(A) + sqrt(W) e, e ~ N(0, Psi %x% Sigma):
  # E = vec(M) + E[W] vec(A), Cov = E[W] Psi %x% Sigma + Var(W) vec(A) vec(A)'.
  cases <- list(
    list(family = "Normal", extra = list(), m = c(1, 1)),
    list(family = "ST", extra = list(nu = 9), m = c(9 / 7, 81 / 35)),
    list(family = "VG", extra = list(gamma = 3), m = c(1, 4 / 3)),
    list(family = "NIG", extra = list(gam = 1.5), m = gig_moments(-0.5, 1, 2.25)),
    list(family = "GH", extra = list(omega = 2, lambda = 1.5), m = gig_moments(1.5, 2, 2)))
  set.seed(5)
  for (case in cases) {
    params <- two_components(case$family, case$extra)
    params$gmp$pik <- c(1, 1e-12)
    cmp <- vorbel:::params_components(params)[[1]]
    sim <- rvorbel(8000, params)
    expect_true(all(sim$cluster == 1), info = case$family)
    expect_equal(cmp$weight_mean, case$m[1], info = case$family)
    v <- t(matrix(sim$x, 16))
    A <- if (case$family == "Normal") 0 * cmp$A else cmp$A
    mean_oracle <- as.vector(cmp$M + case$m[1] * A)
    cov_oracle <- case$m[1] * kronecker(cmp$Psi, cmp$Sigma) +
      (case$m[2] - case$m[1]^2) * tcrossprod(as.vector(A))
    expect_lt(max(abs(colMeans(v) - mean_oracle)), 0.08, label = case$family)
    expect_lt(max(abs(cov(v) - cov_oracle)), 0.15 * max(abs(cov_oracle)), label = case$family)
  }
})

test_that("the adjusted Rand index agrees with counting pairs", {
  set.seed(6)
  a <- sample(1:3, 40, TRUE); b <- sample(c("x", "y"), 40, TRUE)
  pairs <- combn(40, 2)
  same_a <- a[pairs[1, ]] == a[pairs[2, ]]
  same_b <- b[pairs[1, ]] == b[pairs[2, ]]
  index <- sum(same_a & same_b); M <- ncol(pairs)
  expected <- sum(same_a) * sum(same_b) / M
  oracle <- (index - expected) / ((sum(same_a) + sum(same_b)) / 2 - expected)
  expect_equal(ari(a, b), oracle)
  expect_equal(ari(a, c(x = 5, y = 7, z = 9)[c("x", "y", "z")[a]]), 1)
  expect_error(ari(1:3, 1:4), "\\.$")
})

test_that("the bundled images are a small labelled 14 x 14 x 300 array", {
  expect_identical(dim(fashion$x), c(14L, 14L, 300L))
  expect_identical(as.vector(table(fashion$labels)), c(100L, 100L, 100L))
  expect_true(all(fashion$x >= 0 & fashion$x <= 1))
  v <- apply(fashion$x, 1:2, var)
  expect_lt(max(v), 0.16)
  expect_lt(median(v), 0.1)
})

# ---- fits through the library ------------------------------------------------

simulated <- function(N = 60, family = "Normal", extra = list(), seed = 7) {
  set.seed(seed)
  rvorbel(N, two_components(family, extra))
}

test_that("vorbel returns the best fit with a table of every model and the call", {
  sim <- simulated()
  x <- sim$x * 0.01 + 5   # variances far below the default floor
  set.seed(8)
  fit <- vorbel(x, G = 1:2, q = 1:2, r = 1, init = small_init, progress = FALSE)
  expect_s3_class(fit, "vorbel")
  expect_named(fit$grid, c("G", "q", "r", "family", "model", "npar", "loglik", "BIC", "ICL",
                           "status", "iterations", "seconds", "message", "on_bound",
                           "start"))
  expect_equal(nrow(fit$grid), 4)
  # (n - q)^2 < n + q for n = 4, q = 2: not identifiable, skipped with the reason.
  skipped <- fit$grid[fit$grid$q == 2, ]
  expect_true(all(skipped$status == "skipped"))
  expect_true(all(skipped$message ==
                    "q = 2 row factors with free row variances need (n - q)^2 >= n + q, here n = 4."))
  sel <- fit$grid[fit$selected, ]
  expect_equal(sel$G, 2L)
  expect_equal(sel$BIC, min(fit$grid$BIC, na.rm = TRUE))
  expect_equal(BIC(fit), sel$BIC)
  expect_equal(attr(logLik(fit), "df"), fit$npar)
  expect_equal(attr(logLik(fit), "nobs"), 60L)
  expect_equal(AIC(fit), -2 * sel$loglik + 2 * sel$npar)
  expect_equal(ari(fit$cluster, sim$cluster), 1)
  expect_identical(fit$call[[1]], as.name("vorbel"))
  # The likelihood of the original data under coef() is logLik (dense oracle).
  expect_equal(dense_normal_loglik(x, coef(fit)$components), as.numeric(logLik(fit)),
               tolerance = 1e-8)
})

test_that("predict gives the posterior of any number of new observations", {
  sim <- simulated()
  set.seed(9)
  fit <- vorbel(sim$x, G = 2, init = small_init, progress = FALSE)
  all <- predict(fit, sim$x)
  expect_equal(all$posterior, fit$posterior, tolerance = 1e-10)
  expect_equal(all$cluster, fit$cluster)
  cases <- list(list(id = "one matrix", rows = 5, data = sim$x[, , 5]),
                list(id = "one of an array", rows = 17, data = sim$x[, , 17, drop = FALSE]),
                list(id = "three as a list", rows = c(2, 40, 33),
                     data = lapply(c(2, 40, 33), function(i) sim$x[, , i])),
                list(id = "ten", rows = 11:20, data = sim$x[, , 11:20]))
  for (case in cases) {
    pr <- predict(fit, case$data)
    expect_equal(pr$posterior, all$posterior[case$rows, , drop = FALSE], tolerance = 1e-10,
                 info = case$id)
    expect_equal(pr$cluster, all$cluster[case$rows], info = case$id)
  }
  expect_error(predict(fit, array(0, c(3, 4, 2))), "4 by 4")
})

test_that("skewed fits, their methods and draws from them", {
  sim <- simulated(family = "ST", extra = list(nu = 12))
  set.seed(10)
  fit <- vorbel(sim$x, G = 2, family = "ST", model = "UUU-UUU-U-C", init = small_init,
                progress = FALSE)
  expect_s3_class(fit, c("vorsbel", "vorbel"), exact = TRUE)
  cf <- coef(fit)
  expect_equal(cf$family, "ST")
  expect_equal(length(cf$components), 2)
  expect_equal(cf$components[[1]]$nu, cf$components[[2]]$nu)
  expect_output(print(summary(fit)), "Best models by BIC")
  expect_output(print(fit), "ST UUU-UUU-U-C")
  draws <- simulate(fit, nsim = 2, seed = 1, N = 7)
  expect_identical(dim(draws[[1]]$x), c(4L, 4L, 7L))
  expect_identical(simulate(fit, nsim = 2, seed = 1, N = 7)[[2]], draws[[2]])
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(plot(fit))
})

test_that("the same seed gives the same result sequentially and on two workers", {
  skip_if_not_installed("future.apply")
  sim <- simulated()
  run <- function() {
    set.seed(11)
    fit <- vorbel(sim$x, G = 1:3, init = small_init, progress = FALSE)
    fit$grid$seconds <- NULL
    fit$diagnostics$timing <- NULL
    fit$call <- NULL
    fit
  }
  old <- future::plan("sequential")
  on.exit(future::plan(old))
  sequential <- run()
  future::plan("multisession", workers = 2)
  expect_identical(run(), sequential)
  # The cells draw from L'Ecuyer-CMRG streams of their own; the caller's
  # generator keeps its kind.
  kind <- RNGkind()
  invisible(vorbel(sim$x, G = 1:2, init = small_init, progress = FALSE))
  expect_identical(RNGkind(), kind)
})

test_that("on the bundled images vorbel agrees with the classes at least as well as k-means", {
  set.seed(12)
  # The model is chosen by BIC over G; k-means is told the true number of classes.
  fit <- vorbel(fashion$x, G = 2:4, q = 2, r = 2, init = small_init, progress = FALSE)
  km <- kmeans(t(matrix(fashion$x, 196)), centers = 3, nstart = 10)
  expect_gte(ari(fit$cluster, fashion$labels), ari(km$cluster, fashion$labels))
  expect_gt(ari(fit$cluster, fashion$labels), 0.5)
})

test_that("known labels fix their observations and a model they do not fit is recorded", {
  sim <- simulated()
  known <- rep(0, 60)
  known[1:10] <- sim$cluster[1:10]
  known[11:12] <- 3 - sim$cluster[11:12]   # two deliberately swapped labels
  set.seed(13)
  fit <- vorbel(sim$x, G = 2:3, q = 1, r = 1, labels = known, init = small_init, progress = FALSE)
  expect_equal(fit$cluster[1:12], known[1:12])
  expect_equal(unname(fit$posterior[cbind(1:12, known[1:12])]), rep(1, 12))
  # No label names component 3, which starts empty from every random start;
  # the split of a component of the G = 2 fit gives it unlabelled members.
  expect_equal(fit$grid$start[2], "nested")
  expect_gte(fit$grid$loglik[2], fit$grid$loglik[1])
  expect_equal(fit$grid$G[fit$selected], 2L)
  set.seed(13)
  fit1 <- vorbel(sim$x, G = 1:2, q = 1, r = 1, labels = known, init = small_init, progress = FALSE)
  row <- fit1$grid[fit1$grid$G == 1, ]
  expect_equal(row$status, "failed")
  expect_equal(row$message, "labels must be integers in 0:G, with 0 denoting unknown membership.")
  expect_equal(fit1$grid$G[fit1$selected], 2L)
})

test_that("simulating from a model and refitting a large sample recovers it", {
  truth <- two_components()
  set.seed(21)
  sim <- rvorbel(4000, truth)
  set.seed(22)
  fit <- vorbel(sim$x, G = 2, init = small_init, progress = FALSE)
  expect_identical(fit$status, "converged")
  estimated <- coef(fit)$components
  true_means <- lapply(truth$args, `[[`, "M")
  # Components come back in any order: match them by their means.
  order <- if (sum(abs(estimated[[1]]$M - true_means[[1]])) <
               sum(abs(estimated[[1]]$M - true_means[[2]]))) 1:2 else 2:1
  for (k in 1:2) {
    est <- estimated[[order[k]]]
    Sigma <- diag(truth$gmp$Sigmak[, k]) + tcrossprod(truth$gmp$Lambdak[k, , ])
    Psi <- diag(truth$gmp$Psik[, k]) + tcrossprod(truth$gmp$Deltak[k, , ])
    # About 1600 and 2400 draws per component: a mean entry has a standard
    # error below 0.03 and an entry of the 16 x 16 covariance one below 0.04,
    # so 0.15 absolute on the means and 10% relative (Frobenius) on the
    # Kronecker covariance, the identifiable product of the two sides, leave
    # room for several standard errors and nothing for a wrong estimator.
    expect_lt(max(abs(est$M - true_means[[k]])), 0.15)
    expect_lt(norm(kronecker(est$Psi, est$Sigma) - kronecker(Psi, Sigma), "F") /
                norm(kronecker(Psi, Sigma), "F"), 0.1)
    expect_lt(abs(est$pi - truth$gmp$pik[k]), 0.04)  # five standard errors of 0.008
  }
})

test_that("every scaling maps its fit back exactly to the original units", {
  sim <- simulated()
  # Columns and rows in very different units, as temperature beside rainfall.
  x <- sweep(sweep(sim$x, 2, c(1, 30, 0.01, 500), "*"), 1, c(1, 2, 0.5, 4), "*") + 7
  for (method in c("overall", "columns", "rows", "none")) {
    set.seed(14)
    fit <- vorbel(x, G = 2, scale = method, init = small_init, progress = FALSE)
    sc <- fit$scaling
    expect_equal(scaled_copy(x, sc) * as.vector(sc$factor) + as.vector(sc$center),
                 x, info = method)
    expect_equal(dense_normal_loglik(x, coef(fit)$components), as.numeric(logLik(fit)),
                 tolerance = 1e-8, info = method)
    expect_equal(BIC(fit), fit$grid$BIC[fit$selected], info = method)
    expect_equal(predict(fit, x)$posterior, fit$posterior, tolerance = 1e-8, info = method)
  }
  cols <- vorbel:::make_scaling(x, "columns")
  xs <- scaled_copy(x, cols)
  expect_equal(apply(xs, 2, function(v) mean(v^2)), rep(1, 4))
  rows <- vorbel:::make_scaling(x, "rows")
  expect_equal(apply(scaled_copy(x, rows), 1, function(v) mean(v^2)), rep(1, 4))
})

test_that("the overall scale neither overflows nor underflows at the ends of the double range", {
  sim <- simulated()
  set.seed(15)
  unit <- vorbel(sim$x, G = 2, init = small_init, progress = FALSE)
  for (s in c(1e200, 1e-200)) {
    sc <- vorbel:::make_scaling(sim$x * s, "overall")
    expect_equal(sc$scale / s, unit$scaling$scale, info = s)
    set.seed(15)
    fit <- vorbel(sim$x * s, G = 2, init = small_init, progress = FALSE)
    expect_identical(fit$cluster, unit$cluster)
    expect_equal(as.numeric(logLik(fit)), as.numeric(logLik(unit)) - 60 * 16 * log(s),
                 tolerance = 1e-10, info = s)
    expect_equal(coef(fit)$components[[1]]$Sigma / s, coef(unit)$components[[1]]$Sigma,
                 info = s)
  }
})

test_that("progress is signalled through progressr with the model and the time left", {
  skip_if_not_installed("progressr")
  sim <- simulated()
  # The user's handlers are kept: a silent one here.
  old <- options(progressr.enable = TRUE, progressr.handlers = list(progressr::handler_void()),
                 width = 80)
  on.exit(options(old))
  for (progress in c(FALSE, TRUE)) {
    seen <- character(0)
    set.seed(16)
    withCallingHandlers(
      vorbel(sim$x, G = 1:2, q = 1, r = 1, family = c("Normal", "ST"), init = small_init,
             progress = progress),
      progression = function(p) seen <<- c(seen, conditionMessage(p)))
    expect_true("Normal UUU-UUU G=1 q=1 r=1" %in% seen, info = progress)
    expect_true("ST UUU-UUU-U-U G=2 q=1 r=1 (0 s left)" %in% seen, info = progress)
    expect_true("fitted ST UUU-UUU-U-U G=2 q=1 r=1" %in% seen, info = progress)
    # Beside the bar and its counts (39 columns) on an 80-column console.
    expect_lte(max(nchar(seen)), 41)
  }
  long <- "fitted ST UUU-UUU-U-U G=4 q=2 r=2"
  expect_identical(vorbel:::progress_text(long, " (2 min left)", 100), paste0(long, " (2 min left)"))
  expect_identical(vorbel:::progress_text(long, " (2 min left)", 80), long)
  expect_identical(vorbel:::progress_text(long, " (2 min left)", 40), "fitted ST UUU...")
})

test_that("a single model's bar moves with its fit, ends at its step, and trace lines come first", {
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE, progressr.handlers = list(progressr::handler_void()))
  on.exit(options(old))
  set.seed(5)
  model <- true_model(8, 6, 2, 1, 1, "Normal", "UUU-UUU", separation = 1)
  x <- simulate_data(model, 600)$x
  seen <- list()
  lines <- character()
  sink(console <- textConnection("lines", "w", local = TRUE))
  set.seed(3)
  fit <- tryCatch(withCallingHandlers(
    vorbel(x, G = 2, q = 1, r = 1, init = small_init, control = list(track_likelihood = TRUE),
           threads = 1, progress = FALSE),
    progression = function(p) if (p$type == "update")
      seen[[length(seen) + 1L]] <<- list(amount = p$amount, message = conditionMessage(p),
                                        printed = length(lines))),
    finally = { sink(); close(console) })
  amounts <- vapply(seen, `[[`, numeric(1), "amount")
  messages <- vapply(seen, `[[`, "", "message")
  units <- vorbel:::share_units
  expect_true(all(amounts >= 0 & amounts == floor(amounts)))
  # The whole of the model's step, no more, reached only when the fit is done.
  expect_identical(sum(amounts), units)
  expect_match(messages[length(messages)], "^fitted Normal UUU-UUU G=2 q=1 r=1")
  cycles <- grep("^cycle ", messages)
  expect_length(cycles, fit$iter)
  expect_true(any(amounts[cycles] > 1))  # moves with the estimate, not only by a unit
  expect_lt(sum(amounts[cycles]), units)
  # Every cycle's report follows its line of the trace.
  iteration <- as.integer(sub("^cycle ([0-9]+),.*", "\\1", messages[cycles]))
  expect_identical(iteration, seq_len(fit$iter))
  printed <- vapply(seen[cycles], `[[`, numeric(1), "printed")
  expect_true(all(printed >= iteration))
  trace <- fit$scaled$loglik
  expect_identical(lines, sprintf("Iteration %d: log likelihood = %.2f, change = %.2f",
                                  seq_len(fit$iter), trace[-1], diff(trace)))
})

test_that("a report moves the bar to the share of the fit done, by a unit at least, short of the end", {
  units <- vorbel:::share_units
  cases <- list(
    # shown, iter, cycles left, move
    list(1, 10, 30, floor(units * 10 / 40) - 1),
    list(300, 10, 30, 1),          # behind what is shown: one unit, for the message
    list(1, 10, NaN, 1),           # no estimate yet
    list(1, 50, 0, floor(0.99 * units) - 1),
    list(floor(0.99 * units), 60, 0, 0))
  for (case in cases)
    expect_identical(vorbel:::next_share(case[[1]], case[[2]], case[[3]]), case[[4]],
                     info = paste(case[1:3], collapse = ", "))
})

test_that("the data's names label every estimate, posterior and residual", {
  case <- named_fit()
  fit <- case$fit
  rows <- list(day = paste0("d", 1:4))
  cols <- list(index = month.abb[1:4])
  obs <- paste0("obs", 1:60)
  components <- c("component1", "component2")
  cf <- coef(fit)
  expect_named(cf$components, components)
  expect_named(cf$pi, components)
  for (cmp in cf$components) {
    for (key in c("M", "A", "mean")) expect_identical(dimnames(cmp[[key]]), c(rows, cols))
    expect_identical(dimnames(cmp$Sigma), c(rows, rows))
    expect_identical(dimnames(cmp$Psi), c(cols, cols))
    expect_identical(rownames(cmp$Lambda), rows$day)
    expect_identical(rownames(cmp$Delta), cols$index)
    expect_named(cmp$sigma, rows$day)
    expect_named(cmp$psi, cols$index)
  }
  for (z in list(fitted(fit), fit$posterior, predict(fit)$posterior))
    expect_identical(dimnames(z), list(obs, components))
  expect_named(fit$cluster, obs)
  expect_identical(dimnames(predict(fit, case$x[, , 3:5])$posterior), list(obs[3:5], components))
  # A list of named matrices carries the same names.
  listed <- lapply(setNames(1:3, obs[1:3]), function(i) case$x[, , i])
  expect_identical(dimnames(vorbel:::as_data_array(listed)), c(rows, cols, list(obs[1:3])))
  # Residuals against E[X | k] = M + nu / (nu - 2) A of each most probable k.
  res <- residuals(fit)
  expect_identical(dimnames(res), dimnames(case$x))
  for (i in c(1, 2, 60)) {
    cmp <- cf$components[[fit$cluster[i]]]
    expect_equal(res[, , i], case$x[, , i] - cmp$M - cmp$nu / (cmp$nu - 2) * cmp$A)
  }
  expect_equal(residuals(fit, newdata = case$x[, , 2, drop = FALSE]), res[, , 2, drop = FALSE])
  expect_equal(residuals(fit, newdata = case$x[, , 2]), res[, , 2, drop = FALSE],
               ignore_attr = TRUE)
  bare <- fit
  bare$data <- NULL
  expect_error(residuals(bare), "does not hold its data.*give them as newdata\\.$")
})

test_that("predict without new data, the parameters in the summary, update from a wrapper", {
  fit <- named_fit()$fit
  expect_identical(predict(fit), list(posterior = fit$posterior, cluster = fit$cluster))
  expect_identical(predict(fit, NULL), predict(fit))
  printed <- capture.output(print(summary(fit, parameters = TRUE)))
  expect_true(all(c("Location M:", "Skewness A:") %in% printed))
  expect_true(any(grepl("^Row covariance Sigma", printed)))
  expect_true(any(grepl("^ +d1 ", printed)))   # the data's row names
  expect_false(any(grepl("Location M", capture.output(print(summary(fit))))))
  # The wrapper's data and its ... are gone when update() runs.
  sim <- simulated()
  wrapper <- function(data, ...) vorbel(data, ...)
  set.seed(63)
  wrapped <- wrapper(sim$x, G = 1, q = 1, r = 1, init = small_init, progress = FALSE)
  set.seed(64)
  updated <- update(wrapped, G = 1:2)
  set.seed(64)
  direct <- vorbel(sim$x, G = 1:2, q = 1, r = 1, init = small_init, progress = FALSE)
  expect_identical(updated$grid$BIC, direct$grid$BIC)
  expect_identical(updated$cluster, direct$cluster)
  expect_identical(updated$call[c("x", "G")], quote(vorbel(x = data, G = 1:2))[c("x", "G")])
  expect_identical(updated$call$init, wrapped$call$init)
  expect_identical(update(wrapped, G = 2, evaluate = FALSE)$G, 2)
  expect_error(update(wrapped, 2), "must be named")
  expect_error(update(wrapped, Gee = 2),
               "update() takes the arguments of vorbel(); \"Gee\" is not one of them.", fixed = TRUE)
})
