# The headline fit: all 70,000 Fashion-MNIST images at 28 x 28,
# vorbel(X, G = 10, q = 3, r = 3, family = "Normal", threads = 8) with the
# default initialisation, beside k-means (Hartigan-Wong, nstart = 3, one
# thread) on the same vectors in the same run. Prints the whole call's time,
# the initialisation's time and share of it, the cycles, the log-likelihood
# and the adjusted Rand index with the true classes; k-means's time and
# index and the ratio of the times; then the initialisation alone on 1 and 8
# threads through the same map as vorbel() reads the data, with whether the
# starts are identical. VORBEL_HEADLINE_N takes the first N images instead of
# all, VORBEL_HEADLINE_INIT_N the first N for the 1- against 8-thread
# initialisation (all of the headline's by default). The FMA peak of the
# same run is printed for reference.
# Needs the Debian package dataset-fashion-mnist; sourced from the package root.
source("bench/common.R")
suppressPackageStartupMessages(library(vorbel))
peak <- report_peak()

fashion <- fashion_mnist()
if (is.null(fashion)) quit(save = "no")
classes <- fashion$classes
N <- length(classes)
size <- function(variable, all) {
  given <- suppressWarnings(as.integer(Sys.getenv(variable)))
  if (is.na(given)) all else min(given, all)
}
N <- size("VORBEL_HEADLINE_N", N)
X <- fashion$x[, , seq_len(N), drop = FALSE]
classes <- classes[seq_len(N)]
rm(fashion)
cat(sprintf("Fashion-MNIST: N = %d images of 28 x 28, %d cores online\n", N,
            parallel::detectCores()))

# The time of the initialisation inside the whole call: the package's
# wrapper of the initialisation routine, timed in place.
init_seconds <- 0
ns <- asNamespace("vorbel")
native_init <- get("native_init", envir = ns)
timed_init <- function(...) {
  start <- proc.time()[["elapsed"]]
  on.exit(init_seconds <<- init_seconds + proc.time()[["elapsed"]] - start)
  native_init(...)
}
unlockBinding("native_init", ns)
assign("native_init", timed_init, envir = ns)

set.seed(1)
whole <- system.time(fit <- vorbel(X, G = 10, q = 3, r = 3, family = "Normal", threads = 8,
                                   progress = FALSE))[["elapsed"]]
assign("native_init", native_init, envir = ns)
lockBinding("native_init", ns)
ours <- ari(fit$cluster, classes)
cat(sprintf("vorbel: whole call %.1f s; initialisation %.1f s (%.1f %% of the call); %d cycles, %s\n",
            whole, init_seconds, 100 * init_seconds / whole, fit$iter, fit$status))
cat(sprintf("        log-likelihood %.2f, ARI %.4f\n", utils::tail(fit$loglik, 1L), ours))

vectors <- t(matrix(X, 28L * 28L))
set.seed(1)
kmeans_seconds <- system.time(km <- stats::kmeans(vectors, 10, nstart = 3))[["elapsed"]]
theirs <- ari(km$cluster, classes)
cat(sprintf("k-means (Hartigan-Wong, nstart = 3, 1 thread): %.1f s, ARI %.4f\n", kmeans_seconds,
            theirs))
cat(sprintf("vorbel / k-means time: %.2f (target <= 1.5); ARI vorbel - k-means: %+.4f\n",
            whole / kmeans_seconds, ours - theirs))
scaling <- get("make_scaling", envir = ns)(X, "overall", 8L)
map <- get("data_map", envir = ns)(X, scaling)
jacobian <- get("log_jacobian", envir = ns)(scaling, 28L, 28L, N)
if (ours < theirs) {
  # Where the model's likelihood stands near k-means's partition and near
  # the true classes: the model fitted with each held as labels, then freed
  # from them and fitted on to convergence. Log-likelihoods in the data's
  # units, as the headline's.
  control <- c(list(criterion = "BIC", threads = 8L, accelerate = TRUE), map)
  native <- function(name) get(name, envir = ns)
  from_partition <- function(partition) {
    start <- native("native_init")(X, 10L, 3L, 3L, "Normal",
                                   c(list(threads = 8L, ncandid = 1L, nstart = 1L, init.iter = 0L),
                                     map), partition)[[1L]]
    start$moddat$name <- native("native_defaults")()$models[["Normal"]]
    held <- native("native_fit")(X, start, control, "Normal")
    freed <- held$params
    freed$moddat$class <- rep(0, N)
    at_held <- native("native_evaluate")(X, freed, control)
    free <- native("native_fit")(X, freed, control, "Normal")
    c(held = utils::tail(at_held$loglik, 1L) + jacobian,
      free = utils::tail(free$loglik, 1L) + jacobian, ari = ari(free$cluster, classes))
  }
  for (case in list(list("k-means's partition", km$cluster), list("the true classes", classes + 1))) {
    v <- from_partition(case[[2]])
    cat(sprintf(paste("        model fitted holding %s: log-likelihood %.2f (%+.2f against the",
                      "headline); freed from it: %.2f (%+.2f), ARI %.4f\n"),
                case[[1]], v[["held"]], v[["held"]] - utils::tail(fit$loglik, 1L), v[["free"]],
                v[["free"]] - utils::tail(fit$loglik, 1L), v[["ari"]]))
  }
}
rm(vectors)

# The initialisation alone on 1 and 8 threads, through the map and with the
# init settings vorbel() uses (the routine itself screens all the data and
# seeds no candidate by Lloyd's algorithm unless asked).
M <- size("VORBEL_HEADLINE_INIT_N", N)
x <- X[, , seq_len(M)]
map <- get("data_map", envir = ns)(x, get("make_scaling", envir = ns)(x, "overall", 8L))
run <- function(threads) {
  set.seed(26)
  seconds <- system.time(starts <- call("vorbel_initializations", x, 10L, 3L, 3L, "Normal",
                                        c(list(criterion = "BIC", threads = threads, subsample = 500L,
                                             kmeans_starts = 3L), map),
                                        numeric(0)))[["elapsed"]]
  list(seconds = seconds, starts = unclass(starts))
}
one <- run(1L)
eight <- run(8L)
cat(sprintf(paste("initialisation at N = %d%s: 1 thread %.2f s, 8 threads %.2f s, speed-up %.2f",
                  "(target >= 5); starts identical: %s\n"),
            M, if (M < N) " (fewer than the headline's)" else "", one$seconds, eight$seconds,
            one$seconds / eight$seconds, identical(one$starts, eight$starts)))
cat(sprintf("        8-thread initialisation in units of one FMA per cell, candidate and image at the peak: %.1f\n",
            eight$seconds / (2 * M * 200 * 28 * 28 / (peak * 1e9))))
