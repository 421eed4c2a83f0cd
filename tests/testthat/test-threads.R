# Fits, evaluations and posterior moments do not depend on the number of
# threads: observations are processed in fixed blocks whose results are
# combined in a fixed order. More than one block needs N > 32.

set.seed(424242)
thread_cases <- list(
  list(family = "Normal", name = "UUU-UUU", entry = "vorbelEM"),
  list(family = "ST", name = "UUU-UUU-U-U", entry = "vorsbelEM"),
  list(family = "GH", name = "UUU-UUU-U-U", entry = "vorsbelEM"),
  list(family = "VG", name = "UUU-UUU-U-U", entry = "vorsbelEM"),
  list(family = "NIG", name = "UUU-UUU-U-U", entry = "vorsbelEM"))

without_control <- function(fit) fit[names(fit) != "control"]

test_that("a fit on two threads is identical to a fit on one", {
  for (case in thread_cases) {
    model <- true_model(5, 3, 2, 2, 1, case$family, case$name, separation = 6, skew = 0.5)
    data <- simulate_data(model, 101)
    start <- as_params(model, perturb = 0.2)
    control <- function(threads) list(max.iter = 8L, threads = threads)
    one <- vcall(case$entry, data$x, start, control(1L))
    two <- vcall(case$entry, data$x, start, control(2L))
    expect_identical(one$status, two$status, info = case$family)
    expect_true(one$iter > 1, info = case$family)
    expect_identical(without_control(one), without_control(two), info = case$family)
    expect_identical(moments(data$x, start, list(threads = 1L)),
                     moments(data$x, start, list(threads = 2L)), info = case$family)
  }
})

test_that("location sums over several blocks do not depend on the thread count", {
  model <- true_model(4, 3, 2, 1, 1, "ST", separation = 8)
  data <- simulate_data(model, 2100)
  start <- as_params(model, perturb = 0.2)
  fits <- lapply(1:2, function(threads)
    without_control(vcall("vorsbelEM", data$x, start, list(max.iter = 4L, threads = threads))))
  expect_identical(fits[[1]], fits[[2]])
})

test_that("vorbel() takes its threads from the argument, the control list or the option", {
  model <- true_model(4, 3, 2, 1, 1, "ST", separation = 8)
  data <- simulate_data(model, 80)
  run <- function(...) {
    set.seed(5)
    fit <- vorbel(data$x, G = 2, q = 1, r = 1, family = "ST", progress = FALSE, ...)
    fit$grid$seconds <- NULL
    fit$call <- fit$arguments <- NULL
    fit$diagnostics$timing <- NULL
    fit
  }
  one <- run(threads = 1)
  two <- run(control = list(threads = 2))
  expect_identical(one$control$threads, 1L)
  expect_identical(two$control$threads, 2L)
  one$control$threads <- two$control$threads <- NULL
  expect_identical(one, two)
  old <- options(vorbel.threads = 1L)
  on.exit(options(old))
  expect_identical(run()$control$threads, 1L)
  for (bad in list(0, 1.5, NA, "2", c(1, 2)))
    expect_error(run(threads = bad), "threads must be one whole number >= 1")
})

# A child session's lines: the data of a two-group grid, large enough that
# the scaling pass and the fits run parallel regions, a fit with its timings
# dropped, and the registered routines called with a given thread count.
thread_session <- c(
  "set.seed(1); x <- array(rnorm(10 * 8 * 600), c(10, 8, 600)); x[, , 301:600] <- x[, , 301:600] + 1.5",
  "strip <- function(f) { f$grid$seconds <- NULL; f$call <- NULL; f$diagnostics$timing <- NULL",
  "  f$control$threads <- NULL; f }",
  "grid <- function(threads, ...) { set.seed(3)",
  "  strip(vorbel(x, G = 1:2, q = 1, r = 1, threads = threads, progress = FALSE, ...)) }",
  "call <- function(name, ...) .Call(paste0('_vorbel_', name), ..., PACKAGE = 'vorbel')",
  "routines <- function(threads, start) {",
  "  control <- list(max.iter = 3L, threads = threads)",
  "  fit <- call('vorbelEM', x, start, control); fit$control <- NULL; fit$diagnostics$timing <- NULL",
  "  set.seed(4)",
  "  init <- call('vorbel_initializations', x[, , 1:80], 2L, 1L, 1L, 'Normal',",
  "               list(ncandid = 4, nstart = 2, init.iter = 1, threads = threads), numeric(0))",
  "  ev <- call('vorbel_evaluate', x, start, control); ev$control <- NULL",
  "  list(fit, ev,",
  "       call('vorbel_posterior_moments', x, start, control),",
  "       call('vorbel_centred_squares', x, matrix(0, 10, 8), threads), init) }")

test_that("forked children run on one thread and finish with the results of a sequential run", {
  skip_on_os("windows")
  skip_if_not_installed("future.apply")
  # The first grid and routines start the OpenMP threads of this process;
  # every fork after that would wait for ever in a region of two threads.
  code <- c(thread_session,
            "one <- grid(2L); start <- one$params; direct <- routines(2L, start)",
            "forked <- parallel::mclapply(1:2, function(i) list(grid(2L), routines(2L, start)),",
            "                             mc.cores = 2)",
            "cat('mclapply', all(vapply(forked, identical, NA, list(one, direct))), '\\n')",
            "for (plan in c('sequential', 'multicore', 'multisession', 'cluster')) {",
            "  future::plan(plan, workers = 2)",
            "  cat(plan, identical(grid(2L), one), '\\n') }",
            "future::plan('sequential')")
  result <- run_child(code, timeout = 120)
  out <- paste(result$output, collapse = "\n")
  expect_identical(result$status, 0L, info = out)
  for (line in c("mclapply", "sequential", "multicore", "multisession", "cluster"))
    expect_true(paste(line, "TRUE ") %in% result$output, info = paste(line, out))
  # Each forked vorbel() call says once why it runs on one thread; the
  # multicore grid says it once in the parent.
  expect_identical(sum(grepl("OpenMP threads do not survive the fork that started", result$output)),
                   2L, info = out)
  expect_identical(sum(grepl("workers are forked processes", result$output)), 1L, info = out)
})

test_that("requests of any size run at the cap on every path and say so once", {
  # VORBEL_THREADS caps the child at two threads; a request above the cap
  # that reached the runtime would crash or exhaust memory.
  code <- c(thread_session,
            "requests <- c(3, 1e5, 1e6, 2147483647)",
            "paths <- list(argument = function(t) vorbel(x[, , 1:80], G = 2, q = 1, r = 1, threads = t),",
            "  control = function(t) vorbel(x[, , 1:80], G = 2, q = 1, r = 1, control = list(threads = t)),",
            "  option = function(t) { old <- options(vorbel.threads = t); on.exit(options(old))",
            "    vorbel(x[, , 1:80], G = 2, q = 1, r = 1) })",
            "for (path in names(paths)) for (t in requests) {",
            "  said <- character()",
            "  fit <- withCallingHandlers(paths[[path]](t), message = function(m) {",
            "    said <<- c(said, conditionMessage(m)); invokeRestart('muffleMessage') })",
            "  cat(path, t, fit$control$threads, length(said), grepl('VORBEL_THREADS', said[1]), '\\n') }",
            "start <- grid(1L)$params; one <- routines(1L, start)",
            "for (t in c(requests, 1e10, 1e300))",
            "  cat('routines', t, identical(routines(t, start), one), '\\n')")
  result <- run_child(code, timeout = 120, env = "VORBEL_THREADS=2")
  out <- paste(result$output, collapse = "\n")
  expect_identical(result$status, 0L, info = out)
  for (path in c("argument", "control", "option"))
    for (t in c("3", "1e+05", "1e+06", "2147483647"))
      expect_true(paste(path, t, "2 1 TRUE ") %in% result$output, info = paste(path, t, out))
  for (t in c("3", "1e+05", "1e+06", "2147483647", "1e+10", "1e+300"))
    expect_true(paste("routines", t, "TRUE ") %in% result$output, info = paste(t, out))
})

test_that("OMP_THREAD_LIMIT and VORBEL_THREADS bound the threads; a malformed VORBEL_THREADS is ignored", {
  cases <- list(
    list(env = c(VORBEL_THREADS = "1"), threads = 1L, bound = "VORBEL_THREADS"),
    list(env = c(OMP_THREAD_LIMIT = "1"), threads = 1L, bound = "OMP_THREAD_LIMIT"),
    list(env = c(OMP_THREAD_LIMIT = "2", VORBEL_THREADS = "1"), threads = 1L,
         bound = "VORBEL_THREADS"),
    list(env = c(VORBEL_THREADS = "two"), bound = "cores"),
    list(env = c(VORBEL_THREADS = "0"), bound = "cores"))
  for (case in cases) {
    code <- c("limit <- vorbel:::native_thread_limit()",
              "cat('limit', limit$threads, limit$bound, '\\n')",
              "cat('cores', parallel::detectCores(), '\\n')",
              "set.seed(1); x <- array(rnorm(4 * 3 * 40), c(4, 3, 40))",
              "fit <- vorbel(x, G = 1, q = 1, r = 1, threads = 2, progress = FALSE)",
              "cat('fit', fit$control$threads, '\\n')")
    result <- run_child(code, env = paste0(names(case$env), "=", case$env))
    out <- paste(result$output, collapse = "\n")
    info <- paste(names(case$env), case$env, collapse = " ")
    expect_identical(result$status, 0L, info = paste(info, out))
    limit <- strsplit(grep("^limit ", result$output, value = TRUE), " ")[[1]]
    expect_identical(limit[3], case$bound, info = info)
    if (!is.null(case$threads)) {
      expect_identical(as.integer(limit[2]), case$threads, info = info)
      expect_true("fit 1 " %in% result$output, info = paste(info, out))
      expect_true(any(grepl(sprintf("threads = 2 runs on 1 thread, the limit set by %s",
                                    if (case$bound == "VORBEL_THREADS") "the environment variable VORBEL_THREADS" else case$bound),
                            result$output, fixed = TRUE)), info = paste(info, out))
    }
  }
})

test_that("the option caps requests and the workers of a grid share the cap", {
  limit <- vorbel:::native_thread_limit()
  skip_if(limit$threads < 2L, "one core")
  expect_identical(limit[c("threads", "bound")], list(threads = 2L, bound = "vorbel.threads"))
  cores <- limit$cores
  expect_true(cores >= 2L && cores <= parallel::detectCores())
  expect_message(got <- vorbel:::fit_threads(3, list()),
                 "threads = 3 runs on 2 threads, the limit set by the option vorbel.threads.",
                 fixed = TRUE)
  expect_identical(got, 2L)
  # W workers get the process's cores divided by W each, at most the option.
  expect_silent(expect_identical(vorbel:::fit_threads(2L, list(), workers = cores %/% 2L), 2L))
  expect_message(got <- vorbel:::fit_threads(NULL, list(threads = 2), workers = cores + 1L),
                 sprintf("threads = 2 runs on 1 thread, so that the %d workers of the grid share the %d cores",
                         cores + 1L, cores), fixed = TRUE)
  expect_identical(got, 1L)
  expect_message(got <- vorbel:::fit_threads(2L, list(), workers = 2L, forked_workers = TRUE),
                 "as the grid's workers are forked processes", fixed = TRUE)
  expect_identical(got, 1L)
  # Requests within the cap, and the defaults, pass without a word.
  expect_silent(expect_identical(vorbel:::fit_threads(2L, list()), 2L))
  old <- options(vorbel.threads = NULL)
  on.exit(options(old))
  expect_silent(default <- vorbel:::fit_threads(NULL, list()))
  expect_true(default >= 1L && default <= vorbel:::native_thread_limit()$threads)
  expect_identical(vorbel:::fit_threads(NULL, list(), workers = 3L), 1L)
})
