# What reporting the progress of a long fit costs: one model fitted by
# vorbel() for a fixed number of AECM cycles (min.iter = max.iter, so that
# every variant does the same work), on one thread, with progress off (the
# core still hands its figures to the package's listener a few times a
# second), with a cli bar drawn on the console, and traced (a report and a
# console line after every cycle). Each variant runs in turn, three rounds;
# the ratios use the fastest of each. Since whole fits vary by more than
# this on a shared machine, the cost of one report (what the core's call of
# the listener runs in R, inside a cell of the grid) is timed too, with the
# bar off and on, and given as a share of a second of fitting at the four
# reports a second of an untraced fit. The FMA peak of the same run is
# printed for reference; the bar and the trace are written to the null device.
source("bench/common.R")
suppressPackageStartupMessages(library(vorbel))
report_peak()

set.seed(4)
n <- 12; p <- 10; N <- 8000
x <- array(rnorm(n * p * N), c(n, p, N))
x[, , 1:(N / 2)] <- x[, , 1:(N / 2)] + 0.4
cycles <- 400L
fit_with <- function(progress, trace = FALSE) {
  set.seed(1)
  vorbel(x, G = 3, q = 2, r = 2, progress = progress, threads = 1,
         init = list(ncandid = 20, nstart = 4),
         control = list(min.iter = cycles, max.iter = cycles, accelerate = FALSE,
                        track_likelihood = trace))
}
variants <- list(off = function() fit_with(FALSE), bar = function() fit_with(TRUE),
                 traced = function() fit_with(FALSE, trace = TRUE))
seconds <- matrix(NA_real_, 3, length(variants), dimnames = list(NULL, names(variants)))
for (round in 1:3)
  for (v in names(variants)) {
    # The bar goes to the console's error stream and the trace to its output.
    quiet <- file(nullfile(), "w")
    sink(quiet)
    sink(quiet, type = "message")
    seconds[round, v] <- system.time(fit <- variants[[v]]())[["elapsed"]]
    sink(type = "message")
    sink()
    close(quiet)
    stopifnot(fit$iter == cycles)
  }
best <- apply(seconds, 2, min)
cat(sprintf("%d cycles of G = 3, q = r = 2 at %d x %d, N = %d, one thread: off %.2f s, bar %.2f s, traced %.2f s\n",
            cycles, n, p, N, best[["off"]], best[["bar"]], best[["traced"]]))
cat(sprintf("progress bar on / off: %.3f; traced / off: %.3f\n", best[["bar"]] / best[["off"]],
            best[["traced"]] / best[["off"]]))

ns <- asNamespace("vorbel")
report_cost <- function(progress) {
  reports <- 2000
  seconds <- NA_real_
  cell <- list(list(G = 3L, q = 2L, r = 2L, family = "Normal", model = "UUU-UUU"))
  ns$run_cells(cell, function(cell) {
    seconds <<- system.time(for (i in seq_len(reports))
      ns$cycle_progress(i, -1000, 0.5, 1, 3, 50))[["elapsed"]] / reports
  }, progress)
  seconds
}
quiet <- file(nullfile(), "w")
sink(quiet, type = "message")
cost <- c(off = report_cost(FALSE), bar = report_cost(TRUE))
sink(type = "message")
close(quiet)
cat(sprintf(paste("one report: %.1f us with progress off, %.0f us with the bar;",
                  "at 4 a second, %.4f %% and %.2f %% of the time of a fit\n"),
            1e6 * cost[["off"]], 1e6 * cost[["bar"]], 400 * cost[["off"]], 400 * cost[["bar"]]))
