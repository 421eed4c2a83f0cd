// The structured precision against the dense inverse of diag(d) + L·L'.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "kernels/precision.h"
#include "test_rng.h"

using vor::Mat;
using vor::Precision;

namespace {

struct Side {
  std::vector<double> d;
  Mat L;
};

// Entries of d fall in [0.2, 2.2), so the diagonal is positive and the constructor accepts it;
// loadings fall in [−1, 1). The same seed reproduces the same pair, with d drawn before L.
Side random_side(int m, int k, unsigned seed) {
  Side side{std::vector<double>(m), Mat(m, k)};
  testrng::Rng rng{seed};
  for (double& v : side.d) v = 0.2 + 2.0 * rng.uniform();
  for (double& v : side.L.data) v = 2.0 * rng.uniform() - 1.0;
  return side;
}

Mat dense(const Side& side) {
  Mat S = vor::multiply(side.L, vor::transpose(side.L));
  for (std::size_t i = 0; i < side.d.size(); ++i) S(i, i) += side.d[i];
  return S;
}

// Uses log det S = 2·∑ log C(i, i), which needs only the diagonal of the Cholesky factor and so
// holds whichever triangle the factor fills.
double dense_log_det(const Mat& S) {
  const Mat C = vor::chol(S);
  double value = 0;
  for (int i = 0; i < S.rows; ++i) value += 2 * std::log(C(i, i));
  return value;
}

// The shape assertions keep the loop from reading past b.data. A failed ASSERT leaves only this
// helper, so the calling test carries on.
void expect_near(const Mat& a, const Mat& b, double tol) {
  ASSERT_EQ(a.rows, b.rows);
  ASSERT_EQ(a.cols, b.cols);
  for (std::size_t t = 0; t < a.data.size(); ++t) EXPECT_NEAR(a.data[t], b.data[t], tol);
}

}  // namespace

TEST(Precision, OneByOne) {
  Mat L(1, 1);
  L(0, 0) = 1.0;
  // Here S = 1 + 1·1 = 2, so S⁻¹ = 0.5 and log det = log 2. Since S⁻¹ = 1/d − correction², the
  // correction is √(1 − 0.5) = 1/√2; the score covariance is 1 − 0.5.
  const Precision P({1.0}, L);
  EXPECT_NEAR(P.correction(0, 0), 1 / std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(P.left(vor::identity(1))(0, 0), 0.5, 1e-15);
  EXPECT_NEAR(P.log_det, std::log(2.0), 1e-15);
  EXPECT_NEAR(P.scores(0, 0), 0.5, 1e-15);
  EXPECT_NEAR(P.score_covariance(0, 0), 0.5, 1e-15);
}

TEST(Precision, NoFactorsIsTheDiagonal) {
  const Precision P({2.0, 4.0}, Mat(2, 0));
  Mat X(2, 1);
  X(0, 0) = 1;
  X(1, 0) = 1;
  const Mat Y = P.left(X);
  // 1/2 and 1/4 are exact in binary, so equality can be demanded without a tolerance.
  EXPECT_EQ(Y(0, 0), 0.5);
  EXPECT_EQ(Y(1, 0), 0.25);
  EXPECT_NEAR(P.log_det, std::log(8.0), 1e-15);
  EXPECT_EQ(P.correction.rows, 0);
}

TEST(Precision, MatchesTheDenseInverse) {
  for (int m : {1, 2, 7, 30, 60}) {
    for (int k = 0; k <= 5; ++k) {
      // Keeps fewer factors than rows: m = 1 runs only k = 0, and m = 2 runs k = 0 and 1.
      if (k >= m && k > 0) continue;
      const Side side = random_side(m, k, 31u * m + k);
      const Precision P(side.d, side.L);
      const Mat S = dense(side);
      const Mat inverse = vor::solve(S, vor::identity(m));
      expect_near(P.left(vor::identity(m)), inverse, 1e-10);
      expect_near(P.right(vor::identity(m)), inverse, 1e-10);
      EXPECT_NEAR(P.log_det, dense_log_det(S), 1e-10);
      // scores = L'·S⁻¹ and score_covariance = I − L'·S⁻¹·L
      expect_near(P.scores, vor::multiply(vor::transpose(side.L), inverse), 1e-10);
      Mat cov = vor::identity(k);
      const Mat LSL = vor::multiply(vor::multiply(vor::transpose(side.L), inverse), side.L);
      for (std::size_t t = 0; t < cov.data.size(); ++t) cov.data[t] -= LSL.data[t];
      expect_near(P.score_covariance, cov, 1e-10);
      // right(X) = left(X')'
      Mat X(3, m);
      // The identity cannot tell left from right because S⁻¹ is symmetric; a rectangular X without
      // symmetry can.
      for (std::size_t t = 0; t < X.data.size(); ++t) X.data[t] = std::sin(1.0 + t);
      expect_near(P.right(X), vor::transpose(P.left(vor::transpose(X))), 1e-12);
      // diagonal of S⁻¹ from the fields
      for (int i = 0; i < m; ++i) {
        // The correction stores factors in rows, so entry i subtracts the squares down column i.
        double diagonal = P.inverse_diagonal[i];
        for (int j = 0; j < k; ++j) diagonal -= P.correction(j, i) * P.correction(j, i);
        EXPECT_NEAR(diagonal, inverse(i, i), 1e-10);
      }
    }
  }
}

TEST(Precision, Failures) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN compares false with everything and infinity is positive, so a bare "d <= 0" test would
  // miss both.
  for (double bad : {0.0, -1.0, nan, inf}) {
    // A bad entry is found before anything is computed, even with a bad L.
    Mat L(2, 1);
    L(0, 0) = nan;
    try {
      Precision({1.0, bad}, L);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Nonpositive diagonal variance.");
    }
  }
  const Side side = random_side(3, 1, 7u);
  const Precision P(side.d, side.L);
  // The unary plus turns each lambda into a plain function pointer, giving the list a single
  // element type. P is 3 × 3, so left needs 3 rows and right needs 3 columns.
  for (auto call : {+[](const Precision& p) { p.left(Mat(4, 1)); },
                    +[](const Precision& p) { p.right(Mat(1, 2)); }}) {
    try {
      call(P);
      ADD_FAILURE() << "accepted a non-conforming operand";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Internal precision dimensions.");
    }
  }
}
