// Dense kernels against hand-worked values and their own algebraic identities.
#include <gtest/gtest.h>

#include "test_support.h"

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "kernels/mat.h"

using vor::Mat;

namespace {

// Exercises the matrix kernels from storage order up to Cholesky-based solves. Small inputs have
// hand-computed results; larger symmetric positive definite ones, generated from fixed seeds, are
// checked by multiplying the factor or solution back. Storage is column-major, so the helper takes
// values as they read on the page, row after row, and places them through (i, j); its list must
// hold rows × cols of them.
Mat from_rows(int rows, int cols, std::initializer_list<double> values) {
  Mat m(rows, cols);
  auto it = values.begin();
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) m(i, j) = *it++;
  return m;
}

Mat random_spd(int n, unsigned seed) {
  Mat B(n, n);
  unsigned state = seed;
  for (double& v : B.data) {
    state = state * 1103515245u + 12345u;
    // Dropping the low 8 bits and taking the rest modulo 1000 gives entries from −1 to 0.998; 750,
    // for example, becomes 0.5.
    v = static_cast<double>((state >> 8) % 1000) / 500.0 - 1.0;
  }
  Mat A = vor::multiply(B, vor::transpose(B));
  // B·B' alone could be singular; adding n to the diagonal lifts the eigenvalues to at least n, so
  // chol can factor the result.
  for (int i = 0; i < n; ++i) A(i, i) += n;
  return A;
}

}  // namespace

TEST(Mat, ConstructionIsZeroAndColumnMajor) {
  Mat m(2, 3);
  ASSERT_EQ(m.data.size(), 6u);
  for (double v : m.data) EXPECT_EQ(v, 0.0);
  m(1, 2) = 7.0;
  EXPECT_EQ(m.data[1 + 2 * 2], 7.0);
}

TEST(Mat, TransposeAndMultiply) {
  const Mat A = from_rows(2, 3, {1, 2, 3, 4, 5, 6});
  const Mat T = vor::transpose(A);
  EXPECT_EQ(T.rows, 3);
  EXPECT_EQ(T(2, 1), 6.0);
  const Mat P = vor::multiply(A, T);  // [[14, 32], [32, 77]]
  EXPECT_EQ(P(0, 0), 14.0);
  EXPECT_EQ(P(0, 1), 32.0);
  EXPECT_EQ(P(1, 1), 77.0);
  EXPECT_EQ(error_of([&] { vor::multiply(A, Mat(2, 2)); }), "Internal matrix dimensions do not conform.");
}

TEST(Mat, MultiplySkipsExactZerosOfTheRightOperand) {
  Mat A = from_rows(2, 2, {1, 2, 3, 4});
  // Column 0 of A meets only zeros in B. Under IEEE rules 0 · inf and 0 · NaN are NaN, so finite
  // results need those products skipped: C(0, 0) is then 2 · 5 = 10 and C(1, 1) is 4 · 6 = 24.
  A(0, 0) = std::numeric_limits<double>::infinity();
  A(1, 0) = std::numeric_limits<double>::quiet_NaN();
  const Mat B = from_rows(2, 2, {0, 0, 5, 6});  // row 0 all zeros
  const Mat C = vor::multiply(A, B);
  EXPECT_EQ(C(0, 0), 10.0);
  EXPECT_EQ(C(1, 1), 24.0);
  Mat nan_right = B;
  // A NaN is not an exact zero, so it must still come through.
  nan_right(0, 0) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(vor::multiply(from_rows(2, 2, {1, 0, 0, 1}), nan_right)(0, 0)));
}

TEST(Mat, DotAndIdentity) {
  EXPECT_EQ(vor::dot({}, {}), 0.0);
  EXPECT_EQ(vor::dot({1, 2, 3}, {4, 5, 6}), 32.0);
  const Mat I = vor::identity(3);
  EXPECT_EQ(I(1, 1), 1.0);
  EXPECT_EQ(I(0, 1), 0.0);
}

TEST(Mat, CholeskyFactorisesTheSymmetricPart) {
  const Mat A = from_rows(2, 2, {4, 1, 3, 5});  // symmetric part [[4, 2], [2, 5]]
  const Mat L = vor::chol(A);
  // By hand: √4 = 2, then 2 / 2 = 1, then √(5 − 1²) = 2.
  EXPECT_DOUBLE_EQ(L(0, 0), 2.0);
  EXPECT_DOUBLE_EQ(L(1, 0), 1.0);
  EXPECT_DOUBLE_EQ(L(1, 1), 2.0);
  EXPECT_EQ(L(0, 1), 0.0);
  EXPECT_EQ(vor::chol(Mat(0, 0)).rows, 0);
  // A tiny pivot is still positive, and no absolute threshold may reject it.
  EXPECT_DOUBLE_EQ(vor::chol(from_rows(1, 1, {1e-300}))(0, 0), 1e-150);
}

TEST(Mat, CholeskyFailures) {
  const std::string pd = "A conditional second moment is not positive definite.";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The first matrix has a zero pivot, the second reaches 1 − 2² = −3 at its second pivot, and the
  // last two show that a NaN or infinite pivot is refused as well.
  for (const Mat& bad : {from_rows(2, 2, {0, 0, 0, 1}), from_rows(2, 2, {1, 2, 2, 1}),
                         from_rows(2, 2, {nan, 0, 0, 1}), from_rows(2, 2, {inf, 0, 0, 1})})
    EXPECT_EQ(error_of([&] { vor::chol(bad); }), pd);
  EXPECT_EQ(error_of([&] { vor::chol(Mat(2, 3)); }), "Internal Cholesky dimensions.");
}

TEST(Mat, SolvesAgainstTheDenseProduct) {
  for (int n : {1, 2, 5, 9}) {
    const Mat A = random_spd(n, 17u + n);
    const Mat X = vor::solve(A, vor::identity(n));
    const Mat I = vor::multiply(A, X);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) EXPECT_NEAR(I(i, j), i == j ? 1.0 : 0.0, 1e-12);
    const Mat L = vor::chol(A);
    const Mat LLt = vor::multiply(L, vor::transpose(L));
    for (std::size_t t = 0; t < A.data.size(); ++t) EXPECT_NEAR(LLt.data[t], A.data[t], 1e-12);
  }
  Mat asymmetric = random_spd(4, 3u);
  asymmetric(0, 3) += 0.5;  // solve uses (A + A')/2
  Mat symmetric = asymmetric;
  // Averaging spreads the added 0.5 as 0.25 on both sides of the diagonal.
  symmetric(0, 3) = symmetric(3, 0) = (asymmetric(0, 3) + asymmetric(3, 0)) / 2;
  const Mat X1 = vor::solve(asymmetric, vor::identity(4));
  const Mat X2 = vor::solve(symmetric, vor::identity(4));
  for (std::size_t t = 0; t < X1.data.size(); ++t) EXPECT_DOUBLE_EQ(X1.data[t], X2.data[t]);
}

TEST(Mat, TriangularSolvesReadOnlyTheLowerTriangle) {
  const Mat A = random_spd(4, 5u);
  const Mat L = vor::chol(A);
  Mat garbage = L;
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) garbage(i, j) = 1e6 * (i + j + 1);
  const Mat B = from_rows(4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  // Equality is exact, so a read of the large values above the diagonal would show.
  EXPECT_EQ(vor::backward(L, B).data, vor::backward(garbage, B).data);
  EXPECT_EQ(vor::forward(L, B).data, vor::forward(garbage, B).data);
  const Mat Y = vor::forward(L, B);  // L·Y = B
  const Mat back = vor::multiply(L, Y);
  for (std::size_t t = 0; t < B.data.size(); ++t) EXPECT_NEAR(back.data[t], B.data[t], 1e-12);
  const Mat Z = vor::backward(L, B);  // L'·Z = B
  const Mat back_t = vor::multiply(vor::transpose(L), Z);
  for (std::size_t t = 0; t < B.data.size(); ++t) EXPECT_NEAR(back_t.data[t], B.data[t], 1e-12);
}

TEST(Mat, ObservationOffsetsAre64Bit) {
  // 1000 × 1000 matrices: observation 3000 starts past 2^31 − 1.
  const std::size_t offset = vor::observation_offset(3000, 1000, 1000);
  // 3000 · 1000 · 1000 = 3·10⁹ does not fit a signed 32-bit int, so the product must be formed in
  // a wider type.
  EXPECT_EQ(offset, 3000000000ull);
  EXPECT_GT(offset, static_cast<std::size_t>(2147483647));
  EXPECT_EQ(vor::observation_offset(2147483646, 2, 2), 8589934584ull);
}
