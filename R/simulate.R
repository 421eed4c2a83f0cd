# Drawing data from a fitted model or a parameter list.

# Generalized inverse Gaussian draws, density proportional to
# w^(lambda - 1) exp(-(chi / w + psi w) / 2), chi > 0, psi > 0.
# Rejection from a flat-and-exponential hat on the log scale, which the
# concave log-density of y = log(w / c) lies under for any choice of the two
# tangent points; cost O(n) with a bounded number of rounds per draw.
rgig <- function(n, lambda, chi, psi) {
  omega <- sqrt(chi * psi)
  flip <- lambda < 0  # W ~ GIG(lambda, omega) iff 1/W ~ GIG(-lambda, omega)
  lam <- abs(lambda)
  y <- rgig_standard(n, lam, omega)
  w <- if (flip) 1 / y else y
  sqrt(chi / psi) * w
}

# GIG(lam, omega, omega) for lam >= 0; y = log(w / c), c = (lam + beta) / omega.
rgig_standard <- function(n, lam, omega) {
  beta <- sqrt(lam^2 + omega^2)
  alpha <- omega^2 / (beta + lam)  # beta - lam without cancellation
  c0 <- (lam + beta) / omega
  lpsi <- function(y) -alpha * (cosh(y) - 1) - lam * (expm1(y) - y)
  dpsi <- function(y) -alpha * sinh(y) - lam * expm1(y)
  # Tangent points where the log-density is near -1 keep the hat tight; the
  # draws are exact for any positive t and s.
  t <- switch(findInterval(-lpsi(1), c(0.5, 2)) + 1L,
              log(4 / (alpha + 2 * lam)), 1, sqrt(2 / (alpha + lam)))
  s <- switch(findInterval(-lpsi(-1), c(0.5, 2)) + 1L,
              min(1 / lam, log(1 + 1 / alpha + sqrt(1 / alpha^2 + 2 / alpha))), 1,
              sqrt(4 / (alpha * cosh(1) + lam)))
  eta <- -lpsi(t); zeta <- -dpsi(t); theta <- -lpsi(-s); xi <- dpsi(-s)
  tp <- t - eta / zeta; sp <- s - theta / xi
  pr <- 1 / xi; rr <- 1 / zeta; q <- tp + sp
  out <- numeric(n)
  todo <- seq_len(n)
  while (length(todo)) {
    m <- length(todo)
    u <- stats::runif(m) * (q + rr + pr)
    v <- stats::runif(m)
    w <- stats::runif(m)
    y <- ifelse(u < q, -sp + q * v, ifelse(u < q + rr, tp - rr * log(v), -sp + pr * log(v)))
    hat <- ifelse(y > tp, -eta - zeta * (y - t), ifelse(y < -sp, -theta + xi * (y + s), 0))
    ok <- log(w) + hat <= lpsi(y)
    out[todo[ok]] <- c0 * exp(y[ok])
    todo <- todo[!ok]
  }
  out
}

# Latent weights W of one component: ST inverse gamma(nu/2, nu/2), VG
# gamma(gamma, rate gamma), NIG GIG(-1/2, 1, gam^2), GH GIG(lambda, omega, omega).
draw_weights <- function(n, family, cmp) {
  switch(family,
         Normal = rep(1, n),
         ST = 1 / stats::rgamma(n, shape = cmp$nu / 2, rate = cmp$nu / 2),
         VG = stats::rgamma(n, shape = cmp$gamma, rate = cmp$gamma),
         NIG = rgig(n, -0.5, 1, cmp$gam^2),
         GH = rgig(n, cmp$lambda, cmp$omega, cmp$omega),
         stop("Unknown family.", call. = FALSE))
}

# N draws from a mixture given as a list of components (see model_components).
draw_mixture <- function(N, components, family) {
  G <- length(components)
  n <- nrow(components[[1L]]$M)
  p <- ncol(components[[1L]]$M)
  cluster <- sample.int(G, N, replace = TRUE, prob = vapply(components, `[[`, 0, "pi"))
  x <- array(0, dim = c(n, p, N))
  w <- numeric(N)
  for (k in seq_len(G)) {
    idx <- which(cluster == k)
    if (!length(idx)) next
    cmp <- components[[k]]
    w[idx] <- draw_weights(length(idx), family, cmp)
    R <- chol(cmp$Sigma)  # Sigma = R'R
    C <- chol(cmp$Psi)
    for (j in seq_along(idx)) {
      z <- matrix(stats::rnorm(n * p), n, p)
      x[, , idx[j]] <- cmp$M + w[idx[j]] * cmp$A + sqrt(w[idx[j]]) * crossprod(R, z) %*% C
    }
  }
  list(x = x, cluster = cluster, w = w)
}

rvorbel <- function(N, object) {
  N <- draw_count(N)
  draw_model(N, checked_model(object, "object"))
}

draw_count <- function(N) {
  if (!is.numeric(N) || length(N) != 1L || !is.finite(N) || N < 1 || N != floor(N))
    stop(sprintf("N must be one positive whole number (the number of draws), not %s.", shown(N)),
         call. = FALSE)
  as.integer(N)
}

# Draws from a checked fit (in the units of its data) or parameter list.
draw_model <- function(N, model) {
  components <- model_components(model)
  if (!is.null(model$scaling)) components <- rescale_components(components, model$scaling)
  draw_mixture(N, components, model$checked$family)
}

simulate.vorbel <- function(object, nsim = 1, seed = NULL, N = NULL, ...) {
  if (!is.numeric(nsim) || length(nsim) != 1L || !is.finite(nsim) || nsim < 1 ||
      nsim != floor(nsim))
    stop(sprintf("nsim must be one positive whole number (the number of data sets), not %s.",
                 shown(nsim)), call. = FALSE)
  object <- checked_fit(object)
  N <- draw_count(if (is.null(N)) nrow(object$posterior) else N)
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  if (is.null(seed)) {
    state <- get(".Random.seed", envir = globalenv())
  } else {
    old <- get(".Random.seed", envir = globalenv())
    on.exit(assign(".Random.seed", old, envir = globalenv()))
    set.seed(seed)
    state <- structure(seed, kind = as.list(RNGkind()))
  }
  out <- lapply(seq_len(nsim), function(i) draw_model(N, object))
  names(out) <- paste0("sim_", seq_len(nsim))
  attr(out, "seed") <- state
  out
}
