# Clusters from components: hierarchical merging by the entropy of the
# posterior classification, against the entropy computed by hand.

entropy_of <- function(z) -sum(ifelse(z > 0, z * log(z), 0))

# Three matrix normal components of 4 x 4, the first two overlapping.
three_components <- function() {
  mk <- function(shift, pi) list(
    M = matrix(shift, 4, 4), Lambda = matrix(c(0.5, 0.3, -0.2, 0.4), 4, 1),
    Delta = matrix(c(0.3, -0.4, 0.2, 0.5), 4, 1), sigma = c(0.5, 0.6, 0.4, 0.7),
    psi = c(0.6, 0.5, 0.8, 0.4), pi = pi)
  param_list(list(mk(-1, 0.3), mk(-0.6, 0.3), mk(3, 0.4)))
}

# A fit of class "vorbel" holding only a posterior, for the elbow.
posterior_fit <- function(z) {
  fit <- vcall("vorbel_evaluate", fixture_x(N = nrow(z)), fixture_params(G = ncol(z)), list())
  fit$posterior <- z
  fit$cluster <- max.col(z, "first")
  fit
}

test_that("each level merges the pair that lowers the entropy most, as computed by hand", {
  set.seed(61)
  x <- rvorbel(90, three_components())$x
  fit <- vcall("vorbel_evaluate", x, three_components(), list())
  z <- fit$posterior
  pairs <- list(c(1, 2), c(1, 3), c(2, 3))
  # Each merge in the order of the clusters' first components.
  merged <- lapply(pairs, function(p) {
    m <- cbind(z[, p[1]] + z[, p[2]], z[, setdiff(1:3, p)])
    if (p[1] == 1) m else m[, 2:1]
  })
  by_hand <- vapply(merged, entropy_of, 0)
  best <- which.min(by_hand)
  expect_identical(best, 1L)  # the overlapping components go first
  m <- merge_components(fit, K = 2)
  expect_equal(m$entropy, c(`3` = entropy_of(z), `2` = by_hand[best], `1` = 0),
               tolerance = 1e-12)
  expect_identical(vapply(m$levels, `[[`, 0L, "K"), 3:1)
  expect_equal(unname(m$levels[[2]]$posterior), unname(merged[[best]]), tolerance = 1e-15)
  expect_identical(colnames(m$levels[[2]]$posterior), c("cluster1", "cluster2"))
  expect_equal(unname(m$levels[[3]]$posterior), matrix(1, 90, 1), tolerance = 1e-12)
  expect_identical(m$levels[[2]]$clusters, list(c(1L, 2L), 3L))
  expect_identical(m$cluster, max.col(merged[[best]], ties.method = "first"))
  expect_identical(m$K, 2L)
  expect_identical(m$how, "given")
  expect_equal(unname(m$posterior), unname(merged[[best]]), tolerance = 1e-15)
  # New data: the fit's posterior summed over the components of each cluster.
  new <- predict(m, x[, , 1:5])
  components <- predict(fit, x[, , 1:5])$posterior
  expect_equal(unname(new$posterior),
               unname(cbind(components[, 1] + components[, 2], components[, 3])), tolerance = 1e-12)
  expect_identical(new$cluster, max.col(new$posterior, ties.method = "first"))
  expect_equal(unname(predict(m, x[, , 1:5], K = 3)$posterior), unname(components),
               tolerance = 1e-12)
  out <- capture.output(print(m))
  expect_match(out[length(out)], "Chosen K = 2 as given; clusters 1+2, 3", fixed = TRUE)
})

test_that("K is chosen at the elbow of the entropy, and nothing is merged without one", {
  set.seed(62)
  u <- stats::runif(200, 0.2, 0.8)
  # Components 1 and 2 share one class, 3 and 4 the other.
  pairs <- rbind(cbind(u[1:100], 1 - u[1:100], 0, 0), cbind(0, 0, u[101:200], 1 - u[101:200]))
  m <- merge_components(posterior_fit(pairs[, c(1, 3, 2, 4)]))
  expect_identical(m$K, 2L)
  expect_identical(m$how, "elbow")
  expect_identical(m$clusters, list(c(1L, 3L), c(2L, 4L)))
  expect_identical(m$cluster, rep(1:2, each = 100))
  expect_match(capture.output(print(m)), "at the elbow of the entropy", all = FALSE)
  separated <- merge_components(posterior_fit(diag(4)[rep(1:4, 25), ]))
  expect_identical(separated$K, 4L)
  expect_match(capture.output(print(separated)), "shows no elbow", all = FALSE)
  # Two components have no elbow to find.
  expect_identical(merge_components(posterior_fit(pairs[1:100, 1:2]))$K, 2L)
})

test_that("merge_components refuses what it cannot merge and plots the entropy", {
  fit <- posterior_fit(diag(3)[rep(1:3, 5), ])
  expect_error(merge_components(list(posterior = diag(2))), "fit must be a vorbel fit")
  for (K in list(0, 4, 1.5, "2", c(1, 2)))
    expect_error(merge_components(fit, K), "K must be NULL or one whole number from 1 to G = 3")
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 600, height = 400)
  expect_invisible(plot(merge_components(fit)))
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
})
