# Time of one E-step (with conditional moments) through the posterior-moments
# routine, N = 1000, G = 3, q = r = 2, for growing n = p. With the structured
# precision an observation costs O(n·p·(q + r)), so doubling n and p should
# cost about 4 times as much.
library(vorbel)
source("bench/common.R")

seconds <- function(run, repeats) {
  best <- Inf
  for (i in seq_len(repeats)) best <- min(best, system.time(run())[["elapsed"]])
  best
}

set.seed(1)
N <- 1000; G <- 3; q <- 2; r <- 2
rows <- list()
for (family in c("Normal", "ST")) {
  previous <- NA
  for (size in c(8, 16, 32, 64)) {
    x <- array(rnorm(size * size * N, mean = rep(1:3, length.out = N), sd = 1.5),
               c(size, size, N))
    params <- parameter_list(size, size, G, q, r, family, nu = 8)
    stopifnot(call("vorbel_posterior_moments", x, params, NULL)$status == "ok")
    time <- seconds(function() call("vorbel_posterior_moments", x, params, NULL), 3)
    rows[[length(rows) + 1]] <- data.frame(family = family, n = size, p = size,
                                           seconds = round(time, 4),
                                           ratio = round(time / previous, 2))
    previous <- time
  }
}
cat("One E-step, N = 1000, G = 3, q = r = 2 (best of 3):\n")
print(do.call(rbind, rows), row.names = FALSE)
