# Time per AECM cycle as N grows (n = p = 16) and as n = p grow (N = 500),
# G = 3, q = r = 2, for "Normal" and "ST", with the ratio between consecutive
# sizes and the share of a cycle spent in each step (the "profile" timings).
# The cost of a cycle should grow linearly in N and in n·p·(q + r).
library(vorbel)
source("bench/common.R")

simulate_clusters <- function(n, p, N, G) {
  cluster <- rep_len(seq_len(G), N)
  x <- array(rnorm(n * p * N), c(n, p, N))
  for (i in seq_len(N)) x[, , i] <- x[, , i] + (cluster[i] - 2)
  x
}

cycles <- 5
steps <- c("location", "family", "row", "column", "expectation", "backtracking")
measure <- function(n, p, N, family) {
  x <- simulate_clusters(n, p, N, 3)
  control <- list(max.iter = cycles, min.iter = cycles, profile = TRUE)
  entry <- if (family == "Normal") "vorbelEM" else "vorsbelEM"
  fit <- call(entry, x, parameter_list(n, p, 3, 2, 2, family, function(k) k - 2, TRUE, nu = 8),
              control)
  timing <- fit$diagnostics$timing
  per_cycle <- sum(timing[steps]) / max(fit$iter, 1)
  share <- round(100 * timing[steps] / sum(timing[steps]))
  data.frame(family = family, N = N, n = n, p = p, iter = fit$iter, status = fit$status,
             ms_per_cycle = round(1000 * per_cycle, 2), t(share), check.names = FALSE)
}

with_ratios <- function(rows) {
  rows$ratio <- c(NA, round(rows$ms_per_cycle[-1] / rows$ms_per_cycle[-nrow(rows)], 2))
  rows
}

set.seed(1)
for (family in c("Normal", "ST")) {
  by_N <- do.call(rbind, lapply(c(250, 500, 1000, 2000), function(N) measure(16, 16, N, family)))
  by_size <- do.call(rbind, lapply(c(8, 16, 32, 64), function(s) measure(s, s, 500, family)))
  cat(sprintf("\n%s, growing N (n = p = 16); step columns are %% of a cycle:\n", family))
  print(with_ratios(by_N), row.names = FALSE)
  cat(sprintf("\n%s, growing n = p (N = 500):\n", family))
  print(with_ratios(by_size), row.names = FALSE)
}
