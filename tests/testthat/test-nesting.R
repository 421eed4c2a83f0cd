# Starts that nest a smaller model in a larger one, the check that no larger
# model of the grid ends below a smaller one it contains, and the search for
# the numbers of factors when the user leaves q and r at their defaults.

nesting_data <- function(seed = 51, N = 80) {
  set.seed(seed)
  rvorbel(N, two_components())
}

# A raw fit of the library to x in the units of the data, from the first
# ranked start of the initialisation.
raw_fit <- function(x, G, q = 1L, r = 1L, control = list()) {
  control$criterion <- "BIC"
  start <- vorbel:::native_init(x, G, q, r, "Normal", small_init, numeric(0))[[1L]]
  vorbel:::native_fit(x, start, control, "Normal")
}

test_that("the exact nested starts have the smaller fit's likelihood, by the dense oracle", {
  x <- nesting_data()$x
  set.seed(52)
  fit <- raw_fit(x, G = 2)
  smaller <- dense_normal_loglik(x, vorbel:::params_components(fit$params))
  expect_equal(smaller, utils::tail(fit$loglik, 1L), tolerance = 1e-8)
  starts <- list(G = vorbel:::duplicate_start(fit),
                 q = vorbel:::zero_column_start(fit, "row"),
                 r = vorbel:::zero_column_start(fit, "column"))
  grown <- list(G = c(3L, 1L, 1L), q = c(2L, 2L, 1L), r = c(2L, 1L, 2L))
  for (key in names(starts)) {
    s <- starts[[key]]
    expect_identical(c(s$moddat$G, s$moddat$q, s$moddat$r), grown[[key]], info = key)
    expect_equal(dense_normal_loglik(x, vorbel:::params_components(s)), smaller,
                 tolerance = 1e-10, info = key)
    # Fitted to the end, the larger model cannot end below the smaller one.
    refit <- vorbel:::native_fit(x, s, list(criterion = "BIC"), "Normal")
    expect_gte(utils::tail(refit$loglik, 1L), smaller - fit$diagnostics$tolerance)
  }
})

test_that("splits and fitted loading columns are valid starts of the larger model", {
  x <- nesting_data()$x
  set.seed(53)
  fit <- raw_fit(x, G = 1)
  scaling <- vorbel:::identity_scaling(4, 4)
  splits <- vorbel:::split_starts(fit, x, scaling, min_size = 6)
  expect_length(splits, 1L)
  s <- splits[[1L]]
  components <- vorbel:::params_components(s)
  expect_length(components, 2L)
  # The halves' locations lie on either side of the single location, their
  # weights add up to one.
  middle <- fit$params$args[[1L]]$M
  expect_lt(sum((components[[1L]]$M - middle) * (components[[2L]]$M - middle)), 0)
  expect_equal(components[[1L]]$pi + components[[2L]]$pi, 1)
  # The two groups of the data are found from the split of one component.
  two <- vorbel:::native_fit(x, s, list(criterion = "BIC"), "Normal")
  expect_gt(utils::tail(two$loglik, 1L), utils::tail(fit$loglik, 1L))
  for (side in c("row", "column")) {
    e <- vorbel:::extend_start(fit, side, x, scaling)
    key <- if (side == "row") "Lambdak" else "Deltak"
    expect_identical(dim(e$gmp[[key]])[3L], 2L)
    expect_identical(e$gmp[[key]][, , 1L], fit$params$gmp[[key]][, , 1L])
    expect_gt(sum(e$gmp[[key]][, , 2L]^2), 0)
    refit <- vorbel:::native_fit(x, e, list(criterion = "BIC"), "Normal")
    expect_gte(utils::tail(refit$loglik, 1L),
               utils::tail(fit$loglik, 1L) - fit$diagnostics$tolerance)
  }
})

test_that("the nesting check finds a larger model below a smaller one, and the grid repairs it", {
  x <- nesting_data()$x
  grid <- vorbel:::model_grid(1:2, 1, 1, "Normal", NULL)
  control <- list(criterion = "BIC")
  set.seed(54)
  worker <- vorbel:::cell_worker(x, numeric(0), "BIC", small_init, control, 0)
  results <- lapply(split(grid, seq_len(nrow(grid))), worker)
  # The G = 2 cell stopped after one cycle from a start far from the data:
  # a larger model ending below the smaller one.
  poor <- fixture_params(4, 4, G = 2)
  for (k in 1:2) poor$args[[k]]$M <- matrix(20 * k, 4, 4)
  stopped <- vorbel:::native_fit(x, poor, c(control, max.iter = 1L), "Normal")
  results[[2L]] <- list(row = vorbel:::fitted_row(results[[2L]]$row, stopped, 0), fit = stopped)
  table <- vorbel:::grid_table_of(results)
  bad <- vorbel:::nesting_violations(table, vorbel:::fit_tolerances(results))
  expect_identical(bad$child, 2L)
  expect_identical(bad$parent, 1L)
  expect_identical(bad$nests, "G")
  expect_equal(bad$deficit, table$loglik[1] - table$loglik[2])
  nester <- vorbel:::nested_worker(x, vorbel:::identity_scaling(4, 4), "BIC", control, 0, 3L, 6)
  repaired <- vorbel:::nest_grid(grid, results, nester, progress = FALSE)
  after <- vorbel:::grid_table_of(repaired)
  expect_gte(after$loglik[2], after$loglik[1] - repaired[[1L]]$fit$diagnostics$tolerance)
  expect_match(after$start[2], "nested")
  expect_identical(nrow(vorbel:::nesting_violations(after, vorbel:::fit_tolerances(repaired))),
                   0L)
})

test_that("no larger model of a fitted grid ends below a smaller one it nests", {
  sim <- nesting_data(55, 60)
  set.seed(56)
  fit <- vorbel(sim$x, G = 1:3, q = 1:2, r = 1:2, init = small_init, progress = FALSE)
  g <- fit$grid
  expect_identical(nrow(fit$nesting), 0L)
  # By hand: every row against the rows with one fewer G, q or r.
  for (i in seq_len(nrow(g))) for (key in c("G", "q", "r")) {
    other <- setdiff(c("G", "q", "r"), key)
    j <- which(g[[key]] == g[[key]][i] - 1 & g[[other[1]]] == g[[other[1]]][i] &
                 g[[other[2]]] == g[[other[2]]][i])
    if (length(j) && is.finite(g$loglik[i]) && is.finite(g$loglik[j]))
      expect_gte(g$loglik[i], g$loglik[j] - 1e-3 * abs(g$loglik[j]))
  }
  expect_true(all(g$start %in% c("random", "nested", "nested copy")))
  expect_true(any(g$start != "random"))
})

# Data whose rows carry three strong factors and whose columns one.
factor_data <- function(seed, n = 8, p = 5, N = 150) {
  set.seed(seed)
  Lambda <- 1.5 * qr.Q(qr(matrix(rnorm(n * 3), n, 3)))
  Delta <- matrix(rnorm(p), p, 1)
  Sr <- chol(diag(0.2, n) + tcrossprod(Lambda) * 4)
  Sc <- chol(diag(0.5, p) + tcrossprod(Delta))
  array(vapply(seq_len(N), function(i) crossprod(Sr, matrix(rnorm(n * p), n, p)) %*% Sc,
               matrix(0, n, p)), c(n, p, N))
}

# The rows of a grid on the line of row `i` (its family, model, G and
# other side) with `value` factors on `key`.
on_line_rows <- function(g, i, key, value) {
  other <- setdiff(c("q", "r"), key)
  g[g$family == g$family[i] & g$model == g$model[i] & g$G == g$G[i] &
      g[[other]] == g[[other]][i] & g[[key]] == value & g$status != "skipped", ]
}

test_that("with q and r left at their defaults, the grid grows them while BIC improves", {
  x <- factor_data(57)
  set.seed(58)
  fit <- vorbel(x, G = 1:2, init = small_init, progress = FALSE)
  g <- fit$grid
  chosen <- g[fit$selected, ]
  expect_gte(chosen$q, 3L)
  # One factor more and one fewer on each side, on the chosen model's line,
  # were fitted and are worse, or one more cannot be identified.
  for (key in c("q", "r")) {
    beyond <- on_line_rows(g, fit$selected, key, chosen[[key]] + 1L)
    cell <- chosen
    cell[[key]] <- cell[[key]] + 1L
    if (nrow(beyond)) expect_gt(min(beyond$BIC), chosen$BIC)
    else expect_true(nzchar(vorbel:::factor_reason(8, 5, cell$q, cell$r, chosen$model)))
    if (chosen[[key]] > 1L) {
      below <- on_line_rows(g, fit$selected, key, chosen[[key]] - 1L)
      expect_identical(nrow(below), 1L, info = key)
      if (nrow(below)) expect_gt(below$BIC[1L], chosen$BIC)
    }
  }
  # Every G of the grid was fitted at the chosen q and r, and no other G.
  at <- g[g$q == chosen$q & g$r == chosen$r & g$status != "skipped", ]
  expect_setequal(at$G, 1:2)
  expect_setequal(g$G, 1:2)
  notes <- vorbel:::edge_notes(fit)
  expect_false(any(grepl("larger q|larger r", notes)))
  # The user's own grid is not extended, and its edge is noted.
  set.seed(58)
  own <- vorbel(x, G = 1, q = 1:2, r = 1, init = small_init, progress = FALSE)
  expect_identical(sort(unique(own$grid$q)), 1:2)
  expect_identical(unique(own$grid$r), 1L)
  expect_match(vorbel:::edge_notes(own), "the chosen q = 2 is the largest q fitted", fixed = TRUE,
               all = FALSE)
})

test_that("the search reaches many factors in jumps and stops at their edge", {
  # Rows with six strong factors: from q = 2 the search must reach them.
  set.seed(61)
  n <- 14
  Lambda <- 2 * qr.Q(qr(matrix(rnorm(n * 6), n, 6)))
  Sr <- chol(diag(0.3, n) + tcrossprod(Lambda))
  x <- array(vapply(seq_len(200), function(i) crossprod(Sr, matrix(rnorm(n * 3), n, 3)),
                    matrix(0, n, 3)), c(n, 3, 200))
  set.seed(62)
  fit <- vorbel(x, G = 1, r = 1, init = small_init, progress = FALSE)
  g <- fit$grid
  chosen <- g[fit$selected, ]
  expect_gte(chosen$q, 6L)
  # Both neighbours were fitted and are worse, whichever way the jumps came.
  for (q in chosen$q + c(-1L, 1L)) {
    neighbour <- on_line_rows(g, fit$selected, "q", q)
    expect_identical(nrow(neighbour), 1L, info = q)
    if (nrow(neighbour)) expect_gt(neighbour$BIC[1L], chosen$BIC)
  }
  expect_identical(nrow(fit$nesting), 0L)
  # Fewer fits on the line than one per factor between the grid and the
  # chosen q and its two neighbours.
  line <- g[g$G == 1 & g$r == 1 & g$q > 2, ]
  expect_lt(nrow(line), chosen$q + 1L - 2L)
})

test_that("one loading column fewer keeps the variances and the leading directions", {
  x <- factor_data(64, N = 80)
  set.seed(65)
  fit <- raw_fit(x, G = 2, q = 3L, r = 2L)
  before <- vorbel:::params_components(fit$params)
  for (side in c("row", "column")) {
    start <- vorbel:::drop_loading(fit$params, side)
    expect_identical(c(start$moddat$q, start$moddat$r), if (side == "row") c(2L, 2L) else c(3L, 1L))
    after <- vorbel:::params_components(start)
    for (k in 1:2) {
      key <- if (side == "row") "Sigma" else "Psi"
      loadings <- if (side == "row") "Lambda" else "Delta"
      expect_equal(diag(after[[k]][[key]]), diag(before[[k]][[key]]), tolerance = 1e-12)
      # What the loadings lose is their weakest direction alone.
      full <- tcrossprod(before[[k]][[loadings]])
      lost <- eigen(full - tcrossprod(after[[k]][[loadings]]), symmetric = TRUE)$values
      kept <- eigen(full, symmetric = TRUE)$values
      expect_equal(lost[1L], kept[ncol(before[[k]][[loadings]])], tolerance = 1e-10)
      expect_lt(max(abs(lost[-1L])), 1e-10)
    }
    refit <- vorbel:::native_fit(x, start, list(criterion = "BIC"), "Normal")
    expect_true(refit$status %in% vorbel:::selectable)
  }
})

test_that("the spread a fit misses gives the likelihood one more factor gains", {
  set.seed(63)
  m <- 6
  count <- 500
  C <- crossprod(matrix(rnorm(m * m), m)) / m + diag(m)
  S <- C + tcrossprod(c(2, -1, 1, 0, 0.5, 1))
  # The profile log-likelihood of a normal covariance V for the scatter S.
  profile <- function(V) -count / 2 * (determinant(V)$modulus[[1]] + sum(diag(solve(V, S))))
  L <- t(chol(C))
  e <- eigen(forwardsolve(L, t(forwardsolve(L, S))), symmetric = TRUE)
  spread <- structure(list(list(L = L, values = e$values, vectors = e$vectors, count = count)),
                      shared = FALSE)
  # The new column of the start makes the covariance match S along u_1 and
  # gains what factors_worth() counts for it.
  params <- list(gmp = list(Lambdak = array(0, c(1, m, 1))), moddat = list(q = 1L))
  column <- vorbel:::extend_start(list(params = params), "row", NULL, NULL, 1L, spread)
  new <- column$gmp$Lambdak[1, , 2]
  V <- C + tcrossprod(new)
  u <- e$vectors[, 1]
  expect_equal(sum(u * forwardsolve(L, t(forwardsolve(L, V))) %*% u), e$values[1],
               tolerance = 1e-10)
  gain <- profile(V) - profile(C)
  expect_equal(gain, count * (e$values[1] - 1 - log(e$values[1])) / 2, tolerance = 1e-10)
  # One column is worth it when that gain beats its m - 1 loadings at
  # log(N) / 2 each, and none when the penalty exceeds the gain.
  expect_gte(vorbel:::factors_worth(spread, 1L, 1L, N = 100), 1L)
  expect_identical(vorbel:::factors_worth(spread, 1L, 1L, N = exp(2 * gain / (m - 1)) * 1.1), 0L)
})

test_that("the note on a larger q is left out where one more factor cannot be identified", {
  g <- data.frame(G = 1L, q = 1:2, r = 1L, family = "Normal", model = "UUU-UUU",
                  BIC = c(10, 5), status = "converged", stringsAsFactors = FALSE)
  object <- function(n) list(grid = g, selected = 2L, criterion = "BIC",
                             params = list(moddat = list(n = n, p = 6L)))
  # n = 5: (5 - 3)^2 < 5 + 3, so q = 3 has no identifiable free row variances.
  expect_false(any(grepl("larger q", vorbel:::edge_notes(object(5L)))))
  expect_match(vorbel:::edge_notes(object(8L)), "a larger q may fit better", all = FALSE)
})

test_that("the same seed gives the same grid with its nested refits", {
  sim <- nesting_data(59, 60)
  run <- function() {
    set.seed(60)
    fit <- vorbel(sim$x, G = 1:3, init = small_init, progress = FALSE)
    fit$grid$seconds <- NULL
    fit[c("grid", "params", "loglik", "posterior")]
  }
  first <- run()
  expect_identical(run(), first)
})
