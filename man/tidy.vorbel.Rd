\name{tidy.vorbel}
\alias{tidy.vorbel}
\alias{glance.vorbel}
\alias{augment.vorbel}
\title{Tidy data frames of a vorbel fit}
\description{
Methods for the \code{tidy()}, \code{glance()} and \code{augment()}
generics of the \pkg{generics} package (which \pkg{broom} and the tidyverse
use): the estimates, the fit as a whole and the classification of the
observations, each as a data frame.
}
\usage{
\method{tidy}{vorbel}(x, ...)
\method{glance}{vorbel}(x, ...)
\method{augment}{vorbel}(x, data = NULL, newdata = NULL, ...)
}
\arguments{
  \item{x}{a fit of class \code{"vorbel"}.}
  \item{data}{for \code{augment}: a data frame with one row per fitted (or
    new) observation, to which the columns are added.}
  \item{newdata}{for \code{augment}: new observations to classify, as for
    \code{\link{predict.vorbel}}; by default the fitted ones.}
  \item{...}{ignored.}
}
\value{
\code{tidy}: one row per component and parameter block of
\code{\link[=coef.vorbel]{coef}}, in original units: \code{component}
(its number), \code{parameter} (\code{"pi"}, \code{"M"}, \code{"A"} for a
skewed family, \code{"mean"}, \code{"Lambda"}, \code{"sigma"},
\code{"Sigma"}, \code{"Delta"}, \code{"psi"}, \code{"Psi"} and the family
parameters), \code{nrow} and \code{ncol} of the block, \code{estimate} (the
value of a scalar block, \code{NA} otherwise) and \code{value}, a list
column holding every block with the data's dimension names.

\code{glance}: one row with \code{family}, \code{model}, \code{G},
\code{q}, \code{r}, \code{logLik}, \code{df} (free parameters), \code{nobs},
\code{AIC}, \code{BIC}, \code{ICL} (on the \eqn{-2 \log L}{-2 log L} scale,
lower is better), \code{criterion} (the one that selected the model),
\code{status} and \code{iterations}.

\code{augment}: one row per observation, \code{data} (or a column
\code{.observation} with the observations' names or numbers) with
\code{.class}, the most probable component, and \code{.uncertainty}, one
minus its posterior probability.
}
\examples{
x <- fashion$x[, , c(1:30, 101:130)]
set.seed(1)
fit <- vorbel(x, G = 1:2, init = list(ncandid = 10, nstart = 2, init.iter = 2))
head(tidy(fit))
glance(fit)
head(augment(fit, data.frame(label = fashion$labels[c(1:30, 101:130)])))
}
