// Guards of the AECM loop against fits that run to an unbounded likelihood.
#ifndef VORBEL_DRIVER_DEGENERATE_H
#define VORBEL_DRIVER_DEGENERATE_H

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

}  // namespace vor

#endif
