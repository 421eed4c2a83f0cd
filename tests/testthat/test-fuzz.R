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

# Calls the fuzz of tools/fuzz.R found answering badly, each with what it
# must give now: a pattern of its one-sentence message, or "value" for a
# call that must return. They run in one child; each call must also leave
# no warning, and no planted binding may fire (it would create a file).
found_by_fuzz <- data.frame(stringsAsFactors = FALSE, rbind(
  c("max.iter as text", 'vorbel(x, G = 2, control = list(max.iter = "a"))',
    '^control\\$max.iter must be one whole number >= 1, not "a"\\.$'),
  c("max.iter a call", "vorbel(x, G = 2, control = list(max.iter = quote(f())))",
    "^control\\$max.iter must be one whole number >= 1, not an object of class call\\.$"),
  c("q at the integer maximum", "vorbel(x, G = 2, q = 2147483647L, r = 1)",
    "^No model of the grid could be fitted: q = 2147483647 row factors need more rows"),
  c("keep not a string", "vorbel(x, G = 2, keep = NaN)", '^keep must be "best" or "all", not NaN\\.$'),
  c("count beyond the int range", 'vcall("vorbel_model_npar", 5, 4, 2^31, 1, 1, "UUU-UUU", "Normal")',
    "^Invalid model dimensions\\.$"),
  c("infinite count", 'vcall("vorbel_model_npar", 5, 4, Inf, 1, 1, "UUU-UUU", "Normal")',
    "^Invalid model dimensions\\.$"),
  c("moddat G beyond the int range", 'vcall("vorbelEM", x, within(start, moddat$G <- 2^32), list(max.iter = 2))',
    "^Invalid G, q, r or component parameter count\\.$"),
  c("threads beyond the int range", "vcall(\"vorbel_centred_squares\", x, matrix(0, 5, 4), -1e300)",
    "^threads must be one whole number >= 1\\.$"),
  c("infinite centre", "vcall(\"vorbel_centred_squares\", x, replace(matrix(0, 5, 4), 3, Inf), 1L)",
    "^center must hold only finite values\\.$"),
  c("candidates beyond memory",
    "vcall(\"vorbel_initializations\", x, 2L, 1L, 1L, \"ST\", list(ncandid = 2147483647), numeric(0))",
    "^ncandid = 2147483647 starts would take about [0-9]+ GB at once, more than the .* GB of memory of this machine\\.$"),
  c("labels a call", "ari(1:2, quote(x))", "^x and y must be vectors of cluster labels\\.$"),
  c("one label each", "ari(1, 2)", "^x and y must hold two labels or more each\\.$"),
  c("labels a list", "ari(list(1, 2), 1:2)", "^x and y must be vectors of cluster labels\\.$"),
  c("a fit that is an environment", 'coef(structure(trap(), class = "vorbel"))', "\\.$"),
  c("a summary of an environment", 'summary(structure(trap(), class = "vorbel"))', "\\.$"),
  c("parameters an environment", 'simulate(structure(list(params = trap()), class = "vorbel"))',
    "plain data, not R code\\.$"),
  c("moddat an environment", "{ g <- fit; g$params$moddat <- trap(); predict(g, x[, , 1:3]) }",
    "plain data, not R code\\.$"),
  c("a component holding an environment",
    "{ g <- fit; g$params$args[[2]] <- list(trap()); rvorbel(3, g) }", "plain data, not R code\\.$"),
  c("negative weights", "{ g <- fit; g$params$gmp$pik <- c(-0.5, 1.5); coef(g) }",
    "mixing weights must be positive")))
names(found_by_fuzz) <- c("case", "code", "expected")

test_that("the calls the fuzz found answer with one sentence and leave no trace", {
  skip_on_cran()
  cases_file <- tempfile(fileext = ".rds")
  saveRDS(found_by_fuzz, cases_file)
  on.exit(unlink(cases_file))
  code <- c(
    sprintf("cases <- readRDS(%s)", deparse(cases_file)),
    "vcall <- function(name, ...) .Call(paste0('_vorbel_', name), ..., PACKAGE = 'vorbel')",
    "set.seed(5); x <- array(rnorm(5 * 4 * 24), c(5, 4, 24)); x[, , 1:12] <- x[, , 1:12] + 3",
    "start <- vcall('vorbel_initializations', x, 2L, 1L, 1L, 'Normal', list(ncandid = 2, nstart = 1), numeric(0))[[1]]",
    "fit <- vorbel(x, G = 2, q = 1, r = 1, family = 'ST', init = list(ncandid = 4, nstart = 2, init.iter = 1), threads = 1, progress = FALSE)",
    "trap <- function() {",
    "  e <- new.env()",
    "  for (k in c('n', 'p', 'G', 'q', 'r', 'params', 'moddat', 'gmp', 'args', 'family', 'name'))",
    "    makeActiveBinding(k, function() { file.create('fired'); 6L }, e)",
    "  e",
    "}",
    "setwd(tempdir()); before <- list.files(all.files = TRUE)",
    "for (i in seq_len(nrow(cases))) {",
    "  warned <- character()",
    "  answer <- withCallingHandlers(tryCatch({ eval(parse(text = cases$code[i])); 'value' },",
    "    error = function(e) conditionMessage(e)),",
    "    warning = function(w) { warned <<- c(warned, conditionMessage(w)); invokeRestart('muffleWarning') })",
    "  cat(i, '\\t', gsub('\\n', ' ', answer), '\\t', length(warned), '\\n', sep = '')",
    "}",
    "cat('files\\t', length(setdiff(list.files(all.files = TRUE), before)), '\\n', sep = '')")
  result <- run_child(code, timeout = 120, env = "OMP_NUM_THREADS=1")
  expect_identical(result$status, 0L)
  lines <- strsplit(grep("^[0-9]+\t", result$output, value = TRUE), "\t")
  expect_length(lines, nrow(found_by_fuzz))
  for (fields in lines) {
    i <- as.integer(fields[1])
    expect_match(fields[2], found_by_fuzz$expected[i], info = found_by_fuzz$case[i])
    expect_match(fields[2], "^value$|^[^\n]*[.]$", info = found_by_fuzz$case[i])
    expect_identical(fields[3], "0", info = paste(found_by_fuzz$case[i], "warned"))
  }
  expect_true("files\t0" %in% result$output)
})
