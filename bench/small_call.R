# The small call vorbel(x, G = 2, q = 2, r = 2) at 6 x 5, N = 300, one
# thread, side by side with MixMatrix's matrixmixture() on the same data
# (MixMatrix is installed for this benchmark only; without it only our time
# is printed), each timed over ten calls in a row, the two timed in turn,
# best of seven in each of two rounds, and where our time goes:
# an Rprof profile split into the initialisation, the fit and the R layer
# around them. The FMA peak of the same run is printed for reference. With
# VORBEL_BASELINE naming a library (R_LIBS form) with another build, that
# build's figures come first.
source("bench/common.R")
with_baseline("bench/small_call.R")
suppressPackageStartupMessages(library(vorbel))
report_peak()
has_peer <- requireNamespace("MixMatrix", quietly = TRUE)

set.seed(2)
small <- array(rnorm(6 * 5 * 300), c(6, 5, 300))
small[, , 151:300] <- small[, , 151:300] + 1.5
ours <- function() vorbel(small, G = 2, q = 2, r = 2, progress = FALSE, threads = 1)
theirs <- function() MixMatrix::matrixmixture(small, prior = c(0.5, 0.5), K = 2,
                                              model = "normal")
calls <- 10
timed <- function(f) system.time(for (i in seq_len(calls)) f())[["elapsed"]] / calls
invisible(ours())
if (has_peer) invisible(theirs())
for (round in 1:2) {
  times <- replicate(7, c(timed(ours), if (has_peer) timed(theirs)))
  a <- min(if (has_peer) times[1, ] else times)
  if (has_peer) {
    b <- min(times[2, ])
    cat(sprintf("round %d: vorbel %.4f s, matrixmixture %.4f s, ratio %.2f\n", round, a, b,
                a / b))
  } else {
    cat(sprintf("round %d: vorbel %.4f s (MixMatrix not installed)\n", round, a))
  }
}

profile <- tempfile()
Rprof(profile, interval = 0.002)
for (i in 1:100) ours()
Rprof(NULL)
total <- summaryRprof(profile)$by.total
share <- function(name) if (name %in% rownames(total)) total[name, "total.pct"] else 0
init <- share("\"native_init\"")
fit <- share("\"native_fit\"")
cat(sprintf("vorbel() time: initialisation %.0f %%, fits %.0f %%, R layer %.0f %%\n", init, fit,
            100 - init - fit))
