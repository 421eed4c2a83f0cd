# Component parameters of a fit or a parameter list, read through the
# library's check, as one list per component with the full row and column
# covariances, their map to the units of the original data, and the names
# that label them.

family_keys <- list(Normal = character(0), ST = "nu", GH = c("omega", "lambda"),
                    VG = "gamma", NIG = "gam")

# Every method starts here: the fit as the library's reader has checked it,
# a plain copy with nothing in it that could run code, its scaling complete
# and its components in `checked`. The methods compute with this copy only.
checked_fit <- function(object, what = "fit") native_check(object, what, FALSE)

# A fit or a bare parameter list ("moddat", "gmp", "args"); the latter has
# no scaling.
checked_model <- function(object, what = "object") native_check(object, what, TRUE)

# Objects derived from a fit (a summary, merged components) as a plain list:
# anything in them that could run code is refused before a method reads them.
checked_plain <- function(object, what = "x") native_check(object, what, NA)

# The components of a checked fit or parameter list, in the units of the
# fit: pi (normalised), M, A (zero for Normal), Lambda, Delta, sigma, psi,
# the covariances Sigma and Psi, the family's own parameters, the mean
# weight_mean = E[W] of the latent weight and the mean E[X] = M + E[W] A,
# both from the library's GIG layer (NA where E[W] does not exist).
model_components <- function(checked) {
  lapply(checked$checked$components, function(cmp) {
    covariances <- list(Sigma = diag(cmp$sigma, length(cmp$sigma)) + tcrossprod(cmp$Lambda),
                        Psi = diag(cmp$psi, length(cmp$psi)) + tcrossprod(cmp$Delta))
    c(cmp[1:7], covariances, cmp[-(1:7)])
  })
}

# The components and the family of a bare parameter list, read through the
# library's check.
params_components <- function(params) model_components(checked_model(params, "params"))
params_family <- function(params) checked_model(params, "params")$checked$family

# X_orig = center + diag(row) X diag(col) maps M to center + diag(row) M
# diag(col) and A likewise, the row covariance to diag(row) Sigma diag(row)
# and the column covariance to diag(col) Psi diag(col).
rescale_components <- function(components, scaling) {
  a <- scaling$row
  b <- scaling$col
  lapply(components, function(cmp) {
    cmp$M <- scaling$center + cmp$M * scaling$factor
    cmp$mean <- scaling$center + cmp$mean * scaling$factor
    cmp$A <- cmp$A * scaling$factor
    cmp$Lambda <- a * cmp$Lambda
    cmp$Delta <- b * cmp$Delta
    cmp$sigma <- a^2 * cmp$sigma
    cmp$psi <- b^2 * cmp$psi
    cmp$Sigma <- outer(a, a) * cmp$Sigma
    cmp$Psi <- outer(b, b) * cmp$Psi
    cmp
  })
}

# The names of the components, used on coef(), posteriors and plots.
component_names <- function(G) paste0("component", seq_len(G))

# The data's row and column names (NULL where the data have none) on every
# matrix of the components: rows of M, A, mean, Lambda and Sigma, columns of
# M, A, mean and Psi, rows of Delta; sigma and psi as named vectors.
name_components <- function(components, dimnames) {
  rows <- dimnames[1L]
  cols <- dimnames[2L]
  if (is.null(dimnames)) rows <- cols <- list(NULL)
  both <- c(rows, cols)
  out <- lapply(components, function(cmp) {
    for (key in c("M", "A", "mean")) dimnames(cmp[[key]]) <- both
    dimnames(cmp$Lambda) <- c(rows, list(NULL))
    dimnames(cmp$Delta) <- c(cols, list(NULL))
    names(cmp$sigma) <- rows[[1L]]
    names(cmp$psi) <- cols[[1L]]
    dimnames(cmp$Sigma) <- c(rows, rows)
    dimnames(cmp$Psi) <- c(cols, cols)
    cmp
  })
  names(out) <- component_names(length(out))
  out
}

# A fit labelled with the names of its data: the row and column names, and
# the observations' names with the components' on the posterior, the
# clusters and the uncertainties.
name_fit <- function(fit, dimnames) {
  fit$dimnames <- if (!is.null(dimnames)) dimnames[1:2]
  observations <- dimnames[[3L]]
  if (is.matrix(fit$posterior))
    dimnames(fit$posterior) <- list(observations, component_names(ncol(fit$posterior)))
  names(fit$cluster) <- observations
  names(fit$uncertainty) <- observations
  fit
}
