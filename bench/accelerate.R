# Plain against accelerated AECM on Fashion-MNIST images at 28 x 28, G = 10,
# q = r = 3, family "Normal", 8 threads: cycles to convergence, the final
# log-likelihood and the time of the fit from the same start (vorbel() with
# the same seed, so both fits start from the same initialisation), at
# N = 5,000 and 20,000 (and 70,000 with VORBEL_BENCH_FULL=1). The time of a
# step per observation and component on the 8 threads is put in units of the
# FMA peak measured in the same run: the floating-point operations one core
# could have done at its peak in the thread-time spent on each cell of an
# observation, per component and accepted step.
# Needs the Debian package dataset-fashion-mnist; sourced from the package root.
source("bench/common.R")
suppressPackageStartupMessages(library(vorbel))
peak <- report_peak()

fashion <- fashion_mnist()
if (is.null(fashion)) quit(save = "no")
all_images <- fashion$x
rm(fashion)

sizes <- c(5000L, 20000L)
if (identical(Sys.getenv("VORBEL_BENCH_FULL"), "1")) sizes <- c(sizes, dim(all_images)[3])

fit_once <- function(x, accelerate) {
  set.seed(1)
  seconds <- system.time(
    fit <- vorbel(x, G = 10, q = 3, r = 3, family = "Normal", threads = 8, progress = FALSE,
                  control = list(accelerate = accelerate, profile = TRUE)))[["elapsed"]]
  list(iter = fit$iter, loglik = utils::tail(fit$loglik, 1L), trace = fit$loglik,
       status = fit$status,
       monotone = all(diff(fit$loglik) >= 0), call = seconds,
       fit = fit$diagnostics$total_native_seconds)
}

cat(sprintf("%7s %-12s %6s %16s %-10s %9s %9s %15s\n", "N", "AECM", "cycles", "log-likelihood",
            "status", "fit (s)", "call (s)", "peak flops/cell"))
for (N in sizes) {
  x <- all_images[, , seq_len(N), drop = FALSE]
  plain <- fit_once(x, FALSE)
  fast <- fit_once(x, TRUE)
  cell_steps <- N * 10 * 28 * 28
  for (run in list(list("plain", plain), list("accelerated", fast))) {
    r <- run[[2]]
    cat(sprintf("%7d %-12s %6d %16.2f %-10s %9.2f %9.2f %15.1f\n", N, run[[1]], r$iter,
                r$loglik, r$status, r$fit, r$call,
                8 * r$fit * peak * 1e9 / (cell_steps * r$iter)))
  }
  # The accelerated step at which the trace first reaches the plain fit's end.
  reached <- which(fast$trace >= plain$loglik)[1L] - 1L
  cat(sprintf(paste("        accelerated / plain: cycles %.3f (%.3f to reach the plain end),",
                    "fit time %.3f, call time %.3f; log-likelihood gain %+.3f;",
                    "both traces monotone: %s\n"),
              fast$iter / plain$iter, reached / plain$iter, fast$fit / plain$fit,
              fast$call / plain$call, fast$loglik - plain$loglik,
              plain$monotone && fast$monotone))
}
