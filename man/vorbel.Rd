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
vorbel(x, G = 1:3, q = 1:2, r = 1:2, family = "Normal", model = NULL,
       labels = NULL, criterion = c("BIC", "ICL"), init = list(),
       control = list(), scale = "overall", keep = c("best", "all"),
       threads = NULL, progress = interactive())
}
\arguments{
  \item{x}{the data: a numeric array of dimension \code{c(n, p, N)} holding
    \code{N} matrices of size \code{n} by \code{p}, or a list of \code{N}
    numeric \code{n} by \code{p} matrices. At least 11 observations, and at
    least 3 rows and 3 columns unless the model has isotropic variances on
    the short side (see \sQuote{Factors}). Data stored as an \code{N} by
    \code{n p} matrix, one observation per row read column by column, become
    the array with \code{array(t(x), c(n, p, nrow(x)))}. Dimnames of the
    array label the plots.}
  \item{G}{numbers of mixture components to try (a vector of positive whole
    numbers, none above the number of observations \code{N}).}
  \item{q}{numbers of row factors to try, each below \code{n}. Left at
    its default, \code{1:2} is where the search starts: while the selected
    model has the largest \code{q} fitted for its family, constraint model,
    \code{G} and \code{r}, one more row factor is identifiable and BIC (or
    ICL) improves, the grid adds that model with more row factors, and the
    other \code{G} where the search moves (see \emph{Numbers of factors} in
    \sQuote{Details}). Given explicitly, exactly these values are fitted.}
  \item{r}{numbers of column factors to try, each below \code{p}; left at
    its default, searched as \code{q} is.}
  \item{family}{mixing families to try, any of \code{"Normal"} (matrix
    normal), \code{"ST"} (skew-t), \code{"GH"} (generalized hyperbolic),
    \code{"VG"} (variance-gamma) and \code{"NIG"} (normal inverse Gaussian);
    the names are case-sensitive.}
  \item{model}{constraint model strings to try. A family uses the strings of
    its length: 7 characters such as \code{"UUU-UUU"} or \code{"CCC-CCC"} for
    \code{"Normal"}, 11 characters such as \code{"UUU-UUU-U-U"} for the skewed
    families. The letters, each \code{"C"} (constrained) or \code{"U"}, say in
    order whether the row loadings are common to all components, the row
    variances are common, the row variances are isotropic, then the same three
    for the column side, and for the skewed families whether the skewness
    matrix and the family parameter are common. \code{NULL} (the default) uses
    \code{"UUU-UUU"} for \code{"Normal"} and \code{"UUU-UUU-U-U"} for the
    skewed families. An error naming the string is raised when a string is of
    neither length or holds another letter, and an error when a requested
    family has no string of its length.}
  \item{labels}{\code{NULL}, or known classes: one number per observation,
    \code{0} (or \code{NA}) for unknown and \code{1..G} for an observation
    known to belong to that component. Character labels and factors are
    refused; \code{as.integer()} turns a factor whose levels are the
    components into numbers.}
  \item{criterion}{\code{"BIC"} or \code{"ICL"}; selects the best start
    within a model and the best model of the grid. Both are on the
    \eqn{-2 \log L}{-2 log L} scale, \eqn{BIC = -2 \log L + k \log N}{BIC = -2 log L + k log N}
    with \eqn{k} free parameters, and ICL adds twice the entropy of the
    classification: \strong{lower is better}, the opposite sign of the BIC
    reported by \pkg{mclust}.}
  \item{init}{a named list of settings of the initialisation (see
    \sQuote{Initialisation settings}); unknown names are an error.}
  \item{control}{a named list of AECM controls (see \sQuote{AECM
    controls}); unknown names are an error.}
  \item{scale}{how the data are centred and scaled before fitting (see
    \sQuote{Scaling}): \code{"overall"} (the default), \code{"columns"},
    \code{"rows"}, \code{"none"}, or \code{list(center = , scale = )}.}
  \item{keep}{\code{"best"} keeps the selected fit only; \code{"all"} also
    keeps every fitted model of the grid in \code{fits}.}
  \item{threads}{threads of each fit (the E-step and the scale statistics
    run over fixed blocks of observations, so the results are identical for
    any number). \code{NULL} takes \code{control$threads}, else
    \code{getOption("vorbel.threads")}, else one thread when the grid runs
    on several \pkg{future} workers and half the physical cores otherwise
    (at most two under a package check). Every request is capped at the
    threads the process may use: the cores of its affinity mask (as
    \command{taskset} or a container sets it), \env{OMP_THREAD_LIMIT}, the
    environment variable \env{VORBEL_THREADS} and the option
    \code{vorbel.threads} (each a whole number >= 1). On a grid of W
    \pkg{future} workers each fit gets at most that cap divided by W. In a
    forked process (\code{parallel::mclapply}, \pkg{future}'s multicore
    workers) every fit runs on one thread, as OpenMP threads do not survive
    a fork. A request above the cap runs at the cap, with one message saying
    why. Each parallel region times itself and runs on one thread where
    several do not pay (a small problem, or cores busy with other work).}
  \item{progress}{show a progress bar over the grid (needs \pkg{progressr};
    with \pkg{cli} installed and no \pkg{progressr} handlers set, a
    \pkg{cli} bar). The default shows one in interactive sessions only; give
    \code{TRUE} to see it in a script. Progress is signalled through
    \pkg{progressr} whatever this says, so
    \code{progressr::with_progress(vorbel(...))} and handlers set with
    \code{progressr::handlers()} work too, in a script once
    \code{options(progressr.enable = TRUE)} is set (\pkg{progressr} is off
    outside interactive sessions otherwise). See \sQuote{Progress}.}
}
\details{
For every cell of the grid (each combination of \code{G}, \code{q},
\code{r}, \code{family} and \code{model}) the model is checked first; a model
whose factor numbers the data cannot carry, or which is otherwise invalid, is
skipped with status \code{"skipped"} and the reason. The initialisation then
screens random partitions and refines the best under the constrained model
\code{"CCC-CCC"} (\code{"CCC-CCC-U-C"} for the skewed families); each of its
\code{nrep} ranked starts is refitted by AECM under the requested constraint
model, and the start with the best criterion is kept. Only fits with status
\code{"converged"}, \code{"max_iter"} or \code{"nonmonotone"} (which keeps
the last accepted parameters) are selected, within a model and over the grid;
a fit that stopped with \code{"insufficient_component_size"} (a component too
small, typically too many components), \code{"numerical_error"} or
\code{"initialization_failed"} stays in the table with its status and
message. An error is raised when no model of the grid can be selected.

\emph{Degenerate fits.} The likelihood of the skewed families can grow
without bound: a variance-gamma location can settle on an observation, where
the density is infinite, and the latent weights of a component can collapse
towards zero while its scales grow. The fitting loop recognises both and
ends such a fit with status \code{"numerical_error"} and a message naming
the mechanism: a variance-gamma location whose squared distance to an
observation falls below 1e-8 of the data's mean squared distance to their
mean (possible whenever \code{gamma} \eqn{\le n p/2}{<= n*p/2}, that is for
almost every image), or a component whose smallest conditional unique
variance at its mean latent weight falls far below the square of the
variance floor. Such a fit is reported as degenerate, is never selected, and
\code{print()} and \code{summary()} give one line per reason with the number
of fits it stopped.

Weights collapse on cells that are constant over all observations, such as
the blank border of an image: the conditional variance \eqn{w \sigma_i
\psi_j}{w sigma_i psi_j} of those cells vanishes as the weight \eqn{w}
shrinks and the scales grow, although \eqn{\sigma_i} and \eqn{\psi_j} stay
above the variance floor. The control \code{scale.max} bounds the parameter
space against this, by box constraints of single CM-steps that do not depend
on the units of the data: the scales of a component stay within
\code{scale.max} of the data's largest cell variance and its typical latent
weight above \eqn{1/\sqrt{scale.max}}{1/sqrt(scale.max)}. Fits of data
without such cells stay far from the bound and are unchanged by it. On data
with constant cells a skewed fit may end on the bound, where its likelihood
depends on \code{scale.max}.

\emph{Fits on a bound.} A family parameter at the lower end of its range
is an edge of the parameter space too: \code{nu} at \code{nu.min}, the
variance-gamma \code{gamma} or the normal inverse Gaussian \code{gam} at
\code{shape.min}, the GH \code{lambda} at -1e6 or \code{omega} at 1e-8
(within a relative 1e-6). There the family is as far from the matrix normal
as the bound allows and the likelihood would grow further beyond it; on
images, skew-t fits typically end with every \code{nu} at \code{nu.min} and
component means far outside the data. The upper ends towards the matrix
normal (\code{nu} at \code{nu.max}, \code{omega} at 1e8) are a model, not
an edge. A fit on any of these bounds or on \code{scale.max} has
\code{diagnostics$on_bound} \code{TRUE} and the bounds listed in
\code{diagnostics$bounds}; the grid marks it (column \code{on_bound}),
it is selected, within a model and over the grid, only when no fit off a
bound could be had, and \code{print()} and \code{summary()} say so in one
line.

\emph{Factors.} A side with \eqn{m} rows (or columns) and \eqn{f} factors
whose variances are free (letter 3, resp. 7, of the model \code{"U"}) is
identifiable only when \eqn{(m - f)^2 \ge m + f}{(m - f)^2 >= m + f}: for
example at most 1 factor on 3 or 4 rows, 2 on 5, 3 on 6 or 7 and 6 on 10.
Matrices with 2 rows (or columns) therefore carry a factor on that side only
with isotropic variances, and \code{vorbel()} says so at once; a larger
\code{q} or \code{r} than the data carry is skipped with the rule.

\emph{Nested starts.} Within one family and constraint model, a model with
\code{G + 1} components contains the model with \code{G} (one component
split into two equal halves), and one with \code{q + 1} row factors
contains the one with \code{q} (a loading column of zeros), likewise for
\code{r}. After the cells are fitted from their random starts, every cell
is fitted again from starts made of the fits it contains: each component of
the fit with one fewer component split in two along the leading direction
of its covariance (its observations divided by the sign of their projection
on it, each half's location moved to the half's mean), and the fit with one
fewer factor given one more loading column, along the direction in which its
covariance falls most short of the spread of the observations. The starts
get short fits of \code{init.iter} cycles, the best is fitted to the end,
and the cell keeps whichever fit its criterion prefers (column \code{start}
of the grid). The grid then checks that no larger model ends with a lower
log-likelihood than a smaller one it contains, beyond the stopping
tolerance of the two fits, and refits every such model from exact copies of
the smaller fit, from which the likelihood can only rise; \code{fit$nesting}
lists any pair that still fails (normally none). No random number is drawn
by the nested fits, so \code{set.seed()} reproduces the grid on any backend.

\emph{Numbers of factors.} With \code{q} and \code{r} at their
defaults the grid grows them from the data, starting from the selected
model. First it jumps by as many factors on each side as the spread the
fit misses says BIC wants: the eigenvalues \eqn{l} of the scatter of the
observations whitened by the model's covariance on that side, each worth
about \eqn{c (l - 1 - \log l) / 2}{c (l - 1 - log l) / 2} of log-likelihood
for the \eqn{c} vectors the scatter averages, against its free loadings at
\eqn{\log N / 2}{log N / 2} each; a jump that does not improve the
criterion is halved. Then it steps by one factor on each side, and finally
back by one, until one factor more on every searched side is fitted and
worse or cannot be identified, and one fewer is fitted and worse. Where
the jumps land and where the steps end, every smaller \code{G} of the grid
(and, at the end, the next \code{G} of the grid) is fitted at the same \code{q} and
\code{r}, and when another \code{G} is then selected the search goes on
from it: more factors describe correlation that extra components took.
The grown cells start from nested starts only: a fit with fewer factors
given the missed directions as new loading columns, or the splits of the
selected fit. The note that a larger \code{q} or \code{r} may fit better
therefore appears only where a grid given by the user stopped the search.
Data with smooth correlation along rows or columns (an AR(1) process,
neighbouring pixels) keep improving with each factor up to the
identifiable limit, where the largest models cost the most: give \code{q}
and \code{r} to bound the search.

\emph{How q and r trade against G.} Few factors describe little of the
correlation within a matrix; BIC then adds components to describe it, so a
grid with \code{q = r = 1} tends to split groups with correlated rows and
columns into too many components. The default \code{q = r = 1:2} was chosen
from measurements on two matrix-normal groups with AR(1) row and column
correlations 0.8, means 6 apart in the Mahalanobis metric, N = 200: with
\code{q = r = 1} BIC chose G = 3 at both 6 x 5 (ARI 0.69 to 0.73) and 10 x 8
(ARI 0.38 to 0.49); with \code{q = r = 1:2} it chose G = 2 with the ARI 1 at
6 x 5 (2 s) and 0.94 to 1 at 10 x 8 (4 s); \code{q = r = 1:3} gave 0.98 to 1
at 10 x 8 in 8 to 10 s. Larger factor numbers cost time roughly in
proportion to the number of cells of the grid; for strongly correlated data
try larger \code{q} and \code{r} before larger \code{G}.

\emph{Parallel runs.} The cells are run with
\code{future.apply::future_lapply} when \pkg{future.apply} is installed,
with \code{future.seed = TRUE}: choose sequential, multisession, cluster or
batch-scheduler backends with \code{future::plan()} (the package never sets a
plan). Every cell gets its own random stream derived from the seed, so
\code{set.seed()} before the call gives the same result whatever the backend.
Without \pkg{future.apply} the cells run in turn on the current random stream
(reproducible too, but not equal to the results with \pkg{future.apply}).
}
\section{Progress}{
\code{progress = TRUE} draws one bar over the cells of the grid on the console:
the count of models done and the model being fitted, as
\code{12/24 ST UUU-UUU-U-U G=3 q=2 r=1 (1.2 min left)}, with the time
left estimated from the models done so far when the cells run in turn.
Within a long fit the bar moves by the share of the model's fit done, and
the message shows the cycle, the last gain of the log-likelihood and the
time left, as \code{cycle 120, +0.413, 2.5 min left}, both estimated from
the rate at which the gains shrink (at most a few reports a second). With
\code{control = list(track_likelihood = TRUE)} the fit reports after every
cycle, so that each line of its trace is printed as its cycle ends, also
while a bar holds the console. The
message is shortened to the console's width (\code{getOption("width")}),
the time left dropped first. In a script, either
\preformatted{fit <- vorbel(x, progress = TRUE)}
or, with handlers of one's own,
\preformatted{options(progressr.enable = TRUE)
progressr::handlers("txtprogressbar")
progressr::with_progress(fit <- vorbel(x))}
}
\section{Scaling}{
\code{"overall"} subtracts the mean matrix (the entrywise mean over the
observations) and divides by one number, the overall root mean square
\eqn{s} of the centred entries, so that the average entry variance is 1 and
the default variance floor of 0.1 is a tenth of it whatever the units of the
data (pixel intensities in [0, 1], for instance, have variances far below
0.1). \code{"columns"} divides each column variable by its own root mean
square instead (for columns in different units, such as temperature beside
precipitation), and \code{"rows"} each row. \code{"none"} fits the data as
they are. \code{list(center = , scale = )} gives the centre (a number or an
\code{n} by \code{p} matrix) and one positive scale factor yourself.

Each map is \eqn{X = C + D_r X^* D_c}{X = C + Dr X* Dc} with diagonal
\eqn{D_r}{Dr} (row factors) and \eqn{D_c}{Dc} (column factors); the overall
factor \eqn{s} is split as \eqn{\sqrt{s}}{sqrt(s)} on each side. The
covariance structure is unchanged and every estimate maps back exactly: means
\eqn{M = C + D_r M^* D_c}{M = C + Dr M* Dc}, skewness likewise without
\eqn{C}, row covariance \eqn{\Sigma = D_r \Sigma^* D_r}{Sigma = Dr Sigma* Dr}
(loadings \eqn{D_r \Lambda^*}{Dr Lambda*}), column covariance \eqn{\Psi = D_c
\Psi^* D_c}{Psi = Dc Psi* Dc}, and the log-likelihood of the original data is
that of the scaled data minus \eqn{N} times the sum of the logarithms of the
\eqn{n p} entry factors (\eqn{N n p \log s}{N n p log s} for the overall
scale). Coefficients, log-likelihood, BIC, predictions, draws and plots are
all in the original units. The spreads are computed without overflow, so
data near the ends of the double range (1e200 or 1e-200) fit as well as
data near 1. No scaling copies the data: the map is applied to each
observation as the fit reads it, so that a fit needs little memory beyond
the data themselves whatever the scaling.
}
\section{Initialisation settings}{
Entries of \code{init}; a missing or \code{NULL} entry takes its default.
\describe{
  \item{\code{ncandid}}{(200) number of candidate partitions generated and
    screened by the log-likelihood of their starting parameters. Their
    starting values are held at once (about \code{8 G (2 n p + n q + p r)}
    bytes each), so a value whose starts would not fit in the memory
    available is refused before anything is allocated.}
  \item{\code{nstart}}{(20) number of the best candidates refined by short
    fits.}
  \item{\code{nrep}}{(1) number of refined starts, best first, from which
    full fits are run; \code{nrep <= nstart <= ncandid}.}
  \item{\code{init.iter}}{(5) AECM cycles of each refinement; 0 ranks the
    candidates by their screening alone.}
  \item{\code{subsample}}{(500) observations per component on which the
    candidates are drawn, screened and refined: when \code{N} exceeds
    \code{subsample * G}, these steps use that many observations, evenly
    spaced in the order of the data (chosen without a random draw, so the
    starts stay the same under \code{set.seed()} on any number of threads),
    and only the starts returned are fitted to all the data. Their scores
    are then log-likelihoods of the subsample. 0 always uses all the
    observations.}
  \item{\code{init_method}}{(\code{"nearest"}) \code{"nearest"} assigns each
    observation to the nearest of randomly chosen centres;
    \code{"kmeans"} improves that partition by \code{\link[stats]{kmeans}}.}
  \item{\code{kmeans_starts}}{(3) with \code{"nearest"}, the partitions of
    the last \code{kmeans_starts} candidates (never the first) are improved
    by up to 20 passes of Lloyd's k-means algorithm, the labelled
    observations held, before they are screened with the others. These
    passes make no random draw and give the same partitions on any number of
    threads.}
  \item{\code{variance.floor}, \code{nu.min}, \code{shape.min}}{(0.1, 4.1,
    0.5) bounds used for the starting parameters, with the meaning of the
    AECM controls of the same names; by default those of \code{control}.}
  \item{\code{min.component}}{(6) effective component size that every
    component of a ranked start must exceed.}
}
The AECM controls of \code{control} also apply to the refinement fits, whose
number of cycles is \code{init.iter}.
}
\section{AECM controls}{
Entries of \code{control}; a missing or \code{NULL} entry takes its default.
Counts must be whole numbers. \code{criterion} is set by the argument of that
name; an entry \code{criterion}, as in the \code{control} list of a fit passed
back, must agree with it.
\describe{
  \item{\code{max.iter}}{(10000) largest number of AECM cycles; at least 1
    here (\code{\link[=predict.vorbel]{predict}} evaluates a fit without
    cycles).}
  \item{\code{min.iter}}{(2) cycles before the stopping rule may end a fit;
    at least 1.}
  \item{\code{tol}}{(not set) absolute tolerance of the stopping rule on
    the log-likelihood; when it is not given, the tolerance is relative,
    \eqn{\max(|\ell_0|, 1) \, 10^{-mag}}{max(|l0|, 1) 10^(-mag)} with
    \eqn{\ell_0}{l0} the log-likelihood of the start.}
  \item{\code{mag}}{(\eqn{\log_{10}(n p \sqrt{N}) + 3}{log10(n p sqrt(N)) + 3})
    decimal digits of likelihood resolution of that relative tolerance.}
  \item{\code{stopping}}{(\code{"increment"}) \code{"increment"} stops when a
    cycle gains at most the tolerance, \code{"aitken"} when the gain still to
    come, estimated by Aitken acceleration, is at most the tolerance.}
  \item{\code{backtracks}}{(12) step-halvings tried towards a proposal that
    lowers the likelihood before the fit ends \code{"nonmonotone"}.}
  \item{\code{variance.floor}}{(0.1) lower bound of every diagonal variance
    of the rows and columns, in the scaled units.}
  \item{\code{min.component}}{(6) smallest admissible effective size of a
    component; a fit whose component falls to it ends
    \code{"insufficient_component_size"}.}
  \item{\code{nu.min}, \code{nu.max}}{(4.1, 1e12) bounds of the skew-t
    degrees of freedom \code{nu}.}
  \item{\code{shape.min}}{(0.5) lower bound of the variance-gamma shape
    \code{gamma} and of the normal inverse Gaussian \code{gam}.}
  \item{\code{scale.max}}{(1e4) the bound of the skewed families' parameter
    space: every diagonal entry of \eqn{\Sigma_k \otimes \Psi_k}{Sigma_k x Psi_k}
    stays below \code{scale.max} times the largest cell variance of the data,
    and the typical latent weight \eqn{\exp(E[\log W])}{exp(E[log W])} above
    \eqn{1/\sqrt{scale.max}}{1/sqrt(scale.max)}; \code{Inf} removes the bound
    (see \emph{Degenerate fits} in \sQuote{Details}).}
  \item{\code{threads}}{threads of each fit, as the argument \code{threads}
    (which takes precedence).}
  \item{\code{pcg.tol}}{(1e-9) tolerance of the conjugate-gradient solver
    of the common skewness.}
  \item{\code{pcg.max.iter}}{(0) iteration cap of that solver; 0 means the
    dimension of its system.}
  \item{\code{pcg.preconditioner}}{(\code{"diagonal"}) its preconditioner,
    \code{"diagonal"} or \code{"component"}.}
  \item{\code{track_likelihood}}{(\code{FALSE}) print one line per accepted
    cycle.}
  \item{\code{profile}}{(\code{FALSE}) record the time of each kind of step
    in \code{diagnostics}.}
  \item{\code{accelerate}}{(\code{TRUE}; the refinement fits of the
    initialisation use it only when it is given) squared extrapolation of the AECM sequence: after
    every two cycles, a step along their path, held to the constraints and
    bounds and kept only when it does not lower the likelihood. The trace stays
    monotone and the statuses keep their meaning; fits need fewer cycles.}
}
The GH index \code{lambda} is kept within [-1e6, 1e6] and the
concentration \code{omega} within [1e-8, 1e8]. \code{print()} and
\code{summary()} note a fit on a lower bound (see \emph{Fits on a bound}
in \sQuote{Details}), and a selected \code{G}, \code{q} or \code{r} on
the edge of the values tried.
}
\value{
The selected fit: the result list of the fitting routine (class
\code{"vorbel"}, or \code{c("vorsbel", "vorbel")} for a skewed family) with
elements \code{params} (the parameter list, in the scaled units),
\code{loglik} (the likelihood trace), \code{iter}, \code{converged},
\code{status}, \code{message}, \code{posterior} (N by G, its columns named
\code{component1}, \dots, its rows by the names of the observations when the
data have them), \code{cluster},
\code{npar}, \code{bic}, \code{icl}, \code{BIC} (the same as \code{bic}),
\code{ICL} (the same as \code{icl}), \code{criterion}, \code{score} (the
criterion's value for a converged fit, \code{Inf} otherwise),
\code{control} and \code{diagnostics}. The likelihood and the criteria
are in the units of the data as given, the values of \code{logLik()},
\code{BIC()}, \code{print()}, \code{summary()} and the grid; on the
\eqn{-2 \log L}{-2 log L} scale, so lower is better. \code{diagnostics}
holds the fitting loop's counters and \code{effective_sizes}, and
\code{on_bound} with \code{bounds}, a data frame with one row per
parameter on a bound (\code{component}, \code{parameter}: \code{"nu"},
\code{"gamma"}, \code{"gam"}, \code{"lambda"}, \code{"omega"},
\code{"scales"} or \code{"weight"}; \code{bound}: the control that sets
it, or \code{"fixed"}; \code{value} and \code{limit}, for the scales and
the weight in the scaled units). In addition
  \item{scaled}{\code{loglik}, \code{bic}, \code{icl} and \code{score}
    of the scaled data the model was fitted to; they differ from those of
    the data as given by the logarithm of the scaling's Jacobian.}
  \item{data_means}{an \code{n} by \code{p} by \code{G} array, the
    posterior-weighted mean of the data in each component,
    \eqn{\sum_i z_{ik} X_i / \sum_i z_{ik}}{sum_i z_ik X_i / sum_i z_ik},
    which \code{print()}, \code{summary()} and \code{plot(fit, "means")}
    show beside the model mean \eqn{E[X]}.}
  \item{data_range}{\code{lower} and \code{upper}, \code{n} by \code{p}
    matrices: the range of the data (of each column for \code{scale =
    "columns"}, of each row for \code{"rows"}, else of all entries) against
    which the model means are judged.}
  \item{uncertainty}{one minus the largest posterior probability of each
    observation.}
  \item{grid}{a data frame with one row per model of the grid (also
    \code{as.data.frame(fit)}): \code{G}, \code{q}, \code{r}, \code{family},
    \code{model}, \code{npar}, \code{loglik}, \code{BIC}, \code{ICL} (in the
    units of the original data), \code{status}, \code{iterations},
    \code{seconds} (initialisation and fits of the cell), \code{message}
    (why a model was skipped or failed, or the fit's message) and
    \code{on_bound} (the fit ended on a bound of the parameter space, see
    \emph{Fits on a bound} in \sQuote{Details}) and \code{start}
    (\code{"random"}: the fit came from the initialisation;
    \code{"nested"}: from a start made of a smaller model's fit;
    \code{"nested copy"}: from an exact copy of a smaller model's fit, after
    the nesting check). Rows the search for \code{q} and \code{r} added
    follow those of the requested grid.}
  \item{nesting}{a data frame of the pairs of the grid where a larger model
    ends with a lower log-likelihood than a smaller one it contains
    (\code{child} and \code{parent} rows of \code{grid}, \code{nests}:
    \code{"G"}, \code{"q"} or \code{"r"}, and the \code{deficit});
    normally empty.}
  \item{selected}{the row of \code{grid} that was selected.}
  \item{fits}{with \code{keep = "all"}: a list with one element per row of
    \code{grid}, the fit of that model (usable with every method) or
    \code{NULL} for a model that was skipped or failed;
    \code{fits[[selected]]} is the selected fit.}
  \item{scaling}{the centring and scaling: \code{method}, \code{center},
    \code{scale} (the overall factor, \code{NA} for \code{"columns"} and
    \code{"rows"}), \code{row} and \code{col} (the factors of each side) and
    \code{factor} (the \code{n} by \code{p} factor of each entry).}
  \item{call}{the matched call.}
  \item{arguments}{the values of the other arguments, from which
    \code{update()} refits wherever \code{vorbel()} was called.}
  \item{data}{the data as an n by p by N array (the caller's array itself,
    not a copy, when \code{x} was a double array), which \code{residuals()},
    \code{update()} and \code{plot(fit, "classification")} use.}
  \item{dimnames}{the row and column names of the data, which label
    \code{coef()}, \code{residuals()} and the plots.}
Use \code{\link[=coef.vorbel]{coef}} for the estimates,
\code{\link[=logLik.vorbel]{logLik}}, \code{AIC}, \code{BIC} and
\code{nobs} for the criteria in the original units, and
\code{\link[=summary.vorbel]{summary}} for the best models of the grid.
}
\seealso{
\code{\link{vorbel-package}}, \code{\link{summary.vorbel}},
\code{\link{plot.vorbel}}, \code{\link{predict.vorbel}},
\code{\link{rvorbel}}, \code{\link{fashion}}.
}
\examples{
x <- fashion$x[, , c(1:30, 101:130)]     # T-shirts and trousers
set.seed(1)
fit <- vorbel(x, G = 1:2, init = list(ncandid = 10, nstart = 2, init.iter = 2))
fit
summary(fit)
table(fit$cluster, fashion$labels[c(1:30, 101:130)])

# Every model of the grid kept; any row can be taken out.
set.seed(1)
all <- vorbel(x, G = 1:2, q = 1, r = 1, keep = "all",
              init = list(ncandid = 10, nstart = 2, init.iter = 2))
all$grid[, c("G", "BIC", "status")]
coef(all$fits[[1]])$pi
}
