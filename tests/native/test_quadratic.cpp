// The fused quadratic-form kernel, in its dispatched and its plain build,
// against the dense trace, on sizes that are no multiple of the vector width
// and with more factors than it keeps in registers; and its cancellation guard.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cm_fixture.h"
#include "kernels/quadratic.h"

using vor::Mat;
using vor::Precision;

namespace {

using testrng::Rng;
using testrng::random_mat;
using testrng::random_vec;

struct Operands {
  std::vector<double> d, e;
  Mat L, D, X, M, S;
};

Operands operands(int n, int p, int q, int r, unsigned seed) {
  Rng rng{seed};
  Operands o{random_vec(rng, n, 0.3, 2), random_vec(rng, p, 0.3, 2), random_mat(rng, n, q, -1, 1),
             random_mat(rng, p, r, -1, 1), random_mat(rng, n, p, -3, 3),
             random_mat(rng, n, p, -1, 1), random_mat(rng, n, p, -1, 1)};
  return o;
}

// tr(Σ⁻¹·R·Ψ⁻¹·R') with dense inverses.
double dense_trace(const Operands& o, const Mat& R) {
  const Mat product = vor::multiply(
      vor::multiply(cmfix::inverse(cmfix::covariance(o.d, o.L)), R),
      vor::multiply(cmfix::inverse(cmfix::covariance(o.e, o.D)), vor::transpose(R)));
  double trace = 0;
  for (int i = 0; i < product.rows; ++i) trace += product(i, i);
  return trace;
}

}  // namespace

TEST(Quadratic, BothBuildsMatchTheDenseForms) {
  struct Case { int n, p, q, r; };
  // n = 28 and 9 leave no tail resp. a tail of one; q = 6 passes the
  // factors kept in registers; q = 0, r = 0 and n < 4 have no wide part.
  const Case cases[] = {{28, 28, 3, 3}, {9, 7, 2, 1}, {5, 13, 6, 2}, {3, 2, 1, 1},
                        {7, 5, 0, 3},   {6, 9, 4, 0}, {1, 1, 1, 1}, {17, 4, 5, 5}};
  for (const Case& c : cases) {
    const Operands o = operands(c.n, c.p, c.q, c.r, 101 + 7 * c.n + c.p);
    const Precision row(o.d, o.L), col(o.e, o.D);
    const Mat R = cmfix::add(o.X, o.M, -1);
    const double trace = dense_trace(o, R);
    double diagonal = 0, skew = 0;
    for (int s = 0; s < c.p; ++s)
      for (int i = 0; i < c.n; ++i) {
        diagonal += R(i, s) * R(i, s) / (o.d[i] * o.e[s]);
        skew += R(i, s) * o.S(i, s);
      }
    vor::QuadraticScratch scratch = vor::quadratic_scratch(row, col);
    const vor::QuadraticTerms wide =
        vor::quadratic_terms(o.X.data.data(), o.M, &o.S, row, col, scratch);
    const vor::QuadraticTerms plain =
        vor::quadratic_terms_plain(o.X.data.data(), o.M, &o.S, row, col, scratch);
    const vor::QuadraticTerms unskewed =
        vor::quadratic_terms(o.X.data.data(), o.M, nullptr, row, col, scratch);
    for (const vor::QuadraticTerms& t : {wide, plain}) {
      EXPECT_NEAR(t.distance, trace, 1e-12 * diagonal) << c.n << " " << c.p << " " << c.q;
      EXPECT_NEAR(t.diagonal, diagonal, 1e-13 * diagonal) << c.n << " " << c.p;
      EXPECT_NEAR(t.skew, skew, 1e-13 * (1 + std::fabs(skew))) << c.n << " " << c.p;
    }
    EXPECT_EQ(unskewed.distance, wide.distance);
    EXPECT_EQ(unskewed.skew, 0.0);
  }
}

TEST(Quadratic, CancellationFallsBackToTheExactProduct) {
  const Operands o = operands(5, 6, 2, 2, 7);
  const Precision row(o.d, o.L), col(o.e, o.D);
  const Mat R = cmfix::add(o.X, o.M, -1);
  const double exact = vor::dot(R.data, col.right(row.left(R)).data);
  const double* X = o.X.data.data();
  struct Case { double distance, diagonal; bool fallback; };
  const Case cases[] = {{5.0, 10.0, false}, {1e-6, 1.0, false}, {1e-8, 1.0, true},
                        {0.0, 1.0, true},   {-1.0, 1.0, true}};
  for (const Case& c : cases) {
    const double got = vor::guarded_distance({c.distance, c.diagonal, 0.0}, X, o.M, row, col);
    if (c.fallback) EXPECT_NEAR(got, exact, 1e-12 * exact) << c.distance;
    else EXPECT_EQ(got, c.distance);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(vor::guarded_distance({nan, 1.0, 0.0}, X, o.M, row, col)));
}
