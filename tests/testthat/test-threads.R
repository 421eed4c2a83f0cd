# Fits, evaluations and posterior moments do not depend on the number of
# threads: observations are processed in fixed blocks whose results are
# combined in a fixed order. More than one block needs N > 32.

set.seed(424242)
thread_cases <- list(
  list(family = "Normal", name = "UUU-UUU", entry = "vorbelEM"),
  list(family = "ST", name = "UUU-UUU-U-U", entry = "vorsbelEM"),
  list(family = "GH", name = "UUU-UUU-U-U", entry = "vorsbelEM"),
  list(family = "VG", name = "UUU-UUU-U-U", entry = "vorsbelEM"),
  list(family = "NIG", name = "UUU-UUU-U-U", entry = "vorsbelEM"))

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

test_that("location sums over several blocks do not depend on the thread count", {
  model <- true_model(4, 3, 2, 1, 1, "ST", separation = 8)
  data <- simulate_data(model, 2100)
  start <- as_params(model, perturb = 0.2)
  fits <- lapply(1:2, function(threads)
    without_control(vcall("vorsbelEM", data$x, start, list(max.iter = 4L, threads = threads))))
  expect_identical(fits[[1]], fits[[2]])
})

test_that("vorbel() takes its threads from the argument, the control list or the option", {
  model <- true_model(4, 3, 2, 1, 1, "ST", separation = 8)
  data <- simulate_data(model, 80)
  run <- function(...) {
    set.seed(5)
    fit <- vorbel(data$x, G = 2, q = 1, r = 1, family = "ST", progress = FALSE, ...)
    fit$grid$seconds <- NULL
    fit$call <- fit$arguments <- NULL
    fit$diagnostics$timing <- NULL
    fit
  }
  one <- run(threads = 1)
  two <- run(control = list(threads = 2))
  expect_identical(one$control$threads, 1L)
  expect_identical(two$control$threads, 2L)
  one$control$threads <- two$control$threads <- NULL
  expect_identical(one, two)
  old <- options(vorbel.threads = 1L)
  on.exit(options(old))
  expect_identical(run()$control$threads, 1L)
  for (bad in list(0, 1.5, NA, "2", c(1, 2)))
    expect_error(run(threads = bad), "threads must be one whole number >= 1")
})
