// A read-only view of N observations of n × p, stored as an (n, p, N)
// column-major array that its owner keeps alive for the view's lifetime,
// and the affine map that takes them to the units of the fit, applied as
// they are read so that large data are never copied. Small mapped data are
// mapped once into a copy that the many passes of a fit read instead.
#ifndef VORBEL_MODEL_DATA_H
#define VORBEL_MODEL_DATA_H

#include <algorithm>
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

// Observation i in the units of the fit, written to `to` (n·p). O(n·p).
inline void copy_observation(const Data& data, int i, double* to) {
  const double* X = observation(data, i, to);
  if (X != to) std::copy(X, X + cell_count(data), to);
}

// The most bytes a copy of mapped data in the units of the fit may take.
// Beside the array the caller holds it is little on any machine a fit runs
// on, and it holds the data the per-read map costs most: small data, read
// again and again by many short fits, and up to 5,000 images of 28 × 28
// (31 MB), whose cycles run a quarter faster on the copy. Larger data are
// read through the map, so that they are never held twice.
constexpr std::size_t fit_units_budget = std::size_t{32} << 20;

// `data` mapped once into `storage` and viewed there without a map, when it
// is mapped and the copy takes at most `budget` bytes; else `data` itself.
// Every value read is the one that reading `data` gives. The view lives as
// long as `storage` keeps its buffer (a move keeps it). O(N·n·p) on up to
// `threads` threads when copied.
Data in_fit_units(const Data& data, std::vector<double>& storage, int threads = 1,
                  std::size_t budget = fit_units_budget);

// Whether every observation is finite in the units of the fit, on up to
// `threads` threads. O(N·n·p).
bool all_finite(const Data& data, int threads = 1);

}  // namespace vor

#endif
