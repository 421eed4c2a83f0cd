\name{vorbel-methods}
\alias{print.vorbel}
\alias{summary.vorbel}
\alias{print.summary.vorbel}
\alias{logLik.vorbel}
\alias{nobs.vorbel}
\alias{fitted.vorbel}
\alias{coef.vorbel}
\alias{as.data.frame.vorbel}
\title{Printing, summarising and extracting estimates of a vorbel fit}
\description{
Methods for fits returned by \code{\link{vorbel}} (and for the raw result
lists of the fitting routines, which have the same class).
}
\usage{
\method{print}{vorbel}(x, ...)
\method{summary}{vorbel}(object, top = 5, ...)
\method{print}{summary.vorbel}(x, digits = 4, ...)
\method{logLik}{vorbel}(object, ...)
\method{nobs}{vorbel}(object, ...)
\method{fitted}{vorbel}(object, type = c("posterior", "cluster"), ...)
\method{coef}{vorbel}(object, ...)
\method{as.data.frame}{vorbel}(x, row.names = NULL, optional = FALSE, ...)
}
\arguments{
  \item{x, object}{a fit of class \code{"vorbel"}, or its summary.}
  \item{top}{number of best models of the grid that the summary lists.}
  \item{digits}{digits of the printed tables.}
  \item{type}{\code{"posterior"} for the N by G matrix of posterior
    membership probabilities, \code{"cluster"} for the hard labels.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}};
    \code{optional} is ignored.}
  \item{...}{ignored.}
}
\details{
All values are in the units of the original data: \code{logLik} adds the
log-Jacobian of the scaling (see the \code{scale} argument of
\code{\link{vorbel}}) to the log-likelihood of the scaled data, and
\code{coef} maps every estimate back. \code{logLik} carries \code{df} (the
number of free parameters) and \code{nobs} (the number of observations), so
\code{AIC} and \code{BIC} apply. BIC and ICL are on the \eqn{-2 \log L}{-2 log L}
scale: lower is better, the opposite sign of \pkg{mclust}'s BIC.

\code{summary} lists the \code{top} selectable models of the grid in the
order of the criterion, with their difference to the best (a difference
below about 2 is weak evidence, above 10 strong); the full table is
\code{fit$grid}, also \code{as.data.frame(fit)}.

\code{print} and \code{summary} end with notes: one line per reason for the
fits the grid stopped as degenerate (status \code{"numerical_error"}, never
selected) with their number; fits that failed, stopped with a too small
component or were skipped (counted by \code{print}, one line per reason in
\code{summary}); a selected \code{G}, \code{q} or \code{r} that is the
largest (or, above 1, the smallest) of the values tried, where a better
model may lie outside the grid; and a family parameter at a bound of its
range (\code{nu} at \code{nu.min} or \code{nu.max}, \code{gamma} or
\code{gam} at \code{shape.min}, \code{omega} at 1e-8 or 1e8).
}
\value{
\code{summary} returns an object of class \code{"summary.vorbel"} holding the
call, the model, the status, the log-likelihood, the number of parameters,
BIC and ICL, the mixing proportions, cluster sizes, family parameters, the
scaling, the grid table, the best models (\code{best}, with a column
\code{delta.BIC} or \code{delta.ICL}) and the notes. \code{nobs} returns N.
\code{as.data.frame} returns the grid table. \code{coef} returns a list with
\code{family}, \code{model}, \code{pi} and \code{components}; each component
is a list with \code{pi}, \code{M} (location matrix), \code{A} (skewness,
zero for \code{"Normal"}), \code{mean} (the mean \eqn{E[X] = M + E[W] A}),
\code{Lambda} and \code{Delta} (row and column loadings), \code{sigma} and
\code{psi} (row and column diagonal variances), \code{Sigma} and \code{Psi}
(the n by n and p by p covariances \eqn{diag(sigma) + \Lambda\Lambda'} and
\eqn{diag(psi) + \Delta\Delta'}) and the family parameters (\code{nu} for
\code{"ST"}; \code{omega} and \code{lambda} for \code{"GH"}; \code{gamma}
for \code{"VG"}; \code{gam} for \code{"NIG"}).
}
\examples{
x <- fashion$x[, , c(1:30, 101:130)]
set.seed(1)
fit <- vorbel(x, G = 1:2, init = list(ncandid = 10, nstart = 2, init.iter = 2))
summary(fit, top = 3)
logLik(fit)
BIC(fit)
nobs(fit)
head(as.data.frame(fit))
head(fitted(fit))
str(coef(fit)$components[[1]]$M)
}
