test_that("exactly the ten routines are registered and dynamic lookup is off", {
  routines <- getDLLRegisteredRoutines("vorbel")
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
  calls <- routines$.Call
  expected <- c(`_vorbel_vorsbelEM` = 3, `_vorbel_vorbelEM` = 3, `_vorbel_vorbel_evaluate` = 3,
                `_vorbel_vorbel_core_version` = 0, `_vorbel_vorbel_defaults` = 0, `_vorbel_vorbel_model_npar` = 7,
                `_vorbel_vorbel_posterior_moments` = 3, `_vorbel_vorbel_initializations` = 7,
                `_vorbel_vorbel_centred_squares` = 3, `_vorbel_vorbel_thread_limit` = 0,
                `_vorbel_vorbel_check_fit` = 3)
  expect_setequal(names(calls), names(expected))
  for (name in names(expected)) expect_equal(calls[[name]]$numParameters, unname(expected[[name]]))
  expect_false(unclass(getLoadedDLLs()[["vorbel"]])$dynamicLookup)
})

test_that("the table of defaults is what the routines do when a key is left out", {
  defaults <- vcall("vorbel_defaults")
  expect_identical(defaults$fewest_observations, 11L)
  expect_identical(vorbel:::entry_rules()$init$ncandid$default, defaults$init$ncandid)
  set.seed(3)
  x <- array(rnorm(3 * 3 * 24), c(3, 3, 24)) + rep(0:1, each = 9 * 12)
  init_small <- list(ncandid = 4, nstart = 2)
  run_init <- function(init) {
    set.seed(9)
    vcall("vorbel_initializations", x, 2L, 1L, 1L, "ST", init, numeric(0))
  }
  given <- run_init(c(init_small, defaults$init[c("nrep", "init.iter", "init_method")]))
  expect_identical(given, run_init(init_small))
  start <- given[[1]]
  fit <- function(control) {
    out <- vcall("vorsbelEM", x, start, control)
    out[setdiff(names(out), c("control", "diagnostics"))]
  }
  # A given tol is a tolerance asked for, which an absent one is not.
  expect_identical(fit(defaults$control[names(defaults$control) != "tol"]), fit(list()))
})

test_that("the version routine answers and only registered names are callable", {
  # The library's version is the package's: they may not drift apart.
  version <- as.character(utils::packageVersion("vorbel"))
  expect_identical(vcall("vorbel_core_version"), version)
  expect_identical(vcall("vorbel_core_version"), version)
  expect_error(vcall("vorbel_core_version", 1), "argument")
  # An entry function's own (mangled or plain) symbol is not reachable.
  for (symbol in c("vorbel_core_version", "_Z19vorbel_core_versionB5cxx11v", "R_init_vorbel"))
    expect_error(.Call(symbol, PACKAGE = "vorbel"))
})

test_that("parameter counts of worked examples", {
  cases <- data.frame(
    id = 1:9,
    n = c(10, 10, 10, 10, 10, 10, 3, 3, 10.9),
    q = c(2, 2, 2, 2, 2, 2, 1, 2, 2),
    name = c("UUU-UUU", "CCC-CCC", "UUU-UUU-U-U", "UUU-UUU-C-C", "UUU-UUU-U-U",
             "UUU-UUU-U-C", "UUU-UUU", "UUC-UUU", "UUU-UUU"),
    family = c("Normal", "Normal", "ST", "ST", "GH", "GH", "Normal", "Normal", "Normal"),
    p = c(8, 8, 8, 8, 8, 8, 8, 8, 8),
    G = c(3, 3, 3, 3, 3, 3, 1, 1, 3),
    r = c(2, 2, 2, 2, 2, 2, 1, 1, 2),
    npar = c(395, 277, 638, 476, 641, 639, 45, 45, 395),
    stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    with(cases[i, ], expect_identical(
      vcall("vorbel_model_npar", n, p, G, q, r, name, family), npar, info = id))
  }
})

test_that("parameter-count errors come in the order of their checks", {
  cases <- list(
    list(1, list(1, 8, 1, 1, 1, "UUU-UUU", "Normal"), "Invalid model dimensions."),
    list(2, list(3, 8, 1, 3, 1, "UUU-UUU", "Normal"), "Invalid model dimensions."),
    list(3, list(10, 8, 0, 2, 2, "UUU-UUU", "Normal"), "Invalid model dimensions."),
    list(4, list(10, 8, 3, 2, 8, "UUU-UUU", "Normal"), "Invalid model dimensions."),
    list(5, list(10, 8, NA, 2, 2, "UUU-UUU", "Normal"), "Invalid model dimensions."),
    list(6, list(1, 8, 1, 1, 1, "bad", "nonsense"), "Invalid model dimensions."),
    list(7, list(10, 8, 3, 2, 2, "UUU-UUU", "normal"), "Unknown family."),
    list(8, list(10, 8, 3, 2, 2, "UUU-UUU", "ST"), "Invalid constraint model string."),
    list(9, list(10, 8, 3, 2, 2, "UUU-UUU-U-U", "Normal"), "Invalid constraint model string."),
    list(10, list(10, 8, 3, 2, 2, "UUu-UUU", "Normal"), "Constraint flags must be C or U."),
    list(11, list(3, 8, 1, 2, 1, "UUU-UUU", "Normal"),
         "Factor rank exceeds the identifiable diagonal factor-analysis range."),
    list(12, list(10, 3, 1, 1, 2, "UUU-UUU", "Normal"),
         "Factor rank exceeds the identifiable diagonal factor-analysis range."))
  for (case in cases) {
    e <- condition_of(do.call(vcall, c("vorbel_model_npar", case[[2]])))
    expect_identical(conditionMessage(e), case[[3]], info = case[[1]])
    expect_identical(class(e), c("Rcpp::exception", "C++Error", "error", "condition"),
                     info = case[[1]])
  }
})

test_that("arguments are converted as Rcpp converts them", {
  e <- condition_of(vcall("vorbel_model_npar", c(10, 11), 8, 3, 2, 2, "UUU-UUU", "Normal"))
  expect_identical(conditionMessage(e), "Expecting a single value: [extent=2].")
  e <- condition_of(vcall("vorbel_model_npar", 10, 8, 3, 2, 2, "UUU-UUU", c("ST", "GH")))
  expect_identical(conditionMessage(e),
                   "Expecting a single string value: [type=character; extent=2].")
  expect_identical(vcall("vorbel_model_npar", 10L, 8L, 3L, 2L, 2L, "UUU-UUU", "Normal"), 395)
  # Logical TRUE reads as n = 1.
  expect_error(vcall("vorbel_model_npar", TRUE, 8, 3, 2, 2, "UUU-UUU", "Normal"),
               "Invalid model dimensions.", fixed = TRUE)
})
