// The initialisation entry point: validation of the data, dimensions,
// family, labels and controls in a fixed order, all before the first random
// draw, then the candidate pipeline.
#include "vorbel_init.h"
#include "boundary/boundary.h"
#include "boundary/entry_points.h"

#include <cmath>
#include <utility>

namespace vorbel_init {

namespace {

// The name fills %s and the bound %d, so a caller passes them in that order.
const char* const option_message = "%s must be an integer >= %d.";

// Infinity equals its own floor and passes, while NaN fails; callers therefore test for finiteness
// first.
bool whole(double v) { return std::floor(v) == v; }

// Sets n, p and N from the dim attribute alone; check_data later compares them with the length of
// x, and the range checks on G, q and r need them too.
void check_dimensions(const Rcpp::NumericVector& x, Request& request) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  // A missing dim attribute becomes an empty vector, which then fails the test for three extents
  // like any other wrong shape.
  const Rcpp::IntegerVector dims =
      Rf_isNull(dim) ? Rcpp::IntegerVector(0) : Rcpp::as<Rcpp::IntegerVector>(dim);
  bool valid = dims.size() == 3;
  // An NA extent is the smallest int in R, so this test rejects it along with zero and negative
  // ones.
  for (R_xlen_t i = 0; valid && i < dims.size(); ++i) valid = dims[i] >= 1;
  if (!valid) Rcpp::stop("x must be a nonempty numeric array with dimensions (n, p, N).");
  request.n = dims[0];
  request.p = dims[1];
  request.N = dims[2];
}

// The data in the units of the fit, through the map that `control` may hold.
void check_data(const Rcpp::NumericVector& x, const Rcpp::List& control, Request& request) {
  // The offset of observation N, one past the last, is the number of values x has to hold.
  const std::size_t size = vor::observation_offset(request.N, request.n, request.p);
  if (static_cast<std::size_t>(x.size()) < size)
    Rcpp::stop("x must be a nonempty numeric array with dimensions (n, p, N).");
  request.data = vor::data_view(x, control);
  if (!vor::all_finite(request.data)) Rcpp::stop("x must contain finite values.");
}

// Keeps each label in two codings: with G = 3, label 3 gives labels 3 and known 2, and label 0
// gives labels 0 and known −1. G and N must be set before the call.
void read_labels(const Rcpp::NumericVector& given, Request& request) {
  const int N = request.N;
  if (given.size() != 0 && given.size() != N)
    Rcpp::stop("labels must be empty or have length N.");
  // Both vectors start as wholly unlabelled, so an empty input can return at once.
  request.labels = Rcpp::NumericVector(N, 0.0);
  request.known.assign(N, -1);
  if (given.size() == 0) return;
  for (int i = 0; i < N; ++i) {
    const double v = given[i];
    // Bounding v by G here is what keeps the cast to int below within range.
    if (!vor::is_finite(v) || v < 0 || v > request.G || !whole(v))
      Rcpp::stop("labels must be integers in 0:G, with 0 denoting unknown membership.");
    request.labels[i] = v;
    if (v > 0) request.known[i] = static_cast<int>(v) - 1;
  }
}

void read_controls(const Rcpp::List& control, Request& request) {
  request.ncandid = option_int(control, "ncandid", 200, 1);
  request.nstart = option_int(control, "nstart", 20, 1);
  request.nrep = option_int(control, "nrep", 1, 1);
  request.init_iter = option_int(control, "init.iter", 5, 0);
  // Defaults count in this test: ncandid = 10 given alone stops, because nstart remains 20.
  if (!(request.nrep <= request.nstart && request.nstart <= request.ncandid))
    Rcpp::stop("Require nrep <= nstart <= ncandid.");
  request.variance_floor = option_positive(control, "variance.floor", 0.1);
  request.nu_min = option_positive(control, "nu.min", 4.1);
  request.shape_min = option_positive(control, "shape.min", 0.5);
  // Read without option_positive because zero is a valid bound here.
  request.min_component = vor::option<double>(control, "min.component", 6.0);
  if (!vor::is_finite(request.min_component) || request.min_component < 0)
    Rcpp::stop("min.component must be finite and nonnegative.");
  request.method = vor::option<std::string>(control, "init_method", "nearest");
  if (request.method != "nearest" && request.method != "kmeans")
    Rcpp::stop("init_method must be 'nearest' or 'kmeans'.");
}

}  // namespace

// Reads the option as a double, so that 5 and 5L are both accepted and 2.5 is an error instead of
// being truncated to 2. The fallback is returned without being compared with the minimum.
int option_int(const Rcpp::List& control, const char* name, int fallback, int minimum) {
  SEXP element = vor::find_element(control, name);
  if (Rf_isNull(element)) return fallback;
  const double v = Rcpp::as<double>(element);
  // The upper bound is the largest int; casting a greater double would be undefined.
  if (!vor::is_finite(v) || v < minimum || v > 2147483647.0 || !whole(v))
    Rcpp::stop(option_message, name, minimum);
  return static_cast<int>(v);
}

// Zero is refused as well as negative values; an absent or NULL option gives the fallback
// unchecked.
double option_positive(const Rcpp::List& control, const char* name, double fallback) {
  SEXP element = vor::find_element(control, name);
  if (Rf_isNull(element)) return fallback;
  const double v = Rcpp::as<double>(element);
  if (!vor::is_finite(v) || !(v > 0)) Rcpp::stop("%s must be positive and finite.", name);
  return v;
}

// The steps depend on each other: the data view needs the dimensions, and the labels need N and G,
// so the request is filled in this order.
Rcpp::List initialize(const Rcpp::NumericVector& x, int G, int q, int r, std::string family,
                      Rcpp::List control, Rcpp::NumericVector labels) {
  if (Rf_isNull(control)) control = Rcpp::List(0);
  Request request;
  check_dimensions(x, request);
  // The upper bounds on q and r are strict, so data with n = 1 or p = 1 admit no valid choice.
  if (!(1 <= G && G <= request.N && 1 <= q && q < request.n && 1 <= r && r < request.p))
    Rcpp::stop("Require 1 <= G <= N, 1 <= q < n, and 1 <= r < p.");
  request.G = G;
  request.q = q;
  request.r = r;
  if (!vor::known_family(family)) Rcpp::stop("Unknown distribution family.");
  request.family = family;
  check_data(x, control, request);
  read_labels(labels, request);
  read_controls(control, request);
  request.x = x;
  request.control = control;
  const FitFunction fit = [](const vor::Data& data, vor::Params params,
                             const vor::Controls& controls) {
    return vor::run_fit(data, std::move(params), controls);
  };
  return select_candidates(request, fit);
}

}  // namespace vorbel_init

Rcpp::List vorbel_initializations(const Rcpp::NumericVector& x, int G, int q, int r,
                                  std::string family, Rcpp::List control,
                                  Rcpp::NumericVector labels) {
  return vorbel_init::initialize(x, G, q, r, family, control, labels);
}
