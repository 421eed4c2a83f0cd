# Runs a function over the cells of the grid. Every cell draws from its own
# L'Ecuyer-CMRG stream, fixed in the order of the grid, so the results depend
# neither on the backend nor on the order in which cells run. With
# future.apply installed and more than one worker, the cells go through
# future_lapply, one model per future and the costliest first, on whatever
# plan the user set (the package never sets one); otherwise, and for a single
# model, they run in turn without futures.
#
# Progress is always signalled through progressr when it is installed, so
# progressr::with_progress() and the user's handlers see it; progress = TRUE
# adds a with_progress() of its own. Each step names the model being fitted
# and, when the cells run in turn and the console has room, the time left.
run_cells <- function(cells, fun, progress, label = cell_label) {
  use_future <- grid_in_parallel(length(cells))
  use_progressr <- requireNamespace("progressr", quietly = TRUE)
  in_turn <- !use_future
  total <- length(cells)
  seeds <- cell_seeds(total)
  body <- function() {
    tick <- if (use_progressr) progressr::progressor(steps = total * share_units)
            else function(...) NULL
    clock <- new.env()
    clock$start <- proc.time()[["elapsed"]]
    clock$done <- 0L
    each <- function(cell) {
      name <- label(cell)
      shown <- 1  # units of the cell's step shown so far
      tick(amount = 1, message = progress_text(name, time_left(clock, total, in_turn)))
      listen_to_cycles(function(iter, loglik, change, left, cycles) {
        gain <- next_share(shown, iter, cycles)
        shown <<- shown + gain
        tick(amount = gain, message = cycle_message(name, iter, change, left))
      })
      on.exit(listen_to_cycles(NULL))
      out <- fun(cell)
      clock$done <- clock$done + 1L
      tick(amount = share_units - shown,
           message = progress_text(paste("fitted", name), time_left(clock, total, in_turn)))
      out
    }
    if (!use_future)
      return(lapply(seq_len(total), function(i) with_seed(seeds[[i]], each(cells[[i]]))))
    order <- order(vapply(cells, cell_cost, numeric(1)), decreasing = TRUE)
    out <- future.apply::future_lapply(cells[order], each, future.seed = seeds[order],
                                       future.scheduling = Inf)
    out[order] <- out
    out
  }
  if (!isTRUE(progress) || !use_progressr) return(body())
  # progressr is off by default outside interactive sessions; asking for a
  # bar turns it on for this call.
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  progressr::with_progress(body(), handlers = progress_handlers(in_turn), enable = TRUE)
}

# The progress of the cycles of one fit: the compiled core calls
# cycle_progress() on R's thread, at most a few times a second (after every
# cycle when the fit is traced), during a fit of the registered routines,
# with the time and the accepted cycles it estimates are left; while a cell
# of the grid runs, its bar moves by the share of the fit done and its
# message shows where the fit stands. A failure there never reaches the fit.
cycle_listener <- new.env(parent = emptyenv())

listen_to_cycles <- function(listener) assign("listener", listener, envir = cycle_listener)

cycle_progress <- function(iter, loglik, change, seconds, left, cycles) {
  listener <- cycle_listener$listener
  if (is.function(listener))
    tryCatch(listener(iter, loglik, change, left, cycles), error = function(e) NULL)
  invisible()
}

# A cell's step is share_units units of the bar. A report of the fit moves
# the bar to the share of the fit done, iter / (iter + cycles left), and by
# at least one unit, since handlers draw a message only with a move; the
# last hundredth is left for the end of the cell, where the bar reaches the
# whole step. Units are whole numbers, so that they add up exactly.
share_units <- 1024

next_share <- function(shown, iter, cycles) {
  cap <- floor(0.99 * share_units)
  done <- if (is.finite(cycles) && cycles >= 0) floor(share_units * iter / (iter + cycles)) else 0
  max(min(max(done - shown, 1), cap - shown), 0)
}

# Where the fit stands comes first, the model after it when there is room.
cycle_message <- function(name, iter, change, left) {
  where <- sprintf("cycle %d, %+.3g%s", iter, change,
                   if (is.finite(left)) sprintf(", %s left", format_seconds(left)) else "")
  progress_text(where, paste0(": ", name))
}

# The user's progressr handlers when set; otherwise a cli bar showing the
# models done and each step's message (with cli's own time estimate when
# cells run in parallel).
progress_handlers <- function(in_turn) {
  if (!is.null(getOption("progressr.handlers")) || !requireNamespace("cli", quietly = TRUE))
    return(progressr::handlers())
  models <- sprintf("{cli::pb_current %%/%% %d}/{cli::pb_total %%/%% %d}", share_units,
                    share_units)
  bar <- if (in_turn) c("{cli::pb_spin} {cli::pb_bar}", models)
         else c("[{cli::pb_elapsed}] {cli::pb_spin} {cli::pb_bar} {cli::pb_percent}",
                sprintf("[%s] (ETA: {cli::pb_eta})", models))
  format <- paste(c(bar, "{cli::pb_status}"), collapse = " ")
  list(progressr::handler_cli(format = format,
                              format_done = sub("{cli::pb_spin} ", "", format, fixed = TRUE)))
}

# Whether the cells of a grid go to futures on more than one worker.
grid_in_parallel <- function(count) grid_workers(count) > 1L

# The workers the cells of a grid share: those of the future plan when
# future.apply is installed and there is more than one cell, else one.
grid_workers <- function(count) {
  if (count <= 1L || !requireNamespace("future.apply", quietly = TRUE)) return(1L)
  max(1L, as.integer(future::nbrOfWorkers()))
}

# Threads of each fit: the argument, else the control entry, else the option
# "vorbel.threads", else half the physical cores (at most two under a package
# check that limits cores), and one per fit in a parallel grid. Every request
# is capped at what the process may use (the library's limit: its affinity
# mask, OMP_THREAD_LIMIT, the environment variable VORBEL_THREADS, the
# option, one thread in a forked process); in a grid on W workers each fit
# gets at most the process's cores divided by W, so that together they never
# ask for more cores than there are, and forked workers get one. A lowered request says
# so in one message.
fit_threads <- function(threads, control, workers = 1L, forked_workers = FALSE) {
  if (is.null(threads)) threads <- control$threads
  if (is.null(threads)) threads <- getOption("vorbel.threads")
  limit <- native_thread_limit()
  share <- if (forked_workers) 1L else min(limit$threads, max(1L, limit$cores %/% workers))
  if (is.null(threads)) {
    half <- max(1L, physical_cores() %/% 2L, na.rm = TRUE)
    if (tolower(Sys.getenv("_R_CHECK_LIMIT_CORES_")) %in% c("true", "warn")) half <- min(half, 2L)
    return(if (workers > 1L) 1L else as.integer(min(half, limit$threads)))
  }
  if (length(threads) != 1L || !is.numeric(threads) || !is.finite(threads) || threads < 1 ||
      threads != floor(threads))
    stop(sprintf("threads must be one whole number >= 1, not %s.", shown(threads)),
         call. = FALSE)
  granted <- as.integer(min(threads, share))
  if (threads > granted)
    message(lowered_threads(threads, granted, limit, workers, forked_workers))
  granted
}

# The machine's physical cores, counted once a session: the count runs a
# shell command, which takes longer than a small fit.
machine <- new.env(parent = emptyenv())

physical_cores <- function() {
  if (is.null(machine$cores)) machine$cores <- parallel::detectCores(logical = FALSE)
  machine$cores
}

# The sentence that says why a request for threads was lowered.
lowered_threads <- function(threads, granted, limit, workers, forked_workers) {
  why <- if (forked_workers)
    "as the grid's workers are forked processes, where OpenMP threads do not survive the fork"
  else if (granted < limit$threads)
    sprintf("so that the %d workers of the grid share the %d cores this process may use",
            workers, limit$cores)
  else switch(limit$bound,
      OMP_THREAD_LIMIT = "the limit set by OMP_THREAD_LIMIT",
      VORBEL_THREADS = "the limit set by the environment variable VORBEL_THREADS",
      vorbel.threads = "the limit set by the option vorbel.threads",
      fork = "as OpenMP threads do not survive the fork that started this process",
      serial = "as this build of vorbel has no OpenMP",
      "the number of cores this process may use")
  sprintf("threads = %.0f runs on %d thread%s, %s.", threads, granted,
          if (granted == 1L) "" else "s", why)
}

# Whether the plan's workers are forked from this process.
plan_forks <- function() inherits(future::plan(), "multicore")

# One L'Ecuyer-CMRG seed per cell, successive streams from one draw of the
# caller's generator; the caller's generator and its kind are left as they were
# apart from that draw.
cell_seeds <- function(count) {
  start <- sample.int(.Machine$integer.max, 1L)
  seeds <- vector("list", count)
  if (count == 0L) return(seeds)
  seed <- with_seed(NULL, { RNGkind("L'Ecuyer-CMRG"); set.seed(start); .Random.seed })
  for (i in seq_len(count)) seeds[[i]] <- seed <- parallel::nextRNGStream(seed)
  seeds
}

# Evaluates expr with the generator state `seed` (NULL: the current one),
# then restores the caller's state and kind.
with_seed <- function(seed, expr) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  kind <- RNGkind()
  on.exit({
    do.call(RNGkind, as.list(kind))
    if (had) assign(".Random.seed", old, envir = env)
    else if (exists(".Random.seed", envir = env, inherits = FALSE))
      rm(".Random.seed", envir = env)
  })
  if (!is.null(seed)) assign(".Random.seed", seed, envir = env)
  expr
}

# A rough count of the work of one cell, to start the costliest first.
cell_cost <- function(cell) {
  cell$G * (cell$q + cell$r + 1) * if (cell$family == "Normal") 1 else 4
}

cell_label <- function(cell) {
  sprintf("%s %s G=%d q=%d r=%d", cell$family, cell$model, cell$G, cell$q, cell$r)
}

# A step's message as the bar shows it beside its bar and counts, which take
# 39 columns of the console: the model, then the time left where it fits.
progress_text <- function(name, time, width = getOption("width", 80L)) {
  room <- max(width - 39L, 16L)
  text <- if (nchar(name) + nchar(time) <= room) paste0(name, time) else name
  if (nchar(text) > room) text <- paste0(substr(text, 1L, room - 3L), "...")
  text
}

# The estimated time left from the cells done so far, for cells run in turn.
time_left <- function(clock, total, in_turn) {
  if (!in_turn || clock$done == 0L) return("")
  elapsed <- proc.time()[["elapsed"]] - clock$start
  sprintf(" (%s left)", format_seconds(elapsed / clock$done * (total - clock$done)))
}

format_seconds <- function(s) {
  if (s < 60) sprintf("%.0f s", s) else if (s < 3600) sprintf("%.1f min", s / 60)
  else sprintf("%.1f h", s / 3600)
}
