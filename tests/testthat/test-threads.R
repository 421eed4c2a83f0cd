# Fits, evaluations and posterior moments do not depend on the number of
# threads: observations are processed in fixed blocks whose results are
# combined in a fixed order. More than one block needs N > 32.

set.seed(424242)
thread_cases <- list(
  list(family = "Normal", name = "UUU-UUU", entry = "vorbelEM"),
  list(family = "ST", name = "UUU-UUU-U-U", entry = "vorsbelEM"),
  list(family = "GH", name = "UUU-UUU-U-U", entry = "vorsbelEM"))

without_control <- function(fit) fit[names(fit) != "control"]

test_that("a fit on two threads is identical to a fit on one", {
  for (case in thread_cases) {
    model <- true_model(5, 3, 2, 2, 1, case$family, case$name, separation = 6, skew = 0.5)
    data <- simulate_data(model, 101)
    start <- as_params(model, perturb = 0.2)
    control <- function(threads) list(max.iter = 8L, threads = threads)
    one <- vcall(case$entry, data$x, start, control(1L))
    two <- vcall(case$entry, data$x, start, control(2L))
    expect_identical(one$status, two$status, info = case$family)
    expect_true(one$iter > 1, info = case$family)
    expect_identical(without_control(one), without_control(two), info = case$family)
    expect_identical(moments(data$x, start, list(threads = 1L)),
                     moments(data$x, start, list(threads = 2L)), info = case$family)
  }
})
