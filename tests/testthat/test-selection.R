# Choosing and reading a model: the grid table, the selection, the kept fits
# and the notes of print() and summary().

selection_data <- function(seed = 41) {
  set.seed(seed)
  rvorbel(60, two_components())
}

degenerate_messages <- c(
  "A variance-gamma location approached an observation, where the density is unbounded.",
  "The latent weights of a component collapsed towards zero while its scales grew without bound.")

# A grid table in the shape vorbel() returns, from the columns given.
grid_table <- function(...) {
  g <- data.frame(..., stringsAsFactors = FALSE)
  n <- nrow(g)
  defaults <- list(G = seq_len(n), q = 1L, r = 1L, family = "VG", model = "UUU-UUU-U-U",
                   npar = 10, loglik = -100, BIC = 200, ICL = 200, status = "converged",
                   iterations = 10L, seconds = 0.1, message = "", on_bound = FALSE,
                   start = "random")
  for (key in setdiff(names(defaults), names(g))) g[[key]] <- rep_len(defaults[[key]], n)
  g[, names(defaults)]
}

test_that("degenerate, failed and skipped fits are never selected", {
  g <- grid_table(BIC = c(150, 90, 80, 95, 120, 70),
                  status = c("converged", "numerical_error", "numerical_error", "max_iter",
                             "skipped", "failed"),
                  message = c("", degenerate_messages[c(1, 1)], "", "Skipped.", "Failed."))
  expect_identical(vorbel:::select_row(g, "BIC"), 4L)
  expect_identical(vorbel:::select_row(g[c(2, 3, 1), ], "BIC"), 3L)
  expect_error(vorbel:::select_row(g[2:3, ], "BIC"), paste("No model of the grid could be fitted:",
                                                           degenerate_messages[1]), fixed = TRUE)
})

test_that("fits on the bound of the skewed parameter space win only when nothing else fits", {
  g <- grid_table(BIC = c(150, 90, 80), on_bound = c(FALSE, TRUE, TRUE))
  expect_identical(vorbel:::select_row(g, "BIC"), 1L)
  expect_identical(vorbel:::select_row(g[2:3, ], "BIC"), 2L)
  lines <- vorbel:::grid_notes(g)
  expect_length(grep("On a bound of the parameter space", lines), 1)
  expect_match(lines[grep("On a bound", lines)], "2 of 3 fits \\(VG G = 2, q = 1, r = 1; VG G = 3")
})

test_that("print and summary give one line per reason a fit was stopped as degenerate", {
  sim <- selection_data()
  set.seed(42)
  fit <- vorbel(sim$x, G = 1:2, q = 1, r = 1, init = small_init, progress = FALSE)
  # Three stopped fits of two kinds beside the real ones, each kept with its
  # status and message.
  extra <- grid_table(G = 2:4, status = "numerical_error", BIC = -1e6,
                      message = degenerate_messages[c(1, 2, 1)])
  fit$grid <- rbind(fit$grid, extra)
  for (show in list(print, function(f) print(summary(f)))) {
    out <- capture.output(show(fit))
    lines <- grep("Stopped as degenerate", out, value = TRUE)
    expect_length(lines, 2)
    expect_match(lines[1], "2 of 5 fits \\(VG G = 2, q = 1, r = 1; VG G = 4, q = 1, r = 1\\)")
    expect_match(lines[1], degenerate_messages[1], fixed = TRUE)
    expect_match(lines[2], "1 of 5 fits \\(VG G = 3, q = 1, r = 1\\)")
    expect_match(lines[2], degenerate_messages[2], fixed = TRUE)
  }
  expect_identical(fit$grid$status[3:5], rep("numerical_error", 3))
  expect_identical(fit$grid$message[3:5], degenerate_messages[c(1, 2, 1)])
})

test_that("the summary ranks the best models with their differences and the criterion's meaning", {
  sim <- selection_data()
  set.seed(43)
  fit <- vorbel(sim$x, G = 1:3, criterion = "ICL", init = small_init, progress = FALSE)
  s <- summary(fit, top = 2)
  ranked <- fit$grid[order(fit$grid$ICL), ][1:2, ]
  expect_equal(s$best$ICL, ranked$ICL)
  expect_equal(s$best$delta.ICL, ranked$ICL - ranked$ICL[1])
  expect_equal(s$best$G[1], fit$grid$G[fit$selected])
  out <- capture.output(print(s))
  expect_true(any(grepl("lower is better", out)))
  expect_true(any(grepl("fit$grid or as.data.frame(fit)", out, fixed = TRUE)))
  expect_identical(as.data.frame(fit), fit$grid)
  expect_identical(nobs(fit), 60L)
  expect_equal(fit$uncertainty, 1 - apply(fit$posterior, 1, max))
  expect_true(all(fit$uncertainty >= 0 & fit$uncertainty <= 1 - 1 / 3))
})

test_that("keep = \"all\" keeps every fitted model, and the chosen one agrees with the fit", {
  sim <- selection_data()
  set.seed(44)
  fit <- vorbel(sim$x, G = 1:3, q = 1:2, keep = "all", init = small_init, progress = FALSE)
  expect_length(fit$fits, nrow(fit$grid))
  fitted_rows <- !fit$grid$status %in% c("skipped", "failed")
  expect_identical(!vapply(fit$fits, is.null, NA), fitted_rows)
  chosen <- fit$fits[[fit$selected]]
  for (key in c("params", "loglik", "posterior", "cluster", "status", "scaling", "uncertainty"))
    expect_identical(chosen[[key]], fit[[key]], info = key)
  expect_equal(BIC(chosen), fit$grid$BIC[fit$selected])
  # Any other row can be taken out and used with every method.
  other <- which(fitted_rows)[which(fitted_rows) != fit$selected][1]
  alt <- fit$fits[[other]]
  expect_equal(as.numeric(logLik(alt)), fit$grid$loglik[other])
  expect_identical(length(coef(alt)$components), fit$grid$G[other])
  expect_equal(predict(alt, sim$x)$posterior, alt$posterior, tolerance = 1e-8)
  set.seed(44)
  lean <- vorbel(sim$x, G = 1:3, q = 1:2, init = small_init, progress = FALSE)
  expect_null(lean$fits)
  expect_identical(lean$params, fit$params)
})

test_that("a choice on the edge of the grid is noted", {
  g <- grid_table(G = c(1, 2, 3, 1, 2, 3), q = rep(1:2, each = 3),
                  status = c(rep("converged", 5), "insufficient_component_size"))
  g <- rbind(g, grid_table(G = 1, q = 3, status = "skipped"))
  cases <- list(list(row = 3, notes = "the chosen G = 3 is the largest G fitted"),
                list(row = 5, notes = "the chosen q = 2 is the largest q fitted"),
                list(row = 1, notes = character(0)))
  for (case in cases) {
    notes <- vorbel:::edge_notes(list(grid = g, selected = case$row, criterion = "BIC"))
    expect_length(notes, length(case$notes))
    for (n in case$notes) expect_match(notes, n, fixed = TRUE, all = FALSE, info = case$row)
  }
  g2 <- grid_table(G = 2:4)
  expect_match(vorbel:::edge_notes(list(grid = g2, selected = 1, criterion = "BIC")),
               "G = 2 is the smallest G fitted")
})

test_that("the parameters a fit's diagnostics list on a bound are noted in one line", {
  bounds <- data.frame(component = c(1L, 2L, 3L, 1L, 2L),
                       parameter = c("omega", "omega", "scales", "weight", "lambda"),
                       bound = c("fixed", "fixed", "scale.max", "scale.max", "fixed"),
                       value = c(1e-8, 1e-8, 40, 0.01, -1e6), limit = c(1e-8, 1e-8, 40, 0.01, -1e6))
  cases <- list(
    list(rows = 1:2, note = "omega of components 1, 2 at the fixed lower bound 1e-08"),
    list(rows = 3, note = "the scales Sigma x Psi of component 3 at the ceiling scale.max"),
    list(rows = c(4, 5), note = paste("the typical weight exp(E[log W]) of component 1 at its",
                                      "floor 1/sqrt(scale.max); lambda of component 2 at the",
                                      "fixed lower bound -1e+06")))
  for (case in cases) {
    object <- list(diagnostics = list(on_bound = TRUE, bounds = bounds[case$rows, ]))
    expect_identical(vorbel:::bound_notes(object),
                     paste0("On a bound of the parameter space: ", case$note,
                            "; its likelihood depends on the bound."))
  }
  expect_length(vorbel:::bound_notes(list(diagnostics = list(on_bound = FALSE,
                                                             bounds = bounds[0, ]))), 0)
})
