# Tidy summaries of a fit as data frames: its parameters (tidy), the fit as a
# whole (glance) and the classification of its observations (augment).

# One row per component and parameter block, in original units: scalars in
# `estimate`, every block (scalar, vector or matrix) in the list column `value`.
tidy.vorbel <- function(x, ...) {
  cf <- stats::coef(x)
  skewed <- cf$family != "Normal"
  blocks <- c("pi", "M", if (skewed) "A", "mean", "Lambda", "sigma", "Sigma", "Delta", "psi",
              "Psi", family_keys[[cf$family]])
  rows <- lapply(seq_along(cf$components), function(k) {
    cmp <- cf$components[[k]][blocks]
    size <- vapply(cmp, function(v) c(NROW(v), NCOL(v)), integer(2))
    out <- data.frame(component = k, parameter = blocks, nrow = size[1, ], ncol = size[2, ],
                      estimate = vapply(cmp, function(v) if (length(v) == 1L) v else NA_real_, 0),
                      stringsAsFactors = FALSE)
    out$value <- I(unname(cmp))
    out
  })
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  out
}

# One row for the fit: its model, likelihood, criteria and how it ended.
glance.vorbel <- function(x, ...) {
  x <- checked_fit(x)
  d <- fit_dims(x)
  ll <- fit_loglik(x)
  data.frame(family = x$checked$family, model = x$params$moddat$name, G = d[["G"]],
             q = d[["q"]], r = d[["r"]], logLik = as.numeric(ll), df = x$npar, nobs = d[["N"]],
             AIC = stats::AIC(ll), BIC = stats::BIC(ll), ICL = stats::BIC(ll) + (x$icl - x$bic),
             criterion = if (is.null(x$criterion)) NA_character_ else x$criterion,
             status = x$status, iterations = x$iter, stringsAsFactors = FALSE)
}

# One row per observation with its cluster (.class) and the uncertainty of
# that classification (.uncertainty, 1 - its largest posterior probability):
# of the fitted data, or of newdata. `data`, a data frame with one row per
# observation, receives the two columns; without it the rows name the
# observations.
augment.vorbel <- function(x, data = NULL, newdata = NULL, ...) {
  pr <- if (is.null(newdata)) stats::predict(x) else stats::predict(x, newdata)
  N <- nrow(pr$posterior)
  if (is.null(data)) {
    names <- rownames(pr$posterior)
    data <- data.frame(.observation = if (is.null(names)) seq_len(N) else names,
                       stringsAsFactors = FALSE)
  } else if (!is.data.frame(data) || nrow(data) != N) {
    stop(sprintf("data must be a data frame with one row per observation (%d).", N),
         call. = FALSE)
  }
  data$.class <- unname(pr$cluster)
  data$.uncertainty <- unname(classification_uncertainty(pr$posterior))
  data
}
