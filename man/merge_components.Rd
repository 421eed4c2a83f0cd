\name{merge_components}
\alias{merge_components}
\alias{print.vorbel_merge}
\alias{plot.vorbel_merge}
\alias{predict.vorbel_merge}
\title{Clusters from mixture components, merged by entropy}
\description{
Joins the components of a fit hierarchically into clusters by the entropy
criterion: at each level the two clusters whose union lowers the entropy of
the posterior classification the most are merged, their posterior
probabilities added. Every level from \code{G} clusters down to one is
returned.
}
\usage{
merge_components(fit, K = NULL)
\method{print}{vorbel_merge}(x, ...)
\method{plot}{vorbel_merge}(x, ...)
\method{predict}{vorbel_merge}(object, newdata, K = NULL, ...)
}
\arguments{
  \item{fit}{a fit of class \code{"vorbel"}, such as the result of
    \code{\link{vorbel}}.}
  \item{K}{the number of clusters of \code{$cluster}: \code{NULL} (the
    default) chooses it at the elbow of the entropy (see
    \sQuote{Details}), or a whole number from 1 to \code{G}. For
    \code{predict}, the level whose clusters are returned (\code{NULL}: the
    level chosen by \code{merge_components}).}
  \item{x, object}{the result of \code{merge_components}.}
  \item{newdata}{new observations, as for \code{\link{predict.vorbel}}.}
  \item{...}{for \code{plot}, graphics arguments replacing the defaults;
    otherwise ignored.}
}
\details{
\emph{When to use it.} A mixture component is a model of the shape of the
data, not necessarily a class: a class whose shape is not that of one
component (skewed, heavy-tailed or with several modes) is described by
several components, and BIC, which measures the fit of the density, then
chooses more components than there are classes. This is typical of images:
on the bundled \code{fashion} images of 3 classes BIC prefers 4 or more
components. Merging components whose observations the posterior cannot
tell apart recovers the classes, with the density of the selected model
unchanged.

\emph{The criterion.} With posterior probabilities \eqn{z_{ik}} of \eqn{K}
clusters the entropy of the classification is
\eqn{-\sum_i \sum_k z_{ik} \log z_{ik}}{-sum_i sum_k z_ik log z_ik} (in
nats, \eqn{0 \log 0 = 0}). Merging clusters \eqn{a} and \eqn{b} replaces
their columns by \eqn{z_{ia} + z_{ib}}{z_ia + z_ib}; the pair chosen is the
one whose merge lowers the entropy the most (the first pair on ties).
Clusters are numbered in the order of their first component.

\emph{The elbow.} The entropy falls steeply while components that overlap
are merged and little once the remaining clusters are well separated. With
\code{K = NULL}, the entropy against the number of clusters is fitted by two
straight lines, one through the levels \eqn{1, \ldots, K} and one through
\eqn{K, \ldots, G}, and \eqn{K} is the break of the best such fit (least
squares) at which the entropy bends upwards. Where it does not bend
(\eqn{G < 3}, or an entropy that grows evenly with \eqn{K} or stays below
1e-8 nats per observation), the components are kept apart and \eqn{K = G};
\code{print} says which rule chose \eqn{K}. Look at \code{plot} before
trusting an elbow.
}
\value{
\code{merge_components} returns an object of class \code{"vorbel_merge"}, a
list with
  \item{levels}{a list with one element per level, from \code{G} clusters
    down to 1, each with \code{K}, \code{entropy}, \code{merged} (the
    components of the cluster formed at this level, \code{NULL} at the first),
    \code{clusters} (a list: the components of each cluster),
    \code{posterior} (N by \code{K}, the merged posterior probabilities) and
    \code{cluster} (the label of each observation).}
  \item{entropy}{the entropy of each level, named by its number of clusters.}
  \item{K, how}{the chosen number of clusters and \code{"elbow"} or
    \code{"given"}.}
  \item{cluster, posterior, clusters}{those of the level with \code{K}
    clusters.}
  \item{fit}{the fit.}
\code{plot} draws the entropy against the number of clusters with the chosen
\code{K} circled. \code{predict} returns a list with \code{posterior} (the
fit's posterior probabilities of the new observations summed over the
components of each cluster at level \code{K}) and \code{cluster}.
}
\seealso{\code{\link{vorbel}}, \code{\link{ari}}.}
\examples{
set.seed(1)
fit <- vorbel(fashion$x, G = 4, q = 1, r = 1,
              init = list(ncandid = 10, nstart = 2, init.iter = 2))
merged <- merge_components(fit)
merged
table(merged$cluster, fashion$labels)
plot(merged)
predict(merge_components(fit, K = 3), fashion$x[, , c(50, 150, 250)])$cluster
}
