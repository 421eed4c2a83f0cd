\name{vorbel}
\alias{vorbel}
\title{Fit mixtures of bilinear factor analysers over a grid of models}
\description{
Clusters matrix-variate data (images, multivariate time series, spatial grids)
with finite mixtures of bilinear factor analysers, matrix normal or skewed,
for every combination of the numbers of components and factors, the families
and the constraint models requested, and returns the best fit by BIC or ICL
together with a table of all fits.
}
\usage{
vorbel(x, G = 1:3, q = 1, r = 1, family = "Normal", model = NULL,
       labels = NULL, criterion = c("BIC", "ICL"), init = list(),
       control = list(), scale = "overall", progress = interactive())
}
\arguments{
  \item{x}{the data: a numeric array of dimension \code{c(n, p, N)} holding
    \code{N} matrices of size \code{n} by \code{p}, or a list of \code{N}
    numeric \code{n} by \code{p} matrices. At least 11 observations.}
  \item{G}{numbers of mixture components to try (a vector).}
  \item{q}{numbers of row factors to try, each below \code{n}.}
  \item{r}{numbers of column factors to try, each below \code{p}.}
  \item{family}{mixing families to try, any of \code{"Normal"} (matrix
    normal), \code{"ST"} (skew-t), \code{"GH"} (generalized hyperbolic),
    \code{"VG"} (variance-gamma) and \code{"NIG"} (normal inverse Gaussian).}
  \item{model}{constraint model strings to try. A family uses the strings of
    its length: 7 characters such as \code{"UUU-UUU"} or \code{"CCC-CCC"} for
    \code{"Normal"}, 11 characters such as \code{"UUU-UUU-U-U"} for the skewed
    families. The letters, each \code{"C"} (constrained) or \code{"U"}, say in
    order whether the row loadings are common to all components, the row
    variances are common, the row variances are isotropic, then the same three
    for the column side, and for the skewed families whether the skewness
    matrix and the family parameter are common. \code{NULL} (the default) uses
    \code{"UUU-UUU"} for \code{"Normal"} and \code{"UUU-UUU-U-U"} for the
    skewed families. An error is raised when a requested family has no string
    of its length.}
  \item{labels}{\code{NULL}, or known classes: one number per observation,
    \code{0} (or \code{NA}) for unknown and \code{1..G} for an observation
    known to belong to that component.}
  \item{criterion}{\code{"BIC"} or \code{"ICL"} (smaller is better); selects
    the best start within a model and the best model of the grid.}
  \item{init}{controls of the initialisation: \code{ncandid} (candidate
    partitions screened, default 200), \code{nstart} (best candidates refined,
    20), \code{nrep} (refined starts from which full fits are run, 1),
    \code{init.iter} (AECM cycles of each refinement, 5), \code{init_method}
    (\code{"nearest"} or \code{"kmeans"}), \code{min.component},
    \code{variance.floor}, \code{nu.min}, \code{shape.min}. The AECM controls
    in \code{control} also apply to the refinement fits.}
  \item{control}{AECM controls: \code{max.iter} (10000), \code{min.iter} (2),
    \code{tol}, \code{mag}, \code{stopping} (\code{"increment"} or
    \code{"aitken"}), \code{backtracks} (12), \code{min.component} (6),
    \code{variance.floor} (0.1), \code{nu.min} (4.1), \code{nu.max},
    \code{shape.min} (0.5), \code{pcg.tol}, \code{pcg.max.iter},
    \code{pcg.preconditioner}, \code{track_likelihood}, \code{profile}.
    \code{criterion} is set from the argument of the same name.}
  \item{scale}{how the data are centred and scaled before fitting.
    \code{"overall"} (the default) subtracts the mean matrix (the entrywise
    mean over the observations) and divides by one number, the overall
    standard deviation \eqn{s} of the centred entries, so that the average
    entry variance is 1 and the default variance floor of 0.1 is a tenth of
    it whatever the units of the data (pixel intensities in [0, 1], for
    instance, have variances far below 0.1). \code{"none"} fits the data as
    they are. A list \code{list(center = , scale = )} gives the centre (a
    number or an \code{n} by \code{p} matrix) and the positive scale factor
    yourself. Because the map is one shift and one positive factor, the
    covariance structure is unchanged and every estimate maps back exactly:
    means \eqn{M = c + s M^*}, skewness \eqn{A = s A^*}, row covariance
    \eqn{\Sigma = s\Sigma^*} (loadings times \eqn{\sqrt{s}}, variances
    times \eqn{s}) and column covariance \eqn{\Psi = s\Psi^*} likewise, and
    the log-likelihood of the original data is that of the scaled data minus
    \eqn{N n p \log s}.}
  \item{progress}{show a progress bar over the grid (needs the
    \pkg{progressr} package).}
}
\details{
For every cell of the grid (each combination of \code{G}, \code{q},
\code{r}, \code{family} and \code{model}) the number of free parameters is
counted first; a model whose factor ranks are not identifiable, or which is
otherwise invalid, is skipped with status \code{"skipped"} and the reason.
The initialisation then screens random partitions and refines the best under
the constrained model \code{"CCC-CCC"} (\code{"CCC-CCC-U-C"} for the skewed
families); each of its \code{nrep} ranked starts is refitted by AECM under the
requested constraint model, and the start with the best criterion is kept.
Only fits with status \code{"converged"}, \code{"max_iter"} or
\code{"nonmonotone"} (which keeps the last accepted parameters) are selected,
within a model and over the grid; a fit that stopped with
\code{"insufficient_component_size"} (a component too small, typically too
many components), \code{"numerical_error"} or
\code{"initialization_failed"} stays in the table with its status and
message. An error is raised when no model of the grid can be selected.

The cells are run with \code{future.apply::future_lapply} when
\pkg{future.apply} is installed, with \code{future.seed = TRUE}: choose
sequential, multisession, cluster or batch-scheduler backends with
\code{future::plan()} (the package never sets a plan). Every cell gets its own
random stream derived from the seed, so \code{set.seed()} before the call
gives the same result whatever the backend. Without \pkg{future.apply} the
cells run in turn on the current random stream (reproducible too, but not
equal to the results with \pkg{future.apply}).
}
\value{
The selected fit: the result list of the fitting routine (class
\code{"vorbel"}, or \code{c("vorsbel", "vorbel")} for a skewed family) with
elements \code{params} (the parameter list, in the scaled units), \code{loglik}
(the likelihood trace, scaled units), \code{iter}, \code{converged},
\code{status}, \code{message}, \code{posterior} (N by G), \code{cluster},
\code{npar}, \code{bic}, \code{icl}, \code{BIC}, \code{ICL} (scaled units),
\code{criterion}, \code{score}, \code{control}, \code{diagnostics}, and in
addition
  \item{grid}{a data frame with one row per model of the grid: \code{G},
    \code{q}, \code{r}, \code{family}, \code{model}, \code{npar},
    \code{loglik}, \code{BIC}, \code{ICL} (in the units of the original data),
    \code{status}, \code{iterations}, \code{seconds} (initialisation and fits
    of the cell) and \code{message} (why a model was skipped or failed, or the
    fit's message).}
  \item{selected}{the row of \code{grid} that was selected.}
  \item{scaling}{the centring and scaling: \code{method}, \code{center},
    \code{scale}.}
  \item{call}{the matched call.}
Use \code{\link[=coef.vorbel]{coef}} for the estimates and
\code{\link[=logLik.vorbel]{logLik}}, \code{AIC} and \code{BIC} for the
criteria in the original units.
}
\seealso{
\code{\link{summary.vorbel}}, \code{\link{plot.vorbel}},
\code{\link{predict.vorbel}}, \code{\link{rvorbel}}, \code{\link{fashion}}.
}
\examples{
x <- fashion$x[, , c(1:30, 101:130)]
set.seed(1)
fit <- vorbel(x, G = 1:2, init = list(ncandid = 10, nstart = 2, init.iter = 2),
              control = list(max.iter = 20))
fit
fit$grid
table(fit$cluster, fashion$labels[c(1:30, 101:130)])
}
