# Simulation from the model and conversion of true parameters to the
# parameter-list format read by the fitting routines.

# Draws from GIG(lambda, chi, psi), density proportional to
# w^(lambda - 1) exp(-(chi / w + psi w) / 2), by numerical inversion of the
# distribution function of log W on a fine grid around the mode.
rgig_by_inversion <- function(n, lambda, chi, psi, grid = 4000) {
  mode <- if (chi == 0) (lambda - 1) * 2 / psi else
    ((lambda - 1) + sqrt((lambda - 1)^2 + chi * psi)) / psi
  mode <- max(mode, 1e-8)
  u <- seq(log(mode) - 12, log(mode) + 12, length.out = grid)
  logf <- lambda * u - (chi * exp(-u) + psi * exp(u)) / 2  # density of log W
  f <- exp(logf - max(logf))
  cdf <- cumsum((f[-1] + f[-grid]) / 2)
  cdf <- c(0, cdf / cdf[length(cdf)])
  keep <- c(TRUE, diff(cdf) > 0)
  exp(stats::approx(cdf[keep], u[keep], xout = stats::runif(n), ties = "ordered")$y)
}

# Mixing weights W of one component, by family.
true_weights <- function(N, family, component) {
  switch(family,
    Normal = rep(1, N),
    ST = 1 / stats::rgamma(N, shape = component$nu / 2, rate = component$nu / 2),
    VG = stats::rgamma(N, shape = component$gamma, rate = component$gamma),
    NIG = rgig_by_inversion(N, -0.5, 1, component$gam^2),
    GH = rgig_by_inversion(N, component$lambda, component$omega, component$omega))
}

# True parameters of a G-component model that obey the constraint string
# `name`. Locations sit `separation` apart along a random direction. The
# variance-gamma shape stays above n·p/2 for the small test matrices, where
# the density is bounded at its location.
true_model <- function(n, p, G, q, r, family = "Normal", name = NULL, separation = 6,
                       pi = rep(1 / G, G), skew = 1) {
  if (is.null(name)) name <- default_name(family)
  flag <- function(position) substr(name, position + 1, position + 1) == "C"
  shared <- function(position, make) {
    common <- make()
    lapply(seq_len(G), function(k) if (flag(position)) common else make())
  }
  variances <- function(m, isotropic) function() {
    if (isotropic) rep(stats::runif(1, 0.5, 1), m) else stats::runif(m, 0.4, 1.2)
  }
  Lambda <- shared(0, function() matrix(stats::rnorm(n * q, sd = 0.7), n, q))
  Sigma <- shared(1, variances(n, flag(2)))
  Delta <- shared(4, function() matrix(stats::rnorm(p * r, sd = 0.7), p, r))
  Psi <- shared(5, variances(p, flag(6)))
  A <- shared(8, function() matrix(skew * stats::rnorm(n * p), n, p))
  direction <- matrix(stats::rnorm(n * p), n, p)
  direction <- direction / sqrt(sum(direction^2))
  family_value <- shared(10, function() list(nu = stats::runif(1, 6, 12),
                                             gamma = stats::runif(1, 8, 12),
                                             gam = stats::runif(1, 0.8, 1.5),
                                             omega = stats::runif(1, 2, 4)))
  components <- lapply(seq_len(G), function(k) {
    c(list(M = (k - 1) * separation * direction, A = if (family == "Normal") 0 * A[[k]] else A[[k]],
           Lambda = Lambda[[k]], Delta = Delta[[k]], Sigma = Sigma[[k]], Psi = Psi[[k]],
           pi = pi[k], lambda = stats::runif(1, -1, 2)), family_value[[k]])
  })
  list(n = n, p = p, G = G, q = q, r = r, family = family, name = name,
       components = components)
}

# N observations with their true labels: X = M + W A + sqrt(W) L_S Z L_P'.
simulate_data <- function(model, N) {
  n <- model$n; p <- model$p
  labels <- sort(sample.int(model$G, N, replace = TRUE, prob = sapply(model$components, `[[`, "pi")))
  x <- array(0, c(n, p, N))
  for (k in seq_len(model$G)) {
    cmp <- model$components[[k]]
    rows <- t(chol(diag(cmp$Sigma, n) + tcrossprod(cmp$Lambda)))
    cols <- t(chol(diag(cmp$Psi, p) + tcrossprod(cmp$Delta)))
    members <- which(labels == k)
    w <- true_weights(length(members), model$family, cmp)
    for (t in seq_along(members)) {
      Z <- matrix(stats::rnorm(n * p), n, p)
      x[, , members[t]] <- cmp$M + w[t] * cmp$A + sqrt(w[t]) * rows %*% Z %*% t(cols)
    }
  }
  list(x = x, labels = labels)
}

# The parameter list of `model`; `perturb` > 0 moves every parameter by a
# random relative amount of that order. `extra` adds keys to moddat.
as_params <- function(model, perturb = 0, extra = list()) {
  jitter <- function(v, scale = 1) v + perturb * scale * stats::rnorm(length(v))
  grow <- function(v) v * exp(perturb * stats::rnorm(length(v)))
  cmps <- model$components
  # The draws keep this order: loadings, then locations and family values,
  # then variances and weights.
  loadings <- lapply(cmps, function(cmp)
    list(Lambda = jitter(cmp$Lambda, 0.3), Delta = jitter(cmp$Delta, 0.3)))
  args <- lapply(cmps, function(cmp) {
    out <- list(M = matrix(jitter(cmp$M), model$n, model$p))
    if (model$family != "Normal") out$A <- matrix(jitter(cmp$A, 0.3), model$n, model$p)
    switch(model$family,
      ST = out$nu <- grow(cmp$nu),
      VG = out$gamma <- grow(cmp$gamma),
      NIG = out$gam <- grow(cmp$gam),
      GH = { out$omega <- grow(cmp$omega); out$lambda <- jitter(cmp$lambda, 0.3) })
    out
  })
  sigma <- lapply(cmps, function(cmp) grow(cmp$Sigma))
  psi <- lapply(cmps, function(cmp) grow(cmp$Psi))
  pik <- grow(sapply(cmps, `[[`, "pi"))
  comps <- lapply(seq_along(cmps), function(k)
    c(args[[k]], loadings[[k]], list(sigma = sigma[[k]], psi = psi[[k]], pi = pik[k])))
  params <- param_list(comps, model$family, model$name)
  params$moddat <- c(params$moddat, extra)
  params
}

# Adjusted Rand index of two labellings.
adjusted_rand <- function(a, b) {
  tab <- table(a, b)
  pairs <- function(v) sum(v * (v - 1) / 2)
  index <- pairs(tab)
  rows <- pairs(rowSums(tab)); cols <- pairs(colSums(tab))
  expected <- rows * cols / pairs(sum(tab))
  (index - expected) / ((rows + cols) / 2 - expected)
}
