# Time of one E-step (with conditional moments) through the posterior-moments
# routine, N = 1000, G = 3, q = r = 2, for growing n = p. With the structured
# precision an observation costs O(n·p·(q + r)), so doubling n and p should
# cost about 4 times as much.
library(vorbel)
call <- function(name, ...) .Call(paste0("_vorbel_", name), ..., PACKAGE = "vorbel")

parameter_list <- function(n, p, G, q, r, family) {
  skewed <- family != "Normal"
  args <- lapply(seq_len(G), function(k) {
    component <- list(M = matrix(k, n, p))
    if (skewed) { component$A <- matrix(0.05 * k, n, p); component$nu <- 8 }
    component
  })
  list(moddat = list(G = G, q = q, r = r, family = family,
                     name = if (skewed) "UUU-UUU-U-U" else "UUU-UUU"),
       gmp = list(Sigmak = matrix(1, n, G), Psik = matrix(1, p, G),
                  Lambdak = array(0.3, c(G, n, q)), Deltak = array(0.2, c(G, p, r)),
                  pik = rep(1 / G, G)),
       args = args)
}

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
    params <- parameter_list(size, size, G, q, r, family)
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
