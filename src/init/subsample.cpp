// The subsample of a large initialisation: candidates are screened and
// refined on evenly spaced observations, chosen without a random draw so
// that the starts follow the host's stream and no thread count, and the
// starts found are then stated for all the data.
#include "init/init.h"

#include <algorithm>
#include <cstdint>

namespace vor {

// Observation ⌊k·N/count⌋ for k = 0, …, count − 1: increasing, distinct,
// spread over the whole order of the data.
std::vector<int> subsample_positions(int N, int count) {
  count = std::max(0, std::min(count, N));
  std::vector<int> positions(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k)
    positions[static_cast<std::size_t>(k)] =
        static_cast<int>(static_cast<std::int64_t>(k) * N / count);
  return positions;
}

// O(count·n·p): the observations are copied in the units of the fit, so
// that the short fits read them without the map.
Subsample take_subsample(const InitRequest& full, int count) {
  Subsample s;
  s.positions = subsample_positions(full.data.N, count);
  const Data& x = full.data;
  const std::size_t d = cell_count(x);
  s.values.resize(d * s.positions.size());
  s.request = full;
  s.request.labels.clear();
  s.request.known.clear();
  for (std::size_t k = 0; k < s.positions.size(); ++k) {
    const int i = s.positions[k];
    copy_observation(x, i, s.values.data() + k * d);
    s.request.labels.push_back(full.labels[static_cast<std::size_t>(i)]);
    s.request.known.push_back(full.known[static_cast<std::size_t>(i)]);
  }
  s.request.data = Data{s.values.data(), x.n, x.p, static_cast<int>(s.positions.size())};
  return s;
}

void state_for_all(Params& params, const InitRequest& full) {
  params.N = full.data.N;
  params.labels = full.labels;
}

}  // namespace vor
