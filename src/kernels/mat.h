// Dense column-major matrices and the small kernels built on them.
// R-free: this header and mat.cpp compile without R, so the native tests
// can build them alone.
#ifndef VORBEL_KERNELS_MAT_H
#define VORBEL_KERNELS_MAT_H

#include <cmath>
#include <cstddef>
#include <vector>

namespace vor {

// The largest double; |v| <= it is the library's finiteness test, so NaN
// and both infinities fail it.
constexpr double largest_double = 1.7976931348623157e308;
inline bool is_finite(double v) { return std::fabs(v) <= largest_double; }

// Offset of observation i in an (n, p, N) data array. Done in 64 bits:
// n·p·N passes 2^31 − 1 on large images long before memory runs out.
inline std::size_t observation_offset(int i, int n, int p) {
  return static_cast<std::size_t>(i) * static_cast<std::size_t>(n) *
         static_cast<std::size_t>(p);
}

struct Mat {
  int rows = 0;
  int cols = 0;
  std::vector<double> data;  // entry (i, j) at data[i + j·rows]

  Mat() = default;
  Mat(int rows_, int cols_)
      : rows(rows_), cols(cols_),
        data(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_), 0.0) {}

  double& operator()(int i, int j) {
    return data[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * rows];
  }
  double operator()(int i, int j) const {
    return data[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * rows];
  }
};

Mat transpose(const Mat& A);                          // O(rows·cols)
Mat multiply(const Mat& A, const Mat& B);             // O(A.rows·A.cols·B.cols), skips exact zeros of B
double dot(const std::vector<double>& a, const std::vector<double>& b);  // O(a.size())
bool all_finite(const double* values, std::size_t count);                 // O(count)
Mat identity(int n);
Mat chol(const Mat& A);                               // O(n³/3), lower factor of (A + A')/2
// The solves take B by value: X is written in its place, so a B that a
// caller hands over (a temporary, a moved matrix) costs no copy.
Mat forward(const Mat& L, Mat B);                     // O(n²·c), solves L·X = B
Mat backward(const Mat& L, Mat B);                    // O(n²·c), solves L'·X = B
Mat solve(const Mat& A, const Mat& B);                // O(n³ + n²·c), A symmetric positive definite

}  // namespace vor

#endif
