/*
 * Column-major matrix operations, with the linear solves built on a Cholesky factor. chol reduces
 * a symmetric positive definite matrix to its lower factor L, forward and backward then undo L and
 * L' in turn, and solve chains the three. The functions share no state. multiply and chol check
 * shapes and throw, while the triangular solves expect X to have as many rows as L.
 */
#include "kernels/mat.h"

#include <stdexcept>

namespace vor {

Mat transpose(const Mat& A) {
  Mat T(A.cols, A.rows);
  for (int j = 0; j < A.cols; ++j)
    for (int i = 0; i < A.rows; ++i) T(j, i) = A(i, j);
  return T;
}

Mat multiply(const Mat& A, const Mat& B) {
  if (A.cols != B.rows) throw std::runtime_error("Internal matrix dimensions do not conform.");
  Mat C(A.rows, B.cols);
  for (int i = 0; i < B.cols; ++i) {
    double* out = C.data.data() + static_cast<std::size_t>(i) * C.rows;
    for (int j = 0; j < B.rows; ++j) {
      const double b = B(j, i);
      if (b == 0.0) continue;  // an infinite column of A times an exact zero never reaches C
      const double* column = A.data.data() + static_cast<std::size_t>(j) * A.rows;
      for (int r = 0; r < A.rows; ++r) out[r] += column[r] * b;
    }
  }
  return C;
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// Four independent tests per step, combined without branches, so the scan
// runs at the speed of memory.
bool all_finite(const double* values, std::size_t count) {
  bool finite = true;
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4)
    finite &= is_finite(values[i]) & is_finite(values[i + 1]) & is_finite(values[i + 2]) &
              is_finite(values[i + 3]);
  for (; i < count; ++i) finite &= is_finite(values[i]);
  return finite;
}

Mat identity(int n) {
  Mat I(n, n);
  for (int i = 0; i < n; ++i) I(i, i) = 1.0;
  return I;
}

Mat chol(const Mat& A) {
  if (A.rows != A.cols) throw std::runtime_error("Internal Cholesky dimensions.");
  const int n = A.rows;
  Mat L(n, n);
  for (int j = 0; j < n; ++j) {
    double pivot = A(j, j);
    for (int k = 0; k < j; ++k) pivot -= L(j, k) * L(j, k);
    // The negated comparison also rejects a NaN pivot; the finiteness test is there for +infinity.
    if (!(pivot > 0.0) || !is_finite(pivot))
      throw std::runtime_error("A conditional second moment is not positive definite.");
    const double diagonal = std::sqrt(pivot);
    L(j, j) = diagonal;
    for (int i = j + 1; i < n; ++i) {
      // For A = [4 2; 2 5] the first column gives 2/√4 = 1 here, and the next pivot is 5 − 1 = 4.
      double value = (A(j, i) + A(i, j)) / 2.0;
      for (int k = 0; k < j; ++k) value -= L(j, k) * L(i, k);
      L(i, j) = value / diagonal;
    }
  }
  return L;
}

Mat forward(const Mat& L, Mat X) {
  const int n = L.rows;
  for (int c = 0; c < X.cols; ++c)
    for (int i = 0; i < n; ++i) {
      double value = X(i, c);
      // Entries above row i already hold the solution, so the rows must run downwards for X to be
      // overwritten in place.
      for (int k = 0; k < i; ++k) value -= L(i, k) * X(k, c);
      X(i, c) = value / L(i, i);
    }
  return X;
}

Mat backward(const Mat& L, Mat X) {
  const int n = L.rows;
  for (int c = 0; c < X.cols; ++c)
    for (int i = n - 1; i >= 0; --i) {
      double value = X(i, c);
      // L(k, i) reads the factor transposed, so the rows run upwards from the last.
      for (int k = i + 1; k < n; ++k) value -= L(k, i) * X(k, c);
      X(i, c) = value / L(i, i);
    }
  return X;
}

Mat solve(const Mat& A, const Mat& B) {
  const Mat L = chol(A);
  return backward(L, forward(L, B));
}

}  // namespace vor
