/*
 * Represents the inverse of D + L·L', with D the diagonal matrix of d, as a diagonal minus a
 * low-rank product. The constructor factors only the k × k matrix K = I + L'·D⁻¹·L = C·C' and so
 * never forms an m × m one. left and right then apply D⁻¹ − correction'·correction from either
 * side.
 */
#include "kernels/precision.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace vor {

Precision::Precision(const std::vector<double>& d, const Mat& L) {
  const int m = static_cast<int>(d.size());
  const int k = L.cols;
  inverse_diagonal.assign(d.size(), 0.0);
  Mat W(k, m);  // L'·D⁻¹
  for (int i = 0; i < m; ++i) {
    if (!(d[i] > 0.0) || !is_finite(d[i]))
      throw std::runtime_error("Nonpositive diagonal variance.");
    const double inverse = 1.0 / d[i];
    inverse_diagonal[i] = inverse;
    log_det += std::log(d[i]);
    for (int j = 0; j < k; ++j) W(j, i) = L(i, j) * inverse;
  }
  Mat K = identity(k);  // I + L'·D⁻¹·L
  for (int c = 0; c < k; ++c)
    for (int j = 0; j < k; ++j) {
      double value = K(j, c);
      for (int r = 0; r < m; ++r) value += W(j, r) * L(r, c);
      K(j, c) = value;
    }
  const Mat C = chol(K);
  // The determinant of D + L·L' is det D · det K. With m = k = 1, d = 2 and L = 1, K is 1.5 and
  // the sum is log 2 + log 1.5 = log 3.
  for (int j = 0; j < k; ++j) log_det += 2.0 * std::log(C(j, j));
  correction = forward(C, std::move(W));
  correction_t = transpose(correction);
  // Completes the solve with K, giving K⁻¹·L'·D⁻¹.
  scores = backward(C, correction);
  // K⁻¹ solved from the identity, written where K was.
  std::fill(K.data.begin(), K.data.end(), 0.0);
  for (int j = 0; j < k; ++j) K(j, j) = 1.0;
  score_covariance = backward(C, forward(C, std::move(K)));
}

Mat Precision::left(const Mat& X) const {
  const int m = static_cast<int>(inverse_diagonal.size());
  if (X.rows != m) throw std::runtime_error("Internal precision dimensions.");
  const Mat T = multiply(correction, X);
  Mat R = X;
  const int k = correction.rows;
  for (int t = 0; t < R.cols; ++t) {
    for (int i = 0; i < m; ++i) R(i, t) *= inverse_diagonal[i];
    // The column is scaled by D⁻¹ first; subtracting earlier would scale the correction as well.
    for (int j = 0; j < k; ++j) {
      const double factor = T(j, t);
      for (int i = 0; i < m; ++i) R(i, t) -= correction_t(i, j) * factor;
    }
  }
  return R;
}

Mat Precision::right(const Mat& X) const {
  const int m = static_cast<int>(inverse_diagonal.size());
  if (X.cols != m) throw std::runtime_error("Internal precision dimensions.");
  // Taken from the unscaled X, since the correction already contains D⁻¹.
  const Mat T = multiply(X, correction_t);
  Mat R = X;
  const int k = correction.rows;
  for (int t = 0; t < m; ++t) {
    const double scale = inverse_diagonal[t];
    for (int i = 0; i < R.rows; ++i) R(i, t) *= scale;
    for (int j = 0; j < k; ++j) {
      const double factor = correction(j, t);
      for (int i = 0; i < R.rows; ++i) R(i, t) -= T(i, j) * factor;
    }
  }
  return R;
}

}  // namespace vor
