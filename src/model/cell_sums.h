// Sums over the observations, cell by cell, on the threads: by fixed
// blocks of observations whose partial sums are added in block order, so
// the result is the same on any number of threads. R-free.
#ifndef VORBEL_MODEL_CELL_SUMS_H
#define VORBEL_MODEL_CELL_SUMS_H

#include <cstddef>
#include <utility>
#include <vector>

#include "kernels/blocks.h"
#include "model/data.h"
#include "model/host.h"

namespace vor {

// Σ_i term(X_i[t], t) for every cell t, X_i in the units of the fit. O(N·n·p).
template <typename Term>
std::vector<double> cell_sums(const Data& x, int threads, const Term& term) {
  const std::size_t cells = cell_count(x);
  const int size = matrix_sum_block(x.N), blocks = block_count(x.N, size);
  std::vector<std::vector<double>> partial(static_cast<std::size_t>(blocks));
  for_blocks(blocks, threads, [&](int b) {
    std::vector<double> sum(cells, 0.0), buffer = observation_buffer(x);
    const BlockRange range = block_range(b, x.N, size);
    for (int i = range.first; i < range.last; ++i) {
      const double* X = observation(x, i, buffer.data());
      for (std::size_t t = 0; t < cells; ++t) sum[t] += term(X[t], t);
    }
    partial[static_cast<std::size_t>(b)] = std::move(sum);
  }, [] { check_interrupt(); });
  std::vector<double> total = std::move(partial[0]);
  for (int b = 1; b < blocks; ++b)
    for (std::size_t t = 0; t < cells; ++t) total[t] += partial[b][t];
  return total;
}

}  // namespace vor

#endif
