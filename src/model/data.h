// A read-only view of N observations of n × p, stored as an (n, p, N)
// column-major array that its owner keeps alive for the view's lifetime,
// and the affine map that takes them to the units of the fit, applied as
// they are read so that the data are never copied.
#ifndef VORBEL_MODEL_DATA_H
#define VORBEL_MODEL_DATA_H

#include <cstddef>
#include <vector>

#include "kernels/affine.h"
#include "kernels/mat.h"

namespace vor {

struct Data {
  const double* values;
  int n, p, N;
  // Observations are read as (X − center)·reciprocal, cell by cell; both
  // hold n·p, or both are null for data already in the units of the fit.
  const double* center = nullptr;
  const double* reciprocal = nullptr;
};

inline bool mapped(const Data& data) { return data.center != nullptr; }

inline std::size_t cell_count(const Data& data) { return observation_offset(1, data.n, data.p); }

// Room for `count` observations in the units of the fit: none when the data
// are read as stored.
inline std::vector<double> observation_buffer(const Data& data, int count = 1) {
  return mapped(data) ? std::vector<double>(cell_count(data) * count) : std::vector<double>();
}

// Observation i in the units of the fit: the stored values, or those of the
// map written to `buffer` (n·p, from observation_buffer). O(n·p) when mapped.
inline const double* observation(const Data& data, int i, double* buffer) {
  const double* X = data.values + observation_offset(i, data.n, data.p);
  if (!mapped(data)) return X;
  affine_map(buffer, X, data.center, data.reciprocal, cell_count(data));
  return buffer;
}

// Whether every observation is finite in the units of the fit, on up to
// `threads` threads. O(N·n·p).
bool all_finite(const Data& data, int threads = 1);

}  // namespace vor

#endif
