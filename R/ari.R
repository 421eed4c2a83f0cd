# Adjusted Rand index of two partitions (Hubert and Arabie's correction for
# chance): 1 for identical partitions, about 0 for independent ones.
ari <- function(x, y) {
  for (v in list(x = x, y = y))
    if (!is.atomic(v) || is.null(v))
      stop("x and y must be vectors of cluster labels.", call. = FALSE)
  if (length(x) != length(y)) stop("x and y must have the same length.", call. = FALSE)
  if (length(x) < 2L) stop("x and y must hold two labels or more each.", call. = FALSE)
  tab <- table(x, y)
  pairs <- function(v) sum(v * (v - 1) / 2)
  index <- pairs(tab)
  a <- pairs(rowSums(tab))
  b <- pairs(colSums(tab))
  expected <- a * b / pairs(length(x))
  top <- (a + b) / 2
  if (top == expected) return(if (index == expected) 1 else 0)
  (index - expected) / (top - expected)
}
