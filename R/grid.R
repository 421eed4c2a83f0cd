# The grid of models that vorbel() fits, and the fit of one grid cell.

families <- c("Normal", "ST", "GH", "VG", "NIG")

default_model <- function(family) library_defaults()$models[[family]]

# One row per (family, model, G, q, r); a family takes the constraint strings of
# its length (7 characters for "Normal", 11 for the skewed families).
model_grid <- function(G, q, r, family, model) {
  if (!is.character(family) || !length(family) || anyNA(family))
    stop(sprintf("family must be a character vector of the families %s, not %s.",
                 paste(quoted(families), collapse = ", "), shown(family)), call. = FALSE)
  bad <- setdiff(family, families)
  if (length(bad))
    stop(sprintf("Unknown family %s; the families are %s.", shown(bad[1L]),
                 paste(quoted(families), collapse = ", ")), call. = FALSE)
  for (v in list(G = G, q = q, r = r))
    if (!is.numeric(v) || !length(v) || any(!is.finite(v)) || any(v < 1) || any(v != floor(v)) ||
        any(v > .Machine$integer.max))
      stop("G, q and r must be vectors of positive whole numbers.", call. = FALSE)
  if (!is.null(model) && (!is.character(model) || !length(model) || anyNA(model)))
    stop(sprintf("model must be a character vector of constraint strings, not %s.",
                 shown(model)), call. = FALSE)
  for (string in model) check_model_string(string)
  rows <- lapply(unique(family), function(fam) {
    strings <- if (is.null(model)) default_model(fam) else
      unique(model[nchar(model) == if (fam == "Normal") 7L else 11L])
    if (!length(strings))
      stop(sprintf(paste("model (%s) has no constraint string of the %d characters that",
                         "family %s needs, such as \"%s\"."),
                   paste(quoted(model), collapse = ", "), nchar(default_model(fam)), fam,
                   default_model(fam)), call. = FALSE)
    combinations(G = as.integer(unique(G)), q = as.integer(unique(q)),
                 r = as.integer(unique(r)), family = fam, model = strings)
  })
  if (length(rows) == 1L) rows[[1L]] else do.call(rbind, rows)
}

# Every combination of the values, the first varying fastest, as the rows of
# a data frame: expand.grid()'s order, at a fraction of its cost.
combinations <- function(...) {
  values <- list(...)
  sizes <- lengths(values)
  total <- as.integer(prod(sizes))
  each <- cumprod(c(1, sizes))[seq_along(sizes)]
  columns <- Map(function(v, e) rep(v, each = e, length.out = total), values, each)
  structure(columns, class = "data.frame", row.names = c(NA_integer_, -total))
}

# A constraint string: "UUU-UUU" for "Normal" or "UUU-UUU-U-U" for the skewed
# families, each flag C or U; refused naming the string and what is wrong.
check_model_string <- function(string) {
  chars <- strsplit(string, "")[[1L]]
  dashes <- if (length(chars) == 11L) c(4L, 8L, 10L) else 4L
  why <- if (!length(chars) %in% c(7L, 11L))
    sprintf("it has %d characters, not 7 (\"Normal\") or 11 (the skewed families)", length(chars))
  else if (any(chars[dashes] != "-"))
    sprintf("character %d must be \"-\"", dashes[chars[dashes] != "-"][1L])
  else if (any(!chars[-dashes] %in% c("C", "U"))) {
    at <- setdiff(seq_along(chars), dashes)[!chars[-dashes] %in% c("C", "U")][1L]
    sprintf("letter %d is \"%s\", and every letter must be C or U", at, chars[at])
  }
  if (!is.null(why))
    stop(sprintf("model %s is not a constraint string: %s, as in \"UUU-UUU\" or \"UUU-UUU-U-U\".",
                 quoted(string), why), call. = FALSE)
  invisible(string)
}

# Fits one cell: ranked starts from the initialisation routine, each refitted
# under the requested constraint string, the best kept. Never fails: a model
# that cannot be fitted comes back with its status and the reason.
fit_cell <- function(cell, x, labels, criterion, init, control, jacobian) {
  start <- proc.time()[["elapsed"]]
  d <- dim(x)
  # The row is filled as a list and made a data frame when done:
  # data.frame() and the data frame's own `$<-` take longer than a small fit.
  row <- c(as.list(cell), list(npar = NA_real_, loglik = NA_real_, BIC = NA_real_,
                               ICL = NA_real_, status = NA_character_,
                               iterations = NA_integer_, seconds = NA_real_,
                               message = "", on_bound = FALSE, start = "random"))
  done <- function(status, message, fit = NULL, filled = row) {
    row <- filled
    row$status <- status
    row$message <- message
    row$seconds <- proc.time()[["elapsed"]] - start
    list(row = structure(row, class = "data.frame", row.names = c(NA_integer_, -1L)), fit = fit)
  }
  why <- factor_reason(d[1], d[2], cell$q, cell$r, cell$model)
  if (nzchar(why)) return(done("skipped", why))
  npar <- tryCatch(native_npar(d[1], d[2], cell$G, cell$q, cell$r, cell$model, cell$family),
                   error = function(e) e)
  if (inherits(npar, "error")) return(done("skipped", conditionMessage(npar)))
  row$npar <- npar
  starts <- tryCatch(native_init(x, cell$G, cell$q, cell$r, cell$family, init, labels),
                     error = function(e) e)
  if (inherits(starts, "error")) return(done("failed", conditionMessage(starts)))
  fits <- lapply(starts, function(s) {
    s$moddat$name <- cell$model
    tryCatch(native_fit(x, s, control, cell$family), error = function(e) e)
  })
  best <- best_fit(fits, criterion)
  if (is.null(best)) {
    err <- Filter(function(f) inherits(f, "error"), fits)
    why <- if (length(err)) conditionMessage(err[[1L]]) else fits[[1L]]$message
    return(done("failed", if (nzchar(why)) why else "No start gave a finite likelihood."))
  }
  done(best$status, best$message, best, fitted_row(row, best, jacobian))
}

# The row of a cell's table filled from its fit, in the units of the data.
fitted_row <- function(row, fit, jacobian) {
  row$loglik <- utils::tail(fit$loglik, 1L) + jacobian
  row$BIC <- fit$bic - 2 * jacobian
  row$ICL <- fit$icl - 2 * jacobian
  row$iterations <- fit$iter
  row$on_bound <- on_bound(fit)
  row$status <- fit$status
  row$message <- fit$message
  row
}

# Statuses of fits that may be selected: the others either never left their
# start (a component too small from the outset) or ended in a failure.
selectable <- c("converged", "max_iter", "nonmonotone")

# Whether a fit ended on the bound of the skewed parameter space ("scale.max"),
# where its likelihood depends on the bound rather than on the data alone.
on_bound <- function(fit) isTRUE(fit$diagnostics$on_bound)

# The fit with the smallest finite criterion value, preferring selectable
# statuses off the bound; NULL when no fit has a finite value.
best_fit <- function(fits, criterion) {
  value <- vapply(fits, function(f) {
    if (inherits(f, "error")) return(Inf)
    v <- if (criterion == "ICL") f$icl else f$bic
    if (is.finite(v)) v else Inf
  }, numeric(1))
  if (!any(is.finite(value))) return(NULL)
  ok <- vapply(fits, function(f) !inherits(f, "error") && f$status %in% selectable, logical(1))
  if (any(ok & is.finite(value))) value[!ok] <- Inf
  free <- vapply(fits, function(f) !inherits(f, "error") && !on_bound(f), logical(1))
  if (any(free & is.finite(value))) value[!free] <- Inf
  fits[[which.min(value)]]
}
