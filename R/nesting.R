# Starts that nest a smaller model of the grid in a larger one, the pass of
# the grid that fits them, and the check that no larger model ends with a
# lower log-likelihood than a smaller one it contains.
#
# Within one family and constraint model, the model with G + 1 components
# contains the one with G (a component split into two equal halves), and the
# one with q + 1 row factors (r + 1 column factors) contains the one with q
# (a loading column of zeros). A start made from the smaller fit therefore
# lets the larger model begin where the smaller one ended; from the exact
# copies the monotone AECM iteration can only climb.

# The rows of the grid that row i nests directly: same family and constraint
# model, one fewer component, row factor or column factor. A named list of
# row numbers, names among "G", "q", "r".
nesting_parents <- function(grid, i) {
  keys <- c("G", "q", "r")
  same <- grid$family == grid$family[i] & grid$model == grid$model[i]
  out <- list()
  for (key in keys) {
    hit <- same & grid[[key]] == grid[[key]][i] - 1L
    for (other in setdiff(keys, key)) hit <- hit & grid[[other]] == grid[[other]][i]
    if (any(hit)) out[[key]] <- which(hit)[1L]
  }
  out
}

# Pairs (child, parent) of the grid table where the larger model's
# log-likelihood is below the smaller one's by more than `slack`: the
# tolerance of the stopping rule of the two fits (a vector over rows), or a
# number. Rows without a finite log-likelihood take no part.
nesting_violations <- function(grid, slack = 0) {
  slack <- rep_len(slack, nrow(grid))
  rows <- lapply(seq_len(nrow(grid)), function(i) {
    parents <- unlist(nesting_parents(grid, i))
    if (!length(parents) || !is.finite(grid$loglik[i])) return(NULL)
    lower <- grid$loglik[parents] - grid$loglik[i]
    allowed <- pmax(slack[i], slack[parents])
    bad <- is.finite(lower) & lower > allowed
    if (!any(bad)) return(NULL)
    data.frame(child = i, parent = parents[bad], nests = names(parents)[bad],
               deficit = lower[bad], stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  # The empty table built directly: data.frame() takes far longer.
  if (is.null(out))
    return(structure(list(child = integer(0), parent = integer(0), nests = character(0),
                          deficit = numeric(0)), class = "data.frame", row.names = integer(0)))
  rownames(out) <- NULL
  out
}

# The stopping tolerance of each row's fit (0 where there is none).
fit_tolerances <- function(results) {
  vapply(results, function(res) {
    t <- res$fit$diagnostics$tolerance
    if (is.numeric(t) && length(t) == 1L && is.finite(t)) t else 0
  }, numeric(1))
}

# --- Starts ------------------------------------------------------------------

# Observations `i` of x as columns of an (n p) x |i| matrix in the units of
# the fit.
scaled_block <- function(x, i, scaling) {
  d <- dim(x)
  (matrix(x[, , i], d[1] * d[2]) - as.vector(scaling$center)) / as.vector(scaling$factor)
}

# Posterior-weighted sums of the observations (n p x G) and of their inner
# products with `directions` (n p x G), over blocks of the data.
weighted_sums <- function(x, scaling, z, directions = NULL) {
  d <- dim(x)
  parts <- over_blocks(d, function(i) {
    y <- scaled_block(x, i, scaling)
    list(sum = y %*% z[i, , drop = FALSE],
         projection = if (!is.null(directions)) crossprod(y, directions))
  })
  list(sum = Reduce(`+`, lapply(parts, `[[`, "sum")),
       projection = if (!is.null(directions)) do.call(rbind, lapply(parts, `[[`, "projection")))
}

# The unit leading eigenvector of a symmetric matrix with its eigenvalue.
leading_direction <- function(m) {
  e <- eigen(m, symmetric = TRUE)
  list(vector = e$vectors[, 1L], value = max(e$values[1L], 0))
}

# The starts for G + 1 components from a fit with G: component k split in
# two along the leading direction u v' of its covariance Sigma_k (x) Psi_k,
# its posterior-weighted observations divided by the sign of their
# projection on that direction and each half's location moved to the half's
# mean. Splits that leave a half no larger than `min_size` are left out.
split_starts <- function(fit, x, scaling, min_size) {
  params <- fit$params
  components <- params_components(params)
  z <- fit$posterior
  directions <- vapply(components, function(cmp) {
    as.vector(outer(leading_direction(cmp$Sigma)$vector, leading_direction(cmp$Psi)$vector))
  }, numeric(length(components[[1L]]$M)))
  sums <- weighted_sums(x, scaling, z, directions)
  size <- colSums(z)
  starts <- list()
  for (k in seq_along(components)) {
    centre <- sums$sum[, k] / size[k]
    upper <- sums$projection[, k] > sum(centre * directions[, k])
    w <- z[, k] * upper
    halves <- c(sum(w), size[k] - sum(w))
    if (any(halves <= min_size)) next
    upper_mean <- as.vector(weighted_sums(x, scaling, matrix(w))$sum) / halves[1L]
    lower_mean <- (sums$sum[, k] - upper_mean * halves[1L]) / halves[2L]
    shift <- list(upper_mean - centre, lower_mean - centre)
    starts[[length(starts) + 1L]] <- split_component(params, k, shift, halves[1L] / size[k])
  }
  starts
}

# The start with component k of `params` split in two: component k keeps a
# share `weight` of its mixing weight, the new last component the rest (so
# known labels keep naming the same components), both with the parameters
# of k, their locations moved by shift[[1]] and shift[[2]] (vectors of n p
# entries, or NULL for none).
split_component <- function(params, k, shift = NULL, weight = 0.5) {
  gmp <- params$gmp
  G <- length(params$args)
  grow <- function(a) {
    d <- dim(a)
    out <- array(0, c(d[1L] + 1L, d[-1L]))
    out[seq_len(d[1L]), , ] <- a
    out[d[1L] + 1L, , ] <- a[k, , ]
    out
  }
  gmp$Lambdak <- grow(gmp$Lambdak)
  gmp$Deltak <- grow(gmp$Deltak)
  gmp$Sigmak <- cbind(gmp$Sigmak, gmp$Sigmak[, k])
  gmp$Psik <- cbind(gmp$Psik, gmp$Psik[, k])
  pik <- as.numeric(gmp$pik) / sum(gmp$pik)
  gmp$pik <- c(pik, pik[k] * (1 - weight))
  gmp$pik[k] <- pik[k] * weight
  args <- c(params$args, params$args[k])
  if (!is.null(shift)) {
    args[[k]]$M <- args[[k]]$M + shift[[1L]]
    args[[G + 1L]]$M <- args[[G + 1L]]$M + shift[[2L]]
  }
  params$gmp <- gmp
  params$args <- args
  params$moddat$G <- G + 1L
  params
}

# The exact nested start for G + 1 components: the largest component
# repeated, each copy with half its weight; the mixture density is that of
# the fit.
duplicate_start <- function(fit) {
  params <- fit$params
  split_component(params, which.max(as.numeric(params$gmp$pik)))
}

# The start for one more loading column on `side` ("row" for q, "column"
# for r). `column` is an n x G (or p x G) matrix of the new column of each
# component; zeros give the exact nested start.
add_loading <- function(params, side, column) {
  key <- if (side == "row") "Lambdak" else "Deltak"
  count <- if (side == "row") "q" else "r"
  a <- params$gmp[[key]]
  d <- dim(a)
  out <- array(0, c(d[1L], d[2L], d[3L] + 1L))
  out[, , seq_len(d[3L])] <- a
  out[, , d[3L] + 1L] <- t(column)
  params$gmp[[key]] <- out
  params$moddat[[count]] <- d[3L] + 1L
  params
}

# The start for one more loading column from a fit, along the direction in
# which each component's covariance on that side falls most short of the
# spread of its observations. With the column covariance Psi_k fixed, the
# row scatter S_k = sum_i z_ik (X_i - m_k) Psi_k^-1 (X_i - m_k)' / (p n_k)
# estimates Sigma_k; with Sigma_k = L L', the leading eigenpair (u, l) of
# L^-1 S_k L^-T gives the column L u sqrt(l - 1), which makes the new
# covariance match S_k along u. A common loading matrix (letter 1 or 5 of
# the model "C") takes the pooled scatter. The column side is the same on
# the transposed matrices.
extend_start <- function(fit, side, x, scaling) {
  params <- fit$params
  components <- params_components(params)
  z <- fit$posterior
  d <- dim(x)
  G <- length(components)
  rows <- side == "row"
  m <- if (rows) d[1L] else d[2L]
  other <- if (rows) d[2L] else d[1L]
  centres <- weighted_sums(x, scaling, z)$sum %*% diag(1 / colSums(z), G)
  scatter <- lapply(seq_len(G), function(k) {
    inverse <- chol2inv(chol(if (rows) components[[k]]$Psi else components[[k]]$Sigma))
    parts <- over_blocks(d, function(i) {
      y <- array(scaled_block(x, i, scaling) - centres[, k], c(d[1L], d[2L], length(i)))
      if (!rows) y <- aperm(y, c(2L, 1L, 3L))
      yb <- aperm(array(matrix(aperm(y, c(1L, 3L, 2L)), ncol = other) %*% inverse,
                        c(m, length(i), other)), c(1L, 3L, 2L))
      weighted <- sweep(y, 3L, z[i, k], `*`)
      matrix(yb, m) %*% t(matrix(weighted, m))
    })
    Reduce(`+`, parts) / (other * sum(z[, k]) * components[[k]]$weight_mean)
  })
  covariance <- lapply(components, function(cmp) if (rows) cmp$Sigma else cmp$Psi)
  shared <- substr(params$moddat$name, if (rows) 1L else 5L, if (rows) 1L else 5L) == "C"
  column_for <- function(S, C) {
    L <- t(chol(C))
    whitened <- forwardsolve(L, t(forwardsolve(L, S)))
    lead <- leading_direction((whitened + t(whitened)) / 2)
    as.vector(L %*% lead$vector) * sqrt(max(lead$value - 1, 0.05))
  }
  column <- if (shared) {
    w <- colSums(z) / sum(z)
    one <- column_for(Reduce(`+`, Map(`*`, scatter, w)), Reduce(`+`, Map(`*`, covariance, w)))
    matrix(one, m, G)
  } else vapply(seq_len(G), function(k) column_for(scatter[[k]], covariance[[k]]), numeric(m))
  add_loading(params, side, matrix(column, m, G))
}

# The exact nested start for one more loading column: a column of zeros.
zero_column_start <- function(fit, side) {
  params <- fit$params
  m <- nrow(if (side == "row") params$gmp$Sigmak else params$gmp$Psik)
  add_loading(params, side, matrix(0, m, length(params$args)))
}

# The starts for a cell from the fits of the cells it nests (a named list as
# nesting_parents() gives, of fits): `exact` gives the copies that reproduce
# each smaller fit, otherwise the splits and the fitted new columns.
nested_starts <- function(parents, x, scaling, min_size, exact = FALSE) {
  starts <- list()
  for (key in names(parents)) {
    fit <- parents[[key]]
    side <- if (key == "q") "row" else "column"
    new <- tryCatch(
      if (exact) list(if (key == "G") duplicate_start(fit) else zero_column_start(fit, side))
      else if (key == "G") split_starts(fit, x, scaling, min_size)
      else list(extend_start(fit, side, x, scaling)),
      error = function(e) list())
    starts <- c(starts, new)
  }
  starts
}

# --- The nested pass -----------------------------------------------------------

# A usable fit of a cell: one with parameters and a finite log-likelihood.
usable_fit <- function(fit) {
  !is.null(fit) && !inherits(fit, "error") && is.list(fit$params) &&
    is.finite(utils::tail(fit$loglik, 1L))
}

# Refits a cell from the nested starts made of the fits of the cells it
# nests. Every start gets a short fit of `short_iter` cycles; the best of
# them by log-likelihood is fitted to the end (with `exact`, every start is
# fitted to the end: those are the repairs, few and quick). The result
# replaces the cell's fit when best_fit() prefers it.
nested_cell <- function(task, x, scaling, criterion, control, jacobian, short_iter, min_size) {
  start <- proc.time()[["elapsed"]]
  cell <- task$row
  starts <- nested_starts(task$parents, x, scaling, min_size, task$exact)
  if (!length(starts)) return(task$current)
  attempt <- function(s, ctl) tryCatch(native_fit(x, s, ctl, cell$family), error = function(e) e)
  if (!task$exact && length(starts) > 1L) {
    short <- utils::modifyList(control, list(max.iter = as.integer(short_iter)))
    screened <- lapply(starts, attempt, ctl = short)
    value <- vapply(screened, function(f) {
      if (!usable_fit(f) || !f$status %in% c(selectable, "max_iter")) return(-Inf)
      utils::tail(f$loglik, 1L)
    }, numeric(1))
    if (!any(is.finite(value))) return(task$current)
    starts <- list(screened[[which.max(value)]]$params)
  }
  fits <- lapply(starts, attempt, ctl = control)
  candidates <- c(list(task$current$fit), fits)
  keep <- vapply(candidates, function(f) !is.null(f), logical(1))
  best <- best_fit(candidates[keep], criterion)
  seconds <- task$current$row$seconds + proc.time()[["elapsed"]] - start
  if (is.null(best) || identical(best, task$current$fit)) {
    task$current$row$seconds <- seconds
    return(task$current)
  }
  row <- fitted_row(task$current$row, best, jacobian)
  row$start <- if (task$exact) "nested copy" else "nested"
  row$seconds <- seconds
  list(row = row, fit = best)
}

# One pass of nested refits over the rows `todo` of the grid, in parallel as
# the first pass; `exact` makes the repairs of the nesting check.
nested_pass <- function(grid, results, todo, worker, progress, exact = FALSE,
                        keys = c("G", "q", "r")) {
  tasks <- list()
  for (i in todo) {
    parents <- nesting_parents(grid, i)
    parents <- parents[names(parents) %in% keys]
    fits <- lapply(parents, function(j) results[[j]]$fit)
    fits <- fits[vapply(fits, usable_fit, logical(1))]
    if (!length(fits) || identical(results[[i]]$row$status, "skipped")) next
    row <- results[[i]]$row
    # The model's numbers at the top, as run_cells() ranks the tasks by them.
    tasks[[length(tasks) + 1L]] <- c(row[c("G", "q", "r", "family")],
                                     list(index = i, row = row, parents = fits,
                                          current = results[[i]], exact = exact))
  }
  if (!length(tasks)) return(results)
  label <- function(task) sprintf("%s from %s", cell_label(task$row),
                                  if (task$exact) "the smaller model" else "nested starts")
  out <- run_cells(tasks, worker, progress, label = label)
  for (t in seq_along(tasks)) results[[tasks[[t]]$index]] <- out[[t]]
  results
}

# The grid fitted with nested starts: every cell that nests a smaller one
# is refitted from the smaller fits, then the nesting check repairs, from
# the exact copies of the smaller fit, every larger model that still ends
# below a smaller one, until none does (each repair can only raise a
# log-likelihood, so this ends).
nest_grid <- function(grid, results, worker, progress, rows = seq_len(nrow(grid)),
                      first = NULL) {
  keys <- if (is.null(first)) c("G", "q", "r") else first
  has_parent <- vapply(rows, function(i) any(names(nesting_parents(grid, i)) %in% keys),
                       logical(1))
  results <- nested_pass(grid, results, rows[has_parent], worker, progress, keys = keys)
  for (round in seq_len(nrow(grid))) {
    bad <- nesting_violations(grid_table_of(results), fit_tolerances(results))
    if (!nrow(bad)) break
    results <- nested_pass(grid, results, unique(bad$child), worker, progress, exact = TRUE)
  }
  results
}

grid_table_of <- function(results) {
  table <- if (length(results) == 1L) results[[1L]]$row
           else do.call(rbind, lapply(results, `[[`, "row"))
  rownames(table) <- NULL
  table
}

# --- Numbers of factors from the data -----------------------------------------

# While the selected model has the largest q (or r) of its family and
# constraint model (at its other factor number), and one more factor is
# identifiable, fits every G of the grid up to one above the selected with
# one more factor on that side, from the nested starts of the fits with one
# factor fewer; stops when the criterion of the selected model no longer
# improves. The smaller G let the number of components follow the factors
# (more factors describe correlation that extra components took); each of
# them has its fit with one factor fewer to start from, since every G up to
# the selected one is fitted at every step. `search` says for which of q and
# r the user left the default, the only ones extended.
extend_factors <- function(grid, results, search, d, nester, progress, criterion) {
  repeat {
    table <- grid_table_of(results)
    best <- tryCatch(select_row(table, criterion), error = function(e) NULL)
    if (is.null(best)) break
    chosen <- grid[best, ]
    new <- NULL
    for (key in c("q", "r")[search[c("q", "r")]]) {
      other <- setdiff(c("q", "r"), key)
      line <- grid$family == chosen$family & grid$model == chosen$model &
        grid[[other]] == chosen[[other]]
      if (chosen[[key]] < max(grid[[key]][line])) next
      cell <- chosen
      cell[[key]] <- cell[[key]] + 1L
      if (nzchar(factor_reason(d[1], d[2], cell$q, cell$r, cell$model))) next
      G <- sort(unique(grid$G[line & grid[[key]] == chosen[[key]] & grid$G <= chosen$G + 1L]))
      slab <- cell[rep(1L, length(G)), ]
      slab$G <- G
      new <- rbind(new, slab)
    }
    if (is.null(new)) break
    rownames(new) <- NULL
    rows <- nrow(grid) + seq_len(nrow(new))
    grid <- rbind(grid, new)
    rownames(grid) <- NULL
    results <- c(results, lapply(split(new, seq_len(nrow(new))), unfitted_cell, d = d))
    results <- nest_grid(grid, results, nester, progress, rows, first = c("q", "r"))
    after <- tryCatch(select_row(grid_table_of(results), criterion), error = function(e) NULL)
    if (is.null(after) || !after %in% rows) break
  }
  list(grid = grid, results = results)
}

# The result of a cell before any fit: its row with the parameter count,
# status "failed" until a start is fitted, or "skipped" with the reason.
unfitted_cell <- function(cell, d) {
  row <- data.frame(cell, npar = NA_real_, loglik = NA_real_, BIC = NA_real_, ICL = NA_real_,
                    status = "failed", iterations = NA_integer_, seconds = 0,
                    message = "No nested start could be fitted.", on_bound = FALSE,
                    start = "nested", stringsAsFactors = FALSE)
  why <- factor_reason(d[1], d[2], cell$q, cell$r, cell$model)
  npar <- if (nzchar(why)) NULL else
    tryCatch(native_npar(d[1], d[2], cell$G, cell$q, cell$r, cell$model, cell$family),
             error = function(e) { why <<- conditionMessage(e); NULL })
  if (is.null(npar)) {
    row$status <- "skipped"
    row$message <- why
  } else row$npar <- npar
  list(row = row, fit = NULL)
}
