// The R boundary: reading parameter and control lists into the model's
// types, writing parameters and fit results back as R lists, and the
// R-facing fit. Uses Rcpp and the core below it; the only layer that
// touches R.
#ifndef VORBEL_BOUNDARY_BOUNDARY_H
#define VORBEL_BOUNDARY_BOUNDARY_H

#include <Rcpp.h>

#include <string>

#include "driver/driver.h"
#include "model/data.h"
#include "model/host.h"
#include "model/model.h"

namespace vor {

// `value` itself when it is plain data (NULL, an atomic vector or a list,
// attributes allowed); R code of any kind (calls, symbols, functions,
// environments, promises, S4 objects, ...) is refused, naming it `what`,
// before anything can convert, and so evaluate, it.
SEXP plain_data(SEXP value, const char* what);

// Plain data as a list: atomic vectors are split into elements and a
// pairlist's tags become names, as as.list would, but without dispatching on
// their class.
Rcpp::List plain_list(SEXP value, const char* what);

// A copy of `value` made of plain data only (pairlists become lists), with
// every attribute walked but only names, dim, dimnames and row.names kept
// (and the class of a table whose class is exactly "data.frame");
// R code anywhere inside is refused by its path from `what`. Nothing is
// evaluated, no environment is looked into.
SEXP plain_copy(SEXP value, const std::string& what);

// First element of `list` named exactly `key`, or R NULL; R code there is
// refused under the name `key`.
SEXP find_element(const Rcpp::List& list, const char* key);

// Replaces the first element named `key`, or appends one under that name
// (earlier elements of an unnamed list get empty names).
void set_element(Rcpp::List& list, const char* key, SEXP value);

// One number as an int, as as.integer() reads it (truncated toward zero; NA,
// NaN, infinite values and those beyond the int range become NA), without
// the warning R's coercion gives for them. Refuses what Rcpp refuses.
int scalar_int(SEXP value);

// Typed lookup of an optional element; absent or NULL gives `fallback`.
template <typename T>
T option(const Rcpp::List& list, const char* key, T fallback) {
  SEXP value = find_element(list, key);
  if (Rf_isNull(value)) return fallback;
  return Rcpp::as<T>(value);
}

inline int option(const Rcpp::List& list, const char* key, int fallback) {
  SEXP value = find_element(list, key);
  return Rf_isNull(value) ? fallback : scalar_int(value);
}

// The most threads a call may use and what sets that bound: "cores",
// "OMP_THREAD_LIMIT", "VORBEL_THREADS", "vorbel.threads", "fork" (a forked
// child) or "serial" (a build without OpenMP).
struct ThreadLimit {
  int threads;
  std::string bound;
  int cores;  // the bound without the option: what the whole process may use
};
ThreadLimit thread_limit();
// A request (a whole number >= 1 of any size) at most thread_limit().
int granted_threads(double requested);

// Stops with the sentence of name_problem, if any.
void check_name(const std::string& name, bool is_normal);

// The control list with its defaults, read in the order of its
// documentation so that the first malformed key is the one reported.
Controls read_controls(const Rcpp::List& control);

Mat from_r(SEXP value, int rows, int cols, const char* what);
// A view of the (n, p, N) array `x`, valid while `x` lives; sizes from "dim".
Data data_view(const Rcpp::NumericVector& x);
// The view read through the map of `control`'s "center" and "reciprocal", when
// it has them; valid while `x` and `control` live.
Data data_view(const Rcpp::NumericVector& x, const Rcpp::List& control);
// `control` holds the map of the data, if any.
Params parse(const Rcpp::NumericVector& x, const Rcpp::List& params,
             const Controls& controls, bool normal_only,
             const Rcpp::List& control = Rcpp::List());
// A stored parameter list read as parse reads it, with the dimensions given
// instead of taken from data, and without flooring, clamping or normalising.
Params read_stored(const Rcpp::List& params, int n, int p, int N);
// The caller's "moddat" of a parameter list that parse accepted.
Rcpp::List moddat_of(const Rcpp::List& params);
// `params` as a parameter list; keys of the caller's `moddat` that the model
// does not hold keep their place and value.
Rcpp::List serialize(const Params& params, const Rcpp::List& moddat);
Rcpp::NumericMatrix to_r(const Mat& m);
// The "moddat" of the starts the initialisation returns: dimensions, name,
// family and labels.
Rcpp::List start_moddat(const Params& params);

// The result list of a run; O(N·G) besides writing the parameters.
Rcpp::List fit_result(const Outcome& run, const Rcpp::List& control, const Rcpp::List& moddat);

// Reads the lists, runs the driver and builds the result list.
Rcpp::List fit(const Rcpp::NumericVector& x, const Rcpp::List& params,
               const Rcpp::List& control, bool normal_only);

}  // namespace vor

#endif
