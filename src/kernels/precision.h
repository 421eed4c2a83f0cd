// One covariance side S = diag(d) + L·L' (order m, k factors) held through
// its inverse, so that S⁻¹ is applied in O(m·k) per column without ever
// forming an m × m matrix. R-free.
#ifndef VORBEL_KERNELS_PRECISION_H
#define VORBEL_KERNELS_PRECISION_H

#include <vector>

#include "kernels/mat.h"

namespace vor {

struct Precision {
  std::vector<double> inverse_diagonal;  // 1/d_i
  Mat correction;                        // k × m, C⁻¹·L'·D⁻¹: S⁻¹ = D⁻¹ − correction'·correction
  Mat correction_t;                      // m × k, its transpose
  Mat scores;                            // k × m, K⁻¹·L'·D⁻¹ = L'·S⁻¹
  Mat score_covariance;                  // k × k, K⁻¹ = I − L'·S⁻¹·L
  double log_det = 0.0;                  // log det S

  // O(m·k² + k³).
  Precision(const std::vector<double>& d, const Mat& L);

  Mat left(const Mat& X) const;   // S⁻¹·X, O(m·k) per column of X
  Mat right(const Mat& X) const;  // X·S⁻¹, O(m·k) per row of X
};

}  // namespace vor

#endif
