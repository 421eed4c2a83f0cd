// A read-only view of N observations of n × p, stored as an (n, p, N)
// column-major array that its owner keeps alive for the view's lifetime.
#ifndef VORBEL_MODEL_DATA_H
#define VORBEL_MODEL_DATA_H

#include "kernels/mat.h"

namespace vor {

struct Data {
  const double* values;
  int n, p, N;
};

inline const double* observation(const Data& data, int i) {
  return data.values + observation_offset(i, data.n, data.p);
}

}  // namespace vor

#endif
