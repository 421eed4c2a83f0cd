// A small deterministic generator for the native tests' random fixtures, so
// that they depend neither on R's stream nor on the standard library's.
#ifndef VORBEL_TESTS_TEST_RNG_H
#define VORBEL_TESTS_TEST_RNG_H

#include <vector>

#include "kernels/mat.h"

namespace testrng {

// Linear congruential generator; uniform() is on [0, 1) with 24 bits.
struct Rng {
  unsigned state;
  double uniform() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0;
  }
  double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }
};

inline vor::Mat random_mat(Rng& rng, int rows, int cols, double lo, double hi) {
  vor::Mat m(rows, cols);
  for (double& v : m.data) v = rng.between(lo, hi);
  return m;
}

inline std::vector<double> random_vec(Rng& rng, int size, double lo, double hi) {
  std::vector<double> v(size);
  for (double& e : v) e = rng.between(lo, hi);
  return v;
}

}  // namespace testrng

#endif
