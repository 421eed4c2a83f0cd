// The affine map between the user's units and those a model is fitted in,
// entry by entry of every observation, and the sums its spread is taken
// from. R-free; on the calling thread and up to `threads` more.
#ifndef VORBEL_MODEL_SCALING_H
#define VORBEL_MODEL_SCALING_H

#include <vector>

#include "model/data.h"

namespace vor {

// Σ_i (X_i − center)², cell by cell; center holds n·p. O(N·n·p).
std::vector<double> centred_squares(const Data& x, const double* center, int threads = 1);

// out_i = (X_i − center) / factor for every observation i; center and
// factor hold n·p, out n·p·N. O(N·n·p).
void scale_data(const Data& x, const double* center, const double* factor, double* out,
                int threads = 1);

}  // namespace vor

#endif
