\name{plot.vorbel}
\alias{plot.vorbel}
\title{Plots of a vorbel fit}
\description{
Base-graphics displays of a fit: the component means, the criterion over
the grid of models, the classification of the data, the posterior
uncertainty of the classification and the likelihood trace. Panels and
their colour keys are laid out for the shape of the device, so each key
stays beside its panel on a square or a wide device alike.
}
\usage{
\method{plot}{vorbel}(x, what = c("means", "criterion", "classification", "uncertainty",
     "loglik"), type = c("auto", "image", "lines"), along = NULL,
     means = c("both", "model", "data"), ...)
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
        flatten the others, and the axes are labelled with the data's row
        and column names (or their numbers) and the names of the two
        dimensions; as lines, each row (or column, see \code{along}) of the
        mean is a line, with the axis and the key labelled from the dimnames
        of the data. A key of more than 15 series lists every k-th.}
      \item{\code{"criterion"}, \code{"BIC"}, \code{"ICL"}}{the criterion
        against \code{G}, one line per family, model and factor numbers,
        with the key beside the plot and the selected model circled; lower
        is better. \code{"criterion"} plots the criterion that selected the
        model, \code{"BIC"} and \code{"ICL"} that one. Fits that stopped
        without a selectable status but with a value (degenerate, too small
        a component) and fits on a bound of the parameter space are marked
        by a cross, fits without a value are left out. Needs the grid of \code{\link{vorbel}}.}
      \item{\code{"classification"}}{the data by cluster. For images, a few
        observations of each cluster, one row per cluster, spread from the
        most to the least certain, each titled with its name and uncertainty,
        on one grey scale; as many per cluster as the device's shape holds
        (3 to 10). For other matrices, one panel per series (row or column)
        with every observation's profile along the other dimension, coloured
        by cluster, and the component means drawn bold (at most 12 panels).
        Needs the data, which the fit returned by \code{vorbel()} holds.}
      \item{\code{"uncertainty"}}{one minus the largest posterior
        probability of each observation, sorted, coloured by cluster, with
        the key beside the plot; on a log scale down to the smallest value
        (values below \eqn{10^{-16}}, certain to rounding, are drawn at
        \eqn{10^{-16}}, and the plot says how many), a dotted line at 0.5
        and a dashed one at the largest possible value \eqn{1 - 1/G}. A
        one-component fit has no uncertainty, which the plot says.}
      \item{\code{"loglik"}}{the log-likelihood after each AECM cycle, with
        the fit's status and message below.}
    }
    By default all of them (\code{"classification"} when the fit holds its
    data); with several on an interactive device, R asks before each new
    page.}
  \item{type}{for \code{"means"} and \code{"classification"}:
    \code{"image"}, \code{"lines"}, or \code{"auto"} (the default), which
    draws images when both dimensions are at least 5 and lines otherwise.}
  \item{along}{for line plots: \code{"rows"} puts the rows on the x-axis
    (one line per column), \code{"columns"} the columns (one line per row).
    By default the longer dimension forms the x-axis (the columns when both
    are as long), so that for "days x indices" data time runs along the
    axis.}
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
plot(fit, "BIC")
plot(fit, "classification")
plot(fit, "uncertainty")
plot(fit, "loglik")
# Rows of the means as lines over the columns, with another palette.
plot(fit, "means", type = "lines", along = "columns", col = terrain.colors(14))
}
