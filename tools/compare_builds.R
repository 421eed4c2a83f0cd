# Compares the numbers of two builds of the package call by call.
#
#   Rscript tools/compare_builds.R record  LIB FILE   # the reference build in LIB
#   Rscript tools/compare_builds.R compare LIB FILE   # the new build in LIB
#
# `record` runs the R test suite with every call of the fitting, evaluation,
# moment and initialisation routines recorded (arguments, the random seed
# before the call, and the value or error message), then a table of fits of
# its own: every family, both initialisation methods, with and without
# labels, on one and on two threads. `compare` replays every recorded call on
# the other build from the same seed and reports each result that is not
# identical(). Timings (profiles among them) are left out of the comparison;
# an initialisation is compared by its distinct starts in order, the form in
# which the grid fits them.
args <- commandArgs(TRUE)
stopifnot(length(args) == 3, args[1] %in% c("record", "compare"))
mode <- args[1]
lib <- normalizePath(args[2])
file <- args[3]
root <- normalizePath(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                                 value = TRUE))), ".."))
.libPaths(c(lib, .libPaths()))
library(vorbel, lib.loc = lib)
ns <- asNamespace("vorbel")

routines <- c("_vorbel_vorbelEM", "_vorbel_vorsbelEM", "_vorbel_vorbel_evaluate",
              "_vorbel_vorbel_posterior_moments", "_vorbel_vorbel_initializations")

# Plain data only: the suite's calls with code, environments or external
# pointers as arguments test the refusals and are not replayed.
plain <- function(v) {
  if (is.list(v)) return(all(vapply(v, plain, TRUE)) && all(vapply(attributes(v), plain, TRUE)))
  (is.null(v) || is.atomic(v)) && all(vapply(attributes(v), plain, TRUE))
}

without_timings <- function(v) {
  if (!is.list(v)) return(v)
  keep <- !grepl("seconds|timing", names(v) %||% rep("", length(v)))
  a <- attributes(v)
  out <- lapply(v[keep], without_timings)
  for (n in setdiff(names(a), "names")) attr(out, n) <- without_timings(a[[n]])
  if (!is.null(names(v))) names(out) <- names(v)[keep]
  out
}
`%||%` <- function(a, b) if (is.null(a)) b else a

# The distinct starts in order, their scores and the report.
normal_form <- function(routine, value) {
  if (routine != "_vorbel_vorbel_initializations" || !is.list(value)) return(without_timings(value))
  report <- attr(value, "initialization")
  starts <- unclass(value)
  attributes(starts) <- NULL
  first <- !duplicated(starts)
  list(starts = starts[first], scores = report$scores[first],
       report = report[setdiff(names(report), "scores")])
}

call_routine <- function(routine, arguments)
  tryCatch(do.call(.Call, c(list(routine), arguments, PACKAGE = "vorbel"), quote = TRUE),
           error = function(e) structure(list(message = conditionMessage(e)), class = "failure"))

if (mode == "record") {
  records <- new.env()
  records$list <- list()
  recorder <- function(routine, ...) {
    arguments <- list(...)
    if (!(routine %in% routines) || !plain(arguments))
      return(.Call(routine, ..., PACKAGE = "vorbel"))
    seed <- get0(".Random.seed", globalenv(), inherits = FALSE)
    value <- withCallingHandlers(.Call(routine, ..., PACKAGE = "vorbel"), error = function(e) {
      records$list[[length(records$list) + 1L]] <- list(
        routine = routine, arguments = arguments, seed = seed,
        value = structure(list(message = conditionMessage(e)), class = "failure"))
    })
    records$list[[length(records$list) + 1L]] <- list(
      routine = routine, arguments = arguments, seed = seed, value = value)
    value
  }
  wrap <- function(name, body) {
    f <- get(name, ns)
    body(f) <- body
    environment(f) <- environment()
    unlockBinding(name, ns)
    assign(name, f, ns)
    lockBinding(name, ns)
  }
  wrap("native_init", quote(recorder("_vorbel_vorbel_initializations", x, as.integer(G),
                                     as.integer(q), as.integer(r), family, init,
                                     as.numeric(labels))))
  wrap("native_fit", quote(recorder(if (identical(family, "Normal")) "_vorbel_vorbelEM" else
                                      "_vorbel_vorsbelEM", x, params, control)))
  wrap("native_evaluate", quote(recorder("_vorbel_vorbel_evaluate", x, params, control)))

  # The suite, with its routine caller recording too; the suites of refusals
  # and of child processes are left out.
  tests <- file.path(tempfile("suite"))
  dir.create(tests)
  files <- list.files(file.path(root, "tests/testthat"), full.names = TRUE)
  files <- files[!grepl("test-(fuzz|untrusted|safety)\\.R$", files)]
  file.copy(files, tests)
  assign("record_routine", recorder, globalenv())
  cat("vcall <- function(name, ...) get('record_routine', globalenv())(paste0('_vorbel_', name), ...)\n",
      file = file.path(tests, "helper-call.R"), append = TRUE)
  Sys.setenv(NOT_CRAN = "true")
  old <- setwd(root)
  testthat::test_dir(tests, package = "vorbel", load_package = "installed",
                     reporter = testthat::SummaryReporter$new(show_praise = FALSE),
                     stop_on_failure = FALSE)
  setwd(old)
  suite <- length(records$list)

  # Every family, both methods, with and without labels, one and two threads.
  set.seed(1)
  x <- array(rnorm(3 * 3 * 36), c(3, 3, 36))
  x[, , 1:18] <- x[, , 1:18] + 3
  labels <- c(rep(1, 3), rep(0, 15), rep(2, 3), rep(0, 15))
  for (family in c("Normal", "ST", "GH", "VG", "NIG"))
    for (method in c("nearest", "kmeans"))
      for (labelled in c(FALSE, TRUE))
        for (threads in 1:2) {
          set.seed(2)
          fit <- tryCatch(vorbel(x, G = 2, q = 1, r = 1, family = family,
                        labels = if (labelled) labels, threads = threads, scale = "none",
                        init = list(ncandid = 8, nstart = 4, nrep = 2, init_method = method),
                        control = list(max.iter = 30)), error = function(e) NULL)
          if (is.null(fit)) next
          recorder("_vorbel_vorbel_evaluate", x, fit$params, list(threads = threads))
          recorder("_vorbel_vorbel_posterior_moments", x, fit$params, list(threads = threads))
        }
  saveRDS(records$list, file)
  cat(sprintf("%d calls recorded: %d of the test suite, %d of the table.\n",
              length(records$list), suite, length(records$list) - suite))
} else {
  records <- readRDS(file)
  differ <- 0L
  counts <- table(vapply(records, `[[`, "", "routine"))
  for (i in seq_along(records)) {
    rec <- records[[i]]
    if (is.null(rec$seed)) {
      if (exists(".Random.seed", globalenv())) rm(".Random.seed", envir = globalenv())
    } else assign(".Random.seed", rec$seed, globalenv())
    value <- call_routine(rec$routine, rec$arguments)
    if (!identical(normal_form(rec$routine, value), normal_form(rec$routine, rec$value))) {
      differ <- differ + 1L
      if (differ <= 10) cat(sprintf("call %d (%s) differs\n", i, rec$routine))
    }
  }
  print(counts)
  cat(sprintf("%d calls replayed, %d identical, %d differ.\n", length(records),
              length(records) - differ, differ))
  quit(status = if (differ == 0L) 0L else 1L)
}
