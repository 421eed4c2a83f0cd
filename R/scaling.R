# Data input and the affine map between the user's units and the units the
# model is fitted in: original = center + diag(row) fitted diag(col), with
# center an n x p matrix and positive factors per row and per column, so that
# the bilinear covariance structure is preserved and every estimate maps back
# exactly. `factor` holds outer(row, col), the divisor of each entry.

# An n x p x N double array from an array or a list of n x p matrices. With
# matrix_hint a two-dimensional x is refused with the way to build the array,
# since a fit needs many matrices and one matrix is then a mistake.
as_data_array <- function(x, what = "x", matrix_hint = FALSE) {
  if (is.list(x) && !is.data.frame(x)) {
    if (length(x) == 0L) stop(sprintf("%s must hold at least one matrix.", what), call. = FALSE)
    d <- dim(x[[1L]])
    ok <- vapply(x, function(m) is.numeric(m) && length(dim(m)) == 2L && identical(dim(m), d),
                 logical(1))
    if (!all(ok)) stop(sprintf("Every element of %s must be a numeric matrix of the same size.",
                               what), call. = FALSE)
    names <- c(if (is.null(dimnames(x[[1L]]))) list(NULL, NULL) else dimnames(x[[1L]]),
               list(names(x)))
    x <- array(unlist(x, use.names = FALSE), dim = c(d, length(x)),
               dimnames = if (!all(vapply(names, is.null, NA))) names)
  } else if (length(dim(x)) == 2L && (is.numeric(x) || is.data.frame(x))) {
    if (matrix_hint)
      stop(sprintf(paste("%s is a %d by %d matrix, but vorbel() needs N matrices of n by p:",
                         "if each row holds one observation (a matrix read column by column),",
                         "use array(t(%s), c(n, p, nrow(%s))), or give a list of matrices."),
                   what, nrow(x), ncol(x), what, what), call. = FALSE)
    x <- array(as.matrix(x), dim = c(dim(x), 1L))
  }
  if (!is.numeric(x) || length(dim(x)) != 3L)
    stop(sprintf("%s must be an n by p by N numeric array or a list of n by p matrices.", what),
         call. = FALSE)
  if (!is.double(x)) storage.mode(x) <- "double"
  # Setting attributes copies the caller's array, so only when there are others.
  if (!all(names(attributes(x)) %in% c("dim", "dimnames")))
    attributes(x) <- list(dim = dim(x), dimnames = dimnames(x))
  x
}

scale_methods <- c("overall", "columns", "rows", "none")

# The centring and scaling chosen by the `scale` argument of vorbel().
make_scaling <- function(x, scale, threads = 1L) {
  d <- dim(x)
  if (is.character(scale)) {
    if (length(scale) != 1L || !scale %in% scale_methods)
      stop(sprintf("scale must be one of %s, or a list with center and scale.",
                   paste(quoted(scale_methods), collapse = ", ")), call. = FALSE)
    if (scale == "none") return(identity_scaling(d[1], d[2]))
    center <- centre_of(x)
    return(switch(scale,
      overall = overall_scaling(center, centred_spread(x, center, 0L, threads), "overall"),
      columns = factor_scaling(center, rep(1, d[1]), centred_spread(x, center, 2L, threads),
                               "columns"),
      rows = factor_scaling(center, centred_spread(x, center, 1L, threads), rep(1, d[2]),
                            "rows")))
  }
  if (!is.list(scale) || is.null(scale$scale) || !is.numeric(scale$scale) ||
      length(scale$scale) != 1L || !is.finite(scale$scale) || scale$scale <= 0)
    stop(paste("scale must be \"overall\", \"columns\", \"rows\", \"none\" or a list with",
               "a positive number scale and a center."), call. = FALSE)
  center <- if (is.null(scale$center)) 0 else scale$center
  if (length(center) == 1L) center <- matrix(center, d[1], d[2])
  if (!is.numeric(center) || !identical(as.integer(dim(center)), d[1:2]) || any(!is.finite(center)))
    stop("scale$center must be one finite number or a finite n by p matrix.", call. = FALSE)
  overall_scaling(matrix(as.double(center), d[1], d[2]), as.double(scale$scale), "user")
}

# The mean matrix: rowMeans over the last dimension reads the array as it is,
# without a copy, and sums in extended precision.
centre_of <- function(x) rowMeans(x, dims = 2L)

# Indices of blocks of about 2^17 entries of observations of an n x p x N array.
observation_blocks <- function(d) {
  per <- max(1L, floor(2^17 / (d[1] * d[2])))
  if (per >= d[3]) return(list(seq_len(d[3])))
  lapply(seq(1L, d[3], by = per), function(first) first:min(d[3], first + per - 1L))
}

# f(i) for every block i of observation_blocks(d), in order. On large data a
# minor collection after every 16 blocks frees their temporaries, so that
# they never add up to more than a fraction of the data.
over_blocks <- function(d, f) {
  blocks <- observation_blocks(d)
  collect <- length(blocks) > 16L
  values <- lapply(seq_along(blocks), function(b) {
    value <- f(blocks[[b]])
    if (collect && b %% 16L == 0L) invisible(gc(verbose = FALSE, full = FALSE))
    value
  })
  if (collect) invisible(gc(verbose = FALSE))
  values
}

# Root mean square of x - center over all entries (margin 0), per row
# (margin 1) or per column (margin 2), from the library's cell sums of the
# centred squares, so that no centred copy of the data is made. Where those
# could have overflowed or underflowed, a second pass over blocks of
# observations sums the deviations divided by the largest one. A spread of
# zero is 1, which leaves the data as they are.
centred_spread <- function(x, center, margin, threads = 1L) {
  d <- dim(x)
  squares <- native_centred_squares(x, center, threads)
  total <- switch(margin + 1L, sum(squares), rowSums(squares), colSums(squares))
  count <- if (margin == 0L) prod(d) else prod(d) / d[margin]
  out <- sqrt(total / count)
  if (any(!is.finite(out) | out < 1e-140)) {
    reduce <- function(v, f) if (margin == 0L) f(v) else apply(v, margin, f)
    centred <- function(i) x[, , i, drop = FALSE] - as.vector(center)
    top <- Reduce(pmax, over_blocks(d, function(i) reduce(abs(centred(i)), max)))
    top[!is.finite(top) | top == 0] <- 1
    scaled <- function(v) if (margin == 0L) v / top else sweep(v, margin, top, "/")
    total <- Reduce(`+`, over_blocks(d, function(i) reduce(scaled(centred(i))^2, sum)))
    out <- top * sqrt(total / count)
  }
  out[out == 0] <- 1
  out
}

# One factor s for every entry, split evenly between the row and column
# sides (sqrt(s) each), so that both covariances are multiplied by s.
overall_scaling <- function(center, s, method) {
  check_scalable(s, "x", method)
  d <- dim(center)
  list(method = method, center = center, scale = s, row = rep(sqrt(s), d[1]),
       col = rep(sqrt(s), d[2]), factor = matrix(s, d[1], d[2]))
}

factor_scaling <- function(center, row, col, method) {
  row[row <= 0] <- 1
  col[col <= 0] <- 1
  check_scalable(row, "row", method)
  check_scalable(col, "column", method)
  list(method = method, center = center, scale = NA_real_, row = row, col = col,
       factor = outer(row, col))
}

# The map multiplies each entry by the reciprocal of its factor, which must
# be a finite number: data whose spread is subnormal cannot be scaled.
check_scalable <- function(spread, side, method) {
  small <- which(!is.finite(1 / spread))
  if (!length(small)) return(invisible())
  at <- small[1L]
  if (identical(method, "user"))
    stop(sprintf("scale$scale = %s is too close to zero: its reciprocal is not a finite number.",
                 format(spread[at])), call. = FALSE)
  stop(sprintf(paste("The data are too close to zero to scale: %s has spread %s, whose",
                     "reciprocal is not a finite number; multiply x by a large constant first",
                     "(x * 1e300, say)."),
               if (side == "x") "x" else sprintf("%s %d", side, at), format(spread[at])),
       call. = FALSE)
}

identity_scaling <- function(n, p) overall_scaling(matrix(0, n, p), 1, "none")

# The entries of the library's control lists that map the data to the units
# of the fit, (x - center) * reciprocal: the library applies the map to each
# observation as it reads it, so no scaled copy of the data is ever made; a
# product where a quotient would be exact to the last bit, since the fit
# reads the data several times per cycle. None for the identity map.
data_map <- function(x, scaling) {
  if (!identical(as.integer(dim(x)[1:2]), dim(scaling$center)))
    stop("The data do not have the dimensions of the fitted model.", call. = FALSE)
  if (all(scaling$center == 0) && all(scaling$factor == 1)) return(list())
  list(center = as.double(scaling$center), reciprocal = 1 / as.double(scaling$factor))
}

# A fit's control list as the user gave it, without the map of the data.
without_map <- function(control) {
  control$center <- NULL
  control$reciprocal <- NULL
  control
}

# Log-likelihood of the original data minus that of the scaled data: the
# map multiplies entry (i, j) of every observation by factor[i, j].
log_jacobian <- function(scaling, n, p, N) -N * sum(log(scaling$factor))

# The scaling of a fit; a raw result list of the fitting routines, or a fit
# saved before the scaling carried its factors, is completed here.
scaling_of <- function(object) {
  s <- object$scaling
  if (is.null(s)) {
    m <- object$params$moddat
    return(identity_scaling(as.integer(m$n), as.integer(m$p)))
  }
  if (is.null(s$factor)) s <- overall_scaling(s$center, s$scale, s$method)
  s
}
