# Data frames of a fit for the tidyverse: tidy, glance and augment.

test_that("tidy gives one row per component and parameter block, glance one per fit", {
  fit <- named_fit()$fit
  cf <- coef(fit)
  td <- tidy(fit)
  blocks <- c("pi", "M", "A", "mean", "Lambda", "sigma", "Sigma", "Delta", "psi", "Psi", "nu")
  expect_identical(td$component, rep(1:2, each = length(blocks)))
  expect_identical(td$parameter, rep(blocks, 2))
  for (i in seq_len(nrow(td))) {
    value <- cf$components[[td$component[i]]][[td$parameter[i]]]
    expect_identical(td$value[[i]], value)
    expect_identical(c(td$nrow[i], td$ncol[i]), c(NROW(value), NCOL(value)))
    expect_identical(td$estimate[i], if (length(value) == 1L) unname(value) else NA_real_)
  }
  gl <- glance(fit)
  expect_identical(nrow(gl), 1L)
  expect_equal(unlist(gl[c("logLik", "df", "nobs", "AIC", "BIC")]),
               c(logLik = as.numeric(logLik(fit)), df = fit$npar, nobs = 60, AIC = AIC(fit),
                 BIC = BIC(fit)))
  expect_equal(gl$ICL, fit$grid$ICL[fit$selected])
  expect_identical(unlist(gl[c("family", "model", "status")]),
                   c(family = "ST", model = "UUU-UUU-U-U", status = fit$status))
})

test_that("augment adds each observation's class and uncertainty", {
  case <- named_fit()
  fit <- case$fit
  au <- augment(fit)
  expect_identical(names(au), c(".observation", ".class", ".uncertainty"))
  expect_identical(au$.observation, paste0("obs", 1:60))
  expect_identical(au$.class, unname(fit$cluster))
  expect_equal(au$.uncertainty, 1 - apply(fit$posterior, 1, max), ignore_attr = TRUE)
  given <- augment(fit, data = data.frame(id = 60:1))
  expect_identical(given$id, 60:1)
  expect_identical(given$.class, au$.class)
  new <- augment(fit, newdata = case$x[, , 5:7])
  expect_identical(new$.class, au$.class[5:7])
  expect_error(augment(fit, data = data.frame(id = 1:3)), "one row per observation \\(60\\)\\.$")
})
