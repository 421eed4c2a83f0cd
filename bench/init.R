# Cost of one initialisation with the default settings (200 candidates
# screened, 20 refined by 5-cycle fits) against one full fit from its best
# candidate, for N = 500 observations of 16 × 16 in G = 3 clusters, q = r = 2.
suppressPackageStartupMessages(library(vorbel))
vcall <- function(name, ...) .Call(paste0("_vorbel_", name), ..., PACKAGE = "vorbel")

simulate <- function(N, n, p, G, gap) {
  truth <- rep(seq_len(G), length.out = N)
  means <- lapply(seq_len(G), function(k) matrix(gap * rnorm(n * p), n, p))
  x <- array(0, c(n, p, N))
  for (i in seq_len(N)) x[, , i] <- means[[truth[i]]] + matrix(rnorm(n * p), n, p)
  list(x = x, truth = truth)
}

set.seed(2024)
d <- simulate(N = 500, n = 16, p = 16, G = 3, gap = 0.5)
init_time <- system.time(starts <- vcall("vorbel_initializations", d$x, 3L, 2L, 2L, "Normal",
                                         list(), numeric(0)))[["elapsed"]]
info <- attr(starts, "initialization")
fit_time <- system.time(fit <- vcall("vorbelEM", d$x, starts[[1]], list()))[["elapsed"]]
cat(sprintf("N = 500, n = p = 16, G = 3, q = r = 2, family Normal\n"))
cat(sprintf("initialisation (200 candidates, 20 refined): %7.2f s  (screened %d, failed %d + %d)\n",
            init_time, info$screened, info$failed_screening, info$failed_refinement))
cat(sprintf("full fit from the best candidate:            %7.2f s  (%s after %d cycles)\n",
            fit_time, fit$status, fit$iter))
cat(sprintf("ratio initialisation / fit: %.2f\n", init_time / fit_time))
