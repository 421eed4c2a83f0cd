# A tour of what a user touches, tried as a user would: names carried from
# the data to every output, the habits of other model-based clustering
# packages (predict without new data, plot aliases, summary parameters,
# residuals, update from a wrapper), progress in a script, tidy data frames,
# and every plot drawn to PNG at two device shapes (square and 3:1).
#
#   Rscript tools/ux_tour.R [output folder]       (default: build/ux_tour)

library(vorbel)
out <- commandArgs(TRUE)[1]
if (is.na(out)) out <- file.path("build", "ux_tour")
dir.create(out, showWarnings = FALSE, recursive = TRUE)
options(vorbel.threads = 2L)
small <- list(ncandid = 10, nstart = 2, init.iter = 2)
section <- function(title) cat("\n====", title, "====\n")

# Every plot at a square and a 3:1 device.
shapes <- list(square = c(800, 800), wide = c(1500, 500))
png_pair <- function(name, expr) {
  expr <- substitute(expr)
  for (shape in names(shapes)) {
    file <- file.path(out, sprintf("%s-%s.png", name, shape))
    grDevices::png(file, width = shapes[[shape]][1], height = shapes[[shape]][2], res = 100)
    eval(expr, parent.frame())
    grDevices::dev.off()
    cat("  drew", file, "\n")
  }
}

# ---- data --------------------------------------------------------------------
# Images: T-shirts, trousers and sneakers of the bundled data, named rows and
# columns (pixel coordinates) and observations.
images <- fashion$x[, , c(1:40, 101:140, 201:240)]
dimnames(images) <- list(y = paste0("y", 1:14), x = paste0("x", 1:14),
                         paste0(rep(c("top", "trouser", "sneaker"), each = 40), 1:40))
# Days x indices: 30 days of 3 indices, two regimes (rising, falling).
set.seed(3)
days <- sprintf("day %02d", 1:30)
indices <- c("rates", "credit", "equity")
series <- array(0, c(30, 3, 80), dimnames = list(day = days, index = indices,
                                                 paste0("firm", 1:80)))
regime <- rep(1:2, each = 40)
for (i in 1:80) {
  trend <- if (regime[i] == 1) seq(0, 2, length.out = 30) else seq(2, 0, length.out = 30)
  series[, , i] <- outer(trend, c(1, 0.5, -1)) + matrix(rnorm(90, sd = 0.4), 30, 3)
}

section("fits (progress = TRUE in a script: the bar goes to the standard error)")
set.seed(1)
fit_img <- vorbel(images, G = 1:3, q = 1:2, r = 1:2, init = small, progress = TRUE)
set.seed(2)
fit_ts <- vorbel(series, G = 1:3, q = 1, r = 1, init = small, progress = FALSE)
print(fit_ts)
set.seed(4)
fit_one <- vorbel(series, G = 1, q = 1, r = 1, init = small, progress = FALSE)

section("progressr's own handlers in a script")
options(progressr.enable = TRUE)
progressr::handlers("txtprogressbar")
set.seed(2)
progressr::with_progress(invisible(vorbel(series, G = 1:2, q = 1, r = 1, init = small)))
progressr::handlers("cli")
set.seed(2)
progressr::with_progress(invisible(vorbel(series, G = 1:2, q = 1, r = 1, init = small)))
options(progressr.enable = NULL)
progressr::handlers(list())

section("1. names kept")
cf <- coef(fit_ts)
cat("components:", names(cf$components), "\n")
str(cf$components[[1]][c("M", "Sigma", "Psi", "Lambda", "Delta")], give.attr = TRUE)
print(head(fitted(fit_ts), 3))
print(predict(fit_ts, series[, , 78:80])$posterior)

section("2. habits: predict(), summary(parameters = TRUE), residuals(), update()")
str(predict(fit_ts))
print(summary(fit_ts, parameters = TRUE))
res <- residuals(fit_ts)
cat("residuals:", dim(res), "; first residual of", dimnames(res)[[3]][1], ":\n")
print(round(res[1:3, , 1], 3))
try(residuals(structure(list(params = fit_ts$params), class = "vorbel")))
wrapper <- function(data, ...) vorbel(data, ...)
set.seed(5)
wrapped <- wrapper(series, G = 2, q = 1, r = 1, init = small, progress = FALSE)
set.seed(5)
updated <- update(wrapped, G = 1:3)
print(updated$call)
print(updated$grid[, c("G", "q", "r", "BIC", "status")])

section("7. tidy, glance, augment")
print(utils::head(tidy(fit_ts), 12))
print(glance(fit_ts))
au <- augment(fit_ts, data.frame(regime = regime))
print(utils::head(au))
print(table(au$regime, au$.class))

section("3. plots")
png_pair("image-means", plot(fit_img, "means"))
png_pair("image-criterion", plot(fit_img, "criterion"))
png_pair("image-BIC", plot(fit_img, "BIC"))
png_pair("image-classification", plot(fit_img, "classification"))
png_pair("image-uncertainty", plot(fit_img, "uncertainty"))
png_pair("image-loglik", plot(fit_img, "loglik"))
png_pair("series-means", plot(fit_ts, "means"))
png_pair("series-means-columns", plot(fit_ts, "means", along = "columns"))
png_pair("series-ICL", plot(fit_ts, "ICL"))
png_pair("series-classification", plot(fit_ts, "classification"))
png_pair("series-uncertainty", plot(fit_ts, "uncertainty"))
png_pair("one-uncertainty", plot(fit_one, "uncertainty"))
cat("\nPNG files in", out, "\n")
