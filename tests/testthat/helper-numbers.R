# Every likelihood and criterion field of a fit agrees with logLik(), BIC(),
# print(), summary() and the fit's row of the grid; the scaled values, kept
# under `scaled`, differ from them by the Jacobian of the scaling alone.
# `row`: the fit's row of a grid, when the fit is one of several kept.
expect_one_set_of_numbers <- function(fit, row = NULL, printed = TRUE) {
  ll <- as.numeric(logLik(fit))
  expect_equal(utils::tail(fit$loglik, 1), ll, tolerance = 1e-12)
  expect_equal(fit$bic, BIC(fit), tolerance = 1e-12)
  expect_identical(fit$BIC, fit$bic)
  expect_identical(fit$ICL, fit$icl)
  score <- if (!fit$converged) Inf else if (identical(fit$criterion, "ICL")) fit$icl else fit$bic
  expect_identical(fit$score, score)
  if (printed) {
    s <- summary(fit)
    expect_equal(c(s$loglik, s$BIC, s$ICL), c(ll, fit$bic, fit$icl), tolerance = 1e-12)
    shown <- paste(utils::capture.output(print(fit)), collapse = "\n")
    for (value in c(ll, fit$bic, fit$icl))
      expect_true(grepl(sprintf("%.2f", value), shown, fixed = TRUE), info = sprintf("%.2f", value))
  }
  if (is.null(row) && !is.null(fit$grid)) row <- fit$grid[fit$selected, ]
  if (!is.null(row))
    expect_equal(c(row$loglik, row$BIC, row$ICL), c(ll, fit$bic, fit$icl), tolerance = 1e-12)
  if (!is.null(fit$scaled)) {
    shift <- 2 * fit$params$moddat$N * sum(log(fit$scaling$factor))
    expect_equal(fit$scaled$bic + shift, fit$bic, tolerance = 1e-12)
    expect_equal(fit$scaled$icl + shift, fit$icl, tolerance = 1e-12)
    expect_equal(fit$scaled$loglik - shift / 2, fit$loglik, tolerance = 1e-12)
    expect_identical(is.finite(fit$scaled$score), is.finite(fit$score))
  }
  for (i in seq_along(fit$fits))
    if (!is.null(fit$fits[[i]]))
      expect_one_set_of_numbers(fit$fits[[i]], fit$grid[i, ], printed = FALSE)
  invisible(fit)
}

# Every fit vorbel() makes in these tests passes the check above: the call
# is evaluated, with its arguments where they were written, by the
# package's own vorbel().
vorbel <- function(...) {
  env <- new.env(parent = parent.frame())
  env$vorbel <- vorbel::vorbel
  expect_one_set_of_numbers(eval(substitute(vorbel(...)), env))
}
