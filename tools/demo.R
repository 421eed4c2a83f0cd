# The main job: cluster the bundled Fashion-MNIST images (T-shirt/top, Trouser,
# Sneaker; 14 x 14 pixels) over a small grid of models, the matrix normal
# beside the skew-t family, print the summary of the model chosen by BIC and
# its agreement with the true classes beside k-means on the vectorised images.
suppressPackageStartupMessages(library(vorbel))
cat("vorbel core", .Call("_vorbel_vorbel_core_version", PACKAGE = "vorbel"), "\n\n")

set.seed(2024)
seconds <- system.time(
  fit <- vorbel(fashion$x, G = 2:4, q = 1:2, r = 1:2, family = c("Normal", "ST"),
                init = list(ncandid = 40, nstart = 8, nrep = 2, init.iter = 5),
                progress = FALSE))[["elapsed"]]
print(summary(fit))
cat(sprintf("\n%d models fitted in %.0f s.\n", nrow(fit$grid), seconds))

sel <- fit$grid[fit$selected, ]
for (fam in unique(fit$grid$family)) {
  g <- fit$grid
  rows <- g[g$family == fam & is.finite(g$BIC) & g$status %in% c("converged", "max_iter", "nonmonotone"), ]
  if (!nrow(rows)) next
  if (any(!rows$on_bound)) rows <- rows[!rows$on_bound, ]
  best <- rows[which.min(rows$BIC), ]
  cat(sprintf("Best %-6s model: G = %d, q = %d, r = %d, BIC %.1f%s\n", fam, best$G, best$q,
              best$r, best$BIC, if (fam == sel$family) " (chosen)" else
                if (best$on_bound) " (on a bound of the parameter space, not selectable)" else ""))
}

images <- t(matrix(fashion$x, 14 * 14))       # one row per image
km <- kmeans(images, centers = 3, nstart = 10)
cat("\nAgreement with the true classes (adjusted Rand index):\n")
chosen <- sprintf("vorbel, chosen model (%s %s, G = %d, q = %d, r = %d)", sel$family,
                  sel$model, sel$G, sel$q, sel$r)
merged <- merge_components(fit, K = 3)
cat(sprintf("  %-60s %.3f\n", c(chosen, "its components merged by entropy into 3 clusters",
                                "k-means on the vectorised images, 3 clusters"),
            c(ari(fit$cluster, fashion$labels), ari(merged$cluster, fashion$labels),
              ari(km$cluster, fashion$labels))), sep = "")
cat("\nClusters of vorbel against the true classes:\n")
print(table(cluster = fit$cluster, class = fashion$labels))
