# Safety of the native code under the conditions that crash R sessions:
# garbage-collector torture, user interrupts and warnings turned into errors.

safety_session <- c(
  "call <- function(name, ...) .Call(paste0('_vorbel_', name), ..., PACKAGE = 'vorbel')",
  "set.seed(5); n <- 3; p <- 3; N <- 24",
  "x <- array(rnorm(n * p * N), c(n, p, N)); x[, , 13:24] <- x[, , 13:24] + 4",
  "init <- list(ncandid = 3, nstart = 2, init.iter = 1)",
  "map <- list(center = rep(0.5, n * p), reciprocal = rep(2, n * p))",
  "calls <- function() {",
  "  out <- list(call('vorbel_core_version'), call('vorbel_model_npar', 3L, 3L, 2L, 1L, 1L, 'UUU-UUU', 'Normal'),",
  "              call('vorbel_centred_squares', x, matrix(0.5, n, p), 2L))",
  "  for (family in c('Normal', 'VG')) {",
  "    set.seed(9)",
  "    start <- call('vorbel_initializations', x, 2L, 1L, 1L, family, init, numeric(0))[[1]]",
  "    fit <- if (family == 'Normal') call('vorbelEM', x, start, list(max.iter = 2)) else",
  "      call('vorsbelEM', x, start, list(max.iter = 2))",
  "    mapped <- call(if (family == 'Normal') 'vorbelEM' else 'vorsbelEM', x, start,",
  "                   c(list(max.iter = 2), map))",
  "    mapped$diagnostics$timing <- NULL",
  "    fit$diagnostics$timing <- NULL",
  "    out <- c(out, list(start, fit, mapped, call('vorbel_evaluate', x, fit$params, map),",
  "                       call('vorbel_posterior_moments', x, fit$params, NULL),",
  "                       tryCatch(call('vorsbelEM', x, list(moddat = 1), NULL), error = conditionMessage)))",
  "  }",
  "  out",
  "}")

test_that("every routine gives the same results under gctorture", {
  skip_on_cran()
  code <- c(safety_session,
            "plain <- calls()",
            "gctorture(TRUE); tortured <- calls(); gctorture(FALSE)",
            "cat('identical', identical(plain, tortured), '\\n')")
  result <- run_child(code, timeout = 600)
  expect_identical(result$status, 0L)
  expect_true(any(result$output == "identical TRUE "), info = paste(result$output, collapse = "\n"))
})

test_that("an interrupt ends a long fit within a second and the session goes on", {
  skip_on_cran()
  skip_on_os("windows")
  pid_file <- tempfile()
  code <- c(safety_session,
            # Crude starting values on a large skewed problem: cycles of a
            # tenth of a second that keep improving for far longer than the wait.
            "set.seed(2); N <- 1000; x <- array(rexp(24 * 24 * N), c(24, 24, N))",
            "crude <- list(ncandid = 1, nstart = 1, init.iter = 0)",
            "start <- call('vorbel_initializations', x, 3L, 2L, 2L, 'ST', crude, numeric(0))[[1]]",
            "forever <- list(max.iter = 1e8, min.iter = 1e8)",
            sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(pid_file)),
            "r <- tryCatch(call('vorsbelEM', x, start, forever), interrupt = function(e) 'interrupted')",
            "cat('stopped', format(as.numeric(Sys.time()), digits = 15), '\\n')",
            "cat('result', if (is.character(r)) r else r$status, '\\n')",
            "cat('next', call('vorbel_model_npar', 3L, 3L, 2L, 1L, 1L, 'UUU-UUU', 'Normal'), '\\n')")
  script <- tempfile(fileext = ".R")
  output <- tempfile()
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
               "suppressPackageStartupMessages(library(vorbel))", code), script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = output,
          stderr = output, wait = FALSE)
  for (i in 1:600) if (!file.exists(pid_file)) Sys.sleep(0.05)
  Sys.sleep(1.5)  # well inside the fit
  sent <- as.numeric(Sys.time())
  tools::pskill(as.integer(readLines(pid_file)), tools::SIGINT)
  for (i in 1:200) if (!any(grepl("^next", readLines(output, warn = FALSE)))) Sys.sleep(0.05)
  lines <- readLines(output, warn = FALSE)
  expect_true("result interrupted " %in% lines, info = paste(lines, collapse = "\n"))
  stopped <- as.numeric(sub("stopped ", "", grep("^stopped", lines, value = TRUE)))
  expect_lt(stopped - sent, 1)
  expect_true("next 41 " %in% lines, info = paste(lines, collapse = "\n"))
})

test_that("options(warn = 2) changes nothing in a skewed fit, even at a subnormal concentration", {
  skip_on_cran()
  code <- c(
    "call <- function(name, ...) .Call(paste0('_vorbel_', name), ..., PACKAGE = 'vorbel')",
    "x <- array(sin(1:(3 * 3 * 12)), c(3, 3, 12))",
    "gh <- function(omega) list(moddat = list(G = 1, q = 1, r = 1, family = 'GH', name = 'UUU-UUU-U-U'),",
    "  gmp = list(Sigmak = matrix(1, 3, 1), Psik = matrix(1, 3, 1), Lambdak = array(0.3, c(1, 3, 1)),",
    "             Deltak = array(0.2, c(1, 3, 1)), pik = 1),",
    "  args = list(list(M = matrix(0, 3, 3), A = matrix(0.1, 3, 3), omega = omega, lambda = 2.5)))",
    "fits <- lapply(c(0, 2), function(level) {",
    "  options(warn = level)",
    "  lapply(c(1e-310, 2), function(omega) call('vorsbelEM', x, gh(omega), list(max.iter = 20)))",
    "})",
    "options(warn = 0)",
    "cat('same:', identical(fits[[1]], fits[[2]]), '\\n')",
    "cat('status:', vapply(fits[[2]], function(f) f$status, ''), '\\n')")
  result <- run_child(code)
  expect_identical(result$status, 0L)
  out <- paste(result$output, collapse = "\n")
  expect_match(out, "same: TRUE", fixed = TRUE)
  expect_match(out, "status: (converged|max_iter|nonmonotone) (converged|max_iter|nonmonotone)")
})
