# Fuzz of every exported R function (S3 methods included) and every registered
# routine of the package: each case mutates the arguments of a valid call
# (top-level values, entries at any depth of nested lists and fit objects,
# numbers, dimensions, types and names), plants code where data belong
# (environments with active bindings and promises, closures, calls, a symbol
# bound to an active binding) and runs the call in a forked child with a time
# limit. It reports crashes (the child died), hangs (the limit passed),
# evaluated code (a planted payload ran, or a file appeared in the child's
# directory), silent non-finite results (NaN, NA or an infinite value in a
# value that reports no failure) and messages of errors or warnings that are
# not one line ending with a full stop.
#
#   Rscript tools/fuzz.R [--seed=1] [--cases=5000] [--jobs=3] [--timeout=30]
#                        [--out=build/fuzz] [--only=ID] [--cold]
#
# Case ID of seed S is generated from its own seed, so `--seed=S --only=ID`
# replays one case in the foreground with its description. By default the
# parent runs one call on two threads before forking, so the children are
# forks of a process whose OpenMP runtime has started (--cold skips that).
# The last line is the summary: cases, crashes, hangs, evaluated, non-finite,
# bad messages.

options(warn = 1)
arguments <- commandArgs(trailingOnly = TRUE)
setting <- function(name, default) {
  hit <- grep(sprintf("^--%s(=|$)", name), arguments, value = TRUE)
  if (!length(hit)) return(default)
  value <- sub(sprintf("^--%s=?", name), "", hit[length(hit)])
  if (is.logical(default)) return(TRUE)
  if (is.numeric(default)) as.numeric(value) else value
}
seed <- setting("seed", 1)
total <- setting("cases", 5000)
jobs <- setting("jobs", 3)
limit <- setting("timeout", 30)
out_dir <- setting("out", file.path("build", "fuzz"))
only <- setting("only", NA_real_)
cold <- setting("cold", FALSE)

suppressPackageStartupMessages({
  library(vorbel)
  library(parallel)
})

# Valid starting points ------------------------------------------------------

make_fixtures <- function() {
  set.seed(20)
  n <- 5; p <- 4; N <- 24
  x <- array(rnorm(n * p * N), c(n, p, N))
  x[, , 1:12] <- x[, , 1:12] + 2.5
  dimnames(x) <- list(paste0("r", 1:n), paste0("c", 1:p), NULL)
  init <- list(ncandid = 6, nstart = 2, init.iter = 2)
  fit_of <- function(family, ...)
    vorbel(x, G = 2, q = 1, r = 1, family = family, init = init,
           control = list(max.iter = 30), threads = 1, progress = FALSE, ...)
  fits <- list(Normal = fit_of("Normal", keep = "all"), ST = fit_of("ST"), GH = fit_of("GH"),
               NIG = fit_of("NIG"))
  routine_control <- list(max.iter = 5L, threads = 1L)
  map <- list(center = rep(0.5, n * p), reciprocal = rep(2, n * p))
  starts <- lapply(c(Normal = "Normal", ST = "ST", GH = "GH"), function(family)
    .Call("_vorbel_vorbel_initializations", x, 2L, 1L, 1L, family, init, numeric(0),
          PACKAGE = "vorbel")[[1L]])
  list(x = x, init = init, fits = fits, control = routine_control, map = map, starts = starts,
       n = n, p = p, N = N)
}

# Valid calls of each target: a list of argument lists; the first element of
# a method's arguments is the object it dispatches on.
exported_bases <- function(f) {
  x <- f$x
  fit <- f$fits$Normal
  small <- list(x = x, G = 2, q = 1, r = 1, init = f$init, control = list(max.iter = 10),
                threads = 1, progress = FALSE)
  list(
    vorbel = list(small, modifyList(small, list(family = "ST", model = "UUU-UUU-C-U")),
                  modifyList(small, list(family = c("Normal", "GH"), G = 1:2, keep = "all")),
                  modifyList(small, list(x = lapply(seq_len(f$N), function(i) x[, , i]),
                                         scale = "columns", criterion = "ICL")),
                  modifyList(small, list(labels = rep(c(1, 0, 2, 0), 6), family = "VG",
                                         scale = "rows")),
                  modifyList(small, list(threads = 2L, family = "NIG")),
                  modifyList(small, list(threads = NULL, control = list(threads = 2L)))),
    rvorbel = list(list(N = 4, object = fit), list(N = 4, object = f$fits$GH),
                   list(N = 3, object = f$fits$NIG$params)),
    ari = list(list(x = rep(1:2, 6), y = rep(1:3, 4)))
  )
}

method_bases <- function(f) {
  fits <- f$fits
  newdata <- f$x[, , 1:3]
  with_fits <- function(extra = list(), which = names(fits))
    lapply(which, function(k) c(list(fits[[k]]), extra))
  list(
    print = c(with_fits(), list(list(summary(fits$ST)))),
    summary = with_fits(list(top = 3)),
    plot = c(with_fits(list(what = "means")), with_fits(list(what = "criterion"), "Normal"),
             with_fits(list(what = "uncertainty"), "ST"), with_fits(list(what = "loglik"), "GH")),
    predict = with_fits(list(newdata = newdata)),
    logLik = with_fits(), fitted = with_fits(list(type = "cluster"), c("Normal", "NIG")),
    coef = with_fits(), simulate = with_fits(list(nsim = 1, seed = 3, N = 4)),
    nobs = with_fits(), as.data.frame = with_fits("Normal"))
}

routine_bases <- function(f) {
  x <- f$x
  s <- f$starts
  ctl <- f$control
  list(
    `_vorbel_vorsbelEM` = list(list(x, s$ST, ctl), list(x, s$GH, c(ctl, f$map)),
                               list(x, s$ST, modifyList(ctl, list(threads = 2L)))),
    `_vorbel_vorbelEM` = list(list(x, s$Normal, ctl), list(x, s$Normal, c(ctl, f$map))),
    `_vorbel_vorbel_evaluate` = list(list(x, s$ST, NULL), list(x, s$Normal, f$map)),
    `_vorbel_vorbel_posterior_moments` = list(list(x, s$GH, NULL), list(x, s$ST, ctl)),
    `_vorbel_vorbel_model_npar` = list(list(5L, 4L, 2L, 1L, 1L, "UUU-UUU", "Normal"),
                                       list(10L, 8L, 3L, 2L, 2L, "UUU-UUU-C-U", "GH")),
    `_vorbel_vorbel_core_version` = list(list()),
    `_vorbel_vorbel_initializations` =
      list(list(x, 2L, 1L, 1L, "ST", f$init, numeric(0)),
           list(x, 2L, 1L, 1L, "Normal", c(f$init, init_method = "kmeans"), rep(c(1, 0), 12))),
    `_vorbel_vorbel_centred_squares` = list(list(x, matrix(0.1, f$n, f$p), 1L)),
    `_vorbel_vorbel_thread_limit` = list(list()),
    `_vorbel_vorbel_check_fit` = list(list(f$fits$ST, "object", FALSE),
                                      list(f$fits$GH$params, "object", TRUE),
                                      list(f$fits$Normal, "fit", TRUE)))
}

# Every target: the exported functions, the methods registered for the
# package's classes (called through their generics) and the registered
# routines; a target without a known valid call gets the fit as its object,
# or positional junk, so that anything exported later is fuzzed too.
make_targets <- function(f) {
  ns <- asNamespace("vorbel")
  known <- exported_bases(f)
  targets <- list()
  add <- function(name, kind, call, bases) {
    targets[[length(targets) + 1L]] <<- list(name = name, kind = kind, call = call, bases = bases)
  }
  methods <- getNamespaceInfo(ns, "S3methods")
  methods <- methods[methods[, 2] %in% c("vorbel", "vorsbel", "summary.vorbel"), , drop = FALSE]
  for (name in sort(getNamespaceExports(ns))) {
    fun <- get(name, envir = ns)
    if (!is.function(fun)) next
    # A generic exported again is fuzzed through its methods below.
    if (name %in% methods[, 1] && isTRUE(unname(utils::isS3stdGeneric(fun)))) next
    bases <- known[[name]]
    if (is.null(bases)) bases <- list(rep(list(f$fits$Normal), max(1L, length(formals(fun)) - 1L)))
    add(name, "function", name, bases)
  }
  known <- method_bases(f)
  for (generic in unique(methods[, 1])) {
    bases <- known[[generic]]
    if (is.null(bases)) bases <- list(list(f$fits$Normal), list(f$fits$ST))
    add(paste0(generic, "()"), "method", generic, bases)
  }
  known <- routine_bases(f)
  for (routine in getDLLRegisteredRoutines("vorbel")$.Call) {
    bases <- known[[routine$name]]
    if (is.null(bases)) bases <- list(rep(list(f$x), routine$numParameters))
    add(routine$name, "routine", routine$name, bases)
  }
  targets
}

# Payloads --------------------------------------------------------------------

# A payload is code that must never run: when it does, it leaves its mark,
# a file in the case's own directory.
mark_file <- function(dir) file.path(dir, "evaluated")
payload <- function(mark, value = 1) {
  force(mark); force(value)
  function(...) { file.create(mark); value }
}

# An environment whose bindings, named like the entries a reader looks for,
# are active bindings or promises that leave the mark when read.
trap_env <- function(mark, keys) {
  e <- new.env(parent = emptyenv())
  keys <- unique(c(keys, "n", "p", "G", "q", "r", "family", "name", "M", "A", "pik", "Sigmak",
                   "moddat", "gmp", "args", "center", "scale", "factor", "params", "control"))
  keys <- keys[!is.na(keys) & nzchar(keys)]
  for (i in seq_along(keys)) {
    if (i %% 3L == 0L) {
      fire <- payload(mark)
      delayedAssign(keys[i], fire(), assign.env = e)
    } else {
      makeActiveBinding(keys[i], payload(mark, 2), e)
    }
  }
  e
}

plants <- function(mark, keys) list(
  trap_env(mark, keys),
  structure(trap_env(mark, keys), class = "list"),
  payload(mark),
  as.call(list(as.name("file.create"), mark)),
  as.name("fuzz_trap"),
  list(trap_env(mark, keys)),
  as.formula(sprintf("~ file.create('%s')", mark)),
  as.expression(bquote(file.create(.(mark)))))

# Junk -------------------------------------------------------------------------

deep_list <- function(depth) {
  v <- list(1)
  for (i in seq_len(depth)) v <- list(v)
  v
}

junk_values <- function(f) list(
  NULL, NA, NA_real_, NA_integer_, NA_character_, NaN, Inf, -Inf, 0, -1, 1, 2.5, -0.5,
  1e-310, 1e300, -1e300, .Machine$integer.max, -.Machine$integer.max, 2^31, 2^53, 1e9, 1e5,
  0L, 1L, 3L, TRUE, FALSE, "a", "", "Normal", "GH", "UUU-UUU", c("a", "b"), character(0),
  numeric(0), integer(0), logical(0), list(), list(NULL), list(list()), list(a = 1, a = 2),
  stats::setNames(list(1, 2), c(NA, "")), 1:3, c(1, NaN, 3), matrix(1:4, 2), matrix("x", 2, 2),
  array(0, c(0, 3, 3)), array(NA_real_, dim(f$x)), array(1, dim(f$x)), f$x[, , 1:3],
  f$x * 1e-310, f$x * 1e307, f$x[1:2, , ], complex(real = 1, imaginary = 1), as.raw(1:3),
  factor(c("a", "b")), as.Date("2020-01-01"), data.frame(a = 1:2), as.pairlist(list(a = 1)),
  deep_list(5000), structure(list(), class = "vorbel"), structure(list(a = 1), class = "vorsbel"),
  f$fits$ST$params, f$fits$GH, emptyenv(), new.env(), c(max.iter = 3, tol = 1e-3))

# Small changes of a numeric, logical or character leaf.
tweak <- function(v) {
  n <- length(v)
  ops <- list(
    function(v) -v, function(v) v * 0, function(v) v * 1e300, function(v) v * 1e-310,
    function(v) { if (n) v[sample.int(n, 1L)] <- NaN; v },
    function(v) { if (n) v[sample.int(n, 1L)] <- Inf; v },
    function(v) { if (n) v[sample.int(n, 1L)] <- NA; v },
    function(v) { if (n) v[sample.int(n, 1L)] <- -1; v },
    function(v) v[-1], function(v) c(v, v), function(v) { dim(v) <- NULL; v },
    function(v) { if (length(dim(v)) > 1L) dim(v) <- rev(dim(v)); v },
    function(v) { storage.mode(v) <- "integer"; v }, function(v) as.character(v),
    function(v) as.logical(v), function(v) as.complex(v), function(v) v + 0.5,
    function(v) v * 2^31, function(v) rev(v), function(v) v * 1e-3, function(v) v[0],
    function(v) { attr(v, "dim") <- c(length(v), 1L); v })
  suppressWarnings(ops[[sample.int(length(ops), 1L)]](v))
}

# Paths to every element of the nested lists of x, to a bounded depth.
paths_of <- function(x, depth = 6L, prefix = integer()) {
  if (!is.list(x) || depth == 0L || length(x) > 200L) return(list())
  out <- list()
  for (i in seq_along(x)) {
    here <- c(prefix, i)
    out[[length(out) + 1L]] <- here
    out <- c(out, paths_of(x[[i]], depth - 1L, here))
  }
  out
}

get_at <- function(x, path) {
  for (i in path) x <- x[[i]]
  x
}

set_at <- function(x, path, value) {
  i <- path[1L]
  if (length(path) == 1L) {
    if (is.null(value)) x[i] <- list(NULL) else x[[i]] <- value
    return(x)
  }
  put(x, i, set_at(x[[i]], path[-1L], value))
}

# x[[i]] <- value, keeping the element when value is NULL (an emptied
# pairlist, say) so that no argument disappears.
put <- function(x, i, value) {
  if (is.null(value)) x[i] <- list(NULL) else x[[i]] <- value
  x
}

drop_at <- function(x, path) {
  if (length(path) == 1L) {
    x[[path]] <- NULL
    return(x)
  }
  put(x, path[1L], drop_at(x[[path[1L]]], path[-1L]))
}

describe <- function(v) {
  if (is.environment(v)) return("<environment>")
  if (is.function(v)) return("<function>")
  if (is.list(v) && (length(v) > 4L || is.list(v[[1L]])))
    return(sprintf("<list of %d%s>", length(v), if (is.object(v)) paste0(", ", class(v)[1]) else ""))
  text <- tryCatch(paste(deparse(v, width.cutoff = 60L, nlines = 2L), collapse = " "),
                   error = function(e) "<value>")
  if (nchar(text) > 70L) paste0(substr(text, 1L, 67L), "...") else text
}

# One mutation of an argument list; returns the list and what was done.
mutate <- function(args, f, mark, extra, method) {
  paths <- paths_of(args)
  # A method is reached with an object of its class: the object is changed
  # within, or replaced by a planted environment of the class.
  if (method) paths <- Filter(function(p) !identical(p, 1L), paths)
  path <- if (length(paths)) paths[[sample.int(length(paths), 1L)]] else integer()
  top <- length(path) <= 1L
  where <- if (length(path)) paste(path, collapse = ".") else "-"
  current <- if (length(path)) get_at(args, path) else NULL
  keys <- if (is.list(current)) names(current) else NULL
  kind <- sample(c("junk", "junk", "tweak", "tweak", "plant", "drop", "names",
                   if (extra) "extra"), 1L)
  if (!length(path) || (method && kind == "plant" && stats::runif(1) < 0.2))
    kind <- if (extra && kind != "plant") "extra" else "plant_extra"
  done <- switch(kind,
    junk = {
      v <- junk[[sample.int(length(junk), 1L)]]
      list(set_at(args, path, v), sprintf("[%s] <- %s", where, describe(v)))
    },
    tweak = {
      if (is.atomic(current) && !is.null(current)) {
        v <- tweak(current)
        list(set_at(args, path, v), sprintf("[%s] tweaked to %s", where, describe(v)))
      } else {
        v <- junk[[sample.int(length(junk), 1L)]]
        list(set_at(args, path, v), sprintf("[%s] <- %s", where, describe(v)))
      }
    },
    plant = {
      all <- plants(mark, keys)
      k <- sample.int(length(all), 1L)
      list(set_at(args, path, all[[k]]), sprintf("[%s] <- plant %d", where, k))
    },
    drop = if (top) list(args, "no change") else
      list(drop_at(args, path), sprintf("[%s] dropped", where)),
    names = {
      if (is.list(current) && length(current)) {
        nm <- names(current)
        op <- sample.int(4L, 1L)
        nm <- switch(op, NULL, toupper(nm), rep(nm[1L], length(current)),
                     replace(if (is.null(nm)) rep("", length(current)) else nm, 1L, NA))
        v <- current
        names(v) <- nm
        list(set_at(args, path, v), sprintf("[%s] names %d", where, op))
      } else list(args, "no change")
    },
    extra = {
      v <- junk[[sample.int(length(junk), 1L)]]
      args$fuzz_extra <- v
      list(args, sprintf("extra argument %s", describe(v)))
    },
    plant_extra = {
      all <- plants(mark, keys)
      if (!length(args)) return(list(args, "no change"))
      args[[1L]] <- if (method) structure(all[[1L]], class = class(args[[1L]])) else all[[1L]]
      list(args, "first argument <- plant 1")
    })
  done
}

# Whether an unknown extra argument is the target's to handle: R itself
# refuses it for a routine or a function without `...`, and plot() hands it
# to the graphics.
takes_extra <- function(target) {
  if (target$kind == "routine" || target$call == "plot") return(FALSE)
  fun <- if (target$kind == "method") get(target$call) else get(target$call, asNamespace("vorbel"))
  "..." %in% names(formals(fun)) || is.primitive(fun)
}

# A case: a target, one of its valid calls and one to three mutations; its
# own seed makes it reproducible on its own.
make_case <- function(id, targets, f, dir) {
  set.seed((seed * 1000003 + id) %% .Machine$integer.max)
  target <- targets[[sample.int(length(targets), 1L)]]
  args <- target$bases[[sample.int(length(target$bases), 1L)]]
  mark <- mark_file(dir)
  steps <- character()
  for (k in seq_len(sample(c(1L, 1L, 2L, 3L), 1L))) {
    done <- tryCatch(mutate(args, f, mark, takes_extra(target), target$kind == "method"),
                     error = function(e) list(args, "no change"))
    args <- done[[1L]]
    steps <- c(steps, done[[2L]])
  }
  list(id = id, target = target, args = args, what = paste(steps, collapse = "; "), dir = dir)
}

# Running one case ---------------------------------------------------------------

one_sentence <- function(m) {
  length(m) == 1L && !is.na(m) && nzchar(m) && !grepl("\n", m, fixed = TRUE) &&
    grepl("[.]$", m) && !grepl("[.] [A-Z][a-z]", m)
}

# Statuses under which a value reports its own failure.
failed_status <- function(v) {
  is.list(v) && ((!is.null(v$status) && is.character(v$status) &&
                  !all(v$status %in% c("converged", "max_iter", "nonmonotone"))) ||
                 (!is.null(v$message) && is.character(v$message) && any(nzchar(v$message))))
}

# Entries whose non-finite values mean what they say: the grid table (NA
# marks a model not fitted), the fits not kept, the selection score (Inf for
# a fit that did not converge), the overall factor of a scaling by rows or
# columns (NA), and the routines' copy of the caller's control list.
by_design <- c("grid", "fits", "score", "value$scaling$scale", "value$control")

# Paths of non-finite numbers in a value, not looking into environments;
# values that report a failure are not silent.
nonfinite_paths <- function(v, path = "value", depth = 0L) {
  if (depth > 50L || is.environment(v) || is.function(v)) return(character())
  if (is.data.frame(v)) return(table_nonfinite(v, path))
  if (is.list(v)) {
    if (failed_status(v)) return(character())
    out <- character()
    nm <- names(v)
    for (i in seq_along(v)) {
      key <- if (!is.null(nm) && !is.na(nm[i]) && nzchar(nm[i])) nm[i] else as.character(i)
      here <- paste0(path, "$", key)
      if (key %in% by_design || here %in% by_design) next
      out <- c(out, nonfinite_paths(v[[i]], here, depth + 1L))
      if (length(out) > 3L) break
    }
    return(out)
  }
  if ((is.double(v) || is.complex(v)) && length(v) && any(!is.finite(v))) return(path)
  character()
}

# In a table an NA marks an entry that does not apply (the scalar estimate
# of a matrix-valued parameter, say); NaN and infinite values still count.
table_nonfinite <- function(v, path) {
  out <- character()
  for (key in names(v)) {
    column <- v[[key]]
    if (is.list(column)) {
      out <- c(out, nonfinite_paths(column, paste0(path, "$", key)))
    } else if ((is.double(column) || is.complex(column)) &&
               any(is.nan(column) | is.infinite(column))) {
      out <- c(out, paste0(path, "$", key))
    }
  }
  out
}

run_case <- function(case) {
  dir.create(case$dir, recursive = TRUE, showWarnings = FALSE)
  setwd(case$dir)
  grDevices::pdf(NULL)
  makeActiveBinding("fuzz_trap", payload(mark_file(case$dir)), globalenv())
  warnings <- character()
  call_it <- function() {
    target <- case$target
    if (target$kind == "routine")
      do.call(.Call, c(list(target$call), case$args, PACKAGE = "vorbel"), quote = TRUE)
    else do.call(target$call, case$args, quote = TRUE)
  }
  outcome <- withCallingHandlers(
    tryCatch({
      utils::capture.output(value <- call_it())
      # print() and plot() return the object they were given.
      shown <- case$target$call %in% c("print", "plot")
      # An infinite sum of squares is the overflow its caller recomputes.
      if (case$target$call == "_vorbel_vorbel_centred_squares" && !anyNA(value)) value <- 0
      list(error = NULL, nonfinite = if (shown) character() else nonfinite_paths(value))
    }, error = function(e) list(error = conditionMessage(e), nonfinite = character())),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  invisible(gc())  # a damaged heap shows here rather than in the next case
  grDevices::dev.off()
  outcome$warnings <- warnings
  outcome$files <- list.files(case$dir, all.files = TRUE, no.. = TRUE)
  outcome
}

classify <- function(outcome, killed) {
  if (killed) return(list(kind = "hang", detail = sprintf("no answer within %g s", limit)))
  if (is.null(outcome)) return(list(kind = "crash", detail = "the child died"))
  if (inherits(outcome, "try-error"))
    return(list(kind = "crash", detail = paste("harness:", conditionMessage(attr(outcome, "condition")))))
  if (length(outcome$files))
    return(list(kind = "evaluated", detail = paste(outcome$files, collapse = ", ")))
  if (!is.null(outcome$error) && !one_sentence(outcome$error))
    return(list(kind = "bad message", detail = paste("error:", outcome$error)))
  bad <- Filter(function(m) !one_sentence(m), unique(outcome$warnings))
  if (length(bad)) return(list(kind = "bad message", detail = paste("warning:", bad[[1L]])))
  if (length(outcome$nonfinite))
    return(list(kind = "non-finite", detail = paste(outcome$nonfinite, collapse = ", ")))
  list(kind = if (is.null(outcome$error)) "value" else "error",
       detail = if (is.null(outcome$error)) "" else outcome$error)
}

# Main -------------------------------------------------------------------------------

fixtures <- make_fixtures()
targets <- make_targets(fixtures)
junk <- junk_values(fixtures)
work <- file.path(tempdir(), "fuzz-cases")
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)

if (!is.na(only)) {
  case <- make_case(only, targets, fixtures, file.path(work, only))
  cat(sprintf("case %d: %s, %s\n", only, case$target$name, case$what))
  outcome <- run_case(case)
  res <- classify(outcome, FALSE)
  cat(sprintf("%s: %s\n", res$kind, res$detail))
  quit(status = 0)
}

if (!cold) {
  # Starts the OpenMP runtime of the parent, as a user's earlier call would.
  invisible(.Call("_vorbel_vorbel_centred_squares", array(rnorm(8 * 8 * 600), c(8, 8, 600)),
                  matrix(0, 8, 8), 2L, PACKAGE = "vorbel"))
}

cat(sprintf("fuzz: %d targets (%s), seed %g, %d cases, %d at a time, %g s each at most\n",
            length(targets), paste(vapply(targets, `[[`, "", "name"), collapse = ", "),
            seed, total, jobs, limit))
records <- vector("list", total)
running <- list()
next_id <- 1L
started <- proc.time()[["elapsed"]]
finish <- function(job, outcome, killed) {
  res <- classify(outcome, killed)
  records[[job$id]] <<- data.frame(id = job$id, target = job$name, kind = res$kind,
                                   what = job$what, detail = substr(res$detail, 1L, 300L),
                                   seconds = round(proc.time()[["elapsed"]] - job$start, 2),
                                   stringsAsFactors = FALSE)
  unlink(job$dir, recursive = TRUE)
  if (!res$kind %in% c("value", "error"))
    cat(sprintf("  case %d %s: %s [%s] %s\n", job$id, res$kind, job$name, job$what,
                substr(res$detail, 1L, 200L)))
}
while (next_id <= total || length(running)) {
  while (length(running) < jobs && next_id <= total) {
    case <- make_case(next_id, targets, fixtures, file.path(work, next_id))
    job <- mcparallel(run_case(case), silent = TRUE, mc.set.seed = FALSE)
    running[[as.character(job$pid)]] <- list(job = job, id = next_id, name = case$target$name,
                                             what = case$what, dir = case$dir,
                                             start = proc.time()[["elapsed"]])
    next_id <- next_id + 1L
  }
  done <- suppressWarnings(mccollect(lapply(running, `[[`, "job"), wait = FALSE, timeout = 0.05))
  for (pid in names(done)) {
    finish(running[[pid]], done[[pid]], FALSE)
    running[[pid]] <- NULL
  }
  now <- proc.time()[["elapsed"]]
  for (pid in names(running)) {
    if (now - running[[pid]]$start <= limit) next
    tools::pskill(as.integer(pid), tools::SIGKILL)
    suppressWarnings(mccollect(running[[pid]]$job, wait = TRUE))
    finish(running[[pid]], NULL, TRUE)
    running[[pid]] <- NULL
  }
  finished <- next_id - 1L - length(running)
  if (length(done) && finished %% 500L == 0L && finished > 0L)
    cat(sprintf("  %d cases done, %.0f s\n", finished, proc.time()[["elapsed"]] - started))
}
table <- do.call(rbind, records)
report <- file.path(out_dir, sprintf("fuzz-seed%g.tsv", seed))
utils::write.table(table, report, sep = "\t", quote = FALSE, row.names = FALSE)
count <- function(kind) sum(table$kind == kind)
by_target <- table(table$target, table$kind)
cat("\nOutcomes by target:\n")
print(by_target)
cat(sprintf("\nReport of every case: %s (%.0f s)\n", report, proc.time()[["elapsed"]] - started))
cat(sprintf("%d cases, %d crashes, %d hangs, %d evaluated, %d non-finite, %d bad messages\n",
            nrow(table), count("crash"), count("hang"), count("evaluated"), count("non-finite"),
            count("bad message")))
