# What the benchmark scripts share: the call wrapper, a parameter list of
# chosen sizes, the single-core FMA peak of this machine measured in the same
# run, and the rerun of a script against another build named by
# VORBEL_BASELINE (a library holding it), printed before this build's figures.
# Sourced from the package root.

call <- function(name, ...) .Call(paste0("_vorbel_", name), ..., PACKAGE = "vorbel")

# A parameter list with component k located at centre(k) and skewness
# skew·k; `wavy` loadings vary along the rows and columns, flat ones are
# constant; `nu` fixes the skew-t degrees of freedom of every component.
parameter_list <- function(n, p, G, q, r, family, centre = function(k) k, wavy = FALSE,
                           skew = 0.05, nu = NULL) {
  skewed <- family != "Normal"
  args <- lapply(seq_len(G), function(k) {
    component <- list(M = matrix(centre(k), n, p))
    if (skewed) component$A <- matrix(skew * k, n, p)
    if (family == "ST") component$nu <- if (is.null(nu)) 6 + k else nu
    if (family == "GH") { component$omega <- 1.5 * k; component$lambda <- -0.5 + k }
    if (family == "VG") component$gamma <- 1 + k
    if (family == "NIG") component$gam <- 0.8 + 0.5 * k
    component
  })
  loadings <- function(count, scale, shape) {
    if (wavy) scale * shape(seq_len(count)) else rep(scale, count)
  }
  list(moddat = list(G = G, q = q, r = r, family = family,
                     name = if (skewed) "UUU-UUU-U-U" else "UUU-UUU"),
       gmp = list(Sigmak = matrix(1, n, G), Psik = matrix(1, p, G),
                  Lambdak = array(loadings(G * n * q, 0.3, sin), c(G, n, q)),
                  Deltak = array(loadings(G * p * r, 0.2, cos), c(G, p, r)),
                  pik = rep(1 / G, G)),
       args = args)
}

# The FMA peak program, built once per R session into its temporary
# directory; NULL where ../shared/bench/peak.c is absent or does not build.
peak_program <- function(source = file.path("..", "shared", "bench", "peak.c")) {
  binary <- file.path(tempdir(), "peak")
  if (file.exists(binary)) return(binary)
  if (!file.exists(source)) return(NULL)
  built <- system2("gcc", c("-O2", "-mavx2", "-mfma", "-o", binary, shQuote(source)),
                   stdout = FALSE, stderr = FALSE)
  if (built != 0) return(NULL)
  binary
}

peak_gflops <- function(binary) {
  line <- system2(binary, stdout = TRUE)
  as.numeric(sub("^avx2_fma_peak_gflops ([0-9.]+).*$", "\\1", line[1]))
}

# Best of three runs of the FMA peak program in GFLOP/s, or NA without it.
fma_peak <- function() {
  binary <- peak_program()
  if (is.null(binary)) return(NA_real_)
  max(vapply(1:3, function(i) peak_gflops(binary), numeric(1)))
}

# The FMA peak program in `copies` forked processes side by side: the
# arithmetic the cores give at once, in units of one copy run alone just
# before (`copies` where they do not slow each other down). NA without the
# program or forks.
fma_side_by_side <- function(copies = 8L) {
  binary <- peak_program()
  if (is.null(binary) || .Platform$OS.type != "unix") return(NA_real_)
  alone <- fma_peak()
  runs <- parallel::mclapply(seq_len(copies), function(i) peak_gflops(binary), mc.cores = copies)
  sum(unlist(runs)) / alone
}

report_peak <- function(peak = fma_peak()) {
  cat(sprintf("Single-core FMA peak, same run: %s\n",
              if (is.na(peak)) "not measured (../shared/bench/peak.c absent or not built)"
              else sprintf("%.2f GFLOP/s", peak)))
  invisible(peak)
}

# Runs `script` first in a child R against the build in VORBEL_BASELINE.
with_baseline <- function(script) {
  baseline <- Sys.getenv("VORBEL_BASELINE")
  if (!nzchar(baseline) || nzchar(Sys.getenv("VORBEL_BENCH_CHILD"))) return(invisible())
  cat("== baseline build in", baseline, "\n")
  system2(file.path(R.home("bin"), "Rscript"), c("--no-init-file", script),
          env = c(paste0("R_LIBS=", baseline), "VORBEL_BENCH_CHILD=1"))
  cat("== this build\n")
}

# AR(1) correlation matrix of order m.
ar1 <- function(m, rho) rho^abs(outer(seq_len(m), seq_len(m), "-"))

# Two equal matrix-normal groups with AR(1) row and column covariances, the
# second shifted by `shift` in every cell.
two_groups <- function(n, p, N, shift, rho_row, rho_col = rho_row) {
  R <- chol(ar1(n, rho_row))
  C <- chol(ar1(p, rho_col))
  labels <- rep(1:2, each = N / 2)
  x <- array(0, c(n, p, N))
  for (t in seq_len(N))
    x[, , t] <- (labels[t] == 2) * shift + crossprod(R, matrix(rnorm(n * p), n, p)) %*% C
  list(x = x, labels = labels)
}

# Fashion-MNIST from the Debian package dataset-fashion-mnist: the 60,000
# training images, then the 10,000 test images (28 x 28, pixels divided by
# `unit`: in [0, 1] by default) and their classes 0-9; `sets` picks "train"
# or "test" alone. NULL after a line saying so where the package is absent.
# idx stores each image row by row, so the array holds the transposes, which
# changes nothing for a model with free rows and columns.
fashion_mnist <- function(sets = c("train", "test"), unit = 255,
                          dir = "/usr/share/datasets/fashion-mnist") {
  prefix <- c(train = "train", test = "t10k")[sets]
  if (!all(file.exists(file.path(dir, paste0(prefix, "-images-idx3-ubyte.gz"))))) {
    cat("Fashion-MNIST not installed (apt-get install dataset-fashion-mnist); nothing measured.\n")
    return(NULL)
  }
  read_idx <- function(file, images) {
    con <- gzfile(file.path(dir, file), "rb")
    on.exit(close(con))
    header <- readBin(con, "integer", n = if (images) 4L else 2L, size = 4L, endian = "big")
    readBin(con, "integer", n = prod(header[-1]), size = 1L, signed = FALSE)
  }
  pixels <- unlist(lapply(paste0(prefix, "-images-idx3-ubyte.gz"), read_idx, images = TRUE))
  classes <- unlist(lapply(paste0(prefix, "-labels-idx1-ubyte.gz"), read_idx, images = FALSE))
  list(x = array(pixels / unit, c(28L, 28L, length(classes))), classes = classes)
}
