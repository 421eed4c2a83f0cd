# Safety of the native code under the conditions that crash R sessions:
# garbage-collector torture, user interrupts and warnings turned into errors.

safety_session <- c(
  "call <- function(name, ...) .Call(paste0('_vorbel_', name), ..., PACKAGE = 'vorbel')",
  "set.seed(5); n <- 3; p <- 3; N <- 24",
  "x <- array(rnorm(n * p * N), c(n, p, N)); x[, , 13:24] <- x[, , 13:24] + 4",
  "init <- list(ncandid = 3, nstart = 2, init.iter = 1)",
  "map <- list(center = rep(0.5, n * p), reciprocal = rep(2, n * p))",
  "calls <- function() {",
  "  out <- list(call('vorbel_core_version'), call('vorbel_model_npar', 3L, 3L, 2L, 1L, 1L, 'UUU-UUU', 'Normal'),",
  "              call('vorbel_centred_squares', x, matrix(0.5, n, p), 2L))",
  "  for (family in c('Normal', 'VG')) {",
  "    set.seed(9)",
  "    start <- call('vorbel_initializations', x, 2L, 1L, 1L, family, init, numeric(0))[[1]]",
  "    fit <- if (family == 'Normal') call('vorbelEM', x, start, list(max.iter = 2)) else",
  "      call('vorsbelEM', x, start, list(max.iter = 2))",
  "    mapped <- call(if (family == 'Normal') 'vorbelEM' else 'vorsbelEM', x, start,",
  "                   c(list(max.iter = 2), map))",
  "    mapped$diagnostics$timing <- NULL",
  "    fit$diagnostics$timing <- NULL",
  "    out <- c(out, list(start, fit, mapped, call('vorbel_evaluate', x, fit$params, map),",
  "                       call('vorbel_posterior_moments', x, fit$params, NULL),",
  "                       call('vorbel_check_fit', fit, 'fit', FALSE),",
  "                       call('vorbel_check_fit', as.pairlist(start), 'object', TRUE),",
  "                       tryCatch(call('vorbel_check_fit', list(params = start), 'fit', FALSE),",
  "                                error = conditionMessage),",
  "                       tryCatch(call('vorsbelEM', x, list(moddat = 1), NULL), error = conditionMessage)))",
  "  }",
  "  out",
  "}")

test_that("every routine gives the same results under gctorture", {
  skip_on_cran()
  code <- c(safety_session,
            "plain <- calls()",
            "gctorture(TRUE); tortured <- calls(); gctorture(FALSE)",
            "cat('identical', identical(plain, tortured), '\\n')")
  result <- run_child(code, timeout = 600)
  expect_identical(result$status, 0L)
  expect_true(any(result$output == "identical TRUE "), info = paste(result$output, collapse = "\n"))
})

test_that("an interrupt ends a long fit within a second and the session goes on", {
  skip_on_cran()
  skip_on_os("windows")
  pid_file <- tempfile()
  code <- c(safety_session,
            # Crude starting values on a large skewed problem: cycles of a
            # tenth of a second that keep improving for far longer than the wait.
            "set.seed(2); N <- 1000; x <- array(rexp(24 * 24 * N), c(24, 24, N))",
            "crude <- list(ncandid = 1, nstart = 1, init.iter = 0)",
            "start <- call('vorbel_initializations', x, 3L, 2L, 2L, 'ST', crude, numeric(0))[[1]]",
            "forever <- list(max.iter = 1e8, min.iter = 1e8)",
            sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(pid_file)),
            "r <- tryCatch(call('vorsbelEM', x, start, forever), interrupt = function(e) 'interrupted')",
            "cat('stopped', format(as.numeric(Sys.time()), digits = 15), '\\n')",
            "cat('result', if (is.character(r)) r else r$status, '\\n')",
            "cat('next', call('vorbel_model_npar', 3L, 3L, 2L, 1L, 1L, 'UUU-UUU', 'Normal'), '\\n')")
  script <- tempfile(fileext = ".R")
  output <- tempfile()
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
               "suppressPackageStartupMessages(library(vorbel))", code), script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = output,
          stderr = output, wait = FALSE)
  for (i in 1:600) if (!file.exists(pid_file)) Sys.sleep(0.05)
  Sys.sleep(1.5)  # well inside the fit
  sent <- as.numeric(Sys.time())
  tools::pskill(as.integer(readLines(pid_file)), tools::SIGINT)
  for (i in 1:200) if (!any(grepl("^next", readLines(output, warn = FALSE)))) Sys.sleep(0.05)
  lines <- readLines(output, warn = FALSE)
  expect_true("result interrupted " %in% lines, info = paste(lines, collapse = "\n"))
  stopped <- as.numeric(sub("stopped ", "", grep("^stopped", lines, value = TRUE)))
  expect_lt(stopped - sent, 1)
  expect_true("next 41 " %in% lines, info = paste(lines, collapse = "\n"))
})

test_that("an interrupt while the progress listener runs ends the fit and the session goes on", {
  skip_on_cran()
  skip_on_os("windows")
  code <- c(safety_session,
            "set.seed(9)",
            "start <- call('vorbel_initializations', x, 2L, 1L, 1L, 'VG', init, numeric(0))[[1]]",
            "heard <- 0",
            "vorbel:::listen_to_cycles(function(...) {",
            "  heard <<- heard + 1",
            "  if (heard == 2) { tools::pskill(Sys.getpid(), tools::SIGINT); Sys.sleep(5) }",
            "})",
            "traced <- list(max.iter = 50, min.iter = 50, track_likelihood = TRUE)",
            "r <- tryCatch(call('vorsbelEM', x, start, traced), interrupt = function(e) 'interrupted')",
            "cat('\\nresult', if (is.character(r)) r else r$status, 'after', heard, '\\n')",
            "vorbel:::listen_to_cycles(NULL)",
            "again <- call('vorsbelEM', x, start, list(max.iter = 3))",
            "cat('next', again$status, again$iter, '\\n')")
  result <- run_child(code)
  lines <- paste(result$output, collapse = "\n")
  expect_identical(result$status, 0L, info = lines)
  expect_match(lines, "result interrupted after 2", fixed = TRUE)
  expect_match(lines, "next max_iter 3", fixed = TRUE)
})

test_that("options(warn = 2) changes nothing in a skewed fit, even at a subnormal concentration", {
  skip_on_cran()
  code <- c(
    "call <- function(name, ...) .Call(paste0('_vorbel_', name), ..., PACKAGE = 'vorbel')",
    "x <- array(sin(1:(3 * 3 * 12)), c(3, 3, 12))",
    "gh <- function(omega) list(moddat = list(G = 1, q = 1, r = 1, family = 'GH', name = 'UUU-UUU-U-U'),",
    "  gmp = list(Sigmak = matrix(1, 3, 1), Psik = matrix(1, 3, 1), Lambdak = array(0.3, c(1, 3, 1)),",
    "             Deltak = array(0.2, c(1, 3, 1)), pik = 1),",
    "  args = list(list(M = matrix(0, 3, 3), A = matrix(0.1, 3, 3), omega = omega, lambda = 2.5)))",
    "fits <- lapply(c(0, 2), function(level) {",
    "  options(warn = level)",
    "  lapply(c(1e-310, 2), function(omega) call('vorsbelEM', x, gh(omega), list(max.iter = 20)))",
    "})",
    "options(warn = 0)",
    "cat('same:', identical(fits[[1]], fits[[2]]), '\\n')",
    "cat('status:', vapply(fits[[2]], function(f) f$status, ''), '\\n')")
  result <- run_child(code)
  expect_identical(result$status, 0L)
  out <- paste(result$output, collapse = "\n")
  expect_match(out, "same: TRUE", fixed = TRUE)
  expect_match(out, "status: (converged|max_iter|nonmonotone) (converged|max_iter|nonmonotone)")
})

test_that("a damaged fit gives one sentence naming the damage, in every method", {
  st <- small_fit("ST")
  gh <- small_fit("GH")
  cases <- list(
    list("negative weight", st, function(g) { g$params$gmp$pik[1] <- -0.5; g },
         "fit$params is damaged: mixing weights must be positive and finite."),
    list("weights not summing to 1", st, function(g) { g$params$gmp$pik <- c(0.3, 0.3); g },
         "fit$params$gmp$pik must sum to 1, not 0.6."),
    list("three weights for two components", st,
         function(g) { g$params$gmp$pik <- c(0.2, 0.3, 0.5); g },
         "fit$params$gmp$pik holds 3 mixing weights for G = 2 components."),
    list("ST relabelled GH", st, function(g) { g$params$moddat$family <- "GH"; g },
         paste("fit$params says family GH, but component 1 carries nu and lacks omega and lambda,",
               "the parameters of GH.")),
    list("ST relabelled Normal", st,
         function(g) { g$params$moddat$family <- "Normal"; g$params$moddat$name <- "UUU-UUU"; g },
         "fit$params says family Normal, but component 1 carries A and nu, which a Normal fit does not have."),
    list("GH relabelled ST", gh, function(g) { g$params$moddat$family <- "ST"; g },
         paste("fit$params says family ST, but component 1 carries omega and lambda and lacks nu,",
               "the parameters of ST.")),
    list("class of a Normal fit", st, function(g) { class(g) <- "vorbel"; g },
         "fit has family ST but not the class of such a fit (c(\"vorsbel\", \"vorbel\"))."),
    list("another constraint string", st,
         function(g) { g$params$moddat$name <- "CCC-CCC-C-C"; g },
         # 1 weight + 2 x 12 locations + 12 common skewness + 4 + 3 loadings + 1 + 1
         # variances + 1 nu - 1 rotation.
         sprintf("fit$npar is %d, but the model ST CCC-CCC-C-C with these dimensions has 46 free parameters.",
                 st$npar)),
    list("no scaling", st, function(g) { g$scaling <- NULL; g },
         "fit$scaling is missing, so the fit's parameters cannot be mapped to the units of the data."),
    list("factor not the product", st, function(g) { g$scaling$factor[2, 2] <- 7; g },
         "fit$scaling$factor is not the product of its row and column factors."),
    list("center of other data", st, function(g) { g$scaling$center <- matrix(0, 3, 4); g },
         "fit$scaling$center must be a finite n by p matrix (4 by 3)."),
    list("GH omega below zero", gh, function(g) { g$params$args[[2]]$omega <- -1; g },
         "fit$params is damaged: GH omega must be positive."),
    list("negative variance", st, function(g) { g$params$gmp$Sigmak[3, 1] <- -1; g },
         paste("fit$params is damaged: the row variance (Sigmak) of component 1 is -1;",
               "variances must be positive.")),
    list("missing location", st, function(g) { g$params$args[[2]]$M <- NULL; g },
         "fit$params is damaged: each component must contain M."),
    list("posterior of other data", st, function(g) { g$posterior <- g$posterior[-1, ]; g },
         "fit$posterior must be a numeric N by G matrix (40 by 2)."),
    list("N changed", st, function(g) { g$params$moddat$N <- 1e9; g },
         "fit$posterior must be a numeric N by G matrix (1000000000 by 2)."),
    list("cluster beyond G", st, function(g) { g$cluster[5] <- 3L; g },
         "fit$cluster must hold component numbers from 1 to 2."),
    list("no status", st, function(g) { g$status <- NULL; g },
         "fit has no element status, which every fit carries."),
    list("selected row elsewhere", st, function(g) { g$grid$family <- "GH"; g },
         paste("The selected row of fit$grid (GH UUU-UUU-U-U, G = 2, q = 1, r = 1) is not the",
               "model of fit$params (ST UUU-UUU-U-U, G = 2, q = 1, r = 1).")),
    list("posterior not probabilities", st, function(g) { g$posterior[3, 1] <- NA; g },
         "fit$posterior must hold probabilities from 0 to 1 (or only NA, where no E-step succeeded)."),
    list("data range of other data", st, function(g) { g$data_range$upper <- g$data_range$upper + 0i; g },
         "fit$data_range must hold lower and upper, numeric n by p matrices (4 by 3)."),
    list("data means of other data", st, function(g) { g$data_means <- g$data_means[, , 1]; g },
         "fit$data_means must be a numeric n by p by G array (4 by 3 by 2)."),
    list("control of another kind", st, function(g) { g$control$stopping <- "never"; g },
         "fit$control is damaged: stopping must be 'increment' or 'aitken'."),
    list("bound table without names", st, function(g) {
      g$diagnostics$bounds <- data.frame(component = 1L, parameter = "nu", bound = NA_character_,
                                         value = 4.1, limit = 4.1)
      g }, "fit$diagnostics$bounds must be a table of component, parameter, bound, value and limit."),
    list("dimnames of other data", st, function(g) { g$dimnames[[1]] <- c("a", "b"); g },
         paste("fit$dimnames must be a list of the row names (4) and column names (3) of the",
               "data, each possibly NULL.")))
  for (case in cases) {
    damaged <- case[[3]](case[[2]])
    for (reader in names(fit_readers)) {
      message <- tryCatch({ fit_readers[[reader]](damaged); "no error" }, error = conditionMessage)
      expect_identical(message, reader_message(reader, case[[4]]), info = paste(case[[1]], reader))
    }
  }
  # The undamaged fits pass every method.
  for (fit in list(st, gh, small_fit("Normal"))) for (reader in names(fit_readers))
    expect_error(fit_readers[[reader]](fit), NA, info = reader)
})

test_that("a raw result of a fitting routine reads in its own units, unless it was mapped", {
  x <- fixture_x()
  raw <- vcall("vorsbelEM", x, fixture_params(family = "ST"), list(max.iter = 3))
  cf <- coef(raw)
  expect_equal(unname(cf$components[[1]]$M), unname(raw$params$args[[1]]$M))
  expect_equal(as.numeric(logLik(raw)), utils::tail(raw$loglik, 1))
  mapped <- vcall("vorsbelEM", x, fixture_params(family = "ST"),
                  list(max.iter = 3, center = rep(0.5, 12), reciprocal = rep(2, 12)))
  expect_error(coef(mapped), "fit$scaling is missing", fixed = TRUE)
})

test_that("extreme GH indices end promptly with a sentence or a sound value", {
  skip_on_cran()
  code <- c(
    "x <- array(2 * sin(1.3 * seq_len(4 * 3 * 40)), c(4, 3, 40)); x[, , 21:40] <- x[, , 21:40] + 1.5",
    "set.seed(3)",
    "fit <- vorbel(x, G = 2, q = 1, r = 1, family = 'GH', threads = 1, progress = FALSE,",
    "              init = list(ncandid = 6, nstart = 2, init.iter = 2))",
    "for (lambda in c(2^31 - 1, -2^31 + 1, 1e300, -1e300, 1e6 + 1, 1e6, -1e6)) {",
    "  g <- fit; g$params$args[[2]]$lambda <- lambda",
    "  for (what in c('coef', 'simulate', 'rvorbel', 'predict', 'summary')) {",
    "    out <- tryCatch(switch(what, coef = coef(g), simulate = simulate(g, N = 50),",
    "                           rvorbel = rvorbel(50, g), predict = predict(g, x[, , 1:3]),",
    "                           summary = summary(g)), error = conditionMessage)",
    "    cat(sprintf('%.10g %s %s\\n', lambda, what, if (is.character(out)) out else 'value'))",
    "  }",
    "  if (abs(lambda) <= 1e6) {",
    "    cmp <- coef(g)$components[[2]]",
    "    nu <- abs(lambda); om <- cmp$omega",
    "    ratio <- (nu + sqrt(nu^2 + om^2)) / om",
    "    expected <- if (lambda > 0) ratio else 1 / ratio",
    "    cat(sprintf('%.10g mean %s\\n', lambda, abs(cmp$weight_mean / expected - 1) < 1e-4 &&",
    "                all(is.finite(cmp$mean))))",
    "  }",
    "}",
    "cat('done\\n')")
  result <- run_child(code, timeout = 120)
  out <- result$output
  expect_identical(result$status, 0L, info = paste(out, collapse = "\n"))
  expect_true("done" %in% out, info = paste(out, collapse = "\n"))
  for (lambda in c("2147483647", "-2147483647", "1e+300", "-1e+300", "1000001"))
    for (what in c("coef", "simulate", "rvorbel", "predict", "summary")) {
      expected <- sprintf(
        "%s %s %s$params is damaged: GH lambda of component 2 is %s; it must lie in [-1e6, 1e6], the range a fit searches.",
        lambda, what, if (what == "rvorbel") "object" else "fit", lambda)
      expect_true(expected %in% out, info = expected)
    }
  for (lambda in c("1000000", "-1000000")) {
    for (what in c("coef", "simulate", "rvorbel", "predict", "summary"))
      expect_true(paste(lambda, what, "value") %in% out, info = paste(lambda, what))
    expect_true(paste(lambda, "mean TRUE") %in% out, info = lambda)
  }
})
