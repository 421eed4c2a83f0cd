# Malformed input to every routine, run in child R processes: nothing may
# crash or hang, and every failure must be an R error whose message is one
# sentence ending with a full stop.

fuzz_base <- function() {
  set.seed(11)
  n <- 3; p <- 3; N <- 12; G <- 2
  x <- array(rnorm(n * p * N), c(n, p, N))
  component <- function(shift) list(M = matrix(shift, n, p), A = matrix(0.1, n, p), nu = 10)
  params <- list(
    moddat = list(G = G, q = 1, r = 1, family = "ST", name = "UUU-UUU-U-U"),
    gmp = list(Sigmak = matrix(1, n, G), Psik = matrix(1, p, G),
               Lambdak = array(0.2, c(G, n, 1)), Deltak = array(0.3, c(G, p, 1)),
               pik = c(0.5, 0.5)),
    args = list(component(-1), component(1)))
  list(x = x, params = params, control = list(max.iter = 3))
}

fuzz_junk <- list(NULL, NA, NaN, Inf, -Inf, -1, 0, 1e300, -2147483647, 2.5, "a", c("a", "b"),
                  TRUE, list(), list(list(list())), numeric(0), 1:3, matrix("x", 2, 2),
                  complex(real = 1, imaginary = 1), as.raw(1), function() 1, quote(x),
                  structure(1:8, dim = c(2, 2, 2)), array(NA_real_, c(3, 3, 12)),
                  list(a = 1, a = 2), .Machine$integer.max, -.Machine$integer.max)

fuzz_cases <- function() {
  base <- fuzz_base()
  cases <- list()
  add <- function(routine, args) cases[[length(cases) + 1]] <<- list(routine = routine, args = args)
  fits <- c("vorsbelEM", "vorbelEM", "vorbel_evaluate", "vorbel_posterior_moments")
  for (routine in fits) {
    for (junk in fuzz_junk) {
      add(routine, list(junk, base$params, base$control))
      add(routine, list(base$x, junk, base$control))
      add(routine, list(base$x, base$params, junk))
    }
    for (part in c("moddat", "gmp", "args")) {
      keys <- if (part == "args") c("M", "A", "nu") else names(base$params[[part]])
      for (key in keys) for (junk in fuzz_junk[c(1, 2, 4, 6, 9, 11, 14, 16)]) {
        params <- base$params
        if (part == "args") params$args[[2]][key] <- list(junk) else params[[part]][key] <- list(junk)
        add(routine, list(base$x, params, base$control))
      }
      params <- base$params
      params[[part]] <- NULL
      add(routine, list(base$x, params, base$control))
    }
    for (key in c("max.iter", "min.iter", "tol", "mag", "variance.floor", "nu.min", "stopping",
                  "pcg.preconditioner", "min.component", "criterion", "profile", "center",
                  "reciprocal"))
      for (junk in fuzz_junk[c(1, 2, 3, 6, 10, 11, 12, 15)]) {
        control <- base$control
        control[key] <- list(junk)
        add(routine, list(base$x, base$params, control))
      }
  }
  npar_ok <- list(10, 8, 3, 2, 2, "UUU-UUU", "Normal")
  for (position in seq_along(npar_ok)) for (junk in fuzz_junk) {
    args <- npar_ok
    args[position] <- list(junk)
    add("vorbel_model_npar", args)
  }
  init_ok <- list(base$x, 2, 1, 1, "Normal", list(ncandid = 4, nstart = 2, init.iter = 1), numeric(0))
  for (position in seq_along(init_ok)) for (junk in fuzz_junk) {
    args <- init_ok
    args[position] <- list(junk)
    add("vorbel_initializations", args)
  }
  cells <- matrix(1, dim(base$x)[1], dim(base$x)[2])
  scaling_ok <- list(vorbel_centred_squares = list(base$x, cells, 1L))
  for (routine in names(scaling_ok)) for (position in seq_along(scaling_ok[[routine]]))
    for (junk in c(fuzz_junk, list(array(0, c(0, 3, 3)), array(0, c(3, 3, 0))))) {
      args <- scaling_ok[[routine]]
      args[position] <- list(junk)
      add(routine, args)
    }
  for (key in c("ncandid", "nstart", "nrep", "init.iter", "variance.floor", "min.component",
                "init_method", "center", "reciprocal"))
    for (junk in fuzz_junk[c(1, 2, 4, 5, 6, 8, 11, 12)]) {
      args <- init_ok
      args[[6]][key] <- list(junk)
      add("vorbel_initializations", args)
    }
  cases
}

# Runs cases[index] in one child; the child writes one line per finished case.
run_fuzz_batch <- function(cases_file, index) {
  code <- c(sprintf("cases <- readRDS(%s)", deparse(cases_file)),
            sprintf("for (i in %s) {", deparse(index)),
            "  case <- cases[[i]]",
            "  outcome <- tryCatch({",
            "    do.call(.Call, c(list(paste0('_vorbel_', case$routine)), case$args, PACKAGE = 'vorbel'), quote = TRUE)",
            "    'value'",
            "  }, error = function(e) paste('error', gsub('\\n', ' ', conditionMessage(e))))",
            "  cat(i, '\\t', outcome, '\\n', sep = '')",
            "}")
  run_child(code, timeout = 120)
}

test_that("malformed input never crashes and fails with one sentence", {
  skip_on_cran()
  cases <- fuzz_cases()
  expect_gt(length(cases), 300)
  cases_file <- tempfile(fileext = ".rds")
  saveRDS(cases, cases_file)
  on.exit(unlink(cases_file))
  batches <- split(seq_along(cases), ceiling(seq_along(cases) / 60))
  for (batch in batches) {
    result <- run_fuzz_batch(cases_file, batch)
    lines <- grep("^[0-9]+\t", result$output, value = TRUE)
    done <- as.integer(sub("\t.*", "", lines))
    missing <- setdiff(batch, done)
    expect_identical(result$status, 0L,
                     info = paste("child ended early; first unfinished case:",
                                  if (length(missing)) deparse(cases[[missing[1]]]$routine) else "none"))
    expect_length(missing, 0)
    errors <- sub("^[0-9]+\terror ", "", grep("^[0-9]+\terror ", lines, value = TRUE))
    one_sentence <- grepl("^[^\n]*[.]$", errors)
    expect_true(all(one_sentence), info = paste(unique(errors[!one_sentence]), collapse = " | "))
  }
})
