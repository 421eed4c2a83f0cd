// The centred sums of squares that the spread of the data's scaling to the
// units of the fit is taken from. R-free; on the calling thread and up to
// `threads` more.
#ifndef VORBEL_MODEL_SCALING_H
#define VORBEL_MODEL_SCALING_H

#include <vector>

#include "model/data.h"

namespace vor {

// Σ_i (X_i − center)², cell by cell; center holds n·p. O(N·n·p).
std::vector<double> centred_squares(const Data& x, const double* center, int threads = 1);

}  // namespace vor

#endif
