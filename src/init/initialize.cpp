#include "boundary/entry_points.h"
#include "vorbel_init.h"

Rcpp::List vorbel_initializations(const Rcpp::NumericVector&, int, int, int, std::string,
                                  Rcpp::List, Rcpp::NumericVector) {
  Rcpp::stop("vorbel_initializations is not available yet.");
}
