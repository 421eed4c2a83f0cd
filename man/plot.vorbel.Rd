\name{plot.vorbel}
\alias{plot.vorbel}
\title{Plots of a vorbel fit}
\description{
Base-graphics displays of a fit: the component means as images, the
criterion over the grid of models, the posterior uncertainty of the
classification and the likelihood trace.
}
\usage{
\method{plot}{vorbel}(x, what = c("means", "criterion", "uncertainty", "loglik"), ...)
}
\arguments{
  \item{x}{a fit of class \code{"vorbel"}.}
  \item{what}{one or several of \code{"means"} (each component's mean matrix,
    in original units, as a grey-scale image with row 1 at the top),
    \code{"criterion"} (BIC or ICL against \code{G}, one line per family,
    model and factor numbers, the selected model circled; needs the grid of
    \code{\link{vorbel}}), \code{"uncertainty"} (one minus the largest
    posterior probability of each observation, sorted, coloured by cluster,
    on a log scale from \eqn{10^{-16}} to 1 with a dotted line at 0.5)
    and \code{"loglik"} (the log-likelihood after each AECM cycle). With
    several on an interactive device, R asks before each new page.}
  \item{...}{passed to the underlying plotting functions.}
}
\value{\code{x}, invisibly.}
\examples{
x <- fashion$x[, , c(1:30, 101:130)]
set.seed(1)
fit <- vorbel(x, G = 1:2, init = list(ncandid = 10, nstart = 2, init.iter = 2),
              control = list(max.iter = 20))
plot(fit, "means")
plot(fit, "criterion")
plot(fit, "uncertainty")
plot(fit, "loglik")
}
