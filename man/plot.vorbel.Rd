\name{plot.vorbel}
\alias{plot.vorbel}
\title{Plots of a vorbel fit}
\description{
Base-graphics displays of a fit: the component means, the criterion over
the grid of models, the posterior uncertainty of the classification and the
likelihood trace.
}
\usage{
\method{plot}{vorbel}(x, what = c("means", "criterion", "uncertainty", "loglik"),
     type = c("auto", "image", "lines"), means = c("both", "model", "data"), ...)
}
\arguments{
  \item{x}{a fit of class \code{"vorbel"}.}
  \item{what}{one or several of
    \describe{
      \item{\code{"means"}}{each component's model mean
        \eqn{E[X] = M + E[W] A} in original units (the location \eqn{M}
        itself for \code{"Normal"} and \code{"VG"}, where \eqn{E[W] = 1}) and,
        beside it, its posterior-weighted data mean \eqn{\sum_i z_{ik} X_i /
        \sum_i z_{ik}}{sum_i z_ik X_i / sum_i z_ik} (see \code{means}). The
        two panels of a component share one scale, and a model mean that
        leaves the data's range by more than a tenth of it is titled
        \dQuote{outside the data}; where \eqn{E[X]} does not exist its
        panel says so. As an image (row 1 at the top) each component has its
        own grey scale and colour key, so one extreme component does not
        flatten the others; as lines, each row of the mean is a line over
        the columns, with the axis and the key labelled from the dimnames of
        the data.}
      \item{\code{"criterion"}}{BIC or ICL against \code{G}, one line per
        family, model and factor numbers, with the key beside the plot and
        the selected model circled; lower is better. Fits that stopped
        without a selectable status but with a value (degenerate, too small
        a component) and fits on a bound of the parameter space are marked
        by a cross, fits without a value are left out. Needs the grid of \code{\link{vorbel}}.}
      \item{\code{"uncertainty"}}{one minus the largest posterior
        probability of each observation, sorted, coloured by cluster (with a
        key), on a log scale from \eqn{10^{-16}} to 1 with a dotted line at
        0.5.}
      \item{\code{"loglik"}}{the log-likelihood after each AECM cycle, with
        the fit's status and message below.}
    }
    With several on an interactive device, R asks before each new page.}
  \item{type}{for \code{"means"}: \code{"image"}, \code{"lines"}, or
    \code{"auto"} (the default), which draws images when both dimensions
    are at least 5 and lines otherwise.}
  \item{means}{for \code{"means"}: \code{"both"} (the default) the model
    mean beside the data mean, \code{"model"} or \code{"data"} one of
    them. A fit without data means (a result of the fitting routines
    themselves) shows the model means.}
  \item{...}{graphics arguments (\code{main}, \code{col}, \code{lwd},
    \code{xlab}, \dots) that replace the defaults of the display; for
    images \code{col} is the palette.}
}
\value{\code{x}, invisibly.}
\examples{
x <- fashion$x[, , c(1:30, 101:130)]
set.seed(1)
fit <- vorbel(x, G = 1:2, init = list(ncandid = 10, nstart = 2, init.iter = 2))
plot(fit, "means")
plot(fit, "means", means = "model")
plot(fit, "criterion")
plot(fit, "uncertainty")
plot(fit, "loglik")
# Rows of the means as lines over the columns, with another palette.
plot(fit, "means", type = "lines", col = terrain.colors(14))
}
