# Which model does vorbel() select, and can a statistician believe it?
#
# Part "real": on the bundled `fashion` images and on further real
# matrix-variate data (Fashion-MNIST images of other classes at 7 x 7 from the
# Debian package dataset-fashion-mnist; Landsat satellite pixels, 4 bands x 9
# pixels, from the R package mlbench), vorbel(x, G = 1:6, family =
# c("Normal", "ST")): the selected model, whether it is on a bound, whether
# its component means lie in the data's range, its adjusted Rand index (and
# that of merge_components() at the true number of classes, where the build
# has it) beside k-means and mclust on the vectorised data.
#
# Part "ar1": two matrix-normal groups with AR(1) row and column
# correlations RHO, mean shift 0.25 in every cell, unit variances, N = 400,
# at 10 x 8 and 20 x 15, SEEDS seeds (default 10): the G chosen by the
# default vorbel(x, G = 1:4), its time, and the BIC of the best G = 1 and
# G = 2 models of the grid. For every RHO an oracle line holds the true two
# groups against the best G = 1 model of the grid: the model fitted with
# every label known, at the selected q and r, scored by its mixture
# likelihood (labels forgotten, computed with the dense Kronecker
# covariances) and BIC.
#
# Which correlation? The groups are 0.25 * sqrt(1' R_n^-1 1 * 1' R_p^-1 1)
# apart in the Mahalanobis metric, and 1' R^-1 1 = (m - (m - 2) rho) / (1 +
# rho) for an AR(1) correlation R of order m: at every rho >= 0 the shift
# lies along the directions the correlation inflates, and the groups are at
# most 2.2 (10 x 8) and 4.3 (20 x 15) apart. At N = 400 the true two groups
# then lose to one component by BIC (the oracle, seed 1, best q and r up to 5,
# BIC of the truth minus that of the best G = 1 model, default constraint
# model: rho 0.8: +923 and +2570; 0.5: +930 and +2384; 0.3: +887 and +2032;
# 0: +451 and +701), so BIC rightly prefers G = 1 there and no selection by
# BIC can find the two groups. With negative correlation the shift lies
# along the directions the correlation shrinks: at rho = -0.5 the groups are
# 6.2 and 12.5 apart and the truth wins by 1192 and 3279 (at -0.3 it still
# loses by 36 at 10 x 8). The default RHO is therefore "-0.5,0.8": -0.5,
# where G = 2 is the right answer, and 0.8, where G = 1 is.
#
# Every grid is checked for nesting: no model with one more component, row
# factor or column factor (same family and constraint model) may end with a
# lower log-likelihood than the smaller one, beyond 1e-6 of its size.
#
# Run from the package root after `make install`:
#   Rscript bench/selection.R                       # both parts
#   PART=ar1 SEEDS=3 RHO=-0.5 Rscript bench/selection.R   # a reduced run
#   VORBEL_BASELINE=/path/to/lib Rscript bench/selection.R   # before, then after
# mclust and mlbench are installed for the benchmark only, into build/bench-lib,
# from the repositories R is configured with;
# the Fashion-MNIST files come from `apt-get install dataset-fashion-mnist`.
source("bench/common.R")
if (!nzchar(Sys.getenv("VORBEL_BENCH_CHILD")) && nzchar(Sys.getenv("VORBEL_BASELINE")))
  Sys.setenv(VORBEL_BENCH_TIMES = tempfile("baseline-times", fileext = ".rds"))
with_baseline("bench/selection.R")
bench_lib <- file.path(getwd(), "build", "bench-lib")
dir.create(bench_lib, recursive = TRUE, showWarnings = FALSE)
.libPaths(c(.libPaths(), bench_lib))
for (pkg in c("mclust", "mlbench"))
  if (!requireNamespace(pkg, quietly = TRUE))
    utils::install.packages(pkg, lib = bench_lib, quiet = TRUE)
suppressPackageStartupMessages(library(vorbel))
# Mclust() calls mclustBIC() by name, so mclust must be attached.
suppressPackageStartupMessages(library(mclust))
threads <- as.integer(Sys.getenv("THREADS", "2"))
options(vorbel.threads = threads)
parts <- strsplit(Sys.getenv("PART", "real,ar1"), ",")[[1]]
seeds <- seq_len(as.integer(Sys.getenv("SEEDS", "10")))
cat(sprintf("vorbel %s, %d threads per fit\n", utils::packageVersion("vorbel"), threads))
report_peak()

# Pairs of the grid where the larger model ends below the smaller one.
nesting_failures <- function(g) {
  bad <- 0L
  worst <- 0
  for (i in seq_len(nrow(g))) for (key in c("G", "q", "r")) {
    other <- setdiff(c("G", "q", "r"), key)
    j <- which(g$family == g$family[i] & g$model == g$model[i] &
                 g[[key]] == g[[key]][i] - 1 & g[[other[1]]] == g[[other[1]]][i] &
                 g[[other[2]]] == g[[other[2]]][i])
    if (!length(j) || !is.finite(g$loglik[i]) || !is.finite(g$loglik[j])) next
    deficit <- g$loglik[j] - g$loglik[i]
    if (deficit > 1e-6 * abs(g$loglik[j])) {
      bad <- bad + 1L
      worst <- max(worst, deficit)
    }
  }
  sprintf("%d of %d pairs fail%s", bad, nesting_pairs(g),
          if (bad) sprintf(" (worst %.1f)", worst) else "")
}

nesting_pairs <- function(g) {
  key <- paste(g$family, g$model, g$G, g$q, g$r)
  sum(vapply(c("G", "q", "r"), function(k) {
    h <- g
    h[[k]] <- h[[k]] - 1
    sum(paste(h$family, h$model, h$G, h$q, h$r) %in% key)
  }, numeric(1)))
}

# --- Real data -----------------------------------------------------------------

# 100 test images each of Pullover, Bag and Ankle boot, averaged over 4 x 4
# blocks to 7 x 7 and scaled to [0, 1].
fashion7 <- function() {
  test <- fashion_mnist("test", unit = 1)
  if (is.null(test)) return(NULL)
  classes <- c(Pullover = 2L, Bag = 8L, "Ankle boot" = 9L)
  labels <- test$classes
  raw <- test$x
  pick <- unlist(lapply(classes, function(cl) head(which(labels == cl), 100L)))
  block <- function(img) {
    img <- t(img)
    out <- matrix(0, 7, 7)
    for (a in 0:3) for (b in 0:3) out <- out + img[seq(1 + a, 28, 4), seq(1 + b, 28, 4)]
    out / 16 / 255
  }
  list(name = "Fashion-MNIST 7 x 7 (Pullover, Bag, Ankle boot)",
       x = array(vapply(pick, function(t) block(raw[, , t]), matrix(0, 7, 7)), c(7, 7, 300)),
       labels = rep(seq_along(classes), each = 100L))
}

# 100 pixels of each of the six classes of the Landsat data: the 3 x 3
# neighbourhood of a pixel in 4 spectral bands, as a 4 x 9 matrix.
satellite <- function() {
  if (!requireNamespace("mlbench", quietly = TRUE)) return(NULL)
  e <- new.env()
  utils::data("Satellite", package = "mlbench", envir = e)
  s <- e$Satellite
  set.seed(7)
  pick <- unlist(lapply(split(seq_len(nrow(s)), s$classes), function(i) sample(i, 100L)))
  features <- as.matrix(s[pick, 1:36])
  list(name = "Landsat satellite pixels (4 bands x 9 pixels, 6 classes)",
       x = array(t(features), c(4, 9, length(pick))),
       labels = as.integer(droplevels(s$classes[pick])))
}

# Whether every selected component mean E[X] lies within the data's range
# widened by a tenth of it, with the worst excursion in units of the range.
means_in_range <- function(fit, x) {
  lo <- min(x)
  hi <- max(x)
  means <- vapply(vorbel:::rescale_components(vorbel:::params_components(fit$params),
                                              fit$scaling), function(c) range(c$mean), numeric(2))
  out <- max(0, (lo - min(means)) / (hi - lo), (max(means) - hi) / (hi - lo))
  sprintf("%s (means %.3g to %.3g, data %.3g to %.3g)", if (out <= 0.1) "yes" else "NO",
          min(means), max(means), lo, hi)
}

real_part <- function() {
  sets <- Filter(Negate(is.null), list(
    list(name = "fashion (bundled, 14 x 14, 3 classes)", x = fashion$x,
         labels = as.integer(fashion$labels)),
    fashion7(), satellite()))
  for (s in sets) {
    K <- length(unique(s$labels))
    d <- dim(s$x)
    cat(sprintf("\n== %s: N = %d of %d x %d, %d classes\n", s$name, d[3], d[1], d[2], K))
    set.seed(2024)
    seconds <- system.time(fit <- vorbel(s$x, G = 1:6, family = c("Normal", "ST"),
                                         progress = FALSE))[["elapsed"]]
    g <- fit$grid
    sel <- g[fit$selected, ]
    cat(sprintf("selected: %s %s, G = %d, q = %d, r = %d; BIC %.1f; %d models in %.0f s\n",
                sel$family, sel$model, sel$G, sel$q, sel$r, sel$BIC, nrow(g), seconds))
    cat(sprintf("on a bound: %s; component means within the data's range: %s\n",
                isTRUE(fit$diagnostics$on_bound), means_in_range(fit, s$x)))
    cat(sprintf("q, r searched up to %d, %d; nesting: %s\n", max(g$q), max(g$r),
                nesting_failures(g)))
    vec <- t(matrix(s$x, d[1] * d[2]))
    set.seed(1)
    km <- stats::kmeans(vec, K, nstart = 10)
    mc <- tryCatch(mclust::Mclust(vec, G = 1:6, verbose = FALSE), error = function(e) NULL)
    mc_fixed <- tryCatch(mclust::Mclust(vec, G = K, verbose = FALSE), error = function(e) NULL)
    cat("adjusted Rand index with the true classes:\n")
    cat(sprintf("  vorbel, selected model (G = %d)            %.3f\n", sel$G,
                ari(fit$cluster, s$labels)))
    if (exists("merge_components", asNamespace("vorbel")) && sel$G >= K) {
      merged <- vorbel::merge_components(fit, K = K)
      cat(sprintf("  vorbel, merge_components() to K = %d         %.3f\n", K,
                  ari(merged$cluster, s$labels)))
    }
    cat(sprintf("  k-means, K = %d                             %.3f\n", K,
                ari(km$cluster, s$labels)))
    if (!is.null(mc))
      cat(sprintf("  mclust, BIC over G = 1:6 (%s, G = %d)     %.3f\n", mc$modelName, mc$G,
                  ari(mc$classification, s$labels)))
    if (!is.null(mc_fixed))
      cat(sprintf("  mclust, G = %d (%s)                        %.3f\n", K,
                  mc_fixed$modelName, ari(mc_fixed$classification, s$labels)))
  }
}

# --- Two AR(1) groups -------------------------------------------------------------

# The log-likelihood of the mixture a fit describes, its labels forgotten:
# each component's density from the dense Kronecker covariance Psi (x) Sigma
# of vec(X), in the units of the data.
mixture_loglik <- function(fit, x) {
  co <- coef(fit)
  d <- dim(x)
  y <- t(matrix(x, d[1] * d[2]))
  dens <- vapply(seq_along(co$components), function(k) {
    cmp <- co$components[[k]]
    R <- chol(kronecker(cmp$Psi, cmp$Sigma))
    z <- backsolve(R, t(sweep(y, 2, as.vector(cmp$M))), transpose = TRUE)
    log(co$pi[k]) - colSums(z^2) / 2 - sum(log(diag(R))) - ncol(y) * log(2 * pi) / 2
  }, numeric(nrow(y)))
  dens <- matrix(dens, nrow(y))
  top <- apply(dens, 1, max)
  sum(top + log(rowSums(exp(dens - top))))
}

ar1_part <- function() {
  shift <- 0.25
  N <- 400
  timings <- list()
  for (rho in as.numeric(strsplit(Sys.getenv("RHO", "-0.5,0.8"), ",")[[1]]))
  for (size in list(c(10, 8), c(20, 15))) {
    n <- size[1]
    p <- size[2]
    separation <- shift * sqrt(sum(solve(ar1(n, rho))) * sum(solve(ar1(p, rho))))
    cat(sprintf(paste("\n== two AR(1) groups, %d x %d, correlation %.2f, shift %.2f,",
                      "N = %d: group means %.2f apart (Mahalanobis)\n"),
                n, p, rho, shift, N, separation))
    cat(sprintf("%4s %-9s %6s %8s %8s %11s  %s\n", "seed", "G q r", "ARI", "seconds",
                "models", "BIC2-BIC1", "nesting"))
    chosen <- integer(0)
    times <- numeric(0)
    for (seed in seeds) {
      set.seed(seed)
      data <- two_groups(n, p, N, shift, rho)
      set.seed(1000 + seed)
      seconds <- system.time(fit <- vorbel(data$x, G = 1:4, progress = FALSE))[["elapsed"]]
      g <- fit$grid
      sel <- g[fit$selected, ]
      best <- function(G) min(c(Inf, g$BIC[g$G == G & g$status %in% vorbel:::selectable]))
      chosen <- c(chosen, sel$G)
      times <- c(times, seconds)
      cat(sprintf("%4d %-9s %6.3f %8.2f %8d %11.1f  %s\n", seed,
                  sprintf("%d %d %d", sel$G, sel$q, sel$r), ari(fit$cluster, data$labels),
                  seconds, nrow(g), best(2) - best(1), nesting_failures(g)))
      ones <- g[g$G == 1 & g$status %in% vorbel:::selectable, ]
      if (seed == seeds[1]) oracle <- list(data = data, sel = sel, one = ones[which.min(ones$BIC), ])
    }
    # The two groups as they are: G = 2 fitted with every label known, at the
    # selected numbers of factors, scored as a mixture against the best G = 1
    # model of the grid.
    with_truth <- vorbel(oracle$data$x, G = 2, q = oracle$sel$q, r = oracle$sel$r,
                         labels = oracle$data$labels, progress = FALSE)
    truth <- with_truth$grid[1, ]
    loglik <- mixture_loglik(with_truth, oracle$data$x)
    one <- oracle$one
    cat(sprintf(paste("oracle, seed %d: the true two groups (fitted with all labels, q = %d,",
                      "r = %d) have BIC %.1f against the best G = 1 model (q = %d, r = %d):",
                      "%s; log-likelihood gain %.1f, %d more parameters cost %.1f\n"),
                seeds[1], truth$q, truth$r, -2 * loglik + truth$npar * log(N) - one$BIC,
                one$q, one$r, if (-2 * loglik + truth$npar * log(N) < one$BIC) "the truth wins"
                else "G = 1 wins", loglik - one$loglik, as.integer(truth$npar - one$npar),
                (truth$npar - one$npar) * log(N) / 2))
    cat(sprintf("G = 2 chosen in %d of %d seeds (G chosen: %s); total %.1f s, median %.2f s\n",
                sum(chosen == 2), length(chosen), paste(chosen, collapse = " "), sum(times),
                stats::median(times)))
    timings[[sprintf("%d x %d, rho %.2f", n, p, rho)]] <- sum(times)
  }
  timings
}

# The totals of the baseline's run, which its child process leaves in a
# file, beside this build's.
report_ratios <- function(timings, file) {
  if (!file.exists(file)) return(invisible())
  before <- readRDS(file)
  cat("\n== time of the AR(1) runs, this build against the baseline (same run)\n")
  for (key in intersect(names(timings), names(before)))
    cat(sprintf("%-22s baseline %7.1f s, this build %7.1f s, ratio %.2f\n", key, before[[key]],
                timings[[key]], timings[[key]] / before[[key]]))
}

if ("real" %in% parts) real_part()
if ("ar1" %in% parts) {
  timings <- ar1_part()
  times_file <- Sys.getenv("VORBEL_BENCH_TIMES")
  if (nzchar(Sys.getenv("VORBEL_BENCH_CHILD"))) {
    if (nzchar(times_file)) saveRDS(timings, times_file)
  } else if (nzchar(times_file)) report_ratios(timings, times_file)
}
