# Small fits made by vorbel() itself, one per family, made once per session:
# two groups of 4 x 3 matrices, with row and column names.
fit_cache <- new.env()
small_fit <- function(family = "Normal") {
  if (is.null(fit_cache[[family]])) {
    x <- fixture_x(N = 40)
    x[, , 1:20] <- x[, , 1:20] + 0.3 * sin(seq_len(4 * 3 * 20))
    dimnames(x) <- list(letters[1:4], LETTERS[1:3], NULL)
    set.seed(11)
    fit_cache[[family]] <- vorbel(x, G = 2, q = 1, r = 1, family = family,
                                  init = list(ncandid = 6, nstart = 2, init.iter = 2),
                                  threads = 1, progress = FALSE)
  }
  fit_cache[[family]]
}

# Every method that reads a fit, as a user calls it; rvorbel names its
# argument object, the others the fit.
fit_readers <- list(
  predict = function(g) predict(g, fixture_x()[, , 1:2]),
  simulate = function(g) simulate(g, N = 3),
  coef = coef, summary = summary, print = function(g) utils::capture.output(print(g)),
  logLik = logLik, fitted = fitted, BIC = BIC, AIC = AIC, nobs = nobs,
  as.data.frame = as.data.frame,
  plot = function(g) {
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    plot(g, c("means", "criterion", "uncertainty", "loglik"))
  },
  rvorbel = function(g) rvorbel(3, g))

reader_message <- function(reader, message) {
  if (reader == "rvorbel") gsub("\\bfit(?=\\$| has|,)", "object", message, perl = TRUE) else message
}
