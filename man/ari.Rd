\name{ari}
\alias{ari}
\title{Adjusted Rand index}
\description{
Agreement of two partitions of the same observations, corrected for chance
(Hubert and Arabie): 1 for identical partitions up to the naming of the
classes, close to 0 for unrelated ones.
}
\usage{
ari(x, y)
}
\arguments{
  \item{x, y}{two vectors of class labels of the same length (numbers,
    strings or factors).}
}
\value{A number, at most 1.}
\examples{
ari(c(1, 1, 2, 2, 3), c("a", "a", "b", "b", "b"))
ari(1:4, c(2, 2, 1, 1))
}
