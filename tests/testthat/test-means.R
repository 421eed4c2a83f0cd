# Component means a person can check: the model's E[X] beside the
# posterior-weighted data mean, with a note where E[X] leaves the data's
# range or does not exist.

test_that("each component's data mean is its posterior-weighted mean, and E[X] is shown beside it", {
  set.seed(71)
  sim <- rvorbel(60, two_components())
  set.seed(72)
  fit <- vorbel(sim$x, G = 2, q = 1, r = 1, init = small_init, progress = FALSE)
  z <- fit$posterior
  for (k in 1:2) {
    by_hand <- apply(sweep(sim$x, 3, z[, k], "*"), 1:2, sum) / sum(z[, k])
    expect_equal(fit$data_means[, , k], by_hand, tolerance = 1e-12)
  }
  table <- summary(fit)$means
  model <- lapply(coef(fit)$components, `[[`, "mean")
  expect_equal(table$model.from, unname(vapply(model, min, 0)))
  expect_equal(table$data.to, vapply(1:2, function(k) max(fit$data_means[, , k]), 0))
  # The matrix normal location is the weighted data mean itself.
  expect_lt(max(table$largest.difference), 1e-8 * diff(range(sim$x)))
  out <- capture.output(print(fit))
  expect_length(grep("posterior-weighted data mean", out), 1)
  expect_length(grep("^component [12] ", out), 2)
  expect_equal(fit$data_range$lower, matrix(min(sim$x), 4, 4))
  expect_length(vorbel:::mean_notes(vorbel:::checked_fit(fit)), 0)
  # A range that the model means leave by more than a tenth of it is noted.
  narrow <- fit
  narrow$data_range$upper[] <- min(sim$x) + 1e-3 * diff(range(sim$x))
  expect_match(vorbel:::mean_notes(vorbel:::checked_fit(narrow)),
               "^Note: the model mean E\\[X\\] of components 1, 2 leaves the range of the data")
})

test_that("a model mean is outside when it leaves the range by more than a tenth of it", {
  range <- list(lower = matrix(0, 1, 2), upper = matrix(c(1, 2), 1, 2))
  means <- list(matrix(c(1.09, 2.19), 1, 2), matrix(c(0.5, 2.21), 1, 2),
                matrix(c(-0.11, 1), 1, 2), matrix(NA_real_, 1, 2))
  expect_identical(vorbel:::outside_range(means, range), c(FALSE, TRUE, TRUE, NA))
  columns <- vorbel:::data_range(array(c(1, 2, 10, 20, 3, 0, 30, 5), c(2, 2, 2)), "columns")
  expect_identical(columns$lower, matrix(c(0, 0, 5, 5), 2, 2))
  expect_identical(columns$upper, matrix(c(3, 3, 30, 30), 2, 2))
  rows <- vorbel:::data_range(array(c(1, 2, 10, 20, 3, 0, 30, 5), c(2, 2, 2)), "rows")
  expect_identical(rows$upper, matrix(c(30, 20, 30, 20), 2, 2))
})

test_that("a mean that does not exist is said so, in print and in the plot", {
  set.seed(73)
  x <- rvorbel(60, two_components("ST", list(nu = 6)))$x
  heavy <- vcall("vorbel_evaluate", x, two_components("ST", list(nu = 1.9)), list(nu.min = 1))
  expect_true(all(is.na(coef(heavy)$components[[1]]$mean)))
  notes <- grep("^Note: E\\[X\\]", capture.output(print(heavy)), value = TRUE)
  expect_identical(notes, "Note: E[X] does not exist for components 1, 2: the latent weight has no mean.")
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 900, height = 600)
  expect_silent(plot(heavy, "means"))
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
  expect_error(plot(heavy, "means", means = "data"), "no data means")
})

test_that("the plot of means offers the model mean, the data mean or both", {
  set.seed(74)
  sim <- rvorbel(60, two_components("ST", list(nu = 6)))
  set.seed(75)
  fit <- vorbel(sim$x, G = 2, q = 1, r = 1, family = "ST", init = small_init, progress = FALSE)
  sizes <- vapply(c("both", "model", "data"), function(means) {
    file <- tempfile(fileext = ".png")
    grDevices::png(file, width = 900, height = 600)
    plot(fit, "means", means = means)
    grDevices::dev.off()
    file.size(file)
  }, 0)
  expect_true(all(sizes > 1000))
  # Both kinds draw twice the panels of one.
  panels <- function(means) {
    count <- 0
    suppressMessages(trace("line_panel", function() count <<- count + 1, print = FALSE,
                           where = asNamespace("vorbel")))
    on.exit(suppressMessages(untrace("line_panel", where = asNamespace("vorbel"))))
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off(), add = TRUE)
    plot(fit, "means", means = means)
    count
  }
  expect_identical(c(panels("both"), panels("model"), panels("data")), c(4, 2, 2))
})

test_that("draws of a skewed fit follow its model mean E[X]", {
  params <- two_components("ST", list(nu = 6))
  params$gmp$pik <- c(1, 1e-12)
  set.seed(76)
  draws <- rvorbel(20000, params)$x
  mean_x <- vorbel:::params_components(params)[[1]]$mean
  expect_equal(apply(draws, 1:2, mean), mean_x, tolerance = 0.05)
  expect_gt(max(abs(mean_x - params$args[[1]]$M)), 0.4)
})
