# Base-graphics displays of a fit: component means (model and data) as
# images or lines, the criterion over the grid, the classification of the
# data, posterior uncertainty and the likelihood trace. Graphics arguments of the user
# replace the defaults of each display. Panels and their keys are laid out
# for the device's shape by panel_layout(), so each key stays beside its panel.
# The displays take a fit checked by checked_fit().

plot_choices <- c("means", "criterion", "BIC", "ICL", "classification", "uncertainty", "loglik")

plot.vorbel <- function(x, what = c("means", "criterion", "classification", "uncertainty",
                                    "loglik"),
                        type = c("auto", "image", "lines"), along = NULL,
                        means = c("both", "model", "data"), ...) {
  original <- x
  x <- checked_fit(x)
  what <- if (missing(what)) {
    c("means", "criterion", if (!is.null(x$data)) "classification", "uncertainty", "loglik")
  } else {
    match.arg(what, plot_choices, several.ok = TRUE)
  }
  type <- match.arg(type)
  means <- match.arg(means)
  if (!is.null(along)) along <- match.arg(along, c("rows", "columns"))
  if (length(what) > 1L && grDevices::dev.interactive()) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old))
  }
  for (w in what)
    switch(w, means = plot_means(x, type, along, means, ...),
           criterion = plot_criterion(x, NULL, ...), BIC = plot_criterion(x, "BIC", ...),
           ICL = plot_criterion(x, "ICL", ...),
           classification = plot_classification(x, type, along, ...),
           uncertainty = plot_uncertainty(x, ...), loglik = plot_loglik(x, ...))
  invisible(original)
}

# Calls a graphics function with its defaults replaced by the user's arguments.
draw <- function(fun, defaults, dots) do.call(fun, utils::modifyList(defaults, dots))

# Matrices this small in either direction read better as lines than as images.
image_like <- function(n, p) min(n, p) >= 5L

# ---- layout -----------------------------------------------------------------

# Lays out `count` panels on the current device, each followed by a key
# `key_cm` centimetres wide (0: none), in the number of columns that gives
# the panels the largest size for the device's shape. A key's width is
# absolute, so it sits right beside its panel whatever the shape of the
# device. A panel is `aspect` times as high as wide; with `fixed` (images)
# the panels keep that shape, otherwise they stretch to fill the device.
# The number of columns is a multiple of `group`, so that panels shown side
# by side (a component's model and data means) stay in one row.
# Panels are the odd figures and keys the even ones, in drawing order.
panel_layout <- function(count, aspect, key_cm = 0, fixed = FALSE, group = 1L) {
  din <- graphics::par("din") * 2.54
  key_cm <- min(key_cm, 0.45 * din[1])
  choices <- seq(group, max(count, group), by = group)
  size <- vapply(choices, function(cols) {
    rows <- ceiling(count / cols)
    min((din[1] - cols * key_cm) / cols, din[2] / (rows * aspect))
  }, 0)
  cols <- choices[which.max(size)]
  rows <- ceiling(count / cols)
  per_panel <- if (key_cm > 0) 2L else 1L
  cells <- matrix(0L, rows, per_panel * cols)
  order <- matrix(seq_len(rows * cols * per_panel), rows, per_panel * cols, byrow = TRUE)
  cells[order <= per_panel * count] <- order[order <= per_panel * count]
  widths <- if (key_cm > 0) rep(c("1", graphics::lcm(key_cm)), cols) else rep(1, cols)
  graphics::layout(cells, widths = widths, heights = rep(aspect, rows), respect = fixed)
  c(rows = rows, cols = cols)
}

# Centimetres a key of these labels needs beside a panel: the symbol and
# the longest label at the current text size.
key_width <- function(labels, symbol_cm = 1.2) {
  chars <- max(nchar(as.character(labels)), 1L)
  symbol_cm + chars * graphics::par("cin")[1] * 2.54 * 0.5 * graphics::par("cex")
}

# ---- names --------------------------------------------------------------------

# Labels of the rows and columns of the data and the titles of the two axes.
fit_dimnames <- function(x, n, p) {
  dn <- x$dimnames
  titles <- names(dn)
  title <- function(i, default) if (length(titles) == 2L && nzchar(titles[i])) titles[i] else default
  list(rows = if (length(dn[[1L]]) == n) dn[[1L]] else paste("row", seq_len(n)),
       cols = if (length(dn[[2L]]) == p) dn[[2L]] else paste("column", seq_len(p)),
       named = c(length(dn[[1L]]) == n, length(dn[[2L]]) == p),
       row_title = title(1L, "row"), col_title = title(2L, "column"))
}

# The axis along which line plots run: the longer dimension unless asked.
line_axis <- function(along, n, p) {
  if (!is.null(along)) return(along)
  if (n > p) "rows" else "columns"
}

# A matrix as series over the chosen axis: y (one column per series), the
# labels of the x positions and of the series, and the two titles.
as_series <- function(M, names, along) {
  if (along == "columns")
    list(y = t(M), at = names$cols, series = names$rows, xlab = names$col_title,
         key_title = names$row_title)
  else
    list(y = M, at = names$rows, series = names$cols, xlab = names$row_title,
         key_title = names$col_title)
}

# ---- panels and keys ------------------------------------------------------------

grey_palette <- function(dots) {
  if (is.null(dots$col)) grDevices::gray.colors(64, start = 1, end = 0) else dots$col
}

safe_range <- function(v) {
  zlim <- range(v)
  if (diff(zlim) == 0) zlim <- zlim + c(-1, 1) * max(abs(zlim[1]) * 1e-6, 1e-12)
  zlim
}

# One matrix as an image, row 1 at the top, with the rows and columns
# labelled by their names (or a few of their numbers) when `axes`.
image_panel <- function(M, title, zlim, palette, names, dots, axes = TRUE, cex_main = 1) {
  n <- nrow(M)
  p <- ncol(M)
  graphics::par(mar = if (axes) c(3, 3.5, 2, 0.3) else c(0.2, 0.2, 1.4, 0.2))
  draw(graphics::image, list(x = seq_len(p), y = seq_len(n), z = t(M)[, n:1, drop = FALSE],
                             col = palette, zlim = zlim, axes = FALSE, xlab = "", ylab = "",
                             main = title, cex.main = cex_main), dots)
  graphics::box()
  if (!axes) return(invisible())
  ticks <- function(count, named) if (named) seq_len(count) else unique(pmax(1, pretty(seq_len(count))))
  at_col <- ticks(p, names$named[2])
  at_row <- ticks(n, names$named[1])
  col_labels <- if (names$named[2]) names$cols[at_col] else at_col
  row_labels <- if (names$named[1]) names$rows[at_row] else at_row
  graphics::axis(1, at = at_col, labels = col_labels, cex.axis = 0.7, las = if (names$named[2]) 2 else 1,
                 mgp = c(2, 0.4, 0), tcl = -0.25)
  graphics::axis(2, at = n + 1 - at_row, labels = row_labels, cex.axis = 0.7, las = 1,
                 mgp = c(2, 0.4, 0), tcl = -0.25)
  graphics::mtext(names$col_title, side = 1, line = if (names$named[2]) 2.2 else 1.6, cex = 0.7)
  graphics::mtext(names$row_title, side = 2, line = 2.4, cex = 0.7)
}

# A colour bar of the palette over zlim with its scale on the right.
image_key <- function(palette, zlim) {
  graphics::par(mar = c(3, 0.2, 2, 2.6))
  levels <- seq(zlim[1], zlim[2], length.out = length(palette) + 1L)
  graphics::image(1, (levels[-1] + levels[-length(levels)]) / 2, t(seq_along(palette)),
                  col = palette, axes = FALSE, xlab = "", ylab = "")
  graphics::axis(4, las = 1, cex.axis = 0.7, mgp = c(2, 0.4, 0), tcl = -0.25)
  graphics::box()
}

image_key_cm <- function() 2.2

# Series as lines over the chosen axis, the x positions labelled by name.
line_panel <- function(s, title, style, dots, ylab = "mean", ylim = range(s$y)) {
  graphics::par(mar = c(4, 4, 2, 0.3))
  draw(graphics::matplot, list(x = seq_len(nrow(s$y)), y = s$y, type = "l", col = style$col,
                               lty = style$lty, lwd = 1.5, xaxt = "n", xlab = s$xlab,
                               ylim = ylim, ylab = ylab, main = title), dots)
  graphics::axis(1, at = seq_len(nrow(s$y)), labels = s$at, cex.axis = 0.8)
}

# The key of a line panel, drawn against the left edge of its cell; of many
# series, every k-th, which shows how the style runs through them.
line_key <- function(labels, style, title = NULL, lwd = 1.5, cex = 0.8) {
  shown <- key_entries(length(labels))
  title <- key_title(title, length(labels))
  graphics::par(mar = c(4, 0, 2, 0))
  graphics::plot.new()
  graphics::legend("left", legend = labels[shown], col = style$col[shown],
                   lty = style$lty[shown], lwd = lwd, bty = "n", title = title, cex = cex,
                   title.adj = 0)
}

# The series a key lists: all of up to 15, else every k-th.
key_entries <- function(count, most = 15L) {
  if (count <= most) return(seq_len(count))
  seq.int(1L, as.integer(count), by = as.integer(ceiling(count / most)))
}

# The title of a key of `count` series, saying which it lists.
key_title <- function(title, count) {
  shown <- key_entries(count)
  if (length(shown) == count) return(title)
  sprintf("%s (%s of %d)", title, ordinal_every(shown), count)
}

ordinal_every <- function(shown) {
  k <- shown[2L] - shown[1L]
  suffix <- if (k %% 10L == 2L && k != 12L) "nd" else if (k %% 10L == 3L && k != 13L) "rd" else "th"
  sprintf("every %d%s", k, suffix)
}

line_style <- function(count, dots) {
  style <- series_style(count)
  if (!is.null(dots$col)) style$col <- rep_len(dots$col, count)
  if (!is.null(dots$lty)) style$lty <- rep_len(dots$lty, count)
  style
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

# ---- means ----------------------------------------------------------------------

# One panel per component and kind of mean, in original units: the model
# mean E[X] = M + E[W] A and the posterior-weighted data mean, side by side
# on one scale for each component (`means`: "both", "model" or "data").
# Images have row 1 at the top and a colour key beside each panel; lines run
# over the longer dimension (or `along`), with a key of the series.
plot_means <- function(x, type = "auto", along = NULL, means = "both", ...) {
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
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  count <- G * length(kinds)
  if (lines) {
    along <- line_axis(along, n, p)
    first <- as_series(all_means$model[[1L]], names, along)
    series <- length(first$series)
    style <- line_style(series, dots)
    panel_layout(count, 0.75, key_width(c(first$series[key_entries(series)],
                                          key_title(first$key_title, series))), group = length(kinds))
  } else {
    panel_layout(count, n / p, image_key_cm(), fixed = TRUE, group = length(kinds))
    palette <- grey_palette(dots)
  }
  for (k in seq_len(G)) {
    shown <- lapply(kinds, function(kind) all_means[[kind]][[k]])
    values <- unlist(shown)
    limits <- if (any(is.finite(values))) safe_range(values[is.finite(values)]) else c(0, 1)
    for (i in seq_along(kinds)) {
      title <- if (kinds[i] == "data") sprintf("Component %d: data mean", k) else
        sprintf("Component %d (pi = %.2f): E[X]%s", k, cf$pi[k],
                if (outside[k] %in% TRUE) ", outside the data" else "")
      M <- shown[[i]]
      if (anyNA(M)) {
        no_mean(sprintf("Component %d: E[X] does not exist", k))
      } else if (lines) {
        s <- as_series(M, names, along)
        line_panel(s, title, style, dots[setdiff(names(dots), c("col", "lty"))], ylim = limits)
        line_key(s$series, style, s$key_title, if (is.null(dots$lwd)) 1.5 else dots$lwd)
      } else {
        image_panel(M, title, limits, palette, names, dots[setdiff(names(dots), "col")])
        image_key(palette, limits)
      }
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

# ---- criterion ------------------------------------------------------------------

# The criterion against G, one line per family, model and factor numbers,
# with the key beside the plot. Fits that ended without a selectable status
# or on a bound of the parameter space, but with a value, are marked by a
# cross; fits without a value are left out.
# crit: "BIC", "ICL", or NULL for the criterion that selected the fit.
plot_criterion <- function(x, crit = NULL, ...) {
  dots <- list(...)
  g <- x$grid
  if (is.null(g)) stop("This fit carries no grid of models.", call. = FALSE)
  if (is.null(crit)) crit <- if (is.null(x$criterion) || x$criterion != "ICL") "BIC" else "ICL"
  key <- interaction(g$family, g$model, paste0("q", g$q), paste0("r", g$r), drop = TRUE,
                     sep = " ")
  has_value <- is.finite(g[[crit]])
  ok <- has_value & g$status %in% selectable & !(g$on_bound %in% TRUE)
  if (!any(has_value)) stop(sprintf("No model of the grid has a finite %s.", crit), call. = FALSE)
  series <- levels(droplevels(key[has_value]))
  style <- series_style(length(series))
  marks <- if (any(has_value & !ok)) c("on a bound, stopped early", "or degenerate") else
    character(0)
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  panel_layout(1L, 0.75, key_width(c(series, marks)))
  graphics::par(mar = c(5, 4.5, 4, 0.5))
  chosen <- if (identical(crit, x$criterion) || is.null(x$criterion)) "selected" else
    sprintf("selected by %s", x$criterion)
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
  graphics::legend("left", legend = c(series, chosen, marks),
                   col = c(style$col, "black", if (length(marks)) c("black", NA)),
                   lty = c(style$lty, NA, if (length(marks)) c(NA, NA)),
                   pch = c(style$pch, 1, if (length(marks)) c(4, NA)),
                   pt.cex = c(rep(1, length(series)), 2, if (length(marks)) c(1.5, 1)),
                   bty = "n", cex = 0.8)
}

# ---- classification -------------------------------------------------------------

# The data by cluster: for images, a few observations of each cluster (a row
# per cluster, from the most to the least certain) on one grey scale; for
# other matrices, every observation's profile over the chosen axis, one panel
# per series, coloured by cluster, with the component means drawn bold.
plot_classification <- function(x, type = "auto", along = NULL, ...) {
  data <- x$data
  if (is.null(data))
    stop(paste("This fit does not hold its data (only the fit vorbel() returns does);",
               "plot the clusters of the data with plot(fit, \"means\") instead."), call. = FALSE)
  d <- dim(data)
  lines <- type == "lines" || (type == "auto" && !image_like(d[1], d[2]))
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  if (lines) classification_profiles(x, data, along, list(...))
  else classification_images(x, data, list(...))
}

# Up to `per` members of each cluster spread over their uncertainty, most
# certain first.
cluster_examples <- function(cluster, uncertainty, G, per) {
  lapply(seq_len(G), function(k) {
    members <- which(cluster == k)
    members <- members[order(uncertainty[members])]
    if (length(members) <= per) members
    else members[unique(round(seq(1, length(members), length.out = per)))]
  })
}

classification_images <- function(x, data, dots) {
  d <- dim(data)
  G <- ncol(x$posterior)
  din <- graphics::par("din")
  # As many per cluster as the device's shape holds at the images' aspect.
  per <- max(3L, min(10L, round(G * (din[1] / din[2]) * (d[1] / d[2]))))
  uncertainty <- classification_uncertainty(x$posterior)
  examples <- cluster_examples(x$cluster, uncertainty, G, per)
  per <- max(lengths(examples), 1L)
  cells <- matrix(0L, G, per + 1L)
  for (k in seq_len(G)) cells[k, seq_along(examples[[k]])] <- sum(lengths(examples)[seq_len(k - 1L)]) +
    seq_along(examples[[k]])
  cells[, per + 1L] <- sum(lengths(examples)) + 1L
  graphics::layout(cells, widths = c(rep("1", per), graphics::lcm(image_key_cm())),
                   heights = rep(d[1] / d[2], G), respect = TRUE)
  graphics::par(oma = c(0, 5.5, 2.5, 0))
  palette <- grey_palette(dots)
  zlim <- safe_range(data)
  observations <- dimnames(data)[[3L]]
  for (k in seq_len(G)) for (j in seq_along(examples[[k]])) {
    i <- examples[[k]][j]
    label <- sprintf("%s, u %s", if (is.null(observations)) paste0("#", i) else observations[i],
                     if (uncertainty[i] < 0.005) "< 0.01" else sprintf("= %.2f", uncertainty[i]))
    image_panel(data[, , i], label, zlim, palette, NULL, dots[setdiff(names(dots), "col")],
                axes = FALSE, cex_main = 0.75)
    if (j == 1L)
      graphics::mtext(sprintf("cluster %d\n(%d)", k, sum(x$cluster == k)), side = 2, line = 0.5,
                      cex = 0.75, las = 1)
  }
  image_key(palette, zlim)
  graphics::mtext("Observations of each cluster, from the most to the least certain (u = uncertainty)",
                  side = 3, outer = TRUE, line = 0.8, cex = 0.9)
}

classification_profiles <- function(x, data, along, dots) {
  d <- dim(data)
  names <- fit_dimnames(x, d[1], d[2])
  along <- line_axis(along, d[1], d[2])
  series <- if (along == "columns") names$rows else names$cols
  key_title <- if (along == "columns") names$row_title else names$col_title
  G <- ncol(x$posterior)
  colours <- line_style(G, dots)$col
  means <- lapply(fit_coef(x)$components, `[[`, "mean")
  shown <- utils::head(seq_along(series), 12L)
  key <- sprintf("cluster %d (%d)", seq_len(G), tabulate(x$cluster, G))
  grid <- panel_layout(length(shown) + 1L, 0.75, 0)
  for (s in shown) {
    profile <- if (along == "columns") data[s, , ] else data[, s, ]
    graphics::par(mar = c(4, 4, 2, 0.5))
    draw(graphics::matplot, list(x = seq_len(nrow(profile)), y = profile, type = "l",
                                 col = grDevices::adjustcolor(colours[x$cluster], 0.35), lty = 1,
                                 lwd = 0.8, xaxt = "n", xlab = if (along == "columns")
                                   names$col_title else names$row_title,
                                 ylab = "value", main = sprintf("%s %s", key_title, series[s])),
         dots[setdiff(names(dots), "col")])
    for (k in seq_len(G)) {
      m <- if (along == "columns") means[[k]][s, ] else means[[k]][, s]
      graphics::lines(seq_along(m), m, col = colours[k], lwd = 3)
    }
    graphics::axis(1, at = seq_len(nrow(profile)),
                   labels = if (along == "columns") names$cols else names$rows, cex.axis = 0.8)
  }
  graphics::par(mar = c(4, 0, 2, 0))
  graphics::plot.new()
  graphics::legend("left", legend = c(key, "thin: observations", "bold: component means"),
                   col = c(colours, NA, NA), lwd = c(rep(2, G), NA, NA), bty = "n", cex = 0.9,
                   title = "cluster (size)", title.adj = 0)
  invisible(grid)
}

# ---- uncertainty ----------------------------------------------------------------

# 1 - the largest posterior probability of each observation, sorted and
# coloured by cluster. On a log scale, since in high dimensions most are
# within rounding of 0 and the few uncertain observations are the
# interesting ones; values below 1e-16 (certain to rounding) sit on that
# floor, and the plot says how many. A single component has nothing to show.
plot_uncertainty <- function(x, ...) {
  G <- ncol(x$posterior)
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  title <- "Uncertainty of the classification"
  if (G == 1L) {
    graphics::par(mar = c(1, 1, 3, 1))
    graphics::plot.new()
    graphics::title(main = title)
    graphics::text(0.5, 0.5, paste("One component: every observation belongs to it with",
                                   "probability 1,\nso there is no uncertainty to show."))
    return(invisible())
  }
  floor <- 1e-16
  u <- pmax(classification_uncertainty(x$posterior), floor)
  o <- order(u)
  palette <- series_style(G)$col
  # With two components the largest possible value is the tie 0.5 itself.
  lines <- if (G == 2L) "0.5 = 1 - 1/G, the largest: a tie" else
    c("0.5", sprintf("%.2f = 1 - 1/G, the largest", 1 - 1 / G))
  key <- c(sprintf("cluster %d", seq_len(G)), lines)
  panel_layout(1L, 0.6, key_width(key))
  bottom <- 10^floor(log10(min(u)))
  graphics::par(mar = c(4.5, 5, 3, 0.5))
  draw(graphics::plot, list(x = seq_along(u), y = u[o], type = "h", col = palette[x$cluster[o]],
                            log = "y", ylim = c(bottom, 1), yaxt = "n",
                            xlab = "observations, ordered by uncertainty",
                            ylab = "1 - largest posterior probability\n(log scale)",
                            main = title), list(...))
  powers <- seq(log10(bottom), 0, by = max(1, ceiling(-log10(bottom) / 8)))
  graphics::axis(2, at = 10^powers, labels = ifelse(powers == 0, "1", paste0("1e", powers)),
                 las = 1, cex.axis = 0.8)
  if (G > 2L) graphics::abline(h = 0.5, lty = 3)
  graphics::abline(h = 1 - 1 / G, lty = 2)
  at_floor <- sum(u <= floor)
  if (at_floor)
    graphics::legend("left", bty = "n", cex = 0.8, legend = sprintf(
      "%d of %d observations at most 1e-16\n(certain to rounding), drawn at 1e-16", at_floor,
      length(u)))
  graphics::par(mar = c(4.5, 0, 3, 0))
  graphics::plot.new()
  graphics::legend("left", legend = key, col = c(palette, rep("black", length(lines))),
                   lty = c(rep(1, G), if (G > 2L) 3, 2), lwd = c(rep(2, G), rep(1, length(lines))),
                   bty = "n", cex = 0.8)
}

# ---- likelihood -----------------------------------------------------------------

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
