# Time of one E-step (with conditional moments) through the posterior-moments
# routine, N = 1000, G = 3, q = r = 2, for growing n = p. With the structured
# precision an observation costs O(n·p·(q + r)), so doubling n and p should
# cost about 4 times as much. Then the E-step, a fit and the small call in
# each SIMD build of the kernels, beside the FMA peak of the same run.
library(vorbel)
source("bench/common.R")

seconds <- function(run, repeats) {
  best <- Inf
  for (i in seq_len(repeats)) best <- min(best, system.time(run())[["elapsed"]])
  best
}

# The same work in each SIMD build of the kernels, each in a child R with
# VORBEL_SIMD set (the build is chosen once per process): an E-step, a fit
# of ten cycles and, at 6 x 5, the whole small call vorbel(x, G = 2, q = 2,
# r = 2) on one thread, as ratios to the AVX2 build, and
# whether each build's fit equals the AVX2 build's bit for bit. "widest" is
# the default build: AVX-512 where the processor has it.
tier_sizes <- list(list(n = 6, p = 5, q = 2, r = 2, G = 2, N = 300, family = "Normal"),
                   list(n = 10, p = 8, q = 2, r = 2, G = 3, N = 1000, family = "ST"),
                   list(n = 28, p = 28, q = 3, r = 3, G = 10, N = 2000, family = "Normal"))
# Seconds of one call of f, the best of five timings of enough calls to
# take 50 ms.
per_call <- function(f) {
  calls <- 1
  while ((time <- system.time(for (i in seq_len(calls)) f())[["elapsed"]]) < 0.05)
    calls <- calls * 4
  min(time, replicate(4, system.time(for (i in seq_len(calls)) f())[["elapsed"]])) / calls
}
tier_figures <- function() {
  set.seed(3)
  lapply(tier_sizes, function(s) {
    # Observation i drawn around its cluster's centre k = 1 + (i - 1) mod G.
    centres <- rep(rep_len(seq_len(s$G), s$N), each = s$n * s$p)
    x <- array(rnorm(s$n * s$p * s$N, mean = centres, sd = 1.5), c(s$n, s$p, s$N))
    params <- parameter_list(s$n, s$p, s$G, s$q, s$r, s$family, nu = 8)
    control <- list(max.iter = 10L, min.iter = 10L, threads = 1L)
    routine <- if (s$family == "Normal") "vorbelEM" else "vorsbelEM"
    fit <- call(routine, x, params, control)
    small_call <- if (s$n * s$p == 30) {
      per_call(function() vorbel(x, G = 2, q = 2, r = 2, progress = FALSE, threads = 1))
    } else NA
    stopifnot(fit$iter == 10)
    list(estep = per_call(function() call("vorbel_posterior_moments", x, params, NULL)),
         fit = per_call(function() call(routine, x, params, control)),
         small_call = small_call, result = fit[names(fit) != "control"])
  })
}
# A child R of the comparison below: its figures, then nothing else.
tier_out <- Sys.getenv("VORBEL_TIER_OUT")
if (nzchar(tier_out)) {
  saveRDS(tier_figures(), tier_out)
  quit(save = "no")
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

# Each build in a child R, the builds in turn in each of three rounds so
# that a change in the machine's load falls on all of them; the best time
# of each figure over the rounds, then the table.
tiers <- c(plain = "plain", avx2 = "avx2", widest = "")
child <- function(tier) {
  out <- tempfile(fileext = ".rds")
  system2(file.path(R.home("bin"), "Rscript"), c("--no-init-file", "bench/estep.R"),
          env = c(paste0("VORBEL_SIMD=", tier), paste0("VORBEL_TIER_OUT=", out)),
          stdout = FALSE)
  readRDS(out)
}
runs <- NULL
for (round in 1:3) {
  this <- lapply(tiers, child)
  runs <- if (is.null(runs)) this else Map(function(best, now) Map(function(b, n) {
    for (figure in c("estep", "fit", "small_call")) b[[figure]] <- min(b[[figure]], n[[figure]])
    b
  }, best, now), runs, this)
}
report_peak()
rows <- list()
for (i in seq_along(tier_sizes)) {
  s <- tier_sizes[[i]]
  base <- runs$avx2[[i]]
  for (tier in names(tiers)) {
    run <- runs[[tier]][[i]]
    rows[[length(rows) + 1]] <- data.frame(
      size = sprintf("%dx%d q=r=%d G=%d N=%d %s", s$n, s$p, s$q, s$G, s$N, s$family),
      build = tier, estep_ms = round(1000 * run$estep, 3),
      estep_ratio = round(run$estep / base$estep, 2), fit_ms = round(1000 * run$fit, 2),
      fit_ratio = round(run$fit / base$fit, 2),
      call_ratio = round(run$small_call / base$small_call, 2),
      same_fit = identical(run$result, base$result))
  }
}
cat("Per SIMD build, one thread, ratios to the AVX2 build (call: the whole vorbel() call):\n")
print(do.call(rbind, rows), row.names = FALSE)
