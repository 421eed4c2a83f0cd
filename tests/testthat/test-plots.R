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
    for (what in c("means", "criterion", "classification", "uncertainty", "loglik")) {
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
  for (type in c("auto", "lines")) for (what in c("means", "classification")) {
    file <- file.path(dir, sprintf("image-%s-%s.png", what, type))
    expect_silent(draw_png(file, plot(fit, what, type = type)))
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

# The bytes of a plot drawn to PNG at a given size.
png_bytes <- function(expr, width = 900, height = 600) {
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = width, height = height)
  expr
  grDevices::dev.off()
  on.exit(unlink(file))
  readBin(file, "raw", file.size(file))
}

test_that("the plot names of other packages are aliases, and along picks the x-axis", {
  set.seed(57)
  x <- array(rnorm(6 * 3 * 40), c(6, 3, 40),
             dimnames = list(day = paste0("d", 1:6), index = c("a", "b", "c"), NULL))
  x[, 1, 1:20] <- x[, 1, 1:20] + 3
  set.seed(58)
  fit <- vorbel(x, G = 1:2, q = 1, r = 1, init = small_init, progress = FALSE)
  expect_identical(png_bytes(plot(fit, "BIC")), png_bytes(plot(fit, "criterion")))
  expect_false(identical(png_bytes(plot(fit, "ICL")), png_bytes(plot(fit, "BIC"))))
  # The longer dimension (6 days) runs along the x-axis unless asked otherwise.
  rows <- png_bytes(plot(fit, "means", along = "rows"))
  expect_identical(png_bytes(plot(fit, "means")), rows)
  expect_false(identical(png_bytes(plot(fit, "means", along = "columns")), rows))
  expect_error(plot(fit, "means", along = "diagonal"), "should be one of")
  expect_identical(png_bytes(plot(fit, "classification", along = "rows")),
                   png_bytes(plot(fit, "classification")))
  bare <- fit
  bare$data <- NULL
  expect_error(plot(bare, "classification"), "does not hold its data")
  one <- vorbel(x, G = 1, q = 1, r = 1, init = small_init, progress = FALSE)
  expect_false(identical(png_bytes(plot(one, "uncertainty")),
                         png_bytes(graphics::plot.new())))
})

test_that("each key is laid out right beside its panel at any device shape", {
  cases <- data.frame(id = c("square", "wide", "tall"), width = c(8, 12, 4),
                      height = c(8, 4, 12), cols = c(2, 3, 1))
  for (i in seq_len(nrow(cases))) {
    grDevices::pdf(NULL, width = cases$width[i], height = cases$height[i])
    grid <- vorbel:::panel_layout(3, 1, 2, fixed = TRUE)
    expect_identical(grid[["cols"]], cases$cols[i], info = cases$id[i])
    graphics::par(mar = c(0, 0, 0, 0))
    for (k in 1:3) {
      graphics::plot.new()
      panel <- graphics::par("fig")
      graphics::plot.new()
      key <- graphics::par("fig")
      expect_equal(key[1], panel[2], info = cases$id[i])        # touching on the right
      expect_equal(key[3:4], panel[3:4], info = cases$id[i])    # at the same height
      expect_equal(diff(key[1:2]) * cases$width[i] * 2.54, 2, info = cases$id[i])  # 2 cm
    }
    grDevices::dev.off()
  }
  # A component's model and data means stay side by side in one row.
  grDevices::pdf(NULL, width = 8, height = 8)
  expect_identical(vorbel:::panel_layout(6, 1, 2, fixed = TRUE, group = 2)[["cols"]] %% 2, 0)
  grDevices::dev.off()
  expect_identical(vorbel:::key_entries(30), seq(1L, 29L, by = 2L))
  expect_identical(vorbel:::key_title("day", 30), "day (every 2nd of 30)")
})
