# Independent oracles for the E-step: dense Kronecker normal densities with
# the full (n·p) × (n·p) covariance Ψ ⊗ Σ, and numerical integration over the
# latent weight for the skewed families. Nothing here uses the library's
# structured formulas.

# A random parameter list (format of the parameter-list reader) with
# non-trivial loadings, and data drawn around the component locations.
random_problem <- function(family, n, p, q, r, G, N, labelled = FALSE, seed = 1) {
  set.seed(seed)
  skewed <- family != "Normal"
  class <- if (labelled) replace(numeric(N), sample(N, N %/% 3), sample(G, N %/% 3, TRUE)) else numeric(N)
  pik <- runif(G, 0.5, 1.5)
  args <- lapply(seq_len(G), function(k) list(
    M = matrix(rnorm(n * p, 3 * k, 1), n, p),
    A = if (skewed) matrix(rnorm(n * p, 0, 0.4), n, p) else NULL,
    nu = runif(1, 5, 15), omega = runif(1, 1, 6), lambda = runif(1, -2, 2),
    gam = runif(1, 0.7, 2), gamma = runif(1, 1, 4)))
  params <- list(
    moddat = list(G = G, q = q, r = r, family = family,
                  name = default_name(family), class = class),
    gmp = list(Sigmak = matrix(runif(n * G, 0.3, 1.5), n, G),
               Psik = matrix(runif(p * G, 0.3, 1.5), p, G),
               Lambdak = array(runif(G * n * q, -1, 1), c(G, n, q)),
               Deltak = array(runif(G * p * r, -1, 1), c(G, p, r)),
               pik = pik),
    args = args)
  member <- rep_len(seq_len(G), N)
  x <- array(0, c(n, p, N))
  for (i in seq_len(N)) {
    w <- if (skewed) rgamma(1, 3, 3) else 1
    x[, , i] <- args[[member[i]]]$M + (if (skewed) w * args[[member[i]]]$A else 0) +
      sqrt(w) * matrix(rnorm(n * p, 0, 0.8), n, p)
  }
  list(x = x, params = params)
}

# Component k as dense pieces: vec location, vec skewness, Ψ ⊗ Σ, its inverse
# and log-determinant, and the normalised mixing weight.
dense_component <- function(params, k) {
  g <- params$gmp
  M <- params$args[[k]]$M
  n <- nrow(M); p <- ncol(M)
  Lambda <- matrix(g$Lambdak[k, , ], n)
  Delta <- matrix(g$Deltak[k, , ], p)
  Sigma <- diag(g$Sigmak[, k], n) + Lambda %*% t(Lambda)
  Psi <- diag(g$Psik[, k], p) + Delta %*% t(Delta)
  K <- kronecker(Psi, Sigma)
  A <- params$args[[k]]$A
  list(m = as.vector(M), a = if (is.null(A)) numeric(n * p) else as.vector(A),
       K = K, Kinv = solve(K), logdet = as.numeric(determinant(K)$modulus),
       pi = g$pik[k] / sum(g$pik), args = params$args[[k]], d = n * p)
}

# log ∫ exp(f(t)) dt for a concave f, and ∫ g(t)·exp(f(t) − top) dt, split at
# the mode so that the adaptive rule always samples the peak.
integrate_log <- function(f, g = function(t) 1) {
  mode <- optimize(f, c(-60, 60), maximum = TRUE, tol = 1e-12)$maximum
  top <- f(mode)
  part <- function(lo, hi) integrate(function(t) g(t) * exp(f(t) - top), lo, hi,
                                     subdivisions = 2000L, rel.tol = 1e-12)$value
  list(top = top, value = part(mode - 60, mode) + part(mode, mode + 60))
}

# log h(w) of the family's latent weight, normalised independently: gamma laws
# through dgamma, the GIG laws through numerical integration of their kernel.
mixing_log_density <- function(family, args) {
  gig <- function(lambda, chi, psi) {
    kernel <- function(t) lambda * t - (chi * exp(-t) + psi * exp(t)) / 2
    norm <- integrate_log(kernel)
    log_norm <- norm$top + log(norm$value)
    function(w) (lambda - 1) * log(w) - (chi / w + psi * w) / 2 - log_norm
  }
  switch(family,
    ST = function(w) dgamma(1 / w, args$nu / 2, rate = args$nu / 2, log = TRUE) - 2 * log(w),
    VG = function(w) dgamma(w, args$gamma, rate = args$gamma, log = TRUE),
    GH = gig(args$lambda, args$omega, args$omega),
    NIG = gig(-0.5, 1, args$gam^2))
}

# log N(v | m + w·a, w·K) for a vector of weights w, from the dense inverse.
dense_log_normal <- function(comp, v, w = 1) {
  r <- v - comp$m
  q0 <- sum(r * (comp$Kinv %*% r))
  q1 <- sum(comp$a * (comp$Kinv %*% r))
  q2 <- sum(comp$a * (comp$Kinv %*% comp$a))
  -comp$d / 2 * log(2 * pi * w) - comp$logdet / 2 - (q0 - 2 * w * q1 + w^2 * q2) / (2 * w)
}

# log f_k(X_i) and, for the skewed families, the conditional moments of W.
oracle_component <- function(family, comp, v, moments = FALSE) {
  if (family == "Normal") return(list(log_density = dense_log_normal(comp, v)))
  log_h <- mixing_log_density(family, comp$args)
  f <- function(t) dense_log_normal(comp, v, exp(t)) + log_h(exp(t)) + t
  base <- integrate_log(f)
  out <- list(log_density = base$top + log(base$value))
  if (moments) {
    ratio <- function(g) integrate_log(f, g)$value / base$value
    out$a <- ratio(exp)
    out$b <- ratio(function(t) exp(-t))
    out$c <- ratio(identity)
  }
  out
}

# The observed log-likelihood: Σ_i log Σ_k π_k f_k(X_i), or log π_l f_l(X_i)
# for an observation labelled l.
oracle_loglik <- function(problem) {
  params <- problem$params
  x <- problem$x
  family <- params$moddat$family
  G <- params$moddat$G
  comps <- lapply(seq_len(G), function(k) dense_component(params, k))
  labels <- params$moddat$class
  total <- 0
  for (i in seq_len(dim(x)[3])) {
    joint <- vapply(comps, function(comp)
      log(comp$pi) + oracle_component(family, comp, as.vector(x[, , i]))$log_density, 0)
    top <- max(joint)
    total <- total + if (labels[i] > 0) joint[labels[i]] else top + log(sum(exp(joint - top)))
  }
  total
}
