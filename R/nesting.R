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
  checked <- if (nrow(grid) > 1L) seq_len(nrow(grid)) else integer(0)  # one model nests none
  rows <- lapply(checked, function(i) {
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

# The spread on one side ("row" or "column") that a fit's covariances miss,
# per component. With the column covariance Psi_k fixed, the row scatter
# S_k = sum_i z_ik (X_i - m_k) Psi_k^-1 (X_i - m_k)' / (p n_k) estimates
# Sigma_k; with Sigma_k = L L', the eigenpairs (u_j, l_j) of L^-1 S_k L^-T
# say how far, along L u_j, the covariance falls short of the spread (l_j >
# 1). A common loading matrix (letter 1 or 5 of the model "C") takes the
# pooled scatter, the same for every component. The column side is the same
# on the transposed matrices. Each entry: L, values, vectors and the count
# of p n_k (n n_k) vectors the scatter averages. `fit` needs only its
# parameters and posterior.
missing_spread <- function(fit, side, x, scaling) {
  params <- fit$params
  components <- params_components(params)
  z <- fit$posterior
  d <- dim(x)
  G <- length(components)
  rows <- side == "row"
  m <- if (rows) d[1L] else d[2L]
  other <- if (rows) d[2L] else d[1L]
  # With Psi_k^-1 = C_k C_k', sum_i z_ik X_i Psi_k^-1 X_i' is the cross
  # product of the blocks X_i C_k weighted by sqrt(z_ik); the centres come
  # off afterwards, as they are the posterior-weighted means.
  factors <- lapply(components, function(cmp) {
    backsolve(chol(if (rows) cmp$Psi else cmp$Sigma), diag(other))
  })
  sizes <- colSums(z)
  centres <- weighted_sums(x, scaling, z)$sum %*% diag(1 / sizes, G)
  parts <- over_blocks(d, function(i) {
    y <- array(scaled_block(x, i, scaling), c(d[1L], d[2L], length(i)))
    stacked <- matrix(aperm(y, if (rows) c(1L, 3L, 2L) else c(2L, 3L, 1L)), m * length(i), other)
    lapply(seq_len(G), function(k) {
      w <- (stacked %*% factors[[k]]) * rep(sqrt(z[i, k]), each = m)
      tcrossprod(matrix(w, m))
    })
  })
  scatter <- lapply(seq_len(G), function(k) {
    centre <- matrix(centres[, k], d[1L], d[2L])
    if (!rows) centre <- t(centre)
    total <- Reduce(`+`, lapply(parts, `[[`, k)) - sizes[k] * tcrossprod(centre %*% factors[[k]])
    total / (other * sizes[k] * components[[k]]$weight_mean)
  })
  covariance <- lapply(components, function(cmp) if (rows) cmp$Sigma else cmp$Psi)
  spread <- function(S, C, count) {
    L <- t(chol(C))
    whitened <- forwardsolve(L, t(forwardsolve(L, S)))
    e <- eigen((whitened + t(whitened)) / 2, symmetric = TRUE)
    list(L = L, values = e$values, vectors = e$vectors, count = count)
  }
  if (substr(params$moddat$name, if (rows) 1L else 5L, if (rows) 1L else 5L) == "C") {
    w <- sizes / sum(sizes)
    one <- spread(Reduce(`+`, Map(`*`, scatter, w)), Reduce(`+`, Map(`*`, covariance, w)),
                  other * sum(sizes))
    return(structure(rep(list(one), G), shared = TRUE))
  }
  structure(lapply(seq_len(G), function(k) spread(scatter[[k]], covariance[[k]],
                                                  other * sizes[k])), shared = FALSE)
}

# The start for `columns` more loading columns from a fit, along the leading
# directions its covariance misses: the columns L u_j sqrt(l_j - 1) of
# missing_spread() make the new covariance match the scatter along every u_j.
extend_start <- function(fit, side, x, scaling, columns = 1L,
                         spread = missing_spread(fit, side, x, scaling)) {
  params <- fit$params
  lead <- seq_len(columns)
  new <- lapply(spread, function(s) {
    (s$L %*% s$vectors[, lead, drop = FALSE]) %*% diag(sqrt(pmax(s$values[lead] - 1, 0.05)),
                                                       columns)
  })
  m <- nrow(new[[1L]])
  for (j in lead) params <- add_loading(params, side, vapply(new, function(v) v[, j], numeric(m)))
  params
}

# How many more factors on one side BIC is expected to want, from the spread
# the fit misses: the j-th new column along (u_j, l_j) is worth about count
# (l_j - 1 - log l_j) / 2 of log-likelihood in each component (the profile
# of a rank-one change of a normal covariance) and costs m - (factors + j -
# 1) free loadings per component (once for a common loading matrix) at
# log(N) / 2 each. The number up to `most` with the largest expected gain.
factors_worth <- function(spread, factors, most, N) {
  if (most < 1L) return(0L)
  j <- seq_len(most)
  gain <- Reduce(`+`, lapply(if (isTRUE(attr(spread, "shared"))) spread[1L] else spread,
                             function(s) {
    l <- pmax(s$values[j], 1)
    s$count * (l - 1 - log(l)) / 2
  }))
  m <- nrow(spread[[1L]]$L)
  copies <- if (isTRUE(attr(spread, "shared"))) 1 else length(spread)
  cost <- copies * (m - (factors + j - 1)) * log(N) / 2
  net <- cumsum(gain - cost)
  if (max(net) <= 0) 0L else which.max(net)
}

# The start with `by` (c(q = , r = )) more row and column factors than a
# fit; a negative entry drops that many.
factor_start <- function(fit, by, x, scaling) {
  params <- fit$params
  for (side in c("row", "column")) {
    k <- by[[if (side == "row") "q" else "r"]]
    if (k > 0L)
      params <- extend_start(list(params = params, posterior = fit$posterior), side, x, scaling, k)
    for (i in seq_len(max(0L, -k))) params <- drop_loading(params, side)
  }
  params
}

# The start with one loading column fewer on `side`: each component's
# loadings L = U D V' keep their leading directions U D, and the variance of
# the weakest one moves to the diagonal, which keeps the variances of the
# covariance as they were.
drop_loading <- function(params, side) {
  key <- if (side == "row") "Lambdak" else "Deltak"
  diagonal <- if (side == "row") "Sigmak" else "Psik"
  a <- params$gmp[[key]]
  d <- dim(a)
  out <- array(0, c(d[1L], d[2L], d[3L] - 1L))
  for (k in seq_len(d[1L])) {
    s <- svd(matrix(a[k, , ], d[2L], d[3L]))
    keep <- seq_len(d[3L] - 1L)
    out[k, , ] <- s$u[, keep, drop = FALSE] %*% diag(s$d[keep], d[3L] - 1L)
    params$gmp[[diagonal]][, k] <- params$gmp[[diagonal]][, k] + (s$u[, d[3L]] * s$d[d[3L]])^2
  }
  params$gmp[[key]] <- out
  params$moddat[[if (side == "row") "q" else "r"]] <- d[3L] - 1L
  params
}

# The exact nested start for one more loading column: a column of zeros.
zero_column_start <- function(fit, side) {
  params <- fit$params
  m <- nrow(if (side == "row") params$gmp$Sigmak else params$gmp$Psik)
  add_loading(params, side, matrix(0, m, length(params$args)))
}

# The starts for a cell from the fits of the cells it nests (a named list
# as nesting_parents() gives, of fits): `exact` gives the copies that
# reproduce each smaller fit, otherwise the splits and the fitted new
# columns. A parent named other than "G" may have more factors added than
# one: `jumps[[name]]` is c(q = , r = ), by default one on its own side.
nested_starts <- function(parents, x, scaling, min_size, exact = FALSE, jumps = NULL) {
  starts <- list()
  for (key in names(parents)) {
    fit <- parents[[key]]
    by <- if (is.null(jumps[[key]])) c(q = as.integer(key == "q"), r = as.integer(key == "r"))
      else jumps[[key]]
    new <- tryCatch(
      if (key == "G") {
        if (exact) list(duplicate_start(fit)) else split_starts(fit, x, scaling, min_size)
      } else if (exact) list(zero_column_start(fit, if (key == "q") "row" else "column"))
      else list(factor_start(fit, by, x, scaling)),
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
# nests. Every start gets a short fit of `short_iter` cycles, the screening
# of the initialisation; the best of them by log-likelihood is fitted to
# the end when it reaches the likelihood at which the cell's own fit began,
# after the initialisation's short fits (a new cell has no fit of its own,
# and a single start of it goes straight to the full fit). With `exact`,
# every start is fitted to the end: those are the repairs, few and quick.
# The result replaces the cell's fit when best_fit() prefers it.
nested_cell <- function(task, x, scaling, criterion, control, jacobian, short_iter, min_size) {
  start <- proc.time()[["elapsed"]]
  cell <- task$row
  unchanged <- function() {
    task$current$row$seconds <- task$current$row$seconds + proc.time()[["elapsed"]] - start
    task$current
  }
  starts <- nested_starts(task$parents, x, scaling, min_size, task$exact, task$jumps)
  if (!length(starts)) return(unchanged())
  attempt <- function(s, ctl) tryCatch(native_fit(x, s, ctl, cell$family), error = function(e) e)
  own <- if (usable_fit(task$current$fit)) task$current$fit$loglik[1L] else -Inf
  if (!task$exact && (length(starts) > 1L || is.finite(own))) {
    short <- utils::modifyList(control, list(max.iter = as.integer(short_iter)))
    screened <- lapply(starts, attempt, ctl = short)
    value <- vapply(screened, function(f) {
      if (!usable_fit(f) || !f$status %in% c(selectable, "max_iter")) return(-Inf)
      utils::tail(f$loglik, 1L)
    }, numeric(1))
    if (!any(is.finite(value)) || max(value) < own) return(unchanged())
    starts <- list(screened[[which.max(value)]]$params)
  }
  fits <- lapply(starts, attempt, ctl = control)
  candidates <- c(list(task$current$fit), fits)
  keep <- vapply(candidates, function(f) !is.null(f), logical(1))
  best <- best_fit(candidates[keep], criterion)
  seconds <- task$current$row$seconds + proc.time()[["elapsed"]] - start
  if (is.null(best) || identical(best, task$current$fit)) return(unchanged())
  row <- fitted_row(task$current$row, best, jacobian)
  row$start <- if (task$exact) "nested copy" else "nested"
  row$seconds <- seconds
  list(row = row, fit = best)
}

# One pass of nested refits over the rows `todo` of the grid, in parallel as
# the first pass; `exact` makes the repairs of the nesting check.
nested_pass <- function(grid, results, todo, worker, progress, exact = FALSE) {
  tasks <- list()
  for (i in todo) {
    parents <- nesting_parents(grid, i)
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
nest_grid <- function(grid, results, worker, progress) {
  has_parent <- vapply(seq_len(nrow(grid)), function(i) length(nesting_parents(grid, i)) > 0L,
                       logical(1))
  results <- nested_pass(grid, results, which(has_parent), worker, progress)
  repair_nesting(grid, results, worker, progress)
}

# Refits, from the exact copies of the smaller fit, every larger model that
# ends below a smaller one it nests, until none does.
repair_nesting <- function(grid, results, worker, progress) {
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

# With q or r left at its default, the numbers of factors are searched from
# the selected model of the grid while it sits at their edge, on its line
# (same family, constraint model and G): jumps of as many factors as the
# spread its fit misses says BIC wants, then steps of one, until one factor
# more on every searched side is fitted and worse or cannot be identified
# (climb_factors()). A long search thus costs a few fits, not one per
# factor, and every fit starts from a fit with fewer factors.
#
# The number of components follows the factors (more factors describe
# correlation that extra components took): where each jump lands every
# smaller G of the grid, and where the steps end also the next G of the grid,
# is fitted at the same q and r, from that G's fit with the most factors
# below and from splits of the selected fit; when another G is selected
# there, the search goes on from it. The best of the other G at the end
# climbs on its own line where its fit misses spread that more factors are
# expected to be worth. `search` says for which of q and r the user left
# the default, the only ones extended.
extend_factors <- function(grid, results, search, x, scaling, nester, progress, criterion) {
  sides <- c("q", "r")[search[c("q", "r")]]
  state <- list(grid = grid, results = results, completed = character(0))
  if (!length(sides)) return(state[c("grid", "results")])
  climb <- function(state, from, ...) {
    climb_factors(state, from, sides, x, scaling, nester, progress, criterion, ...)
  }
  repeat {
    size <- nrow(state$grid)
    best <- selected_row(state, criterion)
    if (is.null(best)) break
    # The jumps first, with the smaller G where each lands: when factors
    # take over what extra components described, the search goes on from
    # another G before it steps along this one.
    state <- climb(state, best, steps = FALSE)
    chosen <- selected_row(state, criterion)
    if (state$grid$G[chosen] != state$grid$G[best]) next
    state <- complete_selected(climb(state, chosen, jumps = FALSE), x, nester, progress,
                               criterion)
    after <- selected_row(state, criterion)
    if (state$grid$G[after] != state$grid$G[chosen]) next
    runner <- runner_up(state, state$grid[after, ], criterion)
    if (!is.null(runner) && sum(worth_adding(state, runner, sides, x, scaling)) > 0L)
      state <- climb(state, runner, polish = FALSE)
    if (nrow(state$grid) == size || identical(selected_row(state, criterion), after)) break
  }
  state[c("grid", "results")]
}

# The other G at the selected model's q and r (complete_point()), once for
# each point.
complete_selected <- function(state, x, nester, progress, criterion) {
  best <- selected_row(state, criterion)
  if (is.null(best)) return(state)
  chosen <- state$grid[best, ]
  point <- paste(chosen$family, chosen$model, chosen$q, chosen$r)
  if (point %in% state$completed) return(state)
  state <- complete_point(state, chosen, dim(x), nester, progress)
  state$completed <- c(state$completed, point)
  state
}

selected_row <- function(state, criterion) {
  tryCatch(select_row(grid_table_of(state$results), criterion), error = function(e) NULL)
}

# The search on the line of row `from` (its family, model and G). First
# jumps: as long as the spread its fit misses says BIC wants two factors or
# more, the model with them is fitted (from that fit, along the missed
# directions) and moved to when it improves the criterion; a jump that does
# not is halved. Then steps of one factor on each side, fitted side by side,
# moving to an improving one, until one factor more on every searched side
# is fitted and worse or cannot be identified. With `polish`, the model is
# then also held against one factor fewer on each side where that is not
# yet fitted (from its fit with the weakest loading column dropped), and the
# steps go on from one that improves. With `follow`, every smaller G of the grid is
# fitted where a jump lands, and the climb ends when one of them is then
# selected.
climb_factors <- function(state, from, sides, x, scaling, nester, progress, criterion,
                          jumps = TRUE, steps = TRUE, polish = TRUE, follow = polish) {
  d <- dim(x)
  by <- NULL
  while (jumps) {
    chosen <- state$grid[from, ]
    if (is.null(by)) by <- worth_adding(state, from, sides, x, scaling)
    if (sum(by) < 2L) break
    cell <- chosen
    cell$q <- cell$q + by[["q"]]
    cell$r <- cell$r + by[["r"]]
    state <- fit_new_cells(state, list(cell), list(state$results[[from]]$fit), list(by), d,
                           nester, progress)
    row <- nrow(state$grid)
    value <- criterion_values(state, c(from, row), criterion)
    if (value[2L] < value[1L]) {
      from <- row
      by <- NULL
      if (!follow) next
      # Fewer components may describe the data better with these factors.
      state <- complete_point(state, state$grid[row, ], d, nester, progress, larger = FALSE)
      best <- selected_row(state, criterion)
      if (!is.null(best) && state$grid$G[best] != state$grid$G[row]) return(state)
    } else by <- by %/% 2L
  }
  while (steps) {
    chosen <- state$grid[from, ]
    targets <- list()
    for (key in sides)
      if (factor_limit(state$grid, chosen, key, d) > chosen[[key]])
        targets[[key]] <- chosen[[key]] + 1L
    down <- !length(targets)
    if (down && polish)
      for (key in sides) if (!on_line(state$grid, chosen, key, chosen[[key]] - 1L) &&
                             chosen[[key]] > 1L) targets[[key]] <- chosen[[key]] - 1L
    if (!length(targets)) break
    cells <- lapply(names(targets), function(key) {
      cell <- chosen
      cell[[key]] <- targets[[key]]
      cell
    })
    jumps <- lapply(cells, function(cell) c(q = cell$q - chosen$q, r = cell$r - chosen$r))
    rows <- nrow(state$grid) + seq_along(cells)
    state <- fit_new_cells(state, cells, rep(list(state$results[[from]]$fit), length(cells)),
                           jumps, d, nester, progress)
    value <- criterion_values(state, c(from, rows), criterion)
    moved <- which.min(value)
    if (moved == 1L) {
      if (down) break
      next
    }
    from <- rows[moved - 1L]
  }
  state
}

# The factors on each searched side that the spread the fit of row `from`
# misses says BIC wants, up to the most the next step may reach.
worth_adding <- function(state, from, sides, x, scaling) {
  chosen <- state$grid[from, ]
  fit <- state$results[[from]]$fit
  by <- c(q = 0L, r = 0L)
  for (key in sides) {
    most <- factor_limit(state$grid, chosen, key, dim(x)) - chosen[[key]]
    if (most < 1L) next
    spread <- tryCatch(missing_spread(fit, if (key == "q") "row" else "column", x, scaling),
                       error = function(e) NULL)
    if (!is.null(spread)) by[[key]] <- factors_worth(spread, chosen[[key]], most, dim(x)[3L])
  }
  by
}

# Whether the line of `chosen` on `key` (its family, model, G and other
# side) holds a row with `value` factors.
on_line <- function(grid, chosen, key, value) {
  other <- setdiff(c("q", "r"), key)
  any(grid$family == chosen$family & grid$model == chosen$model & grid$G == chosen$G &
        grid[[other]] == chosen[[other]] & grid[[key]] == value)
}

# The row with a usable fit of the G, family and model of `cell` with the
# most factors at or below its q and r, or NA.
nearest_below <- function(state, cell) {
  grid <- state$grid
  fitted <- vapply(state$results, function(res) usable_fit(res$fit), logical(1))
  below <- which(grid$family == cell$family & grid$model == cell$model & grid$G == cell$G &
                   grid$q <= cell$q & grid$r <= cell$r & fitted)
  if (!length(below)) return(NA_integer_)
  below[which.max(grid$q[below] + grid$r[below])]
}

# The most factors on `key` the next step from `chosen` may reach: one below
# the next value fitted on its line, else the largest identifiable.
factor_limit <- function(grid, chosen, key, d) {
  other <- setdiff(c("q", "r"), key)
  line <- grid$family == chosen$family & grid$model == chosen$model & grid$G == chosen$G &
    grid[[other]] == chosen[[other]]
  above <- grid[[key]][line & grid[[key]] > chosen[[key]]]
  if (length(above)) return(min(above) - 1L)
  top <- chosen[[key]]
  size <- if (key == "q") d[1] else d[2]
  while (top + 1L < size) {
    probe <- chosen
    probe[[key]] <- top + 1L
    if (nzchar(factor_reason(d[1], d[2], probe$q, probe$r, probe$model))) break
    top <- top + 1L
  }
  top
}

# The criterion of rows, Inf where a row cannot be selected.
criterion_values <- function(state, rows, criterion) {
  table <- grid_table_of(state$results[rows])
  ifelse(table$status %in% selectable & !(table$on_bound %in% TRUE), table[[criterion]], Inf)
}

# The cells of the selected model's q and r not yet fitted: every smaller G
# of the grid (same family and model), from the fit of that G with the most
# factors at or below these, and, when `larger` and the grid has it, one G
# more, from splits of the selected fit.
complete_point <- function(state, chosen, d, nester, progress, larger = TRUE) {
  grid <- state$grid
  same <- grid$family == chosen$family & grid$model == chosen$model
  cells <- list()
  sources <- list()
  jumps <- list()
  wider <- if (larger && (chosen$G + 1L) %in% grid$G[same]) chosen$G + 1L
  for (G in sort(unique(c(grid$G[same & grid$G < chosen$G], wider)))) {
    if (any(same & grid$G == G & grid$q == chosen$q & grid$r == chosen$r)) next
    cell <- chosen
    cell$G <- G
    if (G > chosen$G) {
      source <- state$results[[which(same & grid$G == chosen$G & grid$q == chosen$q &
                                       grid$r == chosen$r)[1L]]]$fit
      by <- NULL
    } else {
      nearest <- nearest_below(state, cell)
      if (is.na(nearest)) next
      source <- state$results[[nearest]]$fit
      by <- c(q = chosen$q - grid$q[nearest], r = chosen$r - grid$r[nearest])
    }
    cells[[length(cells) + 1L]] <- cell
    sources[[length(sources) + 1L]] <- source
    jumps[length(jumps) + 1L] <- list(by)
  }
  if (!length(cells)) return(state)
  fit_new_cells(state, cells, sources, jumps, d, nester, progress)
}

# The best row of another G at the selected model's q and r, or NULL.
runner_up <- function(state, chosen, criterion) {
  grid <- state$grid
  rows <- which(grid$family == chosen$family & grid$model == chosen$model &
                  grid$q == chosen$q & grid$r == chosen$r & grid$G != chosen$G)
  if (!length(rows)) return(NULL)
  value <- criterion_values(state, rows, criterion)
  if (!any(is.finite(value))) return(NULL)
  rows[which.min(value)]
}

# Adds `cells` (rows of the grid) to the grid and fits them side by side
# from starts made of `sources` (fits): with jumps[[i]] NULL, splits of
# source i into one more component; otherwise source i with jumps[[i]]
# (c(q = , r = )) more factors. Then the nesting check repairs the grid.
fit_new_cells <- function(state, cells, sources, jumps, d, nester, progress) {
  new <- do.call(rbind, cells)
  rownames(new) <- NULL
  rows <- nrow(state$grid) + seq_len(nrow(new))
  grid <- rbind(state$grid, new)
  rownames(grid) <- NULL
  results <- c(state$results, lapply(split(new, seq_len(nrow(new))), unfitted_cell, d = d))
  tasks <- list()
  for (t in seq_along(rows)) {
    i <- rows[t]
    if (identical(results[[i]]$row$status, "skipped") || !usable_fit(sources[[t]])) next
    key <- if (is.null(jumps[[t]])) "G" else "factors"
    parents <- stats::setNames(list(sources[[t]]), key)
    row <- results[[i]]$row
    tasks[[length(tasks) + 1L]] <- c(row[c("G", "q", "r", "family")],
                                     list(index = i, row = row, parents = parents,
                                          jumps = stats::setNames(list(jumps[[t]]), key),
                                          current = results[[i]], exact = FALSE))
  }
  if (length(tasks)) {
    label <- function(task) sprintf("%s from a smaller model", cell_label(task$row))
    out <- run_cells(tasks, nester, progress, label = label)
    for (t in seq_along(tasks)) results[[tasks[[t]]$index]] <- out[[t]]
  }
  state$grid <- grid
  state$results <- repair_nesting(grid, results, nester, progress)
  state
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
