\name{vorbel-package}
\alias{vorbel-package}
\docType{package}
\title{Clustering matrix-variate data with mixtures of bilinear factor analysers}
\description{
\pkg{vorbel} clusters data whose observations are matrices (images,
multivariate time series, spatial grids). Each component of the mixture has
an \code{n} by \code{p} location, a row covariance with \code{q} factors and
a column covariance with \code{r} factors; the components are matrix normal
(\code{"Normal"}) or skewed normal variance-mean mixtures (\code{"ST"},
\code{"GH"}, \code{"VG"}, \code{"NIG"}), with parsimonious constraints
written as model strings.
}
\details{
The main function is \code{\link{vorbel}}: it fits every model of a grid of
numbers of components \code{G}, factors \code{q} and \code{r}, families and
constraint models by AECM from screened random starts, and returns the model
with the lowest BIC (or ICL; lower is better) together with the table of all
fits.

\describe{
  \item{Fitting}{\code{\link{vorbel}}; its controls, scaling and selection
    rules are documented there.}
  \item{Reading a fit}{\code{print}, \code{\link[=summary.vorbel]{summary}}
    (the best models with their criterion differences), \code{coef},
    \code{logLik}, \code{AIC}, \code{BIC}, \code{nobs}, \code{fitted},
    \code{as.data.frame} (the grid table), all in the units of the data.}
  \item{Plots}{\code{\link[=plot.vorbel]{plot}}: component means beside
    the data means, the
    criterion over the grid, classification uncertainty, likelihood trace.}
  \item{Clusters from components}{\code{\link{merge_components}}: joins
    components by the entropy of the classification, for data such as
    images where BIC chooses more components than there are classes.}
  \item{New data}{\code{\link[=predict.vorbel]{predict}} (posterior
    membership), \code{\link{rvorbel}} and \code{simulate} (draws from a
    fit).}
  \item{Utilities}{\code{\link{ari}} (adjusted Rand index) and the data
    set \code{\link{fashion}} (300 small clothing images).}
}

Fits of several models run in parallel on any \pkg{future} backend when
\pkg{future.apply} is installed, with the same result as a sequential run;
progress is reported through \pkg{progressr}.
}
\seealso{\code{\link{vorbel}}}
\examples{
x <- fashion$x[, , c(1:30, 201:230)]     # T-shirts and sneakers
set.seed(2)
fit <- vorbel(x, G = 1:3, q = 1, r = 1, init = list(ncandid = 10, nstart = 2))
summary(fit)
ari(fit$cluster, fashion$labels[c(1:30, 201:230)])
}
\keyword{package}
