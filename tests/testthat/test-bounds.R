# Fits on the edge of the parameter space: family parameters at the lower
# end of their range and the bound scale.max of the skewed scales are
# reported in the diagnostics, marked in the grid, selected last and noted.

# The bounds an evaluation of `params` on `x` reports, as "parameter bound
# component" strings, with its on_bound flag.
reported_bounds <- function(x, params, control = list()) {
  ev <- vcall("vorbel_evaluate", x, params, control)
  b <- ev$diagnostics$bounds
  list(on_bound = ev$diagnostics$on_bound,
       hits = sort(paste(b$parameter, b$bound, b$component)), table = b)
}

test_that("every family parameter at the lower end of its range is a bound, per component", {
  set.seed(3)
  x <- rvorbel(60, two_components("Normal"))$x
  both <- function(parameter, bound) paste(parameter, bound, 1:2)
  weight_floor <- exp(-2 * (digamma(0.8) - log(0.8)))  # exp(E[log W]) of VG(0.8) is its floor
  cases <- list(
    list("ST at nu.min", "ST", list(nu = 4.1), list(), both("nu", "nu.min")),
    list("ST within 1e-7 of nu.min", "ST", list(nu = 4.1 * (1 + 1e-7)), list(), both("nu", "nu.min")),
    list("ST just inside", "ST", list(nu = 4.2), list(), character(0)),
    list("ST at a nu.min of the user", "ST", list(nu = 6), list(nu.min = 6), both("nu", "nu.min")),
    list("ST at nu.max, the matrix normal", "ST", list(nu = 1e12), list(), character(0)),
    list("VG at shape.min", "VG", list(gamma = 0.5), list(), both("gamma", "shape.min")),
    list("VG inside", "VG", list(gamma = 3), list(), character(0)),
    list("NIG at shape.min", "NIG", list(gam = 0.5), list(), both("gam", "shape.min")),
    list("NIG at a shape.min of the user", "NIG", list(gam = 2), list(shape.min = 2),
         both("gam", "shape.min")),
    list("NIG inside", "NIG", list(gam = 3), list(), character(0)),
    list("GH omega at its least", "GH", list(omega = 1e-8, lambda = 1), list(),
         both("omega", "fixed")),
    list("GH lambda at its least", "GH", list(omega = 2, lambda = -1e6), list(scale.max = Inf),
         both("lambda", "fixed")),
    list("GH omega at its largest, the matrix normal", "GH", list(omega = 1e8, lambda = 1), list(),
         character(0)),
    list("GH inside", "GH", list(omega = 2, lambda = 1), list(), character(0)),
    list("VG typical weight at the floor of scale.max", "VG", list(gamma = 0.8),
         list(scale.max = weight_floor), both("weight", "scale.max")),
    list("the same without the bound", "VG", list(gamma = 0.8),
         list(scale.max = Inf), character(0)),
    list("Normal", "Normal", list(), list(), character(0)))
  for (case in cases) {
    got <- reported_bounds(x, two_components(case[[2]], case[[3]]), case[[4]])
    expect_identical(got$hits, sort(case[[5]]), info = case[[1]])
    expect_identical(got$on_bound, length(case[[5]]) > 0, info = case[[1]])
  }
  # Only the component at the bound is named, with its value and the bound's.
  params <- two_components("ST", list(nu = 4.1))
  params$args[[2]]$nu <- 9
  got <- reported_bounds(x, params)$table
  expect_identical(got$component, 1L)
  expect_identical(c(got$value, got$limit), c(4.1, 4.1))
  expect_identical(names(got), c("component", "parameter", "bound", "value", "limit"))
})

test_that("a fit whose nu runs to nu.min is on the bound, and vorbel() prefers any fit off it", {
  x <- fashion$x[, , c(1:30, 101:130)]
  set.seed(5)
  skewed <- vorbel(x, G = 2, q = 1, r = 1, family = "ST", init = small_init, progress = FALSE)
  nu <- vapply(skewed$params$args, `[[`, 0, "nu")
  expect_identical(nu, c(4.1, 4.1))
  expect_true(skewed$diagnostics$on_bound)
  expect_identical(skewed$grid$on_bound, TRUE)
  notes <- grep("bound", capture.output(print(skewed)), value = TRUE)
  expect_identical(notes, paste("On a bound of the parameter space: nu of components 1, 2 at",
                                "nu.min = 4.1; selected only because no model off a bound could",
                                "be fitted."))
  expect_length(grep("On a bound of the parameter space: nu", capture.output(summary(skewed))), 1)
  set.seed(5)
  both <- vorbel(x, G = 2, q = 1, r = 1, family = c("Normal", "ST"), init = small_init,
                 progress = FALSE)
  expect_identical(both$grid$on_bound, c(FALSE, TRUE))
  expect_lt(both$grid$BIC[2], both$grid$BIC[1])
  expect_identical(both$selected, 1L)
  lines <- grep("bound", capture.output(print(both)), value = TRUE)
  expect_length(lines, 1)
  expect_match(lines, "not selected while another model fits: 1 of 2 fits (ST G = 2", fixed = TRUE)
})

test_that("within a model, a start that ends off the bound is preferred", {
  fit <- function(bic, on_bound) list(status = "converged", bic = bic, icl = bic,
                                      diagnostics = list(on_bound = on_bound))
  fits <- list(fit(1, TRUE), fit(5, FALSE), fit(3, TRUE))
  expect_identical(vorbel:::best_fit(fits, "BIC")$bic, 5)
  expect_identical(vorbel:::best_fit(fits[c(1, 3)], "BIC")$bic, 1)
})

test_that("the criterion plot marks a fit on a bound by a cross, like a stopped one", {
  set.seed(55)
  sim <- rvorbel(60, two_components())
  set.seed(56)
  fit <- vorbel(sim$x, G = 1:2, q = 1, r = 1, init = small_init, progress = FALSE)
  fit$grid <- rbind(fit$grid, transform(fit$grid[2, ], G = 3L, on_bound = TRUE,
                                        BIC = fit$grid$BIC[2] - 50))
  crosses <- list()
  suppressMessages(trace("points", function() {
    call <- parent.frame()
    if (identical(eval(quote(list(...)$pch), call), 4)) crosses[[length(crosses) + 1]] <<- call$x
  }, print = FALSE, where = asNamespace("graphics")))
  on.exit(suppressMessages(untrace("points", where = asNamespace("graphics"))))
  grDevices::pdf(NULL)
  plot(fit, "criterion")
  grDevices::dev.off()
  expect_identical(unlist(crosses), 3L)
})
