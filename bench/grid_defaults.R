# Which default grid of q, r (and G) recovers two matrix-normal groups whose
# row and column covariances are AR(1)? Prints, per data size and grid, the
# chosen G, q, r, the adjusted Rand index and the elapsed seconds, over a few
# seeds. Run with `Rscript bench/grid_defaults.R` after `make install`.
suppressPackageStartupMessages(library(vorbel))

source("bench/common.R")

grids <- list("q = r = 1" = list(q = 1, r = 1), "q = r = 2" = list(q = 2, r = 2),
              "q, r in 1:2" = list(q = 1:2, r = 1:2), "q, r in 1:3" = list(q = 1:3, r = 1:3))
rho <- as.numeric(Sys.getenv("RHO", "0.8"))
# The constant shift between the group means that puts them `distance`
# apart in the Mahalanobis metric of the common covariance.
distance <- as.numeric(Sys.getenv("DISTANCE", "4"))
shift_for <- function(n, p) {
  one <- function(m) sum(solve(ar1(m, rho)))
  distance / sqrt(one(n) * one(p))
}
sizes <- list(list(n = 6, p = 5), list(n = 10, p = 8))
for (i in seq_along(sizes)) sizes[[i]]$shift <- shift_for(sizes[[i]]$n, sizes[[i]]$p)
seeds <- as.integer(strsplit(Sys.getenv("SEEDS", "1,2,3"), ",")[[1]])
only <- Sys.getenv("GRIDS", "")
if (nzchar(only)) grids <- grids[strsplit(only, ";")[[1]]]

cat(sprintf("AR(1) correlation %.2f on both sides; group means %.1f apart (Mahalanobis), N = 200\n",
            rho, distance))
cat(sprintf("%-8s %-12s %4s %-6s %6s %8s\n", "size", "grid", "seed", "G q r", "ARI", "seconds"))
for (size in sizes) for (name in names(grids)) for (seed in seeds) {
  set.seed(seed)
  data <- two_groups(size$n, size$p, 200, size$shift, rho)
  g <- grids[[name]]
  set.seed(100 + seed)
  seconds <- system.time(fit <- vorbel(data$x, G = 1:3, q = g$q, r = g$r, progress = FALSE))[["elapsed"]]
  sel <- fit$grid[fit$selected, ]
  cat(sprintf("%-8s %-12s %4d %-6s %6.3f %8.1f\n", sprintf("%dx%d", size$n, size$p), name, seed,
              sprintf("%d %d %d", sel$G, sel$q, sel$r), ari(fit$cluster, data$labels), seconds))
}
