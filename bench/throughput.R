# Throughput of the "Normal" E-step against the single-core FMA peak of this
# machine, measured in the same run, and the speed-up of a "Normal" fit from
# one to two threads. Run from the package root: the peak comes from
# ../shared/bench/peak.c when that file is there (it is skipped otherwise).
library(vorbel)
source("bench/common.R")
with_baseline("bench/throughput.R")

simulate_clusters <- function(n, p, N, G) {
  cluster <- rep_len(seq_len(G), N)
  x <- array(rnorm(n * p * N), c(n, p, N))
  for (i in seq_len(N)) x[, , i] <- x[, , i] + (cluster[i] - G / 2) / 2
  x
}

# Seconds of the initial E-step of an evaluation, best of `repeats`.
estep_seconds <- function(x, params, threads, repeats = 15) {
  control <- list(max.iter = 0L, profile = TRUE, threads = threads)
  best <- Inf
  for (i in seq_len(repeats)) {
    fit <- call("vorbelEM", x, params, control)
    best <- min(best, fit$diagnostics$timing[["initial_expectation"]])
  }
  best
}

set.seed(1)
peak <- report_peak()

n <- 28; p <- 28; q <- 3; r <- 3; G <- 10; N <- 2000
x <- simulate_clusters(n, p, N, G)
params <- parameter_list(n, p, G, q, r, "Normal", function(k) (k - G / 2) / 2, TRUE)
flops <- (n * p * (2 * q + 2 * r + 4) + 2 * p * q * r) * N * G
for (threads in 1:2) {
  seconds <- estep_seconds(x, params, threads)
  gflops <- flops / seconds / 1e9
  cat(sprintf("E-step \"Normal\", n = p = %d, q = r = %d, G = %d, N = %d, %d thread(s): ",
              n, q, G, N, threads))
  cat(sprintf("%.2f us per pair, %.2f GFLOP/s, %s of the single-core peak\n",
              1e6 * seconds / (N * G), gflops,
              if (is.na(peak)) "NA" else sprintf("%.1f %%", 100 * gflops / peak)))
}

# A fit of a fixed number of cycles, so both thread counts do the same work.
fit_seconds <- function(threads, repeats = 3) {
  control <- list(max.iter = 10L, min.iter = 10L, threads = threads)
  best <- Inf
  for (i in seq_len(repeats)) {
    time <- system.time(fit <- call("vorbelEM", x, params, control))[["elapsed"]]
    best <- min(best, time)
  }
  list(seconds = best, fit = fit)
}
one <- fit_seconds(1L)
two <- fit_seconds(2L)
same <- identical(one$fit[names(one$fit) != "control"], two$fit[names(two$fit) != "control"])
cat(sprintf(paste0("\"Normal\" fit, same sizes, 10 cycles: %.3f s on 1 thread, %.3f s on 2, ",
                   "speed-up %.2f, identical results: %s (%d cores here; the shared ",
                   "machines may have only 2)\n"),
            one$seconds, two$seconds, one$seconds / two$seconds, same,
            parallel::detectCores()))
