# The user-facing fit over a grid of models.

vorbel <- function(x, G = 1:3, q = 1, r = 1, family = "Normal", model = NULL, labels = NULL,
                   criterion = c("BIC", "ICL"), init = list(), control = list(),
                   scale = "overall", progress = interactive()) {
  call <- match.call()
  criterion <- match.arg(criterion)
  x <- as_data_array(x)
  d <- dim(x)
  if (any(!is.finite(x))) stop("x must contain only finite values.", call. = FALSE)
  if (d[3] < min_observations || d[1] < 2 || d[2] < 2)
    stop("x must hold at least 11 matrices of at least 2 by 2.", call. = FALSE)
  if (!is.list(init) || !is.list(control))
    stop("init and control must be lists.", call. = FALSE)
  labels <- check_labels(labels, d[3])
  scaling <- make_scaling(x, scale)
  xs <- apply_scaling(x, scaling)
  grid <- model_grid(G, q, r, family, model)
  control$criterion <- criterion
  # The short fits of the initialisation use the same AECM controls.
  init_control <- utils::modifyList(control, init)
  jacobian <- log_jacobian(scaling, d[1], d[2], d[3])
  cells <- split(grid, seq_len(nrow(grid)))
  worker <- cell_worker(xs, labels, criterion, init_control, control, jacobian)
  results <- run_cells(cells, worker, progress)
  table <- do.call(rbind, lapply(results, `[[`, "row"))
  rownames(table) <- NULL
  value <- ifelse(table$status %in% selectable, table[[criterion]], Inf)
  if (!any(is.finite(value))) {
    why <- table$message[nzchar(table$message)]
    stop(paste("No model of the grid could be fitted:",
               if (length(why)) why[1L] else "no start gave a finite likelihood."), call. = FALSE)
  }
  best <- which.min(value)
  fit <- results[[best]]$fit
  fit$grid <- table
  fit$selected <- best
  fit$scaling <- scaling
  fit$call <- call
  fit
}

# The function run on each cell; built here so that it carries only what the
# cells need to the workers (the scaled data, not the original as well).
cell_worker <- function(xs, labels, criterion, init_control, control, jacobian) {
  force(xs); force(labels); force(criterion); force(init_control); force(control); force(jacobian)
  function(cell) fit_cell(cell, xs, labels, criterion, init_control, control, jacobian)
}

# Known labels as a numeric vector of length N (0 = unknown), or numeric(0).
check_labels <- function(labels, N) {
  if (is.null(labels)) return(numeric(0))
  if (is.factor(labels)) stop("labels must be numbers 0..G, not a factor.", call. = FALSE)
  labels <- as.numeric(labels)
  if (length(labels) != N) stop("labels must have one entry per observation.", call. = FALSE)
  labels[is.na(labels)] <- 0
  labels
}
