\name{rvorbel}
\alias{rvorbel}
\alias{simulate.vorbel}
\title{Draw matrix-variate data from a mixture of bilinear factor analysers}
\description{
Draws observations from a fitted model or from a parameter list, for every
family.
}
\usage{
rvorbel(N, object)
\method{simulate}{vorbel}(object, nsim = 1, seed = NULL, N = NULL, ...)
}
\arguments{
  \item{N}{number of observations to draw (for \code{simulate}, default the
    number of observations of the fit).}
  \item{object}{a fit of class \code{"vorbel"} (draws in the units of the
    original data), or a parameter list with elements \code{moddat},
    \code{gmp} and \code{args} as the fitting routines read and return it
    (draws in the units of the list), such as \code{fit$params}.}
  \item{nsim}{number of data sets.}
  \item{seed}{\code{NULL} or a seed for \code{set.seed}; the random state is
    restored afterwards.}
  \item{...}{ignored.}
}
\details{
Component \eqn{k} is chosen with probability \eqn{\pi_k}; then, with a
latent weight \eqn{W}, \deqn{X = M_k + W A_k + \sqrt{W}\,
\Sigma_k^{1/2} Z \Psi_k^{1/2},} where \eqn{Z} has independent standard normal
entries, \eqn{\Sigma_k^{1/2}} and \eqn{\Psi_k^{1/2}} are Cholesky factors of
the row and column covariances, and \eqn{W = 1} for \code{"Normal"}; \eqn{W}
is inverse gamma with shape and rate \eqn{\nu/2} for \code{"ST"}, gamma with
shape and rate \eqn{\gamma} for \code{"VG"}, generalized inverse Gaussian
GIG(\eqn{-1/2, 1, \gamma^2}) (an inverse Gaussian) for \code{"NIG"} and
GIG(\eqn{\lambda, \omega, \omega}) for \code{"GH"}, where GIG(\eqn{\lambda,
\chi, \psi}) has density proportional to \eqn{w^{\lambda-1}\exp(-(\chi/w +
\psi w)/2)}.

\emph{What the draws follow.} The draws follow the fitted model, not the
data: the mean of component \eqn{k}'s draws is the model mean
\eqn{E[X] = M_k + E[W] A_k}{E[X] = M_k + E[W] A_k}, which for the skewed
families can lie far from the component's posterior-weighted data mean
(compare them with \code{print(fit)} or \code{plot(fit, "means")}), and
their spread is that of the latent weight: for \code{"ST"} with \eqn{\nu}
near its lower bound \code{nu.min} the tails are heavy and draws can range
far outside the data, and for \eqn{\nu \le 2}{nu <= 2} they have no mean.
A fit on a bound of its parameter space (\code{fit$diagnostics$on_bound})
describes the data poorly and so do its draws.

\emph{What is checked first.} \code{object} is checked by the library
before anything is drawn, as described in \code{\link{coef.vorbel}}: R
code anywhere in it is refused unrun, and a damaged fit or parameter list
gives one sentence naming the damage. A parameter list may be a pairlist,
and its weights may have any positive scale; every weight must be positive
(give a tiny weight rather than 0), variances positive, and the \code{"GH"}
index and concentration within the range a fit searches
(\eqn{|\lambda| \le 10^6}{|lambda| <= 1e6},
\eqn{10^{-8} \le \omega \le 10^8}{1e-8 <= omega <= 1e8}).
}
\value{
\code{rvorbel} returns a list with \code{x} (an \code{n} by \code{p} by
\code{N} array), \code{cluster} (the component of each draw) and \code{w}
(the latent weights). \code{simulate} returns a list of \code{nsim} such
lists with the attribute \code{"seed"}.
}
\examples{
x <- fashion$x[, , c(1:30, 101:130)]
set.seed(1)
fit <- vorbel(x, G = 2, init = list(ncandid = 10, nstart = 2, init.iter = 2))
sim <- rvorbel(5, fit)
dim(sim$x)
sim$cluster
str(simulate(fit, nsim = 2, seed = 3, N = 4)[[1]]$x)
}
