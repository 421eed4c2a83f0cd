// The range check of a fit's controls and the bounds they put on a
// parameter set.
#include <algorithm>

#include "model/model.h"

namespace vor {

// Every test is written so that NaN fails it, since a comparison with NaN is false. scale_max
// alone has no finiteness test, because infinity there means unbounded; nu_min needs none, being
// at most a finite nu_max.
bool valid(const Controls& c) {
  return c.max_iter >= 0 && c.min_iter >= 1 && c.backtracks >= 0 && c.pcg_max_iter >= 0 &&
         c.tol > 0 && is_finite(c.tol) && is_finite(c.mag) && c.variance_floor > 0 &&
         is_finite(c.variance_floor) && c.nu_min > 0 && c.nu_min <= c.nu_max &&
         is_finite(c.nu_max) && c.shape_min > 0 && is_finite(c.shape_min) &&
         c.min_component >= 0 && is_finite(c.min_component) && c.pcg_tol > 0 &&
         is_finite(c.pcg_tol) && c.scale_max > 0 && c.threads >= 1;
}

namespace {

void floor_at(std::vector<double>& variances, double floor) {
  for (double& v : variances) v = std::max(v, floor);
}

}  // namespace

void admit(Params& params, const Controls& controls) {
  double total = 0.0;
  for (Component& c : params.components) {
    floor_at(c.Sigma, controls.variance_floor);
    floor_at(c.Psi, controls.variance_floor);
    // Relies on nu_min <= nu_max, which valid() checks; with the bounds the other way round,
    // nu_max would win.
    c.nu = std::min(std::max(c.nu, controls.nu_min), controls.nu_max);
    c.gam = std::max(c.gam, controls.shape_min);
    c.gamma = std::max(c.gamma, controls.shape_min);
    total += c.pi;
  }
  // A second pass, because the sum is complete only after every component was visited: weights 2,
  // 1, 1 become 0.5, 0.25, 0.25.
  for (Component& c : params.components) c.pi /= total;
}

}  // namespace vor
