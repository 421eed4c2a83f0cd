# Runs tests/testthat against the installed package and writes the numbers of
# passed and failed tests (a test fails on any failed expectation or error).
out <- commandArgs(TRUE)[1]
Sys.setenv(NOT_CRAN = "true")
library(testthat)
results <- testthat::test_dir("tests/testthat", package = "vorbel",
                              load_package = "installed",
                              reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                              stop_on_failure = FALSE)
df <- as.data.frame(results)
bad <- df$failed > 0 | df$error
passed <- sum(!bad & !df$skipped)
writeLines(paste(passed, sum(bad)), out)
