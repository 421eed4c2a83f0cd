# Scaling figures that need no FMA peak:
# - the speed-up of "Normal" and "ST" fits of 28 x 28 images (N = 20,000,
#   G = 10, q = r = 3, a fixed number of cycles from fixed parameters, best
#   of five) on 8 threads against 1, with identical results, beside the work
#   that eight one-thread processes side by side do in the time of one: the
#   ceiling this machine itself sets on the speed-up, and the FMA peak
#   program likewise in eight copies; and the same fits of data read
#   through a map, as vorbel() reads them;
# - the time of vorbel() on a small problem (6 x 5, N = 300, G = 2, q = r = 2,
#   default initialisation, one thread), best of five in each of two rounds,
#   against one fit of the same model;
# - the peak memory of vorbel() on 20,000 images of 28 x 28 against the size
#   of the data, with the default scaling (read through a map) and with
#   none.
# With VORBEL_BASELINE naming a library that holds another build, the figures
# of that build are printed first (a child R).
source("bench/common.R")
with_baseline("bench/scaling.R")
suppressPackageStartupMessages(library(vorbel))
report_peak()
has_threads <- "threads" %in% names(formals(vorbel))

images <- function(N, G) {
  cluster <- rep_len(seq_len(G), N)
  x <- array(rnorm(28 * 28 * N), c(28, 28, N))
  x + rep((cluster - G / 2) / 2, each = 28 * 28)
}

# The small problem is timed in two rounds, before and after the large fits:
# on a shared machine a neighbour's load comes and goes over seconds.
set.seed(2)
small <- array(rnorm(6 * 5 * 300), c(6, 5, 300))
small[, , 151:300] <- small[, , 151:300] + 1.5
fit_small <- function() {
  if (has_threads) vorbel(small, G = 2, q = 2, r = 2, progress = FALSE, threads = 1)
  else vorbel(small, G = 2, q = 2, r = 2, progress = FALSE)
}
small_fit <- fit_small()
time_small <- function() min(replicate(5, system.time(fit_small())[["elapsed"]]))
small_rounds <- time_small()

set.seed(1)
x <- images(20000, 10)
has_map <- exists("data_map", envir = asNamespace("vorbel"))
if (has_map) {
  stored <- x * 2 + 3
  map <- list(center = rep(3, 28 * 28), reciprocal = rep(0.5, 28 * 28))
}
for (family in c("Normal", "ST")) {
  params <- parameter_list(28, 28, 10, 3, 3, family, function(k) (k - 5) / 2, TRUE,
                           skew = 0.02, nu = 8)
  entry <- if (family == "Normal") "vorbelEM" else "vorsbelEM"
  run <- function(threads, data = x, map = list()) {
    control <- c(list(max.iter = 3L, min.iter = 3L, threads = threads), map)
    seconds <- system.time(fit <- call(entry, data, params, control))[["elapsed"]]
    fit$control <- NULL
    list(seconds = seconds, fit = fit)
  }
  # Best of five, the thread counts interleaved: the machine is shared, and
  # its one-thread speed alone varies by a third from run to run. Where the
  # build reads data through a map, as vorbel() does for every scaling but
  # "none", the same fit of stored data 2x + 3 read through the map back to x.
  runs <- lapply(1:5, function(i) {
    pair <- list(one = run(1L), eight = run(8L))
    if (has_map) pair <- c(pair, list(mapped_one = run(1L, stored, map), mapped_eight = run(8L, stored, map)))
    pair
  })
  best <- function(which) {
    fits <- lapply(runs, `[[`, which)
    fits[[which.min(vapply(fits, `[[`, numeric(1), "seconds"))]]
  }
  one <- best("one")
  eight <- best("eight")
  cat(sprintf(paste("\"%s\" fit, 28 x 28, N = 20000, G = 10, q = r = 3, 3 cycles: %.2f s on 1",
                    "thread, %.2f s on 8, speed-up %.2f, identical: %s (%d cores)\n"),
              family, one$seconds, eight$seconds, one$seconds / eight$seconds,
              identical(one$fit, eight$fit), parallel::detectCores()))
  if (has_map) {
    mapped_one <- best("mapped_one")
    mapped_eight <- best("mapped_eight")
    cat(sprintf(paste("  read through a map: %.2f s on 1 thread (%.2f times the data as stored),",
                      "%.2f s on 8 (%.2f times), speed-up %.2f, identical: %s\n"),
                mapped_one$seconds, mapped_one$seconds / one$seconds, mapped_eight$seconds,
                mapped_eight$seconds / eight$seconds, mapped_one$seconds / mapped_eight$seconds,
                identical(mapped_one$fit, mapped_eight$fit)))
  }
  # What the machine itself gives eight at once: the same one-thread fit in
  # eight forked processes side by side, as the work of one done in their
  # time (8 where the cores do not slow each other down), best of two.
  if (.Platform$OS.type == "unix") {
    side_by_side <- function() {
      seconds <- unlist(parallel::mclapply(1:8, function(i) run(1L)$seconds, mc.cores = 8))
      sum(one$seconds / seconds)
    }
    cat(sprintf("  the same fit in 8 one-thread processes side by side: %.2f times the work of one\n",
                max(side_by_side(), side_by_side())))
    # And the arithmetic alone: where the machine's scheduler puts two of
    # the eight on one physical core, even this falls short of 8.
    cat(sprintf("  the FMA peak program in 8 processes side by side: %.2f times the peak of one\n",
                max(fma_side_by_side(), fma_side_by_side())))
  }
}

# The small problem again, after the large fits.
small_rounds <- c(small_rounds, time_small())
best <- min(small_rounds)
one_fit <- min(replicate(5, system.time(
  call("vorbelEM", small, small_fit$params, list(threads = 1L)))[["elapsed"]]))
cat(sprintf(paste("vorbel() on 6 x 5, N = 300, G = 2, q = r = 2, default initialisation, one",
                  "thread: %.0f ms, best of 5 in each of two rounds, before and after the large fits (%.0f and",
                  "%.0f ms); one fit of the model from its estimate: %.1f ms\n"),
            1000 * best, 1000 * small_rounds[1], 1000 * small_rounds[2], 1000 * one_fit))

# Peak memory, measured in an R process of its own.
rm(x); if (has_map) rm(stored); invisible(gc())
for (scale in c("overall", "none"))
  system2(file.path(R.home("bin"), "Rscript"), c("--no-init-file", "bench/peak_memory.R", scale))
