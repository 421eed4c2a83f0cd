\name{vorbel-methods}
\alias{print.vorbel}
\alias{summary.vorbel}
\alias{print.summary.vorbel}
\alias{logLik.vorbel}
\alias{nobs.vorbel}
\alias{fitted.vorbel}
\alias{coef.vorbel}
\alias{residuals.vorbel}
\alias{update.vorbel}
\alias{as.data.frame.vorbel}
\title{Printing, summarising and extracting estimates of a vorbel fit}
\description{
Methods for fits returned by \code{\link{vorbel}} (and for the raw result
lists of the fitting routines, which have the same class).
}
\usage{
\method{print}{vorbel}(x, ...)
\method{summary}{vorbel}(object, top = 5, parameters = FALSE, ...)
\method{print}{summary.vorbel}(x, digits = 4, ...)
\method{logLik}{vorbel}(object, ...)
\method{nobs}{vorbel}(object, ...)
\method{fitted}{vorbel}(object, type = c("posterior", "cluster"), ...)
\method{coef}{vorbel}(object, ...)
\method{residuals}{vorbel}(object, newdata = NULL, ...)
\method{update}{vorbel}(object, ..., evaluate = TRUE)
\method{as.data.frame}{vorbel}(x, row.names = NULL, optional = FALSE, ...)
}
\arguments{
  \item{x, object}{a fit of class \code{"vorbel"}, or its summary.}
  \item{top}{number of best models of the grid that the summary lists.}
  \item{parameters}{if \code{TRUE}, the summary also prints each component's
    estimates: the location \code{M}, the skewness \code{A} of a skewed
    family, the row and column covariances \code{Sigma} and \code{Psi} and
    the family parameters, in original units.}
  \item{newdata}{for \code{residuals}: observations to take the residuals
    of (as for \code{\link{predict.vorbel}}); by default the fitted data.}
  \item{evaluate}{for \code{update}: if \code{FALSE}, the updated call is
    returned instead of being refitted.}
  \item{digits}{digits of the printed tables.}
  \item{type}{\code{"posterior"} for the N by G matrix of posterior
    membership probabilities, \code{"cluster"} for the hard labels.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}};
    \code{optional} is ignored.}
  \item{...}{for \code{update}: the arguments of \code{\link{vorbel}} to
    change, by name; ignored otherwise.}
}
\details{
All values are in the units of the original data, the same as the fit's
own \code{loglik}, \code{bic}, \code{icl} and \code{score} and those of
the grid: the log-likelihood is that of the scaled data plus the
log-Jacobian of the scaling (see the \code{scale} argument of
\code{\link{vorbel}}; the scaled values are in \code{fit$scaled}), and
\code{coef} maps every estimate back. \code{logLik} carries \code{df} (the
number of free parameters) and \code{nobs} (the number of observations), so
\code{AIC} and \code{BIC} apply. BIC and ICL are on the \eqn{-2 \log L}{-2 log L}
scale: lower is better, the opposite sign of \pkg{mclust}'s BIC.

\code{summary} lists the \code{top} selectable models of the grid in the
order of the criterion, with their difference to the best (a difference
below about 2 is weak evidence, above 10 strong); the full table is
\code{fit$grid}, also \code{as.data.frame(fit)}.

\code{residuals} returns \eqn{X_i - E[X_i | k_i]}{X_i - E[X_i | k_i]} for
each observation, where \eqn{k_i} is its most probable component and
\eqn{E[X | k] = M_k + E[W] A_k} the component's mean, as an n by p by N
array with the data's dimension names. It needs the data: the fit that
\code{vorbel()} returns holds them; for the fits in \code{fit$fits} and the
raw results of the fitting routines give them as \code{newdata}.

\code{update} refits with the named arguments changed, as
\code{update(fit, G = 2:5)}. The fit holds its data and the values of its
other arguments, so this works wherever \code{vorbel()} was called, from
inside a function too; the new arguments are evaluated where
\code{update} is called. The new fit's call is the old one with the
changes.

\code{print} and \code{summary} show each component's model mean
\eqn{E[X] = M + E[W] A} beside its posterior-weighted data mean
\eqn{\sum_i z_{ik} X_i / \sum_i z_{ik}}{sum_i z_ik X_i / sum_i z_ik}: the
range of each over the cells and their largest difference (for
\code{"Normal"} they agree, since \eqn{M} is that weighted mean; for the
skewed families \eqn{E[W] A} moves the model mean away from it).

\emph{A fit is checked before it is used.} Every method, and
\code{\link{predict.vorbel}}, \code{\link{plot.vorbel}},
\code{\link{rvorbel}}, \code{simulate}, \code{\link{tidy.vorbel}} and
\code{\link{merge_components}}, first hands the fit to the library, which
walks it by type without evaluating anything and computes only with the
plain copy it returns: a fit read back with \code{readRDS()} that holds R
code anywhere (an environment, possibly with active bindings, a function, a
call outside \code{fit$call}, a promise, an external pointer, an S4
object), in an element or an attribute, is refused with the place named, as
in \dQuote{fit$params$moddat must hold plain data, not R code.}, and
nothing of it runs. Class attributes inside the fit are dropped from the
copy (tables keep exactly \code{"data.frame"}), so nothing dispatches on
them. A damaged fit gives one sentence naming the damage: mixing weights
that are not positive or do not sum to 1 or are not one per component,
family parameters of another family than \code{moddat$family} (a family
changed after the fit), a class, parameter count, selected grid row,
posterior or clusters that disagree with the parameters, a scaling that is
missing (on a fit of \code{vorbel()}) or not consistent, variances that are
not positive, a \code{"GH"} index or concentration outside the range the
fit searches (\eqn{|\lambda| \le 10^6}{|lambda| <= 1e6},
\eqn{10^{-8} \le \omega \le 10^8}{1e-8 <= omega <= 1e8}), and every
problem the fitting routines' reader finds in the parameter list. The
latent-weight means \eqn{E[W]} come from the library's own Bessel and GIG
functions.

\code{print} and \code{summary} end with notes: one line per reason for the
fits the grid stopped as degenerate (status \code{"numerical_error"}, never
selected) with their number; fits that failed, stopped with a too small
component or were skipped (counted by \code{print}, one line per reason in
\code{summary}); a selected \code{G}, \code{q} or \code{r} that is the
largest (or, above 1, the smallest) of the values tried, where a better
model may lie outside the grid; one line naming the parameters of the
selected fit on a bound of the parameter space, and one counting the other
fits of the grid on a bound (see \emph{Fits on a bound} in
\code{\link{vorbel}}); and one line each for model means that do not exist
(\code{"ST"} with \eqn{\nu \le 2}{nu <= 2}) or that leave the range of
the data by more than a tenth of that range in some cell.
}
\value{
\code{summary} returns an object of class \code{"summary.vorbel"} holding the
call, the model, the status, the log-likelihood, the number of parameters,
BIC and ICL, the mixing proportions, cluster sizes, family parameters, the
scaling, the grid table, the best models (\code{best}, with a column
\code{delta.BIC} or \code{delta.ICL}), the table of component means
(\code{means}: \code{model.from}, \code{model.to}, \code{data.from},
\code{data.to}, \code{largest.difference}; \code{NULL} for a fit without
data means) and the notes. \code{nobs} returns N.
\code{as.data.frame} returns the grid table. \code{fitted} returns the
posterior with columns \code{component1}, \dots and rows named by the
observations' names when the data have them. \code{coef} returns a list with
\code{family}, \code{model}, \code{pi} and \code{components}; each component
is a list with \code{pi}, \code{M} (location matrix), \code{A} (skewness,
zero for \code{"Normal"}), \code{weight_mean} (the mean \eqn{E[W]} of the
latent weight, 1 for \code{"Normal"} and \code{"VG"}, \code{NA} where it
does not exist), \code{mean} (the mean \eqn{E[X] = M + E[W] A},
\code{NA} where it does not exist),
\code{Lambda} and \code{Delta} (row and column loadings), \code{sigma} and
\code{psi} (row and column diagonal variances), \code{Sigma} and \code{Psi}
(the n by n and p by p covariances \eqn{diag(sigma) + \Lambda\Lambda'} and
\eqn{diag(psi) + \Delta\Delta'}) and the family parameters (\code{nu} for
\code{"ST"}; \code{omega} and \code{lambda} for \code{"GH"}; \code{gamma}
for \code{"VG"}; \code{gam} for \code{"NIG"}). The components are named
\code{component1}, \dots; the data's row names label the rows of \code{M},
\code{A}, \code{mean}, \code{Lambda} and both sides of \code{Sigma} (and
\code{sigma}), the column names the columns of \code{M}, \code{A},
\code{mean}, the rows of \code{Delta} and both sides of \code{Psi} (and
\code{psi}).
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
summary(fit, parameters = TRUE)
dim(residuals(fit))
# update() refits from the values the fit holds, also after a wrapper.
wrapper <- function(data, ...) vorbel(data, ...)
small <- wrapper(x, G = 2, q = 1, r = 1, init = list(ncandid = 10, nstart = 2, init.iter = 2))
update(small, G = 1:2)$call
}
