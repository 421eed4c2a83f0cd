# Builds data/fashion.rda: 100 training images of each of three Fashion-MNIST
# classes, averaged over 2 x 2 pixel blocks to 14 x 14 and scaled to [0, 1].
# Source: the Debian package dataset-fashion-mnist (MIT/Expat licence,
# copyright 2017 Zalando SE); install it with
#   apt-get install -y dataset-fashion-mnist
# and run this script from the package root with Rscript data-raw/fashion.R.
dir <- "/usr/share/datasets/fashion-mnist"
classes <- c("T-shirt/top" = 0L, "Trouser" = 1L, "Sneaker" = 7L)
per_class <- 100L

read_idx <- function(file, header_ints) {
  con <- gzfile(file, "rb")
  on.exit(close(con))
  header <- readBin(con, "integer", n = header_ints, size = 4L, endian = "big")
  list(header = header, body = readBin(con, "integer", n = prod(header[-1]),
                                        size = 1L, signed = FALSE))
}

labels <- read_idx(file.path(dir, "train-labels-idx1-ubyte.gz"), 2L)$body
images <- read_idx(file.path(dir, "train-images-idx3-ubyte.gz"), 4L)
stopifnot(images$header[3:4] == c(28L, 28L))
# idx stores each image row by row: pixel (row i, column j) of image t is at
# t * 784 + i * 28 + j; reading it into a 28 x 28 x T array gives the transpose.
raw <- array(images$body, dim = c(28L, 28L, length(labels)))

pick <- unlist(lapply(classes, function(cl) head(which(labels == cl), per_class)))
block <- function(img) {  # 28 x 28 -> 14 x 14 means of 2 x 2 blocks
  img <- t(img)
  idx <- seq(1L, 28L, by = 2L)
  (img[idx, idx] + img[idx + 1L, idx] + img[idx, idx + 1L] + img[idx + 1L, idx + 1L]) / 4
}
x <- array(vapply(pick, function(t) block(raw[, , t]) / 255, matrix(0, 14, 14)),
           dim = c(14L, 14L, length(pick)))
fashion <- list(
  x = x,
  labels = factor(rep(names(classes), each = per_class), levels = names(classes))
)
save(fashion, file = "data/fashion.rda", compress = "xz")
