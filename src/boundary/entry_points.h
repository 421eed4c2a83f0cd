// The entry functions reached from R through the registration table.
#ifndef VORBEL_BOUNDARY_ENTRY_POINTS_H
#define VORBEL_BOUNDARY_ENTRY_POINTS_H

#include <Rcpp.h>

#include <string>

Rcpp::List vorsbelEM(const Rcpp::NumericVector& x, const Rcpp::List& params,
                     const Rcpp::List& control);
Rcpp::List vorbelEM(const Rcpp::NumericVector& x, const Rcpp::List& params,
                    const Rcpp::List& control);
Rcpp::List vorbel_evaluate(const Rcpp::NumericVector& x, const Rcpp::List& params,
                           Rcpp::Nullable<Rcpp::List> control);
std::string vorbel_core_version();
Rcpp::List vorbel_defaults();
double vorbel_model_npar(int n, int p, int G, int q, int r, std::string name,
                         std::string family);
Rcpp::List vorbel_posterior_moments(const Rcpp::NumericVector& x, const Rcpp::List& params,
                                    Rcpp::Nullable<Rcpp::List> control);
Rcpp::List vorbel_initializations(const Rcpp::NumericVector& x, int G, int q, int r,
                                  std::string family, Rcpp::List control,
                                  Rcpp::NumericVector labels);
// A plain, checked copy of a fit (or, when allowed, a parameter list) with
// the components as R's methods need them; `what` names the object in
// messages. With parameter_list_allowed NA, any list of plain data (a
// summary, merged components) is copied without the checks of a fit.
Rcpp::List vorbel_check_fit(SEXP object, std::string what, int parameter_list_allowed);
Rcpp::NumericVector vorbel_centred_squares(const Rcpp::NumericVector& x,
                                           const Rcpp::NumericVector& center, double threads);
// The most threads a call may use, and what sets that bound.
Rcpp::List vorbel_thread_limit();

#endif
