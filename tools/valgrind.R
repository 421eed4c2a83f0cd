# A representative session for memory checking: one call of every routine,
# for every family, on a small simulated data set.
library(vorbel)
call <- function(name, ...) .Call(paste0("_vorbel_", name), ..., PACKAGE = "vorbel")
set.seed(3)
n <- 4; p <- 3; N <- 40
x <- array(rnorm(n * p * N), c(n, p, N))
x[, , 21:40] <- x[, , 21:40] + 3
init <- list(ncandid = 6, nstart = 2, nrep = 1, init.iter = 2)
stopifnot(identical(call("vorbel_core_version"), "1.2.2"))
squares <- call("vorbel_centred_squares", x, matrix(0.5, n, p), 2L)
stopifnot(identical(dim(squares), c(as.integer(n), as.integer(p))))
# The fits read the data through a map, as vorbel() gives one.
map <- list(center = rep(0.5, n * p), reciprocal = rep(0.5, n * p))
for (family in c("Normal", "ST", "GH", "VG", "NIG")) {
  name <- if (family == "Normal") "UUU-UUU" else "UUU-UUU-U-U"
  npar <- call("vorbel_model_npar", n, p, 2L, 1L, 1L, name, family)
  start <- call("vorbel_initializations", x, 2L, 1L, 1L, family, c(init, map), numeric(0))[[1]]
  fit <- if (family == "Normal") call("vorbelEM", x, start, c(list(max.iter = 5), map))
         else call("vorsbelEM", x, start, c(list(max.iter = 5), map))
  value <- call("vorbel_evaluate", x, fit$params, map)
  moments <- call("vorbel_posterior_moments", x, fit$params, NULL)
  failure <- tryCatch(call("vorsbelEM", x, list(moddat = list()), NULL), error = conditionMessage)
  cat(sprintf("%-6s npar %4.0f  status %-12s loglik %10.3f  moments %s  error: %s\n", family,
              npar, fit$status, value$loglik[1], moments$status, failure))
}
