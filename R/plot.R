# Base-graphics displays of a fit: component means as images, the criterion
# over the grid, posterior uncertainty and the likelihood trace.

plot.vorbel <- function(x, what = c("means", "criterion", "uncertainty", "loglik"), ...) {
  what <- match.arg(what, several.ok = TRUE)
  if (length(what) > 1L && grDevices::dev.interactive()) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old))
  }
  for (w in what)
    switch(w, means = plot_means(x, ...), criterion = plot_criterion(x, ...),
           uncertainty = plot_uncertainty(x, ...), loglik = plot_loglik(x, ...))
  invisible(x)
}

# One panel per component; matrix row 1 at the top, as an image is read.
plot_means <- function(x, col = grDevices::gray.colors(64, start = 1, end = 0), ...) {
  cf <- stats::coef(x)
  G <- length(cf$components)
  cols <- ceiling(sqrt(G))
  old <- graphics::par(mfrow = c(ceiling(G / cols), cols), mar = c(0.5, 0.5, 2, 0.5))
  on.exit(graphics::par(old))
  zlim <- range(unlist(lapply(cf$components, `[[`, "M")))
  for (k in seq_len(G)) {
    M <- cf$components[[k]]$M
    graphics::image(t(M)[, nrow(M):1, drop = FALSE], col = col, zlim = zlim, axes = FALSE, asp = 1,
                    main = sprintf("Component %d (pi = %.2f)", k, cf$pi[k]), ...)
    graphics::box()
  }
}

plot_criterion <- function(x, ...) {
  g <- x$grid
  if (is.null(g)) stop("This fit carries no grid of models.", call. = FALSE)
  crit <- if (is.null(x$criterion) || x$criterion != "ICL") "BIC" else "ICL"
  key <- interaction(g$family, g$model, paste0("q", g$q), paste0("r", g$r), drop = TRUE,
                     sep = " ")
  ok <- is.finite(g[[crit]])
  if (!any(ok)) stop("No model of the grid has a finite criterion.", call. = FALSE)
  levels_ok <- levels(droplevels(key[ok]))
  graphics::plot(range(g$G), range(g[[crit]][ok]), type = "n", xlab = "G (components)",
                 ylab = crit, main = paste(crit, "over the models fitted"), xaxt = "n", ...)
  graphics::axis(1, at = sort(unique(g$G)))
  for (i in seq_along(levels_ok)) {
    s <- ok & key == levels_ok[i]
    o <- order(g$G[s])
    graphics::lines(g$G[s][o], g[[crit]][s][o], type = "b", col = i, pch = i)
  }
  graphics::points(g$G[x$selected], g[[crit]][x$selected], cex = 2.5, lwd = 2)
  graphics::legend("topright", legend = levels_ok, col = seq_along(levels_ok),
                   pch = seq_along(levels_ok), lty = 1, bty = "n", cex = 0.8)
}

# On a log scale: in high dimensions most posteriors are within rounding of
# 0 or 1, and the few uncertain observations are the interesting ones.
plot_uncertainty <- function(x, ...) {
  u <- pmax(1 - apply(x$posterior, 1L, max), 1e-16)
  o <- order(u)
  graphics::plot(seq_along(u), u[o], type = "h", col = x$cluster[o], log = "y",
                 ylim = c(1e-16, 1), xlab = "observations, ordered (colour: cluster)",
                 ylab = "1 - max posterior probability",
                 main = "Posterior uncertainty of the classification", ...)
  graphics::abline(h = 0.5, lty = 3)
}

plot_loglik <- function(x, ...) {
  d <- fit_dims(x)
  ll <- x$loglik + log_jacobian(scaling_of(x), d[["n"]], d[["p"]], d[["N"]])
  graphics::plot(seq_along(ll) - 1L, ll, type = if (length(ll) > 50L) "l" else "b", pch = 20, xlab = "AECM cycle",
                 ylab = "log-likelihood", main = "Likelihood trace of the selected fit", ...)
}
