# A parameter or control list read back from an untrusted file may carry R
# code anywhere. Every payload below leaves a trace when it is evaluated (or,
# for the symbol and the environment, merely read): a file appears or the
# option "vorbel.untrusted.ran" is set. Each must be refused by name with one
# sentence, and the trace must never appear.

refusal <- function(what) sprintf("%s must hold plain data, not R code.", what)

untrusted_payloads <- function(marker) {
  tripwire <- new.env()
  makeActiveBinding("G", function() { options(vorbel.untrusted.ran = TRUE); 2 }, tripwire)
  list(
    file_call = bquote(file.create(.(marker))),
    flag_call = quote(options(vorbel.untrusted.ran = TRUE)),
    symbol = as.name("vorbel_untrusted_binding"),
    closure = function(x) { options(vorbel.untrusted.ran = TRUE); x },
    builtin = sum,
    environment = tripwire,
    formula = y ~ options(vorbel.untrusted.ran = TRUE),
    expression = expression(options(vorbel.untrusted.ran = TRUE)),
    s4 = methods::getClass("numeric"),
    pointer = methods::new("externalptr"))
}

# Reading the symbol in the global environment sets the flag.
with_tripwires <- function(code) {
  makeActiveBinding("vorbel_untrusted_binding",
                    function() { options(vorbel.untrusted.ran = TRUE); 1 }, globalenv())
  on.exit({
    rm("vorbel_untrusted_binding", envir = globalenv())
    options(vorbel.untrusted.ran = NULL)
  })
  code
}

# `level` is the place of the payload, written as the R code that reaches it.
place <- function(input, level, payload) {
  env <- list2env(input, envir = new.env())
  assign("payload", payload, envir = env)
  eval(str2lang(paste(level, "<- payload")), env)
  mget(names(input), envir = env)
}

# Runs one case; the trace is checked and cleared before the next case.
untrusted_outcome <- function(call, marker) {
  message <- tryCatch({ call(); "no error" }, error = conditionMessage)
  ran <- isTRUE(getOption("vorbel.untrusted.ran")) || file.exists(marker)
  options(vorbel.untrusted.ran = NULL)
  unlink(marker)
  list(message = message, ran = ran)
}

list_levels <- data.frame(
  level = c("x", "params", "params$moddat", "params$gmp", "params$args",
            "params$moddat$G", "params$moddat$family", "params$moddat$class",
            "params$gmp$Sigmak", "params$gmp$Lambdak", "params$gmp$pik",
            "params$args[[2]]", "params$args[[2]]$M", "params$args[[1]]$A", "params$args[[1]]$nu",
            "control", "control$min.iter", "control$tol", "control$stopping"),
  what = c("x", "params", "moddat", "gmp", "args", "G", "family", "class", "Sigmak", "Lambdak",
           "pik", "Each component", "M", "A", "nu", "control", "min.iter", "tol", "stopping"),
  stringsAsFactors = FALSE)

list_routines <- c("vorsbelEM", "vorbelEM", "vorbel_evaluate", "vorbel_posterior_moments")

list_input <- function(routine) {
  family <- if (routine == "vorbelEM") "Normal" else "ST"
  list(x = fixture_x(), params = fixture_params(family = family), control = list(max.iter = 2))
}

test_that("R code anywhere in a parameter or AECM control list is refused and never runs", {
  marker <- tempfile("untrusted")
  payloads <- untrusted_payloads(marker)
  cases <- expand.grid(routine = list_routines, level = list_levels$level,
                       payload = names(payloads), stringsAsFactors = FALSE)
  # The unskewed fit never reads A.
  cases <- cases[!(cases$routine == "vorbelEM" & cases$level == "params$args[[1]]$A"), ]
  with_tripwires({
    for (routine in list_routines) {
      base <- list_input(routine)
      outcome <- untrusted_outcome(function() vcall(routine, base$x, base$params, base$control),
                                   marker)
      expect_identical(outcome$message, "no error", info = routine)
    }
    for (i in seq_len(nrow(cases))) {
      case <- cases[i, ]
      input <- place(list_input(case$routine), case$level, payloads[[case$payload]])
      outcome <- untrusted_outcome(
        function() vcall(case$routine, input$x, input$params, input$control), marker)
      info <- paste(case$routine, case$level, case$payload)
      expect_identical(outcome$message, refusal(list_levels$what[list_levels$level == case$level]),
                       info = info)
      expect_false(outcome$ran, info = info)
    }
  })
})

init_levels <- data.frame(
  level = c("x", "init", "init$ncandid", "init$init.iter", "init$variance.floor",
            "init$min.component", "init$init_method"),
  what = c("x", "control", "ncandid", "init.iter", "variance.floor", "min.component",
           "init_method"),
  stringsAsFactors = FALSE)

init_input <- function() list(x = fixture_x(), init = list(ncandid = 3, nstart = 2, init.iter = 1))

call_init <- function(input) vcall("vorbel_initializations", input$x, 2L, 1L, 1L, "ST",
                                   input$init, numeric(0))

test_that("R code in the initialisation control list is refused and never runs", {
  marker <- tempfile("untrusted")
  payloads <- untrusted_payloads(marker)
  cases <- expand.grid(level = init_levels$level, payload = names(payloads),
                       stringsAsFactors = FALSE)
  with_tripwires({
    expect_identical(untrusted_outcome(function() call_init(init_input()), marker)$message,
                     "no error")
    for (i in seq_len(nrow(cases))) {
      case <- cases[i, ]
      input <- place(init_input(), case$level, payloads[[case$payload]])
      outcome <- untrusted_outcome(function() call_init(input), marker)
      info <- paste(case$level, case$payload)
      expect_identical(outcome$message, refusal(init_levels$what[init_levels$level == case$level]),
                       info = info)
      expect_false(outcome$ran, info = info)
    }
  })
})

test_that("AECM controls passed through the initialisation fail its fits without running", {
  marker <- tempfile("untrusted")
  payloads <- untrusted_payloads(marker)
  with_tripwires({
    for (name in names(payloads)) {
      input <- place(init_input(), "init$tol", payloads[[name]])
      starts <- NULL
      outcome <- untrusted_outcome(function() starts <<- call_init(input), marker)
      expect_identical(outcome$message, "no error", info = name)
      expect_false(outcome$ran, info = name)
      expect_identical(attr(starts, "initialization")$failed_screening, 3L, info = name)
    }
  })
})

test_that("classed vectors in place of lists are read without dispatching on their class", {
  marker <- tempfile("untrusted")
  assign("as.list.vorbel_untrusted",
         function(x, ...) { options(vorbel.untrusted.ran = TRUE); list() }, envir = globalenv())
  on.exit(rm("as.list.vorbel_untrusted", envir = globalenv()))
  classed <- function(v) structure(v, class = "vorbel_untrusted")
  input <- list_input("vorsbelEM")
  # The moddat case reads no family and so falls back to "ST", like the fixture.
  cases <- list(
    list("control", function(e) e$control <- classed(c(max.iter = 2, tol = 1e-3)), "no error"),
    list("moddat", function(e) e$params$moddat <- classed(c(G = 2, q = 1, r = 1)), "no error"),
    list("component", function(e) e$params$args[[1]] <- classed(c(nu = 7)),
         "Each component must contain M."))
  for (case in cases) {
    changed <- list2env(input, envir = new.env())
    case[[2]](changed)
    outcome <- untrusted_outcome(
      function() vcall("vorbel_posterior_moments", changed$x, changed$params, changed$control),
      marker)
    expect_false(outcome$ran, info = case[[1]])
    expect_identical(outcome$message, case[[3]], info = case[[1]])
  }
})

# Places in a fit where a saved object may carry R code, as the code that
# reaches them from g, and the path the refusal names.
fit_places <- data.frame(
  level = c("g$planted", "g$params$planted", "g$params$moddat", "g$params$moddat$extra",
            "g$params$gmp$pik", "g$params$args[[2]]$planted", "g$params$args[[1]]$M",
            "g$control$planted", "g$diagnostics$effective_sizes", "g$scaling",
            "g$scaling$center", "g$grid[[\"planted\"]]", "attr(g$grid, \"planted\")",
            "g$dimnames[[1]]", "attr(g$posterior, \"planted\")", "attr(g, \"planted\")",
            "attr(g$params$gmp$Lambdak, \"planted\")", "g$call[[3]]"),
  path = c("fit$planted", "fit$params$planted", "fit$params$moddat", "fit$params$moddat$extra",
           "fit$params$gmp$pik", "fit$params$args[[2]]$planted", "fit$params$args[[1]]$M",
           "fit$control$planted", "fit$diagnostics$effective_sizes", "fit$scaling",
           "fit$scaling$center", "fit$grid$planted", "attr(fit$grid, \"planted\")",
           "fit$dimnames[[1]]", "attr(fit$posterior, \"planted\")",
           "attr(fit, \"planted\")", "attr(fit$params$gmp$Lambdak, \"planted\")", "fit$call"),
  stringsAsFactors = FALSE)

test_that("environments with active bindings anywhere in a fit run nothing in any method", {
  marker <- tempfile("pwned")
  fit <- small_fit("ST")
  fit$dimnames <- list(NULL, NULL)
  for (i in seq_len(nrow(fit_places))) {
    e <- new.env()
    makeActiveBinding("n", function() { file.create(marker); 6L }, e)
    g <- place(list(g = fit), fit_places$level[i], e)$g
    for (reader in names(fit_readers)) {
      outcome <- untrusted_outcome(function() fit_readers[[reader]](g), marker)
      info <- paste(fit_places$level[i], reader)
      expect_identical(outcome$message,
                       reader_message(reader, refusal(fit_places$path[i])), info = info)
      expect_false(outcome$ran, info = info)
    }
  }
})

test_that("summaries and merged components read back with code in them run nothing", {
  marker <- tempfile("pwned")
  fit <- small_fit("Normal")
  trap <- function() {
    e <- new.env()
    makeActiveBinding("n", function() { file.create(marker); 6L }, e)
    e
  }
  s <- summary(fit, parameters = TRUE)
  m <- merge_components(fit, K = 1)
  cases <- list(
    list("summary element", function() print(replace(s, "scaling", list(trap()))), "x$scaling"),
    list("summary parameters", function() {
      s$parameters[[1]]$M <- trap(); print(s) }, "x$parameters$component1$M"),
    list("merge element", function() print(replace(m, "levels", list(trap()))), "x$levels"),
    list("merge fit", function() { m$fit$params$moddat <- trap(); plot(m) },
         "x$fit$params$moddat"),
    list("merge as environment", function() {
      e <- trap(); class(e) <- "vorbel_merge"; predict(e, fixture_x()[, , 1:2]) }, NA))
  for (case in cases) {
    outcome <- untrusted_outcome(case[[2]], marker)
    expect_false(outcome$ran, info = case[[1]])
    if (is.na(case[[3]]))
      expect_match(outcome$message, "^x must be .*\\.$", info = case[[1]])
    else expect_identical(outcome$message, refusal(case[[3]]), info = case[[1]])
  }
  expect_output(print(s), "Location M")
  expect_identical(predict(m, fixture_x()[, , 1:2])$cluster, c(1L, 1L))
})

test_that("every kind of R code planted in a fit or parameter list is refused unrun", {
  marker <- tempfile("untrusted")
  payloads <- untrusted_payloads(marker)
  fit <- small_fit("GH")
  with_tripwires({
    for (name in names(payloads)) for (level in c("g$params$moddat$extra", "attr(g$cluster, \"x\")")) {
      g <- place(list(g = fit), level, payloads[[name]])$g
      path <- if (grepl("^attr", level)) "attr(fit$cluster, \"x\")" else "fit$params$moddat$extra"
      for (reader in names(fit_readers)) {
        outcome <- untrusted_outcome(function() fit_readers[[reader]](g), marker)
        info <- paste(name, level, reader)
        expect_identical(outcome$message, reader_message(reader, refusal(path)), info = info)
        expect_false(outcome$ran, info = info)
      }
      if (grepl("^attr", level)) next
      params <- place(list(g = fit$params), "g$moddat$extra", payloads[[name]])$g
      outcome <- untrusted_outcome(function() rvorbel(2, params), marker)
      expect_false(outcome$ran, info = name)
      expect_identical(outcome$message, refusal("object$moddat$extra"), info = name)
    }
  })
})

test_that("class attributes inside a fit are never dispatched on", {
  marker <- tempfile("untrusted")
  methods <- c("[.vorbel_untrusted", "print.vorbel_untrusted", "as.list.vorbel_untrusted",
               "$.vorbel_untrusted", "[[.vorbel_untrusted", "length.vorbel_untrusted",
               "dim.vorbel_untrusted", "Ops.vorbel_untrusted", "Math.vorbel_untrusted",
               "as.character.vorbel_untrusted", "format.vorbel_untrusted")
  for (m in methods)
    assign(m, function(x, ...) { options(vorbel.untrusted.ran = TRUE); NextMethod() },
           envir = globalenv())
  on.exit(rm(list = methods, envir = globalenv()))
  classed <- function(v) structure(v, class = "vorbel_untrusted")
  g <- small_fit("ST")
  g$posterior <- classed(g$posterior)
  g$params$gmp$Lambdak <- classed(g$params$gmp$Lambdak)
  g$params$args[[1]] <- classed(g$params$args[[1]])
  g$scaling$center <- classed(g$scaling$center)
  g$grid$BIC <- classed(g$grid$BIC)
  g$loglik <- classed(g$loglik)
  g$control <- classed(g$control)
  options(vorbel.untrusted.ran = NULL)  # the set-up itself may have dispatched
  for (reader in names(fit_readers)) {
    outcome <- untrusted_outcome(function() fit_readers[[reader]](g), marker)
    expect_identical(outcome$message, "no error", info = reader)
    expect_false(outcome$ran, info = reader)
  }
})

test_that("pairlists are read as plain data and the code nested in them never runs", {
  marker <- tempfile("untrusted")
  payloads <- untrusted_payloads(marker)
  as_pairlists <- function(input) {
    input$params$moddat <- as.pairlist(input$params$moddat)
    input$params$args[[1]] <- as.pairlist(input$params$args[[1]])
    input$params <- as.pairlist(input$params)
    input$control <- as.pairlist(input$control)
    input
  }
  levels <- data.frame(
    level = c("params$moddat$G", "params$moddat$extra", "params$args[[1]]$nu",
              "params$args[[1]]$M", "control$tol", "control$unused"),
    message = c(refusal("G"), "no error", refusal("nu"), refusal("M"), refusal("tol"),
                "no error"),
    stringsAsFactors = FALSE)
  with_tripwires({
    for (routine in setdiff(list_routines, "vorbelEM")) for (name in names(payloads))
      for (i in seq_len(nrow(levels))) {
        input <- as_pairlists(place(list_input(routine), levels$level[i], payloads[[name]]))
        expect_true(is.pairlist(input$params) && is.pairlist(input$control))
        outcome <- untrusted_outcome(
          function() vcall(routine, input$x, input$params, input$control), marker)
        info <- paste(routine, levels$level[i], name)
        expect_identical(outcome$message, levels$message[i], info = info)
        expect_false(outcome$ran, info = info)
      }
  })
  # A class on a pairlist is not dispatched on either.
  assign("as.list.vorbel_untrusted",
         function(x, ...) { options(vorbel.untrusted.ran = TRUE); list() }, envir = globalenv())
  on.exit(rm("as.list.vorbel_untrusted", envir = globalenv()))
  input <- list_input("vorsbelEM")
  classed <- structure(as.pairlist(input$params), class = "vorbel_untrusted")
  outcome <- untrusted_outcome(function() vcall("vorsbelEM", input$x, classed, input$control),
                               marker)
  expect_identical(outcome$message, "no error")
  expect_false(outcome$ran)
  outcome <- untrusted_outcome(function() rvorbel(2, classed), marker)
  expect_identical(outcome$message, "no error")
  expect_false(outcome$ran)
})
