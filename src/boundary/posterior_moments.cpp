#include "boundary/entry_points.h"

Rcpp::List vorbel_posterior_moments(const Rcpp::NumericVector&, const Rcpp::List&,
                                    Rcpp::Nullable<Rcpp::List>) {
  Rcpp::stop("vorbel_posterior_moments is not available yet.");
}
