\name{fashion}
\alias{fashion}
\docType{data}
\title{Three classes of Fashion-MNIST images at 14 by 14 pixels}
\description{
300 grey-scale images of clothing from the Fashion-MNIST training set, 100 of
each of the classes T-shirt/top, Trouser and Sneaker (the first 100 of each class in
the file order), reduced from 28 by 28 to 14 by 14 pixels by averaging 2 by 2
blocks, with intensities scaled to [0, 1] (0 is the background).
}
\usage{fashion}
\format{
A list with
\describe{
  \item{x}{a numeric array of dimension \code{c(14, 14, 300)}; \code{x[i, j, t]}
    is the pixel in row \code{i} (from the top) and column \code{j} (from the
    left) of image \code{t}.}
  \item{labels}{a factor of length 300 with levels
    \code{"T-shirt/top"}, \code{"Trouser"}, \code{"Sneaker"}: the true class of each image.}
}
}
\details{
The pixel variances are between 0 and about 0.15, below the default variance
floor of the fits; the default \code{scale = "overall"} of
\code{\link{vorbel}} takes care of that.
}
\source{
Fashion-MNIST, copyright 2017 Zalando SE, released under the MIT (Expat)
licence, as packaged by Debian (package \code{dataset-fashion-mnist}, files
under \file{/usr/share/datasets/fashion-mnist}). The script
\file{data-raw/fashion.R} of the package sources builds the data set from
those files.

Xiao, H., Rasul, K. and Vollgraf, R. (2017). Fashion-MNIST: a novel image
dataset for benchmarking machine learning algorithms. arXiv:1708.07747.
}
\examples{
dim(fashion$x)
table(fashion$labels)
image(t(fashion$x[, , 1])[, 14:1], col = gray.colors(32, 1, 0), axes = FALSE)
}
