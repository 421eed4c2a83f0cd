// The AECM control list: read once with defaults, validated, then held.
#include "boundary/boundary.h"

namespace vor {

Controls read_controls(const Rcpp::List& control) {
  Controls c;
  // Each fallback is the field's own initial value in Controls, so a key that is absent or NULL
  // leaves the default untouched.
  c.max_iter = option(control, "max.iter", c.max_iter);
  c.min_iter = option(control, "min.iter", c.min_iter);
  c.backtracks = option(control, "backtracks", c.backtracks);
  c.pcg_max_iter = option(control, "pcg.max.iter", c.pcg_max_iter);
  // Asked separately because, once read, a tol equal to the default looks the same as none given;
  // NULL counts as not given. The same holds for mag.
  c.tol_given = !Rf_isNull(find_element(control, "tol"));
  c.tol = option(control, "tol", c.tol);
  c.mag_given = !Rf_isNull(find_element(control, "mag"));
  c.mag = option(control, "mag", c.mag);
  c.variance_floor = option(control, "variance.floor", c.variance_floor);
  c.nu_min = option(control, "nu.min", c.nu_min);
  c.nu_max = option(control, "nu.max", c.nu_max);
  c.shape_min = option(control, "shape.min", c.shape_min);
  c.min_component = option(control, "min.component", c.min_component);
  c.pcg_tol = option(control, "pcg.tol", c.pcg_tol);
  c.scale_max = option(control, "scale.max", c.scale_max);
  c.track_likelihood = option(control, "track_likelihood", c.track_likelihood);
  c.profile = option(control, "profile", c.profile);
  c.accelerate = option(control, "accelerate", c.accelerate);
  const std::string stopping = option(control, "stopping", std::string("increment"));
  c.aitken = stopping == "aitken";
  const std::string preconditioner =
      option(control, "pcg.preconditioner", std::string("diagonal"));
  c.preconditioner =
      preconditioner == "component" ? Preconditioner::component : Preconditioner::diagonal;
  // Below one stays invalid; any larger request runs at the limit.
  const double threads = option(control, "threads", 1.0);
  // NA and NaN fail the comparison too and become 0, like 0.5.
  c.threads = threads >= 1.0 ? granted_threads(threads) : 0;
  // An unknown word has so far been taken for the default, so these two stops are what keeps a
  // misspelt choice from running as "diagonal" or "increment". They come after every key is read,
  // so a value that cannot be converted is reported first.
  if (preconditioner != "component" && preconditioner != "diagonal")
    Rcpp::stop("pcg.preconditioner must be 'component' or 'diagonal'.");
  if (stopping != "increment" && stopping != "aitken")
    Rcpp::stop("stopping must be 'increment' or 'aitken'.");
  if (!valid(c)) Rcpp::stop("Invalid AECM controls.");
  return c;
}

}  // namespace vor
