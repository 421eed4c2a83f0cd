# Peak resident memory of vorbel() on 20,000 images of 28 x 28, above what a
# fresh session holds with the data in it, relative to the size of the data.
# Run on its own R process: a session that has fitted before reuses the pages
# it freed, which hides part of the peak. One small fit first loads what
# vorbel() loads lazily, which is no part of the cost of the data.
suppressPackageStartupMessages(library(vorbel))
status <- function(key) {
  line <- grep(paste0("^", key, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", line)) * 1024
}
# The scale of vorbel(): the first argument, "overall" by default.
scale <- c(commandArgs(trailingOnly = TRUE), "overall")[1]
fit <- function(x) {
  vorbel(x, G = 2, q = 1, r = 1, progress = FALSE, scale = scale,
         init = list(ncandid = 2, nstart = 1, init.iter = 1), control = list(max.iter = 2))
}
set.seed(3)
N <- 20000
cluster <- rep_len(1:2, N)
x <- array(rnorm(28 * 28 * N), c(28, 28, N)) + rep(cluster - 1, each = 28 * 28)
if (!file.exists("/proc/self/clear_refs")) {
  cat("peak memory: not measured (no /proc/self/clear_refs)\n")
} else {
  invisible(fit(x[, , 1:60]))
  invisible(gc())
  # R regrows its heap by a few MB as soon as it runs again after a
  # collection; that happens before the peak is reset, not inside the fit.
  invisible(status("VmRSS"))
  writeLines("5", "/proc/self/clear_refs")  # resets the peak to the current size
  before <- status("VmRSS")
  invisible(fit(x))
  ratio <- (status("VmHWM") - before) / as.numeric(object.size(x))
  cat(sprintf(paste("vorbel(scale = \"%s\") on 20000 images of 28 x 28 (%.0f MB), in a fresh R:",
                    "peak memory above the data %.3f times the data, so %.3f times the data in all\n"),
              scale, as.numeric(object.size(x)) / 2^20, ratio, 1 + ratio))
}
