# Fixtures and oracles of the R interface tests.

# A parameter list in the library's format from per-component values.
# comps: list of lists with M, A, Lambda, Delta, sigma, psi, pi and family values.
param_list <- function(comps, family = "Normal", name = NULL) {
  G <- length(comps)
  n <- nrow(comps[[1]]$M); p <- ncol(comps[[1]]$M)
  q <- ncol(comps[[1]]$Lambda); r <- ncol(comps[[1]]$Delta)
  if (is.null(name)) name <- default_name(family)
  Lk <- array(0, c(G, n, q)); Dk <- array(0, c(G, p, r))
  for (k in seq_len(G)) { Lk[k, , ] <- comps[[k]]$Lambda; Dk[k, , ] <- comps[[k]]$Delta }
  keys <- c("nu", "omega", "lambda", "gam", "gamma")
  list(moddat = list(G = G, q = q, r = r, family = family, name = name),
       gmp = list(Sigmak = sapply(comps, `[[`, "sigma"), Psik = sapply(comps, `[[`, "psi"),
                  Lambdak = Lk, Deltak = Dk, pik = sapply(comps, `[[`, "pi")),
       args = lapply(comps, function(cmp) {
         a <- list(M = cmp$M)
         if (family != "Normal") a$A <- cmp$A
         c(a, cmp[intersect(keys, names(cmp))])
       }))
}

# Two well separated 4 x 4 components, one row and one column factor.
two_components <- function(family = "Normal", extra = list()) {
  mk <- function(shift, pi) c(list(
    M = matrix(shift, 4, 4) + outer(1:4, 1:4) / 8, A = matrix(0.3, 4, 4),
    Lambda = matrix(c(0.5, 0.3, -0.2, 0.4), 4, 1), Delta = matrix(c(0.3, -0.4, 0.2, 0.5), 4, 1),
    sigma = c(0.5, 0.6, 0.4, 0.7), psi = c(0.6, 0.5, 0.8, 0.4), pi = pi), extra)
  param_list(list(mk(-2, 0.4), mk(2, 0.6)), family)
}

# Dense oracle: log-likelihood of a Normal mixture, vec(X) ~ N(vec(M), Psi %x% Sigma).
dense_normal_loglik <- function(x, components) {
  N <- dim(x)[3]
  dens <- sapply(components, function(cmp) {
    V <- kronecker(cmp$Psi, cmp$Sigma)
    Ri <- backsolve(chol(V), diag(nrow(V)))
    ld <- 2 * sum(log(diag(chol(V))))
    apply(x, 3, function(X) {
      e <- crossprod(Ri, as.vector(X - cmp$M))
      log(cmp$pi) - 0.5 * (length(e) * log(2 * pi) + ld + sum(e^2))
    })
  })
  dens <- matrix(dens, N)
  m <- apply(dens, 1, max)
  sum(m + log(rowSums(exp(dens - m))))
}

# CDF of GIG(lambda, chi, psi) by numerical integration of its density.
gig_cdf <- function(lambda, chi, psi) {
  f <- function(w) w^(lambda - 1) * exp(-(chi / w + psi * w) / 2)
  total <- integrate(f, 0, Inf, rel.tol = 1e-10)$value
  function(v) vapply(v, function(u) integrate(f, 0, u, rel.tol = 1e-10)$value / total, 0)
}

# E[W] and E[W^2] of GIG(lambda, chi, psi) from Bessel function ratios.
gig_moments <- function(lambda, chi, psi) {
  om <- sqrt(chi * psi); s <- sqrt(chi / psi)
  k0 <- besselK(om, lambda)
  c(s * besselK(om, lambda + 1) / k0, s^2 * besselK(om, lambda + 2) / k0)
}

small_init <- list(ncandid = 20, nstart = 4, init.iter = 3)

# The data in the units of a fit under `scaling`, by R's own arithmetic: the
# same two operations, entry by entry, as the library's reading of the data.
scaled_copy <- function(x, scaling) {
  (x - as.vector(scaling$center)) * (1 / as.vector(scaling$factor))
}

# A skewed fit of 4 x 4 matrices whose rows, columns and observations are
# named, the names of the dimensions too.
named_fit <- function() {
  set.seed(61)
  sim <- rvorbel(60, two_components("ST", list(nu = 10)))
  dimnames(sim$x) <- list(day = paste0("d", 1:4), index = month.abb[1:4], paste0("obs", 1:60))
  set.seed(62)
  list(x = sim$x, fit = vorbel(sim$x, G = 2, q = 1, r = 1, family = "ST", init = small_init,
                               progress = FALSE))
}
