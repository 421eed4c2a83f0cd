#include "model/scaling.h"

#include "kernels/blocks.h"
#include "model/cell_sums.h"
#include "model/host.h"

namespace vor {

std::vector<double> centred_squares(const Data& x, const double* center, int threads) {
  return cell_sums(x, threads, [center](double v, std::size_t t) {
    const double d = v - center[t];
    return d * d;
  });
}

// Blocks of observations write disjoint parts of `out`: no order to keep.
void scale_data(const Data& x, const double* center, const double* factor, double* out,
                int threads) {
  const std::size_t cells = observation_offset(1, x.n, x.p);
  for_blocks(block_count(x.N), threads, [&](int b) {
    const BlockRange range = block_range(b, x.N);
    for (int i = range.first; i < range.last; ++i) {
      const double* X = observation(x, i);
      double* to = out + observation_offset(i, x.n, x.p);
      for (std::size_t t = 0; t < cells; ++t) to[t] = (X[t] - center[t]) / factor[t];
    }
  }, [] { check_interrupt(); });
}

}  // namespace vor
