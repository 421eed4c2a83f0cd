# Posterior membership of new observations under a fitted model.

# The library's reader refuses data with fewer observations than this. Rows
# of the posterior depend on their own observation only, so a short set is
# cycled up to that many copies and the first rows are kept; the result is
# exact.
min_observations <- function() library_defaults()$fewest_observations

# Without newdata, the fit's own posterior and classification.
predict.vorbel <- function(object, newdata, ...) {
  object <- checked_fit(object)
  if (missing(newdata) || is.null(newdata))
    return(list(posterior = object$posterior, cluster = object$cluster))
  d <- fit_dims(object)
  x <- as_data_array(newdata, "newdata")
  if (dim(x)[3] == 0L) stop("newdata holds no observations.", call. = FALSE)
  if (any(!is.finite(x))) stop("newdata must contain only finite values.", call. = FALSE)
  if (dim(x)[1] != d[["n"]] || dim(x)[2] != d[["p"]])
    stop(sprintf("newdata must hold %d by %d matrices.", d[["n"]], d[["p"]]), call. = FALSE)
  M <- dim(x)[3]
  control <- object$control
  map <- data_map(x, scaling_of(object))
  fewest <- min_observations()
  if (M < fewest) x <- x[, , rep_len(seq_len(M), fewest), drop = FALSE]
  params <- object$params
  params$moddat$class <- rep(0, dim(x)[3])
  ev <- native_evaluate(x, params, c(without_map(control), map))
  if (ev$status %in% c("initialization_failed", "numerical_error"))
    stop(ev$message, call. = FALSE)
  z <- ev$posterior[seq_len(M), , drop = FALSE]
  observations <- dimnames(x)[[3L]][seq_len(M)]
  dimnames(z) <- list(observations, component_names(ncol(z)))
  list(posterior = z, cluster = stats::setNames(ev$cluster[seq_len(M)], observations))
}
