// The AECM driver: runs the CM-steps and E-steps of one fit from a parsed
// parameter set to its outcome. Uses the CM-steps and the E-step; R-free.
#ifndef VORBEL_DRIVER_DRIVER_H
#define VORBEL_DRIVER_DRIVER_H

#include "driver/outcome.h"
#include "model/data.h"
#include "model/model.h"

namespace vor {

// The point on the segment from a to b at fraction t, of every parameter.
Params blend(const Params& a, const Params& b, double t);

// Projects `params` onto its constraint string and iterates; a failure
// inside the iterations ends the run with its status and sentence instead
// of throwing. `start` is the reading the reported total time counts from.
Outcome run_fit(const Data& data, Params params, const Controls& controls,
                Clock::time_point start = Clock::now());

}  // namespace vor

#endif
