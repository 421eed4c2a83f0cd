\name{predict.vorbel}
\alias{predict.vorbel}
\title{Posterior membership of new observations}
\description{
Posterior membership probabilities and hard clusters of new matrices under a
fitted model; the parameters are not changed. Without new data, those of the
fitted observations.
}
\usage{
\method{predict}{vorbel}(object, newdata, ...)
}
\arguments{
  \item{object}{a fit of class \code{"vorbel"}.}
  \item{newdata}{new observations (when missing or \code{NULL}, the fit's
    own posterior and clusters are returned): an \code{n} by \code{p} by \code{M}
    array, a list of \code{n} by \code{p} matrices, or one \code{n} by
    \code{p} matrix, in the units of the original data (the fit's centring
    and scaling are applied).}
  \item{...}{ignored.}
}
\details{
Any number of new observations is accepted, a single one included. The
library's evaluation needs at least 11 observations; a shorter set is
repeated cyclically up to 11 and only the first \code{M} rows are returned.
This is exact, because each row of the posterior depends on its own
observation only. The fit is checked first (see \code{\link{coef.vorbel}}):
a damaged fit, or one holding R code, is refused with one sentence and
nothing in it runs.
}
\value{
A list with \code{posterior}, the \code{M} by \code{G} matrix of posterior
probabilities (columns \code{component1}, \dots, rows named by the names of
the observations when \code{newdata} has them), and \code{cluster}, the
component of largest probability of each new observation.
}
\examples{
x <- fashion$x[, , c(1:30, 101:130)]
set.seed(1)
fit <- vorbel(x, G = 2, init = list(ncandid = 10, nstart = 2, init.iter = 2))
predict(fit, fashion$x[, , c(50, 150)])
predict(fit, fashion$x[, , 250])$posterior
str(predict(fit))   # the fitted observations
}
