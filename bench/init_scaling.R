# The initialisation of Fashion-MNIST images (28 x 28, G = 10, q = r = 3,
# "Normal", the default 200 candidates and 20 refined) at N = 5,000 and
# 20,000 (and 70,000 with VORBEL_BENCH_FULL=1), read through a map as
# vorbel() reads them, on 1 and 8 threads: seconds, the speed-up, the time
# on 8 threads in units of the time the single-core FMA peak (measured in the
# same run) takes for one fused multiply-add per cell of every observation
# and candidate, and whether the starts are identical on both thread counts. Needs the Debian package dataset-fashion-mnist.
# With VORBEL_BASELINE naming a library that holds another build, the figures
# of that build are printed first (a child R).
source("bench/common.R")
with_baseline("bench/init_scaling.R")
suppressPackageStartupMessages(library(vorbel))
peak <- report_peak()

all_images <- fashion_mnist("train", unit = 1)$x
if (is.null(all_images)) quit(save = "no")

sizes <- c(5000L, 20000L, if (nzchar(Sys.getenv("VORBEL_BENCH_FULL"))) 60000L)
cat(sprintf("%7s %8s %8s %8s %12s %10s\n", "N", "1 thr s", "8 thr s", "speed-up",
            "8 thr / peak", "identical"))
for (N in sizes) {
  x <- all_images[, , seq_len(N)]
  cells <- matrix(x, 28L * 28L)
  init <- list(center = rowMeans(cells), reciprocal = rep(1 / sd(cells), 28L * 28L))
  run <- function(threads) {
    set.seed(26)
    seconds <- system.time(starts <- call("vorbel_initializations", x, 10L, 3L, 3L, "Normal",
                                          c(init, threads = threads), numeric(0)))[["elapsed"]]
    list(seconds = seconds, starts = unclass(starts))
  }
  one <- run(1)
  eight <- run(8)
  at_peak <- 2 * N * 200 * 28 * 28 / (peak * 1e9)
  cat(sprintf("%7d %8.2f %8.2f %8.2f %12.1f %10s\n", N, one$seconds,
              eight$seconds, one$seconds / eight$seconds, eight$seconds / at_peak,
              identical(lapply(one$starts, `attributes<-`, NULL),
                        lapply(eight$starts, `attributes<-`, NULL))))
}
