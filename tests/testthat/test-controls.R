# The AECM control reader, reached through the posterior-moments entry
# point. The controls are read before the parameter list, so a list without
# "args" shows which control lists pass: they reach the reader's first check.
reached_reader <- "params must contain moddat, gmp and args."
control_message <- function(control, x = fixture_x()) {
  params <- fixture_params()
  params$args <- NULL
  conditionMessage(condition_of(vcall("vorbel_posterior_moments", x, params, control)))
}

test_that("control messages come in the order of their checks", {
  invalid <- "Invalid AECM controls."
  cases <- list(
    list("max.iter of length 2 before validation",
         list(max.iter = c(1, 2), min.iter = 0, stopping = "x"), "Expecting a single value: [extent=2]."),
    list("tol of length 0", list(tol = numeric(0)), "Expecting a single value: [extent=0]."),
    list("two stopping strings", list(stopping = c("aitken", "increment")),
         "Expecting a single string value: [type=character; extent=2]."),
    list("preconditioner Diagonal", list(pcg.preconditioner = "Diagonal"),
         "pcg.preconditioner must be 'component' or 'diagonal'."),
    list("preconditioner before stopping", list(stopping = "Aitken", pcg.preconditioner = "Diagonal"),
         "pcg.preconditioner must be 'component' or 'diagonal'."),
    list("stopping Aitken", list(stopping = "Aitken"), "stopping must be 'increment' or 'aitken'."),
    list("stopping before numbers", list(stopping = "none", min.iter = 0),
         "stopping must be 'increment' or 'aitken'."),
    list("min.iter 0", list(min.iter = 0), invalid),
    list("max.iter -1", list(max.iter = -1), invalid),
    list("max.iter NA", list(max.iter = NA), invalid),
    list("backtracks -1", list(backtracks = -1L), invalid),
    list("pcg.max.iter -1", list(pcg.max.iter = -1), invalid),
    list("tol 0", list(tol = 0), invalid),
    list("tol Inf", list(tol = Inf), invalid),
    list("mag NaN", list(mag = NaN), invalid),
    list("mag -Inf", list(mag = -Inf), invalid),
    list("variance.floor Inf", list(variance.floor = Inf), invalid),
    list("variance.floor 0", list(variance.floor = 0), invalid),
    list("nu.min 5 above nu.max 4", list(nu.min = 5, nu.max = 4), invalid),
    list("nu.min 0", list(nu.min = 0), invalid),
    list("nu.max Inf", list(nu.max = Inf), invalid),
    list("shape.min 0", list(shape.min = 0), invalid),
    list("min.component -1", list(min.component = -1), invalid),
    list("min.component Inf", list(min.component = Inf), invalid),
    list("pcg.tol NA", list(pcg.tol = NA), invalid),
    list("pcg.tol -1e-9", list(pcg.tol = -1e-9), invalid),
    list("scale.max 0", list(scale.max = 0), invalid),
    list("scale.max NaN", list(scale.max = NaN), invalid),
    list("scale.max -Inf", list(scale.max = -Inf), invalid),
    list("scale.max Inf leaves the space unbounded", list(scale.max = Inf), reached_reader),
    list("threads 0", list(threads = 0), invalid),
    list("threads NA", list(threads = NA), invalid),
    list("bad control before bad data", list(min.iter = 0), invalid, 1:5))
  for (case in cases) {
    x <- if (length(case) > 3) case[[4]] else fixture_x()
    expect_identical(control_message(case[[2]], x), case[[3]], info = case[[1]])
  }
})

test_that("valid and defaulted control lists reach the parameter reader", {
  cases <- list(
    list("NULL", NULL), list("empty", list()), list("unnamed", list(1, 2)),
    list("mag -3", list(mag = -3)), list("min.component 0", list(min.component = 0)),
    list("max.iter 0", list(max.iter = 0)), list("min.iter above max.iter", list(min.iter = 50, max.iter = 10)),
    list("max.iter 2.9", list(max.iter = 2.9)), list("tol NULL", list(tol = NULL)),
    list("track_likelihood NA", list(track_likelihood = NA)),
    list("aitken and component", list(stopping = "aitken", pcg.preconditioner = "component")),
    list("nu.min equal to nu.max", list(nu.min = 6, nu.max = 6)),
    list("unknown keys", list(criterion = "ICL", foo = "bar", max.iter.x = -5)),
    list("named numeric vector", c(max.iter = 3, tol = 1e-3)),
    list("first of two names", list(min.iter = 3, min.iter = 0)))
  for (case in cases) expect_identical(control_message(case[[2]]), reached_reader, info = case[[1]])
})

test_that("controls are read by exact name", {
  # Near-miss names are not the key: the value is ignored, the default kept.
  expect_identical(control_message(list(Min.iter = 0, min.iter. = 0, min = 0)), reached_reader)
  expect_identical(control_message(list(min.iter = 0, min.iter = 3)), "Invalid AECM controls.")
})

test_that("the caller's control list is not modified", {
  control <- list(max.iter = 5, tol = NULL, stopping = "aitken")
  snapshot <- unserialize(serialize(control, NULL))
  control_message(control)
  expect_identical(control, snapshot)
})
