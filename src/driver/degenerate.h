// Guards of the AECM loop against fits that run to an unbounded likelihood,
// and the bounds of the parameter space a fit has run into.
#ifndef VORBEL_DRIVER_DEGENERATE_H
#define VORBEL_DRIVER_DEGENERATE_H

#include "driver/outcome.h"
#include "estep/estep.h"
#include "model/data.h"
#include "model/model.h"

namespace vor {

// Spread of the data about their mean matrix.
struct Spread {
  double largest_cell_variance;  // max over cells of the variance over observations
  double total_variance;         // sum over cells: the mean squared distance to the mean
  double mean_square;            // mean squared norm of the observations
};

Spread data_spread(const Data& x, int threads = 1);

// The sentence that ends a fit whose proposal has degenerated, or nullptr.
// `moments` tells whether the State carries the latent-weight moments.
const char* degeneracy(const Data& x, const Params& params, const State& state,
                       bool moments, const Controls& controls, const Spread& spread);

// The parameters that sit on a lower bound of their range, where the family
// moves away from the matrix normal, or on the bound "scale.max" of the
// skewed scales. Upper bounds towards the matrix normal (nu at nu.max,
// omega at its largest value) are a model, not a degeneracy.
std::vector<BoundHit> bounds_reached(const Params& params, const Controls& controls,
                                     BesselWorkspace& workspace);

}  // namespace vor

#endif
