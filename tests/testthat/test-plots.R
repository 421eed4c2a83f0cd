# Every display of a fit draws, for every family and for image and non-image
# data. Set VORBEL_PLOT_DIR to keep the PNG files for viewing.

plot_dir <- function() {
  dir <- Sys.getenv("VORBEL_PLOT_DIR", tempfile("plots"))
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  dir
}

draw_png <- function(file, expr) {
  grDevices::png(file, width = 900, height = 600)
  on.exit(grDevices::dev.off())
  expr
}

test_that("every plot draws for every family, with graphics arguments passed through", {
  dir <- plot_dir()
  cases <- list(list(family = "Normal", extra = list()), list(family = "ST", extra = list(nu = 10)),
                list(family = "GH", extra = list(omega = 3, lambda = 1)),
                list(family = "VG", extra = list(gamma = 10)), list(family = "NIG", extra = list(gam = 1)))
  for (case in cases) {
    set.seed(51)
    sim <- rvorbel(60, two_components(case$family, case$extra))
    dimnames(sim$x) <- list(paste0("v", 1:4), month.abb[1:4], NULL)
    set.seed(52)
    fit <- vorbel(sim$x, G = 1:2, family = case$family, init = small_init, progress = FALSE)
    for (what in c("means", "criterion", "uncertainty", "loglik")) {
      file <- file.path(dir, sprintf("%s-%s.png", case$family, what))
      expect_silent(draw_png(file, plot(fit, what)))
      expect_gt(file.size(file), 1000)
    }
    file <- file.path(dir, sprintf("%s-means-args.png", case$family))
    expect_silent(draw_png(file, plot(fit, "means", main = "given title", col = c("red", "blue"),
                                      lwd = 3)))
    expect_silent(draw_png(tempfile(fileext = ".png"), plot(fit, "criterion", main = "t", col = 2)))
  }
})

test_that("the mean plotted is E[X], not the location, for a skewed family", {
  cmp <- vorbel:::params_components(two_components("ST", list(nu = 6)))[[1]]
  expect_equal(cmp$mean, cmp$M + 1.5 * cmp$A)
})

test_that("image data draw as images, and as lines on request", {
  dir <- plot_dir()
  set.seed(53)
  x <- array(rnorm(8 * 7 * 40), c(8, 7, 40))
  x[2:5, 3:6, 1:20] <- x[2:5, 3:6, 1:20] + 3
  set.seed(54)
  fit <- vorbel(x, G = 1:3, q = 1:2, r = 1:2, init = small_init, progress = FALSE)
  for (type in c("auto", "lines")) {
    file <- file.path(dir, sprintf("image-means-%s.png", type))
    expect_silent(draw_png(file, plot(fit, "means", type = type)))
  }
  expect_silent(draw_png(file.path(dir, "image-criterion.png"), plot(fit, "criterion")))
})

test_that("the criterion plot keeps many series distinct and marks stopped fits", {
  style <- vorbel:::series_style(20)
  expect_equal(anyDuplicated(paste(style$col, style$lty, style$pch)), 0)
  expect_equal(length(unique(style$col)), 20)
  set.seed(55)
  sim <- rvorbel(60, two_components())
  set.seed(56)
  fit <- vorbel(sim$x, G = 1:2, init = small_init, progress = FALSE)
  fit$grid <- rbind(fit$grid, transform(fit$grid[2, ], G = 3L, status = "numerical_error",
                                        BIC = fit$grid$BIC[2] - 50))
  expect_silent(draw_png(file.path(plot_dir(), "criterion-stopped.png"), plot(fit, "criterion")))
})
