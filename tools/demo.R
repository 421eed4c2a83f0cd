# The main job, end to end: simulate matrix-variate data from three
# clusters, initialise, fit from the best candidate and summarise the fit.
suppressPackageStartupMessages(library(vorbel))
vcall <- function(name, ...) .Call(paste0("_vorbel_", name), ..., PACKAGE = "vorbel")
cat("vorbel core", vcall("vorbel_core_version"), "\n\n")

adjusted_rand <- function(a, b) {
  tab <- table(a, b)
  pairs <- function(v) sum(v * (v - 1) / 2)
  expected <- pairs(rowSums(tab)) * pairs(colSums(tab)) / pairs(length(a))
  top <- (pairs(rowSums(tab)) + pairs(colSums(tab))) / 2
  (pairs(tab) - expected) / (top - expected)
}

# 150 observations of 8 × 6: three location patterns plus matrix normal
# noise with one row factor and one column factor.
set.seed(1)
n <- 8; p <- 6; N <- 150; G <- 3
truth <- sample(rep(seq_len(G), c(60, 50, 40)))
means <- lapply(seq_len(G), function(k) matrix(2 * rnorm(n * p), n, p))
row_factor <- rnorm(n); col_factor <- rnorm(p)
x <- array(0, c(n, p, N))
for (i in seq_len(N))
  x[, , i] <- means[[truth[i]]] + matrix(rnorm(n * p), n, p) + rnorm(1) * outer(row_factor, col_factor)

seconds <- system.time({
  starts <- vcall("vorbel_initializations", x, G, 1L, 1L, "Normal", list(nrep = 2), numeric(0))
  fit <- vcall("vorbelEM", x, starts[[1]], list())
})[["elapsed"]]

info <- attr(starts, "initialization")
cat(sprintf("Data: N = %d observations of %d x %d, %d true clusters of sizes %s\n", N, n, p, G,
            paste(tabulate(truth, G), collapse = ", ")))
cat(sprintf("Initialisation: %d candidates (%s), %d screened, best scores %s\n", info$ncandid,
            info$method, info$screened, paste(format(info$scores, nsmall = 2), collapse = ", ")))
cat(sprintf("Fit (model %s): status %s after %d cycles\n", fit$params$moddat$name, fit$status,
            fit$iter))
cat(sprintf("  log-likelihood %.3f, BIC %.3f, %g free parameters\n", tail(fit$loglik, 1), fit$bic,
            fit$npar))
cat(sprintf("  cluster sizes %s\n", paste(tabulate(fit$cluster, G), collapse = ", ")))
cat(sprintf("  adjusted Rand index against the true clusters: %.3f\n",
            adjusted_rand(fit$cluster, truth)))
cat(sprintf("Total time %.1f s\n", seconds))
