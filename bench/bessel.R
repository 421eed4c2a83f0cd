# Skewed / "Normal" E-step time per (observation, component), for each skewed
# family, at n·p = 784 (28 × 28) and at n = p = 8: what the Bessel and GIG
# layer adds to an observation's quadratic forms. One E-step with conditional
# moments through the posterior-moments routine, N = 1000, G = 3, q = r = 3,
# best of 7 rounds of at least 0.2 s, the families' rounds interleaved so that
# the shared machine's slow spells fall on all of them alike. With
# VORBEL_BASELINE naming a library that holds another build of vorbel, the
# same figures are printed for that build first (a child R).
source("bench/common.R")
with_baseline("bench/bessel.R")
library(vorbel)
report_peak()

# Calls that fill 0.2 s, so that the timer's resolution does not show.
calls_for <- function(run) {
  calls <- 1
  while (system.time(for (i in seq_len(calls)) run())[["elapsed"]] < 0.2) calls <- calls * 2
  calls
}

set.seed(1)
N <- 1000; G <- 3; q <- 3; r <- 3
families <- c("Normal", "ST", "GH", "VG", "NIG")
rows <- list()
for (size in c(28, 8)) {
  x <- array(rnorm(size * size * N, mean = rep(1:3, length.out = N), sd = 1.5),
             c(size, size, N))
  runs <- lapply(families, function(family) {
    params <- parameter_list(size, size, G, q, r, family)
    stopifnot(call("vorbel_posterior_moments", x, params, NULL)$status == "ok")
    function() call("vorbel_posterior_moments", x, params, NULL)
  })
  calls <- vapply(runs, calls_for, numeric(1))
  best <- rep(Inf, length(families))
  for (round in 1:7)
    for (f in seq_along(families))
      best[f] <- min(best[f], system.time(for (i in seq_len(calls[f])) runs[[f]]())[["elapsed"]])
  per_pair <- best / calls / (N * G)
  for (f in 2:5)
    rows[[length(rows) + 1]] <- data.frame(n = size, p = size, family = families[f],
                                           normal_us = round(1e6 * per_pair[1], 3),
                                           skewed_us = round(1e6 * per_pair[f], 3),
                                           ratio = round(per_pair[f] / per_pair[1], 2))
}
cat("E-step time per (observation, component), N = 1000, G = 3, q = r = 3:\n")
print(do.call(rbind, rows), row.names = FALSE)
