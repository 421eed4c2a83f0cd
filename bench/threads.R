# Threads on a shared machine, each figure a ratio of times measured in the
# same run:
# - oversubscription: a grid of three models on three multisession workers
#   in a process restricted to three cores (taskset), asked for threads = 3
#   against threads = 1 (the workers share the cores, so each fit gets one);
#   and three worker processes whose fits ask the registered routine itself
#   for three threads each, nine threads on three cores, against one each;
# - a busy machine: a fit of 28 x 28 images (N = 5,000, G = 5, q = r = 2, 20
#   cycles from fixed parameters) in a process restricted to four cores, each
#   running a CPU burner, on the default threads against one thread;
# - a quiet machine: the speed-up of a large fit (28 x 28, N = 20,000,
#   G = 10, q = r = 3, 3 cycles) on 8 threads against 1, best of three;
# all with identical results. The scenarios restricted to some cores run in
# child R processes under taskset (Linux); VORBEL_BENCH_CORES names the
# first of the seven cores they use (default: the last seven allowed).
source("bench/common.R")
with_baseline("bench/threads.R")
suppressPackageStartupMessages(library(vorbel))
report_peak()

rscript <- file.path(R.home("bin"), "Rscript")
child <- function(cores, code) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c("source('bench/common.R')", "suppressPackageStartupMessages(library(vorbel))",
               code), script)
  system2("taskset", c("-c", paste(cores, collapse = ","), rscript, "--no-init-file", script),
          stdout = TRUE, stderr = FALSE, env = "VORBEL_BENCH_CHILD=1")
}
allowed <- function() {
  line <- grep("^Cpus_allowed_list", readLines("/proc/self/status"), value = TRUE)
  ranges <- strsplit(sub("^[^:]*:\\s*", "", line), ",")[[1]]
  unlist(lapply(strsplit(ranges, "-"), function(r) seq(as.integer(r[1]), as.integer(r[length(r)]))))
}
linux <- file.exists("/proc/self/status") && nzchar(Sys.which("taskset"))
if (linux) {
  cores <- allowed()
  first <- Sys.getenv("VORBEL_BENCH_CORES")
  pool <- if (nzchar(first)) as.integer(first) + 0:6 else utils::tail(cores, 7)
  three <- pool[1:3]
  four <- pool[4:7]

  # Oversubscription.
  over <- child(three, c(
    "set.seed(1); x <- array(rnorm(10 * 8 * 1200), c(10, 8, 1200)); x[, , 601:1200] <- x[, , 601:1200] + 1.5",
    "strip <- function(f) { f$grid$seconds <- NULL; f$call <- NULL; f$diagnostics$timing <- NULL; f$control$threads <- NULL; f$arguments$threads <- NULL; f }",
    "future::plan(future::multisession, workers = 3)",
    "grid <- function(threads) { set.seed(3); suppressMessages(strip(vorbel(x, G = 1:3, q = 1, r = 1, threads = threads, progress = FALSE))) }",
    "invisible(grid(1L))",
    "time <- function(threads) { s <- system.time(f <- grid(threads))[['elapsed']]; list(s = s, f = f) }",
    "one <- time(1L); three <- time(3L)",
    "cat(sprintf('grid %.3f %.3f %s\\n', one$s, three$s, identical(one$f, three$f)))",
    "start <- grid(1L)$params",
    "fits <- function(threads) { s <- system.time(r <- future.apply::future_lapply(1:3, function(i) {",
    "  f <- .Call('_vorbel_vorbelEM', x, start, list(max.iter = 40L, min.iter = 40L, threads = threads), PACKAGE = 'vorbel')",
    "  f$control <- NULL; f$diagnostics$timing <- NULL; f }))[['elapsed']]; list(s = s, r = r) }",
    "invisible(fits(1L)); a <- fits(1L); b <- fits(3L)",
    "cat(sprintf('routine %.3f %.3f %s\\n', a$s, b$s, identical(a$r, b$r)))",
    "future::plan(future::sequential)"))
  grid_line <- strsplit(grep("^grid ", over, value = TRUE), " ")[[1]]
  routine_line <- strsplit(grep("^routine ", over, value = TRUE), " ")[[1]]
  cat(sprintf(paste("Oversubscription, 3 cores (%s), 3 multisession workers: the grid G = 1:3",
                    "(10 x 8, N = 1200) %.2f s with threads = 1, %.2f s with threads = 3,",
                    "ratio %.2f (target <= 2), identical: %s\n"),
              paste(three, collapse = ","), as.numeric(grid_line[2]), as.numeric(grid_line[3]),
              as.numeric(grid_line[3]) / as.numeric(grid_line[2]), grid_line[4]))
  cat(sprintf(paste("  three workers each calling the fitting routine for 3 threads (9 on 3",
                    "cores, 40 cycles): %.2f s against %.2f s on one each, ratio %.2f, identical: %s\n"),
              as.numeric(routine_line[3]), as.numeric(routine_line[2]),
              as.numeric(routine_line[3]) / as.numeric(routine_line[2]), routine_line[4]))

  # A busy machine: one burner per core of the child.
  burners <- vapply(four, function(core) as.integer(system(sprintf(
    "taskset -c %d sh -c 'while :; do :; done' > /dev/null 2>&1 & echo $!", core),
    intern = TRUE)), 1L)
  busy <- tryCatch(child(four, c(
    "set.seed(1); N <- 5000; G <- 5; cl <- rep_len(seq_len(G), N)",
    "x <- array(rnorm(28 * 28 * N), c(28, 28, N)) + rep((cl - G / 2) / 2, each = 28 * 28)",
    "params <- parameter_list(28, 28, G, 2, 2, 'Normal', function(k) (k - 3) / 2, TRUE)",
    "default <- vorbel:::fit_threads(NULL, list())",
    "run <- function(threads) { s <- system.time(f <- call('vorbelEM', x, params,",
    "  list(max.iter = 20L, min.iter = 20L, threads = threads)))[['elapsed']]; f$control <- NULL",
    "  f$diagnostics$timing <- NULL; list(s = s, f = f) }",
    "runs <- lapply(1:3, function(i) list(one = run(1L), default = run(default)))",
    "best <- function(w) min(vapply(runs, function(r) r[[w]]$s, 1))",
    "same <- all(vapply(runs, function(r) identical(r$one$f, r$default$f), NA))",
    "cat(sprintf('busy %d %.3f %.3f %s\\n', default, best('one'), best('default'), same))")),
    finally = for (b in burners) tools::pskill(b))
  busy_line <- strsplit(grep("^busy ", busy, value = TRUE), " ")[[1]]
  cat(sprintf(paste("Busy machine, 4 cores (%s) each running a CPU burner: 28 x 28, N = 5000,",
                    "G = 5, q = r = 2, 20 cycles: %.2f s on one thread, %.2f s on the default %s",
                    "threads, ratio %.2f (target <= 1.10), identical: %s\n"),
              paste(four, collapse = ","), as.numeric(busy_line[3]), as.numeric(busy_line[4]),
              busy_line[2], as.numeric(busy_line[4]) / as.numeric(busy_line[3]), busy_line[5]))
} else cat("Oversubscription and busy-machine figures need Linux and taskset.\n")

# A quiet machine: no burners, the process's own cores.
set.seed(1)
G <- 10
cluster <- rep_len(seq_len(G), 20000)
x <- array(rnorm(28 * 28 * 20000), c(28, 28, 20000)) + rep((cluster - G / 2) / 2, each = 28 * 28)
params <- parameter_list(28, 28, G, 3, 3, "Normal", function(k) (k - 5) / 2, TRUE)
run <- function(threads) {
  s <- system.time(f <- call("vorbelEM", x, params, list(max.iter = 3L, min.iter = 3L,
                                                         threads = threads)))[["elapsed"]]
  f$control <- NULL
  f$diagnostics$timing <- NULL
  list(s = s, f = f)
}
runs <- lapply(1:3, function(i) list(one = run(1L), eight = run(8L)))
best <- function(w) min(vapply(runs, function(r) r[[w]]$s, 1))
cat(sprintf(paste("Quiet machine: 28 x 28, N = 20000, G = 10, q = r = 3, 3 cycles: %.2f s on 1",
                  "thread, %.2f s on 8, speed-up %.2f, identical: %s\n"),
            best("one"), best("eight"), best("one") / best("eight"),
            all(vapply(runs, function(r) identical(r$one$f, r$eight$f), NA))))
