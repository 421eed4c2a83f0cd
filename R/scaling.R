# Data input and the affine map between the user's units and the units the
# model is fitted in: fitted = (original - center) / scale, with center an
# n x p matrix and scale one positive number, so that the bilinear covariance
# structure is preserved and every estimate maps back exactly.

# An n x p x N double array from an array or a list of n x p matrices.
as_data_array <- function(x, what = "x") {
  if (is.list(x) && !is.data.frame(x)) {
    if (length(x) == 0L) stop(sprintf("%s must hold at least one matrix.", what), call. = FALSE)
    d <- dim(x[[1L]])
    ok <- vapply(x, function(m) is.numeric(m) && length(dim(m)) == 2L && identical(dim(m), d),
                 logical(1))
    if (!all(ok)) stop(sprintf("Every element of %s must be a numeric matrix of the same size.",
                               what), call. = FALSE)
    x <- array(unlist(x, use.names = FALSE), dim = c(d, length(x)))
  } else if (is.numeric(x) && length(dim(x)) == 2L) {
    x <- array(x, dim = c(dim(x), 1L))
  }
  if (!is.numeric(x) || length(dim(x)) != 3L)
    stop(sprintf("%s must be an n by p by N numeric array or a list of n by p matrices.", what),
         call. = FALSE)
  storage.mode(x) <- "double"
  attributes(x) <- list(dim = dim(x))
  x
}

# The centring and scaling chosen by the `scale` argument of vorbel().
make_scaling <- function(x, scale) {
  d <- dim(x)
  if (is.character(scale)) {
    scale <- match.arg(scale, c("overall", "none"))
    if (scale == "none") return(identity_scaling(d[1], d[2]))
    center <- apply(x, c(1L, 2L), mean)
    s <- sqrt(mean(sweep(x, c(1L, 2L), center)^2))
    if (!is.finite(s) || s <= 0) s <- 1
    return(list(method = "overall", center = center, scale = s))
  }
  if (!is.list(scale) || is.null(scale$scale) || length(scale$scale) != 1L ||
      !is.finite(scale$scale) || scale$scale <= 0)
    stop("scale must be \"overall\", \"none\" or a list with a positive number scale and a center.",
         call. = FALSE)
  center <- if (is.null(scale$center)) 0 else scale$center
  if (length(center) == 1L) center <- matrix(center, d[1], d[2])
  if (!is.numeric(center) || !identical(as.integer(dim(center)), d[1:2]) || any(!is.finite(center)))
    stop("scale$center must be one finite number or a finite n by p matrix.", call. = FALSE)
  list(method = "user", center = matrix(as.double(center), d[1], d[2]),
       scale = as.double(scale$scale))
}

identity_scaling <- function(n, p) list(method = "none", center = matrix(0, n, p), scale = 1)

apply_scaling <- function(x, scaling) {
  if (!identical(as.integer(dim(x)[1:2]), dim(scaling$center)))
    stop("The data do not have the dimensions of the fitted model.", call. = FALSE)
  sweep(x, c(1L, 2L), scaling$center) / scaling$scale
}

# Log-likelihood of the original data minus that of the scaled data.
log_jacobian <- function(scaling, n, p, N) -N * n * p * log(scaling$scale)

scaling_of <- function(object) {
  if (!is.null(object$scaling)) return(object$scaling)
  m <- object$params$moddat
  identity_scaling(as.integer(m$n), as.integer(m$p))
}
