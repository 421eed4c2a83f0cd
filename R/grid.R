# The grid of models that vorbel() fits, and the fit of one grid cell.

families <- c("Normal", "ST", "GH", "VG", "NIG")

default_model <- function(family) if (family == "Normal") "UUU-UUU" else "UUU-UUU-U-U"

# One row per (family, model, G, q, r); a family takes the constraint strings of
# its length (7 characters for "Normal", 11 for the skewed families).
model_grid <- function(G, q, r, family, model) {
  bad <- setdiff(family, families)
  if (!is.character(family) || !length(family) || anyNA(family) || length(bad))
    stop(sprintf("Unknown family %s; the families are %s.", shown(bad[1L]),
                 paste(quoted(families), collapse = ", ")), call. = FALSE)
  for (v in list(G = G, q = q, r = r))
    if (!is.numeric(v) || !length(v) || any(!is.finite(v)) || any(v < 1) || any(v != floor(v)))
      stop("G, q and r must be vectors of positive whole numbers.", call. = FALSE)
  if (!is.null(model) && (!is.character(model) || anyNA(model)))
    stop("model must be a character vector of constraint strings.", call. = FALSE)
  rows <- lapply(unique(family), function(fam) {
    strings <- if (is.null(model)) default_model(fam) else
      unique(model[nchar(model) == if (fam == "Normal") 7L else 11L])
    if (!length(strings))
      stop(sprintf("model has no constraint string of the length that family %s needs.", fam),
           call. = FALSE)
    expand.grid(G = as.integer(unique(G)), q = as.integer(unique(q)), r = as.integer(unique(r)),
                model = strings, family = fam, stringsAsFactors = FALSE)
  })
  grid <- do.call(rbind, rows)
  grid[, c("G", "q", "r", "family", "model")]
}

# Fits one cell: ranked starts from the initialisation routine, each refitted
# under the requested constraint string, the best kept. Never fails: a model
# that cannot be fitted comes back with its status and the reason.
fit_cell <- function(cell, x, labels, criterion, init, control, jacobian) {
  start <- proc.time()[["elapsed"]]
  d <- dim(x)
  row <- data.frame(cell, npar = NA_real_, loglik = NA_real_, BIC = NA_real_, ICL = NA_real_,
                    status = NA_character_, iterations = NA_integer_, seconds = NA_real_,
                    message = "", on_bound = FALSE, stringsAsFactors = FALSE)
  done <- function(status, message, fit = NULL) {
    row$status <- status
    row$message <- message
    row$seconds <- proc.time()[["elapsed"]] - start
    list(row = row, fit = fit)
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
  fits <- lapply(unique(starts), function(s) {
    s$moddat$name <- cell$model
    tryCatch(native_fit(x, s, control, cell$family), error = function(e) e)
  })
  best <- best_fit(fits, criterion)
  if (is.null(best)) {
    err <- Filter(function(f) inherits(f, "error"), fits)
    why <- if (length(err)) conditionMessage(err[[1L]]) else fits[[1L]]$message
    return(done("failed", if (nzchar(why)) why else "No start gave a finite likelihood."))
  }
  row$loglik <- utils::tail(best$loglik, 1L) + jacobian
  row$BIC <- best$bic - 2 * jacobian
  row$ICL <- best$icl - 2 * jacobian
  row$iterations <- best$iter
  row$on_bound <- on_bound(best)
  done(best$status, best$message, best)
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
