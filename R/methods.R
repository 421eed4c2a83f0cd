# Methods for fits of class "vorbel" (and "vorsbel"). They also accept a raw
# result list of the fitting routines, whose data were not rescaled.

fit_dims <- function(object) {
  m <- object$params$moddat
  c(n = as.integer(m$n), p = as.integer(m$p), N = as.integer(m$N), G = as.integer(m$G),
    q = as.integer(m$q), r = as.integer(m$r))
}

# Log-likelihood of the original (unscaled) data.
original_loglik <- function(object) {
  d <- fit_dims(object)
  utils::tail(object$loglik, 1L) + log_jacobian(scaling_of(object), d[["n"]], d[["p"]], d[["N"]])
}

logLik.vorbel <- function(object, ...) {
  d <- fit_dims(object)
  structure(original_loglik(object), df = object$npar, nobs = d[["N"]], class = "logLik")
}

fitted.vorbel <- function(object, type = c("posterior", "cluster"), ...) {
  type <- match.arg(type)
  if (type == "cluster") object$cluster else object$posterior
}

coef.vorbel <- function(object, ...) {
  m <- object$params$moddat
  components <- rescale_components(params_components(object$params), scaling_of(object))
  names(components) <- paste0("component", seq_along(components))
  list(family = m$family, model = m$name, pi = vapply(components, `[[`, 0, "pi"),
       components = components)
}

model_label <- function(object) {
  d <- fit_dims(object)
  m <- object$params$moddat
  sprintf("%s %s, G = %d, q = %d, r = %d", m$family, m$name, d[["G"]], d[["q"]], d[["r"]])
}

print.vorbel <- function(x, ...) {
  d <- fit_dims(x)
  cat("Mixture of bilinear factor analysers:", model_label(x), "\n")
  if (!is.null(x$grid))
    cat(sprintf("Selected by %s among %d models.\n", x$criterion, nrow(x$grid)))
  cat(sprintf("N = %d observations of %d x %d; status %s after %d iterations.\n",
              d[["N"]], d[["n"]], d[["p"]], x$status, x$iter))
  ll <- stats::logLik(x)
  cat(sprintf("log-likelihood %.2f, npar %g, BIC %.2f, ICL %.2f\n", as.numeric(ll), x$npar,
              stats::BIC(ll), stats::BIC(ll) + (x$icl - x$bic)))
  cat("Cluster sizes:", tabulate(x$cluster, d[["G"]]), "\n")
  invisible(x)
}

summary.vorbel <- function(object, ...) {
  d <- fit_dims(object)
  ll <- stats::logLik(object)
  cf <- stats::coef(object)
  keys <- family_keys[[cf$family]]
  family_par <- if (length(keys))
    sapply(keys, function(k) vapply(cf$components, `[[`, 0, k)) else NULL
  if (!is.null(family_par)) family_par <- matrix(family_par, d[["G"]], dimnames = list(
    names(cf$components), keys))
  structure(list(call = object$call, model = model_label(object), dims = d,
                 status = object$status, message = object$message, iter = object$iter,
                 loglik = as.numeric(ll), npar = object$npar, BIC = stats::BIC(ll),
                 ICL = stats::BIC(ll) + (object$icl - object$bic), criterion = object$criterion,
                 pi = cf$pi, sizes = tabulate(object$cluster, d[["G"]]), family = family_par,
                 scaling = scaling_of(object), grid = object$grid),
            class = "summary.vorbel")
}

print.summary.vorbel <- function(x, digits = 4, ...) {
  if (!is.null(x$call)) { cat("Call:\n"); print(x$call); cat("\n") }
  cat("Model:", x$model, "\n")
  cat(sprintf("Data: N = %d matrices of %d x %d; scale: %s (scale factor %.4g)\n",
              x$dims[["N"]], x$dims[["n"]], x$dims[["p"]], x$scaling$method, x$scaling$scale))
  cat(sprintf("Status: %s after %d iterations%s\n", x$status, x$iter,
              if (nzchar(x$message)) paste0(" (", x$message, ")") else ""))
  cat(sprintf("log-likelihood %.2f, npar %g, BIC %.2f, ICL %.2f\n\n",
              x$loglik, x$npar, x$BIC, x$ICL))
  comp <- data.frame(pi = x$pi, size = x$sizes)
  if (!is.null(x$family)) comp <- cbind(comp, x$family)
  rownames(comp) <- paste("component", seq_len(nrow(comp)))
  print(comp, digits = digits)
  if (!is.null(x$grid)) {
    cat(sprintf("\nModels fitted (selected by %s):\n", x$criterion))
    g <- x$grid
    g$message <- NULL
    print(g, digits = digits, row.names = FALSE)
    why <- unique(x$grid$message[x$grid$status %in% c("skipped", "failed")])
    if (length(why)) cat("Not fitted:", paste(why, collapse = " "), "\n")
  }
  invisible(x)
}
