# Runs a function over the cells of the grid. With future.apply installed the
# cells go through future_lapply with parallel-safe seeds (future.seed = TRUE),
# so the backend is whatever plan the user set and the results do not depend
# on it; the package never sets a plan. Without it the cells run in turn.
#
# Progress is always signalled through progressr when it is installed, so
# progressr::with_progress() and the user's handlers see it; progress = TRUE
# adds a with_progress() of its own. Each step names the model being fitted
# and, when the cells run in turn, the time left.
run_cells <- function(cells, fun, progress, label = cell_label) {
  use_future <- requireNamespace("future.apply", quietly = TRUE)
  use_progressr <- requireNamespace("progressr", quietly = TRUE)
  in_turn <- !use_future || future::nbrOfWorkers() == 1L
  total <- length(cells)
  body <- function() {
    tick <- if (use_progressr) progressr::progressor(steps = total) else function(...) NULL
    clock <- new.env()
    clock$start <- proc.time()[["elapsed"]]
    clock$done <- 0L
    each <- function(cell) {
      name <- label(cell)
      tick(amount = 0, message = sprintf("fitting %s%s", name, time_left(clock, total, in_turn)))
      out <- fun(cell)
      clock$done <- clock$done + 1L
      tick(message = sprintf("fitted %s%s", name, time_left(clock, total, in_turn)))
      out
    }
    if (use_future)
      future.apply::future_lapply(cells, each, future.seed = TRUE)
    else lapply(cells, each)
  }
  if (!isTRUE(progress) || !use_progressr) return(body())
  # progressr is off by default outside interactive sessions; asking for a
  # bar turns it on for this call.
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  progressr::with_progress(body(), handlers = progress_handlers(in_turn), enable = TRUE)
}

# The user's progressr handlers when set; otherwise a cli bar showing each
# step's message (with cli's own time estimate when cells run in parallel).
progress_handlers <- function(in_turn) {
  if (!is.null(getOption("progressr.handlers")) || !requireNamespace("cli", quietly = TRUE))
    return(progressr::handlers())
  list(progressr::handler_cli(type = if (in_turn) "steps" else "time"))
}

cell_label <- function(cell) {
  sprintf("%s %s, G = %d, q = %d, r = %d", cell$family, cell$model, cell$G, cell$q, cell$r)
}

# The estimated time left from the cells done so far, for cells run in turn.
time_left <- function(clock, total, in_turn) {
  if (!in_turn || clock$done == 0L) return("")
  elapsed <- proc.time()[["elapsed"]] - clock$start
  sprintf(" (%d of %d done, about %s left)", clock$done, total,
          format_seconds(elapsed / clock$done * (total - clock$done)))
}

format_seconds <- function(s) {
  if (s < 60) sprintf("%.0f s", s) else if (s < 3600) sprintf("%.1f min", s / 60)
  else sprintf("%.1f h", s / 3600)
}
