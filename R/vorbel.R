# The user-facing fit over a grid of models.

vorbel <- function(x, G = 1:3, q = 1:2, r = 1:2, family = "Normal", model = NULL, labels = NULL,
                   criterion = c("BIC", "ICL"), init = list(), control = list(),
                   scale = "overall", keep = c("best", "all"), threads = NULL,
                   progress = interactive()) {
  call <- match.call()
  # What update() needs to refit wherever it is called from.
  arguments <- list(G = G, q = q, r = r, family = family, model = model, labels = labels,
                    criterion = criterion, init = init, control = control, scale = scale,
                    keep = keep, threads = threads, progress = progress)
  criterion <- choose_one(criterion, c("BIC", "ICL"), "criterion")
  keep <- choose_one(keep, c("best", "all"), "keep")
  x <- as_data_array(x, matrix_hint = TRUE)
  d <- dim(x)
  check_settings(init, "init")
  check_settings(control, "control")
  if (!is.null(control$criterion) && !identical(control$criterion, criterion))
    stop(sprintf(paste("control$criterion (%s) differs from the criterion argument (%s);",
                       "give criterion = %s."),
                 shown(control$criterion), shown(criterion), shown(control$criterion)),
         call. = FALSE)
  grid <- model_grid(G, q, r, family, model)
  check_data(x, model, unique(grid$family), grid$G)
  check_init_memory(init, d, grid)
  labels <- check_labels(labels, d[3], max(grid$G))
  control$criterion <- criterion
  workers <- grid_workers(nrow(grid))
  control$threads <- fit_threads(threads, control, workers, workers > 1L && plan_forks())
  scaling <- make_scaling(x, scale, control$threads)
  map <- data_map(x, scaling)
  # The main fits' initialisation screens large data on a subsample and
  # seeds a few candidates by Lloyd's algorithm; the library's routine does
  # neither unless asked.
  if (is.null(init$subsample)) init$subsample <- 500L
  if (is.null(init$kmeans_starts)) init$kmeans_starts <- 3L
  # The short fits of the initialisation use the same AECM controls.
  init_control <- c(utils::modifyList(control, init), map)
  if (is.null(control$accelerate)) control$accelerate <- TRUE  # the main fits only
  jacobian <- log_jacobian(scaling, d[1], d[2], d[3])
  cells <- if (nrow(grid) == 1L) list(`1` = grid) else split(grid, seq_len(nrow(grid)))
  worker <- cell_worker(x, labels, criterion, init_control, c(control, map), jacobian)
  results <- run_cells(cells, worker, progress)
  short_iter <- if (is.null(init$init.iter)) 5L else init$init.iter
  min_size <- if (is.null(control$min.component)) 6 else control$min.component
  nester <- nested_worker(x, scaling, criterion, c(control, map), jacobian, short_iter, min_size)
  # A grid of one model nests nothing, and only the factor numbers left at
  # their defaults are searched.
  if (nrow(grid) > 1L) results <- nest_grid(grid, results, nester, progress)
  search <- c(q = missing(q), r = missing(r))
  if (any(search))
    results <- extend_factors(grid, results, search, x, scaling, nester, progress,
                              criterion)$results
  table <- grid_table_of(results)
  best <- select_row(table, criterion)
  fit <- finish_fit(results[[best]]$fit, scaling, x)
  fit$grid <- table
  fit$selected <- best
  fit$nesting <- nesting_violations(table, fit_tolerances(results))
  fit$call <- call
  fit$arguments <- arguments
  fit$data <- x  # the caller's array itself, not a copy, when it was already one
  if (keep == "all")
    fit$fits <- unname(lapply(results, function(res)
      if (!is.null(res$fit)) finish_fit(res$fit, scaling, x)))
  fit
}

# The row of the grid table with the best criterion among the selectable
# statuses; degenerate ("numerical_error"), failed and skipped fits never win,
# and fits on a bound of the parameter space only when nothing else
# could be fitted.
select_row <- function(table, criterion) {
  value <- ifelse(table$status %in% selectable, table[[criterion]], Inf)
  bounded <- !is.null(table$on_bound) & table$on_bound %in% TRUE
  if (any(is.finite(value) & !bounded)) value[bounded] <- Inf
  if (!any(is.finite(value))) {
    why <- table$message[nzchar(table$message)]
    stop(paste("No model of the grid could be fitted:",
               if (length(why)) why[1L] else "no start gave a finite likelihood."), call. = FALSE)
  }
  which.min(value)
}

# A fit of one cell as the methods read it: its likelihood and criteria in
# the units of the data as given (those of the scaled data kept in `scaled`),
# with the scaling of the data, the uncertainty of each observation's
# classification, and each component's posterior-weighted data mean beside
# the range of the data, against which its model mean is judged; labelled
# with the data's names.
finish_fit <- function(fit, scaling, x) {
  d <- dim(x)
  jacobian <- log_jacobian(scaling, d[1], d[2], d[3])
  fit$scaled <- list(loglik = fit$loglik, bic = fit$bic, icl = fit$icl, score = fit$score)
  fit$loglik <- fit$loglik + jacobian
  fit$bic <- fit$BIC <- fit$bic - 2 * jacobian
  fit$icl <- fit$ICL <- fit$icl - 2 * jacobian
  fit$score <- fit$score - 2 * jacobian
  fit$control <- without_map(fit$control)
  fit$scaling <- scaling
  fit$uncertainty <- classification_uncertainty(fit$posterior)
  fit$data_means <- weighted_data_means(x, fit$posterior)
  fit$data_range <- data_range(x, scaling$method)
  name_fit(fit, dimnames(x))
}

# sum_i z_ik X_i / sum_i z_ik for each component k, an n x p x G array;
# data of more than one block are read a block of observations at a time,
# so that they are never copied whole. NULL when the posterior is missing. O(N n p G).
weighted_data_means <- function(x, posterior) {
  if (anyNA(posterior)) return(NULL)
  d <- dim(x)
  as_matrix <- function(block) {
    dim(block) <- c(d[1] * d[2], length(block) / (d[1] * d[2]))
    block
  }
  blocks <- observation_blocks(d)
  sums <- if (length(blocks) == 1L) as_matrix(x) %*% posterior
          else Reduce(`+`, over_blocks(d, function(i)
            as_matrix(x[, , i, drop = FALSE]) %*% posterior[i, , drop = FALSE]))
  array(sums / rep(colSums(posterior), each = nrow(sums)), c(d[1], d[2], ncol(posterior)))
}

# The range of the entries the scaling treats as one variable, for every
# cell: each column's for "columns", each row's for "rows", else the range
# of all entries.
data_range <- function(x, method) {
  d <- dim(x)
  spread <- function(ranges, by_row) {
    lower <- matrix(ranges[1L, ], d[1], d[2], byrow = !by_row)
    upper <- matrix(ranges[2L, ], d[1], d[2], byrow = !by_row)
    list(lower = lower, upper = upper)
  }
  switch(if (method %in% c("columns", "rows")) method else "overall",
         columns = spread(vapply(seq_len(d[2]), function(j) range(x[, j, ]), numeric(2)), FALSE),
         rows = spread(vapply(seq_len(d[1]), function(i) range(x[i, , ]), numeric(2)), TRUE),
         overall = spread(matrix(c(min(x), max(x)), 2L, 1L), TRUE))
}

# 1 − the largest posterior probability of each observation (row); the
# largest taken column by column, which is quicker than one row at a time.
classification_uncertainty <- function(posterior) {
  columns <- lapply(seq_len(ncol(posterior)), function(k) posterior[, k])
  1 - Reduce(pmax, columns)
}

# The function run on each cell; built here so that it carries only what the
# cells need to the workers (the data and the controls holding their map).
cell_worker <- function(x, labels, criterion, init_control, control, jacobian) {
  force(x); force(labels); force(criterion); force(init_control); force(control); force(jacobian)
  function(cell) fit_cell(cell, x, labels, criterion, init_control, control, jacobian)
}

# The function run on each cell of the nested pass.
nested_worker <- function(x, scaling, criterion, control, jacobian, short_iter, min_size) {
  force(x); force(scaling); force(criterion); force(control); force(jacobian)
  force(short_iter); force(min_size)
  function(task) nested_cell(task, x, scaling, criterion, control, jacobian, short_iter, min_size)
}

# Known labels as a numeric vector of length N (0 = unknown), or numeric(0).
check_labels <- function(labels, N, G_max) {
  if (is.null(labels)) return(numeric(0))
  if (is.factor(labels) || is.character(labels) || !(is.numeric(labels) || all(is.na(labels))))
    stop(paste("labels must be numbers: 0 or NA for an unknown observation, 1..G for one known",
               "to belong to that component (use as.integer() on a factor if its levels are",
               "the components)."), call. = FALSE)
  labels <- as.numeric(labels)
  if (length(labels) != N)
    stop(sprintf("labels must have one entry per observation (%d), not %d.", N, length(labels)),
         call. = FALSE)
  labels[is.na(labels)] <- 0
  if (any(!is.finite(labels) | labels < 0 | labels != floor(labels) | labels > G_max))
    stop(sprintf("labels must be whole numbers from 0 to the largest G (%d).", G_max),
         call. = FALSE)
  labels
}
