// Fitting and evaluation entry points: thin calls into the fit driver.
#include "boundary/entry_points.h"
#include "boundary/boundary.h"

Rcpp::List vorsbelEM(const Rcpp::NumericVector& x, const Rcpp::List& params,
                     const Rcpp::List& control) {
  return vor::fit(x, params, control, false);
}

Rcpp::List vorbelEM(const Rcpp::NumericVector& x, const Rcpp::List& params,
                    const Rcpp::List& control) {
  return vor::fit(x, params, control, true);
}

void vor::set_element(Rcpp::List& list, const char* key, SEXP value) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (!Rf_isNull(names)) {
    for (R_xlen_t i = 0; i < Rf_xlength(list); ++i) {
      if (std::string(CHAR(STRING_ELT(names, i))) == key) {
        list[i] = value;
        return;
      }
    }
  }
  list.push_back(value, key);
}

// Runs the driver with no AECM cycle on a private copy of the controls, so
// that the caller's list never changes.
Rcpp::List vorbel_evaluate(const Rcpp::NumericVector& x, const Rcpp::List& params,
                           Rcpp::Nullable<Rcpp::List> control) {
  Rcpp::List copy;
  if (!control.isNull()) copy = Rcpp::clone(vor::plain_list(control.get(), "control"));
  vor::set_element(copy, "max.iter", Rcpp::IntegerVector::create(0));
  return vor::fit(x, params, copy, false);
}
