# Methods for fits of class "vorbel" (and "vorsbel"). They also accept a raw
# result list of the fitting routines, whose data were not rescaled. Each
# method first hands the fit to checked_fit() and computes only with the
# checked copy; the helpers below take such a copy.

fit_dims <- function(object) {
  m <- object$params$moddat
  c(n = as.integer(m$n), p = as.integer(m$p), N = as.integer(m$N), G = as.integer(m$G),
    q = as.integer(m$q), r = as.integer(m$r))
}

# The likelihood trace of the original (unscaled) data. A fit of vorbel()
# carries it in `loglik` (the scaled trace in `scaled`); a fit saved before,
# with only the scaled trace, is mapped here.
original_trace <- function(object) {
  if (!is.null(object$scaled) || is.null(object$scaling)) return(object$loglik)
  d <- fit_dims(object)
  object$loglik + log_jacobian(scaling_of(object), d[["n"]], d[["p"]], d[["N"]])
}

original_loglik <- function(object) utils::tail(original_trace(object), 1L)

logLik.vorbel <- function(object, ...) fit_loglik(checked_fit(object))

fit_loglik <- function(fit) {
  d <- fit_dims(fit)
  structure(original_loglik(fit), df = fit$npar, nobs = d[["N"]], class = "logLik")
}

fitted.vorbel <- function(object, type = c("posterior", "cluster"), ...) {
  object <- checked_fit(object)
  type <- match.arg(type)
  if (type == "cluster") object$cluster else object$posterior
}

coef.vorbel <- function(object, ...) fit_coef(checked_fit(object))

fit_coef <- function(fit) {
  components <- rescale_components(model_components(fit), scaling_of(fit))
  components <- name_components(components, fit$dimnames)
  list(family = fit$checked$family, model = fit$checked$name,
       pi = vapply(components, `[[`, 0, "pi"), components = components)
}

# X - E[X | k] for each observation's most probable component k, where
# E[X | k] = M_k + E[W] A_k is the component's mean in original units.
residuals.vorbel <- function(object, newdata = NULL, ...) {
  object <- checked_fit(object)
  if (is.null(newdata)) {
    x <- object$data
    if (is.null(x))
      stop(paste("This fit does not hold its data (only the fit vorbel() returns does, not the",
                 "results of the fitting routines or the fits in fit$fits); give them as newdata."),
           call. = FALSE)
    cluster <- object$cluster
  } else {
    x <- as_data_array(newdata, "newdata")
    cluster <- stats::predict(object, x)$cluster
  }
  means <- lapply(fit_coef(object)$components, `[[`, "mean")
  d <- dim(x)
  if (d[1] != nrow(means[[1L]]) || d[2] != ncol(means[[1L]]))
    stop(sprintf("newdata must hold %d by %d matrices.", nrow(means[[1L]]), ncol(means[[1L]])),
         call. = FALSE)
  means <- array(unlist(means, use.names = FALSE), c(d[1:2], length(means)))
  x - means[, , cluster, drop = FALSE]
}

# Refits with some arguments changed. The fit holds its data and the values of
# its other arguments, so this works wherever vorbel() was called from (a
# wrapper's local variables and ... are gone once it has returned).
update.vorbel <- function(object, ..., evaluate = TRUE) {
  object <- checked_fit(object)
  call <- object$call
  if (is.null(call)) stop("This fit holds no call to update.", call. = FALSE)
  caller <- parent.frame()
  changes <- match.call(expand.dots = FALSE)$...
  if (length(changes) && (is.null(names(changes)) || any(!nzchar(names(changes)))))
    stop("Every argument given to update() must be named, as in update(fit, G = 2:4).",
         call. = FALSE)
  unknown <- setdiff(names(changes), names(formals(vorbel)))
  if (length(unknown))
    stop(sprintf("update() takes the arguments of vorbel(); %s is not one of them.",
                 shown(unknown[1L])), call. = FALSE)
  for (key in names(changes)) call[[key]] <- changes[[key]]
  if (!evaluate) return(call)
  if (is.null(object$arguments) || is.null(object$data))
    return(eval(call, caller))
  arguments <- c(list(x = object$data), object$arguments)
  arguments[names(changes)] <- lapply(changes, eval, caller)
  values <- list2env(arguments, parent = emptyenv())
  refit <- as.call(c(list(vorbel), sapply(names(arguments), as.name, simplify = FALSE)))
  fit <- eval(refit, values)
  fit$call <- call
  fit
}

model_label <- function(object) {
  d <- fit_dims(object)
  m <- object$params$moddat
  sprintf("%s %s, G = %d, q = %d, r = %d", m$family, m$name, d[["G"]], d[["q"]], d[["r"]])
}

nobs.vorbel <- function(object, ...) fit_dims(checked_fit(object))[["N"]]

as.data.frame.vorbel <- function(x, row.names = NULL, optional = FALSE, ...) {
  x <- checked_fit(x)
  if (is.null(x$grid)) stop("This fit carries no grid of models.", call. = FALSE)
  g <- x$grid
  if (!is.null(row.names)) rownames(g) <- row.names
  g
}

criterion_meaning <- function(criterion) {
  sprintf("%s = -2 log-likelihood + penalty: lower is better (the opposite sign of mclust's BIC)",
          if (is.null(criterion)) "BIC" else criterion)
}

print.vorbel <- function(x, ...) {
  original <- x
  x <- checked_fit(x)
  d <- fit_dims(x)
  cat("Mixture of bilinear factor analysers:", model_label(x), "\n")
  if (!is.null(x$grid))
    cat(sprintf("Selected by %s among %d models; %s.\n", x$criterion, nrow(x$grid),
                criterion_meaning(x$criterion)))
  cat(sprintf("N = %d observations of %d x %d; status %s after %d iterations.\n",
              d[["N"]], d[["n"]], d[["p"]], x$status, x$iter))
  ll <- fit_loglik(x)
  cat(sprintf("log-likelihood %.2f, npar %g, BIC %.2f, ICL %.2f\n", as.numeric(ll), x$npar,
              stats::BIC(ll), stats::BIC(ll) + (x$icl - x$bic)))
  cat("Cluster sizes:", tabulate(x$cluster, d[["G"]]), "\n")
  print_means(mean_table(x))
  report_lines(fit_notes(x, brief = TRUE))
  invisible(original)
}

summary.vorbel <- function(object, top = 5, parameters = FALSE, ...) {
  object <- checked_fit(object)
  d <- fit_dims(object)
  ll <- fit_loglik(object)
  cf <- fit_coef(object)
  keys <- family_keys[[cf$family]]
  family_par <- if (length(keys))
    sapply(keys, function(k) vapply(cf$components, `[[`, 0, k)) else NULL
  if (!is.null(family_par)) family_par <- matrix(family_par, d[["G"]], dimnames = list(
    names(cf$components), keys))
  structure(list(call = object$call, model = model_label(object), dims = d,
                 status = object$status, message = object$message, iter = object$iter,
                 loglik = as.numeric(ll), npar = object$npar, BIC = stats::BIC(ll),
                 ICL = stats::BIC(ll) + (object$icl - object$bic), criterion = object$criterion,
                 pi = cf$pi, sizes = tabulate(object$cluster, d[["G"]]), family = family_par,
                 scaling = scaling_of(object), grid = object$grid,
                 best = best_models(object, top), means = mean_table(object),
                 notes = fit_notes(object),
                 parameters = if (isTRUE(parameters)) cf$components),
            class = "summary.vorbel")
}

print.summary.vorbel <- function(x, digits = 4, ...) {
  original <- x
  x <- checked_plain(x)
  if (!is.null(x$call)) { cat("Call:\n"); print(x$call); cat("\n") }
  cat("Model:", x$model, "\n")
  scale_text <- if (is.finite(x$scaling$scale))
    sprintf("%s (scale factor %.4g)", x$scaling$method, x$scaling$scale) else
    sprintf("%s (factors %.4g to %.4g)", x$scaling$method, min(x$scaling$factor),
            max(x$scaling$factor))
  cat(sprintf("Data: N = %d matrices of %d x %d; scale: %s\n",
              x$dims[["N"]], x$dims[["n"]], x$dims[["p"]], scale_text))
  cat(sprintf("Status: %s after %d iterations%s\n", x$status, x$iter,
              if (nzchar(x$message)) paste0(" (", x$message, ")") else ""))
  cat(sprintf("log-likelihood %.2f, npar %g, BIC %.2f, ICL %.2f\n\n",
              x$loglik, x$npar, x$BIC, x$ICL))
  comp <- data.frame(pi = x$pi, size = x$sizes)
  if (!is.null(x$family)) comp <- cbind(comp, x$family)
  rownames(comp) <- paste("component", seq_len(nrow(comp)))
  print(comp, digits = digits)
  if (!is.null(x$means)) cat("\n")
  print_means(x$means)
  if (!is.null(x$best)) {
    cat(sprintf("\nBest models by %s of %d in the grid, delta = difference to the best;\n%s.\n",
                x$criterion, nrow(x$grid), criterion_meaning(x$criterion)))
    print(x$best, digits = digits, row.names = FALSE)
    cat("The full table is in fit$grid or as.data.frame(fit).\n")
  }
  report_lines(x$notes)
  if (!is.null(x$parameters)) print_parameters(x$parameters, digits)
  invisible(original)
}

# Each component's estimates in original units: the location (and the
# skewness of a skewed family), the row and column covariances and the
# family parameters.
print_parameters <- function(components, digits) {
  skewed <- any(vapply(components, function(cmp) any(cmp$A != 0), NA))
  for (k in seq_along(components)) {
    cmp <- components[[k]]
    cat(sprintf("\nComponent %d (pi = %.4g)\n", k, cmp$pi))
    cat("Location M:\n"); print(cmp$M, digits = digits)
    if (skewed) { cat("Skewness A:\n"); print(cmp$A, digits = digits) }
    cat("Row covariance Sigma = diag(sigma) + Lambda Lambda':\n"); print(cmp$Sigma, digits = digits)
    cat("Column covariance Psi = diag(psi) + Delta Delta':\n"); print(cmp$Psi, digits = digits)
    family <- intersect(c("nu", "omega", "lambda", "gamma", "gam"), names(cmp))
    if (length(family))
      cat(paste(sprintf("%s = %.4g", family, unlist(cmp[family])), collapse = ", "), "\n")
  }
}

# The `top` selectable models of the grid in the order of the criterion,
# with their difference to the best.
best_models <- function(object, top) {
  g <- object$grid
  if (is.null(g)) return(NULL)
  crit <- object$criterion
  ok <- which(g$status %in% selectable & is.finite(g[[crit]]) &
              (!g$on_bound %in% TRUE | seq_len(nrow(g)) %in% object$selected))
  ok <- ok[order(g[[crit]][ok])][seq_len(min(top, length(ok)))]
  out <- g[ok, c("G", "q", "r", "family", "model", "loglik", "npar", crit, "status")]
  out[[paste0("delta.", crit)]] <- out[[crit]] - out[[crit]][1L]
  out
}

report_lines <- function(lines) if (length(lines)) cat(paste0(lines, "\n"), sep = "")

# Lines that qualify the selected model: degenerate, failed and skipped fits
# of the grid, a choice on the edge of the grid, parameters on a bound, model
# means that do not exist or leave the data's range.
# brief: degenerate fits one line per reason, the others counted in one line.
fit_notes <- function(object, brief = FALSE) {
  c(grid_notes(object$grid, brief, object$selected), edge_notes(object), bound_notes(object),
    mean_notes(object))
}

# The model mean E[X] of each component in the original units, an NA
# matrix where it does not exist, and the posterior-weighted data mean
# (NULL for a fit that carries none).
component_means <- function(object) {
  model <- lapply(fit_coef(object)$components, `[[`, "mean")
  data <- object$data_means
  if (!is.null(data)) data <- lapply(seq_len(dim(data)[3]), function(k) data[, , k])
  list(model = model, data = data)
}

# Whether each model mean leaves the range of the data by more than a
# tenth of that range in some cell; NA where the mean does not exist.
outside_range <- function(model, range) {
  width <- range$upper - range$lower
  vapply(model, function(m) {
    if (anyNA(m)) return(NA)
    any(m < range$lower - 0.1 * width | m > range$upper + 0.1 * width)
  }, NA)
}

# Each component's E[X] beside its posterior-weighted data mean: the range
# of each over the cells and their largest difference. NULL without data means.
mean_table <- function(object) {
  means <- component_means(object)
  if (is.null(means$data)) return(NULL)
  span <- function(m) if (anyNA(m)) c(NA_real_, NA_real_) else range(m)
  model <- vapply(means$model, span, numeric(2))
  data <- vapply(means$data, range, numeric(2))
  difference <- mapply(function(m, d) if (anyNA(m)) NA_real_ else max(abs(m - d)),
                       means$model, means$data)
  data.frame(model.from = model[1, ], model.to = model[2, ], data.from = data[1, ],
             data.to = data[2, ], largest.difference = difference,
             row.names = paste("component", seq_along(means$model)))
}

print_means <- function(table, digits = 3) {
  if (is.null(table)) return(invisible())
  cat("Component means over the cells: the model's E[X] and the posterior-weighted data mean\n")
  # Rounding errors of a mean far below the data's scale print as zero.
  table[] <- zapsmall(as.matrix(table), digits = 6)
  print(table, digits = digits)
}

# One line for model means that do not exist, one for those that leave the
# data's range by more than a tenth of it.
mean_notes <- function(object) {
  means <- component_means(object)
  missing <- which(vapply(means$model, anyNA, NA))
  notes <- character(0)
  if (length(missing))
    notes <- sprintf("Note: E[X] does not exist for component%s %s: the latent weight has no mean.",
                     if (length(missing) > 1L) "s" else "", paste(missing, collapse = ", "))
  range <- object$data_range
  if (is.null(range)) return(notes)
  out <- which(outside_range(means$model, range) %in% TRUE)
  if (!length(out)) return(notes)
  reach <- range(unlist(means$model[out]))
  of <- switch(scaling_of(object)$method, columns = "of its column", rows = "of its row",
               "of the data")
  c(notes, sprintf(paste("Note: the model mean E[X] of component%s %s leaves the range %s",
                         "(%s to %s) by more than a tenth of it, reaching %s to %s; the",
                         "posterior-weighted data means are beside it."),
                   if (length(out) > 1L) "s" else "", paste(out, collapse = ", "), of,
                   format(min(range$lower), digits = 3), format(max(range$upper), digits = 3),
                   format(reach[1], digits = 3), format(reach[2], digits = 3)))
}

# One line per reason for the fits the grid stopped as degenerate and for
# the models it could not fit; `selected` is the row of the selected fit.
grid_notes <- function(g, brief = FALSE, selected = NULL) {
  if (is.null(g)) return(character(0))
  group <- function(rows, text) {
    if (!length(rows)) return(character(0))
    vapply(split(rows, g$message[rows]), function(i) {
      which <- sprintf("%s G = %d, q = %d, r = %d", g$family[i], g$G[i], g$q[i], g$r[i])
      sprintf("%s %d of %d fits (%s%s): %s", text, length(i), nrow(g),
              paste(utils::head(which, 3L), collapse = "; "), if (length(i) > 3L) "; ..." else "",
              g$message[i[1L]])
    }, "", USE.NAMES = FALSE)
  }
  degenerate <- c(group(which(g$status == "numerical_error"),
                        "Stopped as degenerate, never selected:"),
                  bound_line(g, selected))
  if (brief) {
    other <- table(g$status[!g$status %in% c(selectable, "numerical_error")])
    counted <- paste(sprintf("%d %s", other, names(other)), collapse = ", ")
    return(c(degenerate, if (length(other))
      sprintf("Not selectable: %s of %d fits (see summary()).", counted, nrow(g))))
  }
  c(degenerate,
    group(which(g$status %in% c("failed", "initialization_failed")), "Failed:"),
    group(which(g$status == "insufficient_component_size"), "A component became too small in"),
    group(which(g$status == "skipped"), "Skipped:"))
}

# One line for the fits that ended on a bound of the parameter space, other
# than the selected one.
bound_line <- function(g, selected = NULL) {
  rows <- setdiff(which(g$on_bound %in% TRUE & g$status %in% selectable), selected)
  if (!length(rows)) return(character(0))
  which <- sprintf("%s G = %d, q = %d, r = %d", g$family[rows], g$G[rows], g$q[rows], g$r[rows])
  sprintf(paste("On a bound of the parameter space (a family parameter at the lower end of its",
                "range, or scale.max), not selected while another model fits: %d of %d fits",
                "(%s%s); their likelihood depends on the bound."),
          length(rows), nrow(g), paste(utils::head(which, 3L), collapse = "; "),
          if (length(rows) > 3L) "; ..." else "")
}

# Notes when the chosen G, q or r is the largest (or, above its least
# possible value, the smallest) of several tried: the best may lie outside.
# Models that could not be specified (skipped) do not count as tried.
edge_notes <- function(object) {
  g <- object$grid
  if (is.null(g) || is.null(object$selected)) return(character(0))
  fitted <- g[g$status != "skipped", , drop = FALSE]
  chosen <- g[object$selected, ]
  notes <- character(0)
  for (key in c("G", "q", "r")) {
    tried <- sort(unique(fitted[[key]]))
    if (length(tried) < 2L) next
    v <- chosen[[key]]
    if (v == max(tried) && !larger_identifiable(object, chosen, key)) next
    side <- if (v == max(tried)) c("largest", "larger") else
      if (v == min(tried) && v > 1) c("smallest", "smaller") else next
    notes <- c(notes, sprintf("Note: the chosen %s = %d is the %s %s fitted; a %s %s may fit better.",
                              key, v, side[1], key, side[2], key))
  }
  notes
}

# Whether one more row (q) or column (r) factor than the chosen model's can
# be identified; G can always grow.
larger_identifiable <- function(object, chosen, key) {
  if (key == "G") return(TRUE)
  m <- object$params$moddat
  if (is.null(m$n) || is.null(m$p)) return(TRUE)
  q <- chosen$q + (key == "q")
  r <- chosen$r + (key == "r")
  !nzchar(factor_reason(as.integer(m$n), as.integer(m$p), q, r, chosen$model))
}

# One line when the fit sits on a bound of its parameter space, from the
# bounds its diagnostics list: which parameter of which component, at which
# bound.
bound_notes <- function(object) {
  b <- object$diagnostics$bounds
  if (!isTRUE(object$diagnostics$on_bound) || !is.data.frame(b) || !nrow(b))
    return(character(0))
  why <- if (is.null(object$grid)) "its likelihood depends on the bound" else
    "selected only because no model off a bound could be fitted"
  sprintf("On a bound of the parameter space: %s; %s.", bound_text(b), why)
}

# "nu of components 1, 2 at nu.min = 4.1; scales of component 3 at scale.max".
bound_text <- function(b) {
  what <- c(scales = "the scales Sigma x Psi", weight = "the typical weight exp(E[log W])")
  where <- function(row) {
    if (row$bound == "fixed") return(sprintf("the fixed lower bound %g", row$limit))
    if (row$parameter == "weight") return("its floor 1/sqrt(scale.max)")
    if (row$parameter == "scales") return("the ceiling scale.max")
    sprintf("%s = %g", row$bound, row$limit)
  }
  groups <- split(seq_len(nrow(b)), paste(b$parameter, b$bound))
  groups <- groups[order(vapply(groups, min, 0L))]
  parts <- vapply(groups, function(rows) {
    first <- b[rows[1L], ]
    name <- if (first$parameter %in% names(what)) what[[first$parameter]] else first$parameter
    sprintf("%s of component%s %s at %s", name, if (length(rows) > 1L) "s" else "",
            paste(b$component[rows], collapse = ", "), where(first))
  }, "")
  paste(parts, collapse = "; ")
}
