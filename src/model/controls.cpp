// The range check of a fit's controls.
#include "model/model.h"

namespace vor {

bool valid(const Controls& c) {
  return c.max_iter >= 0 && c.min_iter >= 1 && c.backtracks >= 0 && c.pcg_max_iter >= 0 &&
         c.tol > 0 && is_finite(c.tol) && is_finite(c.mag) && c.variance_floor > 0 &&
         is_finite(c.variance_floor) && c.nu_min > 0 && c.nu_min <= c.nu_max &&
         is_finite(c.nu_max) && c.shape_min > 0 && is_finite(c.shape_min) &&
         c.min_component >= 0 && is_finite(c.min_component) && c.pcg_tol > 0 &&
         is_finite(c.pcg_tol) && c.scale_max > 0 && c.threads >= 1;
}

}  // namespace vor
