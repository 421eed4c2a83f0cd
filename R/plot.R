# Base-graphics displays of a fit: component means as images or lines, the
# criterion over the grid, posterior uncertainty and the likelihood trace.
# Graphics arguments of the user replace the defaults of each display. The
# displays take a fit checked by checked_fit().

plot.vorbel <- function(x, what = c("means", "criterion", "uncertainty", "loglik"),
                        type = c("auto", "image", "lines"), means = c("both", "model", "data"),
                        ...) {
  original <- x
  x <- checked_fit(x)
  what <- match.arg(what, several.ok = TRUE)
  type <- match.arg(type)
  means <- match.arg(means)
  if (length(what) > 1L && grDevices::dev.interactive()) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old))
  }
  for (w in what)
    switch(w, means = plot_means(x, type, means, ...), criterion = plot_criterion(x, ...),
           uncertainty = plot_uncertainty(x, ...), loglik = plot_loglik(x, ...))
  invisible(original)
}

# Calls a graphics function with its defaults replaced by the user's arguments.
draw <- function(fun, defaults, dots) do.call(fun, utils::modifyList(defaults, dots))

# Matrices this small in either direction read better as lines than as images.
image_like <- function(n, p) min(n, p) >= 5L

# One panel per component and kind of mean, in original units: the model
# mean E[X] = M + E[W] A and the posterior-weighted data mean, side by side
# on one scale for each component. Images have row 1 at the top and a colour
# key of the panel's scale.
plot_means <- function(x, type = "auto", means = "both", ...) {
  dots <- list(...)
  cf <- fit_coef(x)
  all_means <- component_means(x)
  if (is.null(all_means$data)) {
    if (means == "data")
      stop("This fit carries no data means; the fits of vorbel() do.", call. = FALSE)
    means <- "model"
  }
  kinds <- switch(means, both = c("model", "data"), means)
  G <- length(all_means$model)
  n <- nrow(all_means$model[[1L]])
  p <- ncol(all_means$model[[1L]])
  lines <- type == "lines" || (type == "auto" && !image_like(n, p))
  names <- fit_dimnames(x, n, p)
  outside <- if (is.null(x$data_range)) rep(FALSE, G) else
    outside_range(all_means$model, x$data_range)
  # About as many panels across as down, the two of a component in one row.
  per_row <- length(kinds) * ceiling(ceiling(sqrt(G * length(kinds))) / length(kinds))
  rows <- ceiling(G * length(kinds) / per_row)
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  cells <- matrix(seq_len(2 * rows * per_row), rows, 2 * per_row, byrow = TRUE)
  # A colour key keeps a fixed width, which its axis labels need on any device.
  widths <- if (lines) rep(c(3, 1), per_row) else rep(c(1, graphics::lcm(1.6)), per_row)
  graphics::layout(cells, widths = widths)
  for (k in seq_len(G)) {
    shown <- lapply(kinds, function(kind) all_means[[kind]][[k]])
    values <- unlist(shown)
    limits <- if (any(is.finite(values))) range(values[is.finite(values)]) else c(0, 1)
    for (i in seq_along(kinds)) {
      title <- if (kinds[i] == "data") sprintf("Component %d: data mean", k) else
        sprintf("Component %d (pi = %.2f): E[X]%s", k, cf$pi[k],
                if (outside[k] %in% TRUE) ", outside the data" else "")
      M <- shown[[i]]
      if (anyNA(M)) no_mean(sprintf("Component %d: E[X] does not exist", k))
      else if (lines) mean_lines(M, names, title, dots, limits)
      else mean_image(M, title, dots, limits)
    }
  }
}

# The two cells of a panel whose mean does not exist.
no_mean <- function(title) {
  graphics::par(mar = c(0.5, 0.5, 2, 0.2))
  graphics::plot.new()
  graphics::title(main = title)
  graphics::text(0.5, 0.5, "the latent weight has no mean")
  graphics::plot.new()
}

fit_dimnames <- function(x, n, p) {
  dn <- x$dimnames
  list(rows = if (length(dn[[1L]]) == n) dn[[1L]] else paste("row", seq_len(n)),
       cols = if (length(dn[[2L]]) == p) dn[[2L]] else as.character(seq_len(p)),
       col_title = if (!is.null(names(dn)) && nzchar(names(dn)[2L])) names(dn)[2L] else "column")
}

mean_image <- function(M, title, dots, zlim = range(M)) {
  if (diff(zlim) == 0) zlim <- zlim + c(-1, 1) * max(abs(zlim[1]) * 1e-6, 1e-12)
  palette <- if (is.null(dots$col)) grDevices::gray.colors(64, start = 1, end = 0) else dots$col
  graphics::par(mar = c(0.5, 0.5, 2, 0.2))
  draw(graphics::image, list(x = t(M)[, nrow(M):1, drop = FALSE], col = palette, zlim = zlim,
                             axes = FALSE, asp = 1, main = title), dots)
  half <- 0.5 / pmax(dim(M) - 1, 1)  # the image's cells are centred on 0..1
  graphics::rect(-half[2], -half[1], 1 + half[2], 1 + half[1])
  graphics::par(mar = c(1.5, 0.3, 2, 2.2))
  levels <- seq(zlim[1], zlim[2], length.out = length(palette) + 1L)
  graphics::image(1, (levels[-1] + levels[-length(levels)]) / 2, t(seq_along(palette)),
                  col = palette, axes = FALSE, xlab = "", ylab = "")
  graphics::axis(4, las = 1, cex.axis = 0.7)
  graphics::box()
}

# Each row of the mean as a line over the columns, with a key of the rows.
mean_lines <- function(M, names, title, dots, ylim = range(M)) {
  n <- nrow(M)
  palette <- if (is.null(dots$col)) series_style(n)$col else rep_len(dots$col, n)
  lty <- if (is.null(dots$lty)) series_style(n)$lty else rep_len(dots$lty, n)
  graphics::par(mar = c(4, 4, 2, 0.2))
  draw(graphics::matplot, list(x = seq_len(ncol(M)), y = t(M), type = "l", col = palette,
                               lty = lty, lwd = 1.5, xaxt = "n", xlab = names$col_title,
                               ylim = ylim, ylab = "mean", main = title), dots)
  graphics::axis(1, at = seq_len(ncol(M)), labels = names$cols)
  graphics::par(mar = c(4, 0, 2, 0))
  graphics::plot.new()
  graphics::legend("center", legend = names$rows, col = palette, lty = lty,
                   lwd = if (is.null(dots$lwd)) 1.5 else dots$lwd, bty = "n")
}

# Plotting symbols of series; the cross (4) is kept for fits that stopped.
series_symbols <- c(1:3, 5:25)

# Colours and line types that stay distinct for many series: hues spread
# over the wheel, the line type changing every 8 series and the symbol every series.
series_style <- function(m) {
  list(col = grDevices::hcl(h = 15 + 360 * (seq_len(m) - 1L) / m, c = 80, l = 50),
       lty = ((seq_len(m) - 1L) %/% 8L) %% 6L + 1L,
       pch = series_symbols[(seq_len(m) - 1L) %% length(series_symbols) + 1L])
}

# The criterion against G, one line per family, model and factor numbers,
# with the key beside the plot. Fits that ended without a selectable status
# or on a bound of the parameter space, but with a value, are marked by a
# cross; fits without a value are left out.
plot_criterion <- function(x, ...) {
  dots <- list(...)
  g <- x$grid
  if (is.null(g)) stop("This fit carries no grid of models.", call. = FALSE)
  crit <- if (is.null(x$criterion) || x$criterion != "ICL") "BIC" else "ICL"
  key <- interaction(g$family, g$model, paste0("q", g$q), paste0("r", g$r), drop = TRUE,
                     sep = " ")
  has_value <- is.finite(g[[crit]])
  ok <- has_value & g$status %in% selectable & !(g$on_bound %in% TRUE)
  if (!any(has_value)) stop("No model of the grid has a finite criterion.", call. = FALSE)
  series <- levels(droplevels(key[has_value]))
  style <- series_style(length(series))
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  graphics::layout(matrix(1:2, 1), widths = c(3, 1.3))
  graphics::par(mar = c(5, 4.5, 4, 0.5))
  draw(graphics::plot, list(x = range(g$G), y = range(g[[crit]][has_value]), type = "n",
                            xlab = "G (components)", ylab = paste(crit, "(lower is better)"),
                            main = paste(crit, "over the models fitted"), xaxt = "n"), dots)
  graphics::axis(1, at = sort(unique(g$G)))
  for (i in seq_along(series)) {
    s <- ok & key == series[i]
    o <- order(g$G[s])
    graphics::lines(g$G[s][o], g[[crit]][s][o], type = "b", col = style$col[i], lty = style$lty[i],
                    pch = style$pch[i])
    bad <- has_value & !ok & key == series[i]
    graphics::points(g$G[bad], g[[crit]][bad], pch = 4, cex = 1.5, lwd = 2, col = style$col[i])
  }
  graphics::points(g$G[x$selected], g[[crit]][x$selected], cex = 2.5, lwd = 2)
  graphics::par(mar = c(5, 0, 4, 0))
  graphics::plot.new()
  marks <- if (any(has_value & !ok)) "on a bound, stopped early or degenerate" else
    character(0)
  graphics::legend("center", legend = c(series, "selected", marks),
                   col = c(style$col, "black", if (length(marks)) "black"),
                   lty = c(style$lty, NA, if (length(marks)) NA),
                   pch = c(style$pch, 1, if (length(marks)) 4),
                   pt.cex = c(rep(1, length(series)), 2, if (length(marks)) 1.5),
                   bty = "n", cex = 0.9)
}

# On a log scale: in high dimensions most posteriors are within rounding of
# 0 or 1, and the few uncertain observations are the interesting ones.
plot_uncertainty <- function(x, ...) {
  u <- pmax(classification_uncertainty(x$posterior), 1e-16)
  o <- order(u)
  G <- ncol(x$posterior)
  palette <- series_style(G)$col
  draw(graphics::plot, list(x = seq_along(u), y = u[o], type = "h", col = palette[x$cluster[o]],
                            log = "y", ylim = c(1e-16, 1),
                            xlab = "observations, ordered by uncertainty",
                            ylab = "1 - max posterior probability",
                            main = "Posterior uncertainty of the classification"), list(...))
  graphics::abline(h = 0.5, lty = 3)
  graphics::legend("left", legend = c(paste("cluster", seq_len(G)), "0.5"),
                   col = c(palette, "black"), lty = c(rep(1, G), 3), bty = "n", cex = 0.8)
}

plot_loglik <- function(x, ...) {
  ll <- original_trace(x)
  draw(graphics::plot, list(x = seq_along(ll) - 1L, y = ll,
                            type = if (length(ll) > 50L) "l" else "b",
                            pch = 20, xlab = "AECM cycle", ylab = "log-likelihood",
                            main = "Likelihood trace of the selected fit",
                            sub = sprintf("status %s after %d cycles%s", x$status, x$iter,
                                          if (nzchar(x$message)) paste0(": ", x$message) else "")),
       list(...))
}
