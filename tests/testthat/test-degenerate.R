# Fits whose likelihood runs to infinity: variance-gamma locations settling
# on an observation and latent weights collapsing on cells that are constant
# over all observations. Degenerate fits stop with their own sentence; the
# bounded parameter space keeps the skewed families usable on such data.
spike_message <- "A variance-gamma location approached an observation, where the density is unbounded."
collapse_message <- paste("The latent weights of a component collapsed towards zero while its",
                          "scales grew without bound.")
exact_spike_message <- "Unbounded variance-gamma density at an observation."

gaussian_x <- function(seed, n = 4, p = 5, N = 200) {
  set.seed(seed)
  array(stats::rnorm(n * p * N), c(n, p, N))
}

# Images of 14 x 14 pixels whose border pixels are zero in every image.
images_x <- function() {
  x <- fashion$x[, , c(1:30, 101:130, 201:230)]
  (x - mean(x)) / sd(x)
}

# The best start of the initialisation with its default settings.
start_of <- function(x, G, family, seed = 1) {
  set.seed(seed)
  start <- vcall("vorbel_initializations", x, as.integer(G), 1L, 1L, family, list(),
                 numeric(0))[[1]]
  start$moddat$name <- default_name(family)
  start
}

squared_distances <- function(x, M) apply(x, 3, function(o) sum((o - M)^2))

test_that("degenerate fits stop within a bounded number of cycles with their sentence", {
  twins <- gaussian_x(5, N = 60)
  twins[, , 31:60] <- twins[, , 1:30]
  copies <- array(rep(gaussian_x(6, N = 1), 20), c(4, 5, 20))
  spikes <- c(spike_message, exact_spike_message)
  cases <- list(
    list("Gaussian data, VG", gaussian_x(2), 3, "VG", list(), spike_message, 200, 3),
    list("duplicated observations, VG", twins, 2, "VG", list(), spike_message, 200, 1),
    list("twenty copies of one matrix, VG", copies, 1, "VG", list(min.component = 0), spikes, 50, 1),
    list("images with constant cells, VG unbounded", images_x(), 2, "VG", list(scale.max = Inf),
         c(spike_message, collapse_message), 400, 1),
    list("images with constant cells, GH unbounded", images_x(), 2, "GH", list(scale.max = Inf),
         collapse_message, 400, 1))
  for (case in cases) {
    x <- case[[2]]
    fit <- vcall("vorsbelEM", x, start_of(x, case[[3]], case[[4]], case[[8]]), case[[5]])
    expect_identical(fit$status, "numerical_error", info = case[[1]])
    expect_true(fit$message %in% case[[6]], info = paste(case[[1]], fit$message))
    expect_lte(fit$iter, case[[7]])
    expect_true(all(is.finite(fit$loglik)), info = case[[1]])
  }
})

test_that("a location stops short of the observation it approaches", {
  x <- gaussian_x(2)
  fit <- vcall("vorsbelEM", x, start_of(x, 3, "VG", 3), list())
  nearest <- min(sapply(fit$params$args, function(a) min(squared_distances(x, a$M))))
  total <- sum(apply(x, 1:2, function(v) mean((v - mean(v))^2)))
  expect_gt(nearest / total, 1e-8)
})

test_that("vorbel() never selects a degenerate fit and keeps its status in the grid", {
  # Data on which one variance-gamma cell degenerates from its random and its
  # nested starts alike, in plain cycles (the extrapolated path of the
  # default stops at a stationary point short of the spike).
  fit <- vorbel(gaussian_x(5), G = 1:3, family = c("Normal", "VG"), progress = FALSE,
                control = list(accelerate = FALSE))
  chosen <- fit$grid[fit$selected, ]
  expect_identical(c(chosen$family, chosen$G), c("Normal", "1"))
  stopped <- fit$grid[fit$grid$status == "numerical_error", ]
  expect_gt(nrow(stopped), 0)
  expect_true(all(stopped$message == spike_message))
})

test_that("within the bound, skewed fits of images with constant cells converge near the data's scale", {
  x <- images_x()
  largest <- max(apply(x, 1:2, var)) * (dim(x)[3] - 1) / dim(x)[3]
  for (family in c("ST", "GH", "NIG")) {
    fit <- vcall("vorsbelEM", x, start_of(x, 2, family), list(max.iter = 2000))
    expect_lte(fit$iter, 2000)
    expect_identical(fit$status, "converged", info = family)
    gmp <- fit$params$gmp
    for (k in 1:2) {
      rows <- gmp$Sigmak[, k] + rowSums(matrix(gmp$Lambdak[k, , ], nrow = dim(x)[1])^2)
      cols <- gmp$Psik[, k] + rowSums(matrix(gmp$Deltak[k, , ], nrow = dim(x)[2])^2)
      expect_lte(max(rows) * max(cols), 1e4 * largest * (1 + 1e-8))
    }
    m <- moments(x, fit$params)
    expect_true(all(m$sa / m$ng > 1e-3), info = family)
  }
})

test_that("the bound leaves fits of data without constant cells unchanged", {
  set.seed(4)
  for (family in c("ST", "GH", "VG", "NIG")) {
    model <- true_model(4, 3, 2, 1, 1, family, separation = 10, skew = 0.5)
    data <- simulate_data(model, 80)
    start <- as_params(model, perturb = 0.2)
    bounded <- vcall("vorsbelEM", data$x, start, list())
    unbounded <- vcall("vorsbelEM", data$x, start, list(scale.max = Inf))
    bounded$diagnostics$timing <- unbounded$diagnostics$timing <- NULL
    unbounded$control <- bounded$control
    expect_identical(bounded, unbounded, info = family)
    expect_identical(bounded$status, "converged", info = family)
    expect_gte(adjusted_rand(bounded$cluster, data$labels), 0.95)
  }
})
