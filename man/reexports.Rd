\docType{import}
\name{reexports}
\alias{reexports}
\alias{tidy}
\alias{glance}
\alias{augment}
\title{Objects exported from other packages}
\keyword{internal}
\description{
These objects are imported from other packages. Follow the links below to
see their documentation.
\describe{
  \item{generics}{\code{\link[generics]{tidy}}, \code{\link[generics]{glance}},
    \code{\link[generics]{augment}}}
}
Their methods for fits are described in \code{\link{tidy.vorbel}}.
}
