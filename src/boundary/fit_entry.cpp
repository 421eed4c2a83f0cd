#include "boundary/entry_points.h"

Rcpp::List vorsbelEM(const Rcpp::NumericVector&, const Rcpp::List&, const Rcpp::List&) {
  Rcpp::stop("vorsbelEM is not available yet.");
}
Rcpp::List vorbelEM(const Rcpp::NumericVector&, const Rcpp::List&, const Rcpp::List&) {
  Rcpp::stop("vorbelEM is not available yet.");
}
Rcpp::List vorbel_evaluate(const Rcpp::NumericVector&, const Rcpp::List&,
                           Rcpp::Nullable<Rcpp::List>) {
  Rcpp::stop("vorbel_evaluate is not available yet.");
}
