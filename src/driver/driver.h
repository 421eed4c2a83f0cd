// The AECM driver: runs the CM-steps and E-steps of one fit from a parsed
// parameter set to its outcome. Uses the CM-steps and the E-step; R-free.
#ifndef VORBEL_DRIVER_DRIVER_H
#define VORBEL_DRIVER_DRIVER_H

#include "driver/degenerate.h"
#include "driver/outcome.h"
#include "model/data.h"
#include "model/model.h"

namespace vor {

// The point on the segment from a to b at fraction t, of every parameter.
Params blend(const Params& a, const Params& b, double t);

// Squared extrapolation of three successive accepted parameter sets (see
// accelerate.cpp): the step length sqrt(|r|²/|v|²), 0 when undefined.
double step_length(const Params& p0, const Params& p1, const Params& p2);
// θ0 + 2α·(θ1 − θ0) + α²·(θ2 − 2θ1 + θ0), entry by entry.
Params extrapolate(const Params& p0, const Params& p1, const Params& p2, double alpha);
// Makes an extrapolated set obey its constraint string and the bounds of the
// controls; family parameters out of range are taken from `admissible`.
void confine(Params& params, const Params& admissible, const Controls& controls,
             BesselWorkspace& workspace);

// An extrapolated point and its State; taken when it evaluates, does not
// degenerate, keeps every component above min.component and has a
// log-likelihood not below that of θ2.
struct Jump {
  bool taken = false;
  Params params;
  State state;
};
Jump jump(const Data& x, const Params& p0, const Params& p1, const Params& p2, const State& s2,
          double alpha, bool moments, const Controls& controls, const Spread& spread,
          BesselWorkspace& workspace, State storage = State{});

// Accepted cycles still to come before the stopping rule ("aitken" or
// "increment" with this tolerance) fires, from the log-likelihood trace, at
// most `cap`; NaN while the gains do not shrink or the trace is too short.
double cycles_left(const std::vector<double>& trace, double tolerance, bool aitken,
                   double cap);

// Projects `params` onto its constraint string and iterates; a failure
// inside the iterations ends the run with its status and sentence instead
// of throwing. `start` is the reading the reported total time counts from.
Outcome run_fit(const Data& data, Params params, const Controls& controls,
                Clock::time_point start = Clock::now());

}  // namespace vor

#endif
