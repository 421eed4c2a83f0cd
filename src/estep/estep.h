// The E-step: posterior probabilities, latent-weight moments and the
// log-likelihood of a parameter set on the data. Uses the model, the data
// view and the kernels; R-free.
#ifndef VORBEL_ESTEP_ESTEP_H
#define VORBEL_ESTEP_ESTEP_H

#include <limits>
#include <vector>

#include "kernels/bessel.h"
#include "kernels/mat.h"
#include "kernels/precision.h"
#include "model/data.h"
#include "model/model.h"

namespace vor {

// The matrix normal has no latent weight (W = 1): its a, b and c are empty,
// and sa = sb = ng, sc = 0.
struct State {
  Mat z;  // N × G posterior probabilities
  Mat a;  // E[W | X_i, k]
  Mat b;  // E[1/W | X_i, k]
  Mat c;  // E[log W | X_i, k]
  std::vector<double> ng;
  std::vector<double> sa;
  std::vector<double> sb;
  std::vector<double> sc;
  double ll = 0.0;
};

// Observations are processed in fixed blocks on up to `threads` threads;
// the result does not depend on the thread count.
// Posterior weights up to this one add, all N of them together, at most
// one rounding of n_k to a weighted sum over component k; the passes of the
// CM-steps skip them.
inline double negligible_weight(const State& state, int k) {
  return std::numeric_limits<double>::epsilon() * state.ng[k] / state.z.rows;
}

// The buffers of `storage`, a State no longer needed, are reused when they
// have the size.
State expectation(const Data& data, const Params& params, bool moments,
                  BesselWorkspace& workspace, int threads = 1, State storage = State{});
Mat residual(const Data& data, const Component& component, int i, bool transpose);
double quadratic_distance(const Mat& R, const Precision& row, const Precision& col);

}  // namespace vor

#endif
