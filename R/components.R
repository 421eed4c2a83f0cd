# Component parameters of a library parameter list ("moddat", "gmp", "args"),
# as one list per component with the full row and column covariances, their
# map to the units of the original data, and the names that label them.

family_keys <- list(Normal = character(0), ST = "nu", GH = c("omega", "lambda"),
                    VG = "gamma", NIG = "gam")

# The family of a parameter list; a list without one is Normal.
params_family <- function(params) {
  if (is.null(params$moddat$family)) "Normal" else params$moddat$family
}

params_components <- function(params) {
  gmp <- params$gmp
  family <- params_family(params)
  G <- length(params$args)
  n <- nrow(gmp$Sigmak)
  p <- nrow(gmp$Psik)
  pik <- as.numeric(gmp$pik) / sum(gmp$pik)
  lapply(seq_len(G), function(k) {
    a <- params$args[[k]]
    Lambda <- matrix(gmp$Lambdak[k, , ], n)
    Delta <- matrix(gmp$Deltak[k, , ], p)
    sigma <- as.numeric(gmp$Sigmak[, k])
    psi <- as.numeric(gmp$Psik[, k])
    out <- list(pi = pik[k], M = unname(as.matrix(a$M)),
                A = if (family == "Normal") matrix(0, n, p) else unname(as.matrix(a$A)),
                Lambda = Lambda, Delta = Delta, sigma = sigma, psi = psi,
                Sigma = diag(sigma, n) + tcrossprod(Lambda),
                Psi = diag(psi, p) + tcrossprod(Delta))
    defaults <- list(nu = 10, omega = 50, lambda = 2, gam = 1, gamma = 1)
    for (key in family_keys[[family]])
      out[[key]] <- if (is.null(a[[key]])) defaults[[key]] else as.numeric(a[[key]])
    out$mean <- out$M + weight_mean(family, out) * out$A
    out
  })
}

# E[W] of the latent weight of a component: 1 for Normal and VG,
# nu / (nu - 2) for ST (NA for nu <= 2, where it does not exist), 1 / gam
# for NIG (GIG(-1/2, 1, gam^2)) and the Bessel ratio
# K_{lambda+1}(omega) / K_lambda(omega) for GH (GIG(lambda, omega, omega)).
weight_mean <- function(family, cmp) {
  switch(family, Normal = 1, VG = 1, NIG = 1 / cmp$gam,
         ST = if (cmp$nu > 2) cmp$nu / (cmp$nu - 2) else NA_real_,
         GH = besselK(cmp$omega, cmp$lambda + 1, expon.scaled = TRUE) /
           besselK(cmp$omega, cmp$lambda, expon.scaled = TRUE))
}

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
