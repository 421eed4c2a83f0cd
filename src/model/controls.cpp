// The AECM control list: read once with defaults, validated, then held.
#include "vor.h"

#include <limits>

namespace vor {

namespace {

bool valid(const Controls& c) {
  return c.max_iter >= 0 && c.min_iter >= 1 && c.backtracks >= 0 && c.pcg_max_iter >= 0 &&
         c.tol > 0 && is_finite(c.tol) && is_finite(c.mag) && c.variance_floor > 0 &&
         is_finite(c.variance_floor) && c.nu_min > 0 && c.nu_min <= c.nu_max &&
         is_finite(c.nu_max) && c.shape_min > 0 && is_finite(c.shape_min) &&
         c.min_component >= 0 && is_finite(c.min_component) && c.pcg_tol > 0 &&
         is_finite(c.pcg_tol) && c.scale_max > 0 && c.threads >= 1;
}

}  // namespace

Controls::Controls(const Rcpp::List& control)
    : max_iter(option(control, "max.iter", 10000)),
      min_iter(option(control, "min.iter", 2)),
      backtracks(option(control, "backtracks", 12)),
      pcg_max_iter(option(control, "pcg.max.iter", 0)),
      tol(0), mag(0), variance_floor(0), nu_min(0), nu_max(0), shape_min(0), min_component(0),
      pcg_tol(0), scale_max(0), scale_ceiling(std::numeric_limits<double>::infinity()),
      tol_given(!Rf_isNull(find_element(control, "tol"))), track_likelihood(false),
      aitken(false), profile(false), threads(1) {
  // Members are read in the order of the list's documentation so that the
  // first malformed key is the one reported.
  tol = option(control, "tol", 1e-6);
  mag = option(control, "mag", 7.0);
  variance_floor = option(control, "variance.floor", 0.1);
  nu_min = option(control, "nu.min", 4.1);
  nu_max = option(control, "nu.max", 1e12);
  shape_min = option(control, "shape.min", 0.5);
  min_component = option(control, "min.component", 6.0);
  pcg_tol = option(control, "pcg.tol", 1e-9);
  scale_max = option(control, "scale.max", 1e4);
  track_likelihood = option(control, "track_likelihood", false);
  profile = option(control, "profile", false);
  const std::string stopping = option(control, "stopping", std::string("increment"));
  aitken = stopping == "aitken";
  preconditioner = option(control, "pcg.preconditioner", std::string("diagonal"));
  threads = option(control, "threads", 1);
  if (preconditioner != "component" && preconditioner != "diagonal")
    Rcpp::stop("pcg.preconditioner must be 'component' or 'diagonal'.");
  if (stopping != "increment" && stopping != "aitken")
    Rcpp::stop("stopping must be 'increment' or 'aitken'.");
  if (!valid(*this)) Rcpp::stop("Invalid AECM controls.");
}

}  // namespace vor
