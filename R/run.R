# Runs a function over the cells of the grid. With future.apply installed the
# cells go through future_lapply with parallel-safe seeds (future.seed = TRUE),
# so the backend is whatever plan the user set and the results do not depend
# on it; the package never sets a plan. Without it the cells run in turn.
run_cells <- function(cells, fun, progress) {
  use_future <- requireNamespace("future.apply", quietly = TRUE)
  use_bar <- isTRUE(progress) && requireNamespace("progressr", quietly = TRUE)
  body <- function() {
    tick <- if (use_bar) progressr::progressor(steps = length(cells)) else function(...) NULL
    each <- function(cell) {
      out <- fun(cell)
      tick()
      out
    }
    if (use_future)
      future.apply::future_lapply(cells, each, future.seed = TRUE)
    else lapply(cells, each)
  }
  if (use_bar) progressr::with_progress(body()) else body()
}
