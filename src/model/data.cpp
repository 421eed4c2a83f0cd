/*
 * Runs over the observations in fixed blocks on several threads, either testing them for finite
 * values or writing them once in fit units. Each block writes only its own flag or its own stretch
 * of the output, so the threads need no lock.
 */
#include "model/data.h"

#include <algorithm>

#include "kernels/blocks.h"
#include "model/host.h"

namespace vor {

bool all_finite(const Data& data, int threads) {
  // One char per block rather than vector<bool>, whose packed bits would make neighbouring blocks
  // race on one byte.
  std::vector<char> finite(static_cast<std::size_t>(block_count(data.N)), 1);
  for_blocks(static_cast<int>(finite.size()), threads, [&](int b) {
    const BlockRange range = block_range(b, data.N);
    std::vector<double> buffer = observation_buffer(data);
    for (int i = range.first; i < range.last && finite[b]; ++i)
      finite[b] = all_finite(observation(data, i, buffer.data()), cell_count(data));
  }, [] { check_interrupt(); });
  return std::find(finite.begin(), finite.end(), 0) == finite.end();
}

Data in_fit_units(const Data& data, std::vector<double>& storage, int threads,
                  std::size_t budget) {
  const std::size_t values = observation_offset(data.N, data.n, data.p);
  // Dividing the budget avoids overflow in values * 8: 32 MiB admits 4,194,304 doubles.
  if (!mapped(data) || values > budget / sizeof(double)) return data;
  storage.resize(values);
  double* to = storage.data();
  for_blocks(block_count(data.N), threads, [&](int b) {
    const BlockRange range = block_range(b, data.N);
    for (int i = range.first; i < range.last; ++i)
      copy_observation(data, i, to + observation_offset(i, data.n, data.p));
  }, [] { check_interrupt(); });
  return Data{to, data.n, data.p, data.N};
}

}  // namespace vor
