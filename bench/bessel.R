# Skewed / "Normal" E-step time per (observation, component), for each skewed
# family, at n·p = 784 (28 × 28) and at n = p = 8: what the Bessel and GIG
# layer adds to an observation's quadratic forms. One E-step with conditional
# moments through the posterior-moments routine, N = 1000, G = 3, q = r = 3,
# best of 5 rounds of at least 0.2 s. With VORBEL_BASELINE naming a library that holds another build
# of vorbel, the same figures are printed for that build first (a child R).
source("bench/common.R")
with_baseline("bench/bessel.R")
library(vorbel)
report_peak()

# Seconds per call: the best of `repeats` rounds of enough calls to fill
# 0.2 s, so that the timer's resolution does not show.
seconds <- function(run, repeats) {
  calls <- 1
  while ((elapsed <- system.time(for (i in seq_len(calls)) run())[["elapsed"]]) < 0.2)
    calls <- calls * 2
  best <- elapsed
  for (i in seq_len(repeats - 1))
    best <- min(best, system.time(for (i in seq_len(calls)) run())[["elapsed"]])
  best / calls
}

set.seed(1)
N <- 1000; G <- 3; q <- 3; r <- 3
rows <- list()
for (size in c(28, 8)) {
  x <- array(rnorm(size * size * N, mean = rep(1:3, length.out = N), sd = 1.5),
             c(size, size, N))
  per_pair <- function(family) {
    params <- parameter_list(size, size, G, q, r, family)
    stopifnot(call("vorbel_posterior_moments", x, params, NULL)$status == "ok")
    seconds(function() call("vorbel_posterior_moments", x, params, NULL), 5) / (N * G)
  }
  normal <- per_pair("Normal")
  for (family in c("ST", "GH", "VG", "NIG")) {
    time <- per_pair(family)
    rows[[length(rows) + 1]] <- data.frame(n = size, p = size, family = family,
                                           normal_us = round(1e6 * normal, 3),
                                           skewed_us = round(1e6 * time, 3),
                                           ratio = round(time / normal, 2))
  }
}
cat("E-step time per (observation, component), N = 1000, G = 3, q = r = 3:\n")
print(do.call(rbind, rows), row.names = FALSE)
