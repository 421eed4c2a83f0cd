\name{vorbel-methods}
\alias{print.vorbel}
\alias{summary.vorbel}
\alias{print.summary.vorbel}
\alias{logLik.vorbel}
\alias{fitted.vorbel}
\alias{coef.vorbel}
\title{Printing, summarising and extracting estimates of a vorbel fit}
\description{
Methods for fits returned by \code{\link{vorbel}} (and for the raw result
lists of the fitting routines, which have the same class).
}
\usage{
\method{print}{vorbel}(x, ...)
\method{summary}{vorbel}(object, ...)
\method{print}{summary.vorbel}(x, digits = 4, ...)
\method{logLik}{vorbel}(object, ...)
\method{fitted}{vorbel}(object, type = c("posterior", "cluster"), ...)
\method{coef}{vorbel}(object, ...)
}
\arguments{
  \item{x, object}{a fit of class \code{"vorbel"}, or its summary.}
  \item{digits}{digits of the printed tables.}
  \item{type}{\code{"posterior"} for the N by G matrix of posterior
    membership probabilities, \code{"cluster"} for the hard labels.}
  \item{...}{ignored.}
}
\details{
All values are in the units of the original data: \code{logLik} adds the
term \eqn{-N n p \log s} of the scaling (see the \code{scale} argument of
\code{\link{vorbel}}) to the log-likelihood of the scaled data, and
\code{coef} maps every estimate back. \code{logLik} carries \code{df} (the
number of free parameters) and \code{nobs} (the number of observations), so
\code{AIC} and \code{BIC} apply.
}
\value{
\code{summary} returns an object of class \code{"summary.vorbel"} holding the
call, the model, the status, the log-likelihood, the number of parameters,
BIC and ICL, the mixing proportions, cluster sizes, family parameters, the
scaling and the grid table. \code{coef} returns a list with \code{family},
\code{model}, \code{pi} and \code{components}; each component is a list with
\code{pi}, \code{M} (mean matrix), \code{A} (skewness, zero for
\code{"Normal"}), \code{Lambda} and \code{Delta} (row and column loadings),
\code{sigma} and \code{psi} (row and column diagonal variances), \code{Sigma}
and \code{Psi} (the n by n and p by p covariances \eqn{diag(sigma) +
\Lambda\Lambda'} and \eqn{diag(psi) + \Delta\Delta'}) and the family
parameters (\code{nu} for \code{"ST"}; \code{omega} and \code{lambda} for
\code{"GH"}; \code{gamma} for \code{"VG"}; \code{gam} for \code{"NIG"}).
}
\examples{
x <- fashion$x[, , c(1:30, 101:130)]
set.seed(1)
fit <- vorbel(x, G = 2, init = list(ncandid = 10, nstart = 2, init.iter = 2),
              control = list(max.iter = 20))
summary(fit)
logLik(fit)
BIC(fit)
head(fitted(fit))
str(coef(fit)$components[[1]]$M)
}
