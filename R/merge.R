# Clusters from mixture components: components are joined hierarchically
# by the entropy of the posterior classification. Merging two components
# adds their posterior probabilities; at each level the pair whose union
# lowers the entropy the most is joined.

# -sum v log v with 0 log 0 = 0, of a vector or of every column of a matrix.
column_entropy <- function(z) {
  z <- as.matrix(z)
  colSums(ifelse(z > 0, -z * log(z), 0))
}

# The pair of columns of z whose sum lowers the entropy the most, the first
# pair in the order (1, 2), (1, 3), ..., (2, 3), ... on ties. O(N K^2).
best_pair <- function(z, own) {
  K <- ncol(z)
  best <- c(NA_integer_, NA_integer_)
  gain <- -Inf
  for (a in seq_len(K - 1L)) for (b in (a + 1L):K) {
    g <- own[a] + own[b] - column_entropy(z[, a] + z[, b])
    if (g > gain) {
      gain <- g
      best <- c(a, b)
    }
  }
  best
}

# One level of the hierarchy: its posterior (columns cluster1, ...), labels,
# entropy and the components of each cluster (clusters in the order of
# their first component).
merge_level <- function(z, groups, merged) {
  colnames(z) <- paste0("cluster", seq_len(ncol(z)))
  list(K = ncol(z), entropy = sum(column_entropy(z)), merged = merged,
       clusters = lapply(groups, sort), posterior = z,
       cluster = max.col(z, ties.method = "first"))
}

# The number of clusters at the elbow of the entropy against K: the break
# of the best fit by two straight lines, one through the levels 1..K and one
# through K..G, where the entropy bends upwards (the right line steeper than
# the left). Without such a bend (G < 3, or entropy that grows evenly or not
# at all, below 1e-8 nats per observation) the components stay apart: K = G.
entropy_elbow <- function(entropy, N) {
  G <- length(entropy)
  K_values <- seq_len(G)
  if (G < 3L || entropy[G] <= 1e-8 * N) return(G)
  line_fit <- function(k) {
    fit <- stats::lm.fit(cbind(1, K_values[k]), entropy[k])
    list(slope = fit$coefficients[2L], sse = sum(fit$residuals^2))
  }
  candidates <- vapply(2:(G - 1L), function(K) {
    left <- line_fit(seq_len(K))
    right <- line_fit(K:G)
    if (right$slope - left$slope > 1e-8 * entropy[G]) left$sse + right$sse else Inf
  }, numeric(1))
  if (!any(is.finite(candidates))) return(G)
  # The largest K whose fit is within rounding of the best.
  best <- min(candidates)
  max(which(candidates <= best + 1e-10 * sum(entropy^2))) + 1L
}

merge_components <- function(fit, K = NULL) {
  if (!is.list(fit) || !inherits(fit, "vorbel"))
    stop("fit must be a vorbel fit with its posterior probabilities.", call. = FALSE)
  fit <- checked_fit(fit)
  z <- fit$posterior
  G <- ncol(z)
  if (anyNA(z)) stop("The fit has no posterior probabilities to merge (its first E-step failed).",
                     call. = FALSE)
  if (!is.null(K) && (!is.numeric(K) || length(K) != 1L || !is.finite(K) || K < 1 || K > G ||
                      K != floor(K)))
    stop(sprintf("K must be NULL or one whole number from 1 to G = %d, not %s.", G, shown(K)),
         call. = FALSE)
  groups <- as.list(seq_len(G))
  levels <- vector("list", G)
  levels[[G]] <- merge_level(z, groups, NULL)
  own <- column_entropy(z)
  for (k in G:2L) {
    pair <- best_pair(z, own)
    joined <- sort(c(groups[[pair[1L]]], groups[[pair[2L]]]))
    z[, pair[1L]] <- z[, pair[1L]] + z[, pair[2L]]
    z <- z[, -pair[2L], drop = FALSE]
    own <- column_entropy(z)
    groups[[pair[1L]]] <- joined
    groups[[pair[2L]]] <- NULL
    levels[[k - 1L]] <- merge_level(z, groups, joined)
  }
  entropy <- vapply(levels, `[[`, 0, "entropy")
  how <- if (!is.null(K)) "given" else "elbow"
  if (is.null(K)) K <- entropy_elbow(entropy, nrow(z))
  K <- as.integer(K)
  chosen <- levels[[K]]
  structure(list(levels = rev(levels), entropy = stats::setNames(rev(entropy), rev(seq_len(G))),
                 K = K, how = how, cluster = chosen$cluster, posterior = chosen$posterior,
                 clusters = chosen$clusters, fit = fit),
            class = "vorbel_merge")
}

# "1+3, 2, 4": the components of each cluster.
cluster_text <- function(clusters) {
  paste(vapply(clusters, function(g) paste(g, collapse = "+"), ""), collapse = ", ")
}

how_text <- function(object) {
  if (object$how == "given") return(sprintf("K = %d as given", object$K))
  G <- length(object$levels)
  if (object$K == G)
    return(sprintf(paste("K = %d: the entropy against K shows no elbow (it does not bend",
                         "upwards), so the components stay apart"), G))
  sprintf(paste("K = %d at the elbow of the entropy against K (the break of the best fit by",
                "two straight lines)"), object$K)
}

# Merged components as their methods read them: a plain copy, with the fit
# inside checked as a fit. Only a list is taken apart, so reading its
# elements runs nothing.
checked_merge <- function(object) {
  if (typeof(object) != "list")
    stop("x must be the result of merge_components(), a list.", call. = FALSE)
  rest <- unclass(object)
  fit <- rest$fit
  rest$fit <- NULL
  plain <- checked_plain(rest)
  plain$fit <- checked_fit(fit, "x$fit")
  plain
}

print.vorbel_merge <- function(x, ...) {
  original <- x
  x <- checked_merge(x)
  G <- length(x$levels)
  cat(sprintf("Components of a %s fit merged by the entropy of the classification (G = %d).\n",
              params_family(x$fit$params), G))
  table <- data.frame(K = vapply(x$levels, `[[`, 0L, "K"),
                      entropy = vapply(x$levels, `[[`, 0, "entropy"),
                      clusters = vapply(x$levels, function(l) cluster_text(l$clusters), ""))
  print(table, row.names = FALSE, digits = 6)
  cat(sprintf("Chosen %s; clusters %s, sizes %s.\n", how_text(x), cluster_text(x$clusters),
              paste(tabulate(x$cluster, x$K), collapse = " ")))
  invisible(original)
}

plot.vorbel_merge <- function(x, ...) {
  original <- x
  x <- checked_merge(x)
  K <- as.integer(names(x$entropy))
  chosen <- K == x$K
  draw(graphics::plot, list(x = K, y = x$entropy, type = "b", pch = 19,
                            xlab = "number of clusters K", ylab = "entropy (nats)",
                            main = "Entropy of the merged classification", xaxt = "n"),
       list(...))
  graphics::axis(1, at = K)
  graphics::points(K[chosen], x$entropy[chosen], cex = 2.5, lwd = 2)
  graphics::legend("topleft", legend = sprintf("K = %d (%s)", x$K,
                                               if (x$how == "given") "given" else "elbow"),
                   pch = 1, pt.cex = 2, pt.lwd = 2, bty = "n")
  invisible(original)
}

# The posterior of the fit's components for new data, summed over the
# components of each cluster at level K.
predict.vorbel_merge <- function(object, newdata, K = NULL, ...) {
  object <- checked_merge(object)
  if (is.null(K)) K <- object$K
  G <- length(object$levels)
  if (!is.numeric(K) || length(K) != 1L || !is.finite(K) || K < 1 || K > G || K != floor(K))
    stop(sprintf("K must be one whole number from 1 to G = %d, not %s.", G, shown(K)),
         call. = FALSE)
  clusters <- object$levels[[G - K + 1L]]$clusters
  z <- stats::predict(object$fit, newdata)$posterior
  merged <- vapply(clusters, function(g) rowSums(z[, g, drop = FALSE]), numeric(nrow(z)))
  merged <- matrix(merged, nrow(z), dimnames = list(rownames(z), paste0("cluster", seq_len(K))))
  list(posterior = merged, cluster = max.col(merged, ties.method = "first"))
}
