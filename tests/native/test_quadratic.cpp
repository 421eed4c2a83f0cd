// The fused quadratic-form kernel, in its dispatched and its plain build,
// and its batched kernel in every build the processor runs, against the
// dense trace, on sizes that are no multiple of the vector width and with
// more factors than it keeps in registers; and its cancellation guard.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cm_fixture.h"
#include "kernels/quadratic.h"
#include "tiers.h"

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

// The batched kernel in every build the processor runs, one to a full
// batch of observations, against the dense trace and the kernel for one
// observation, over sizes with and without a full pack of entries, with more
// row than column factors and the reverse (which it handles as R'), equal
// factors with the longer side either way, and more factors than it keeps
// in registers on either side. An observation's terms must not depend on
// its lane or its companions.
TEST(Quadratic, BatchesMatchOneObservationAtATime) {
  struct Case { int n, p, q, r; };
  const Case cases[] = {{1, 2, 1, 1}, {3, 3, 2, 1}, {2, 5, 1, 3}, {4, 4, 4, 4}, {5, 7, 2, 2},
                        {7, 5, 3, 3}, {6, 5, 2, 2}, {8, 8, 1, 4}, {9, 9, 4, 1}, {9, 7, 6, 2},
                        {5, 9, 2, 6}, {7, 6, 5, 6}, {7, 5, 0, 3}, {6, 9, 4, 0}, {1, 1, 1, 1},
                        {11, 3, 7, 5}, {17, 9, 3, 2}};
  const double unset = -12345.0;
  for (const vor::simd::Tier tier : runnable_tiers())
    for (const Case& c : cases) {
      const Operands o = operands(c.n, c.p, c.q, c.r, 211 + 13 * c.n + c.p + c.q);
      const Precision row(o.d, o.L), col(o.e, o.D);
      vor::QuadraticBatchScratch scratch = vor::quadratic_batch_scratch(row, col, tier);
      ASSERT_EQ(scratch.tier, tier);
      const int lanes = vor::simd::lanes(tier);
      Rng rng{static_cast<unsigned>(5 + c.n * c.p)};
      std::vector<Mat> X{o.X};
      for (int j = 1; j < lanes; ++j) X.push_back(random_mat(rng, c.n, c.p, -3, 3));
      vor::QuadraticScratch one = vor::quadratic_scratch(row, col);
      for (int count = 1; count <= lanes; ++count) {
        std::vector<const double*> in, rotated;
        for (int j = 0; j < count; ++j) {
          in.push_back(X[j].data.data());
          rotated.push_back(X[(j + 1) % count].data.data());
        }
        std::vector<vor::QuadraticTerms> got(lanes, {unset, unset, unset}), unskewed(lanes),
            turned(lanes);
        vor::quadratic_terms_batch(in.data(), count, o.M, &o.S, row, col, scratch, got.data());
        vor::quadratic_terms_batch(in.data(), count, o.M, nullptr, row, col, scratch,
                                   unskewed.data());
        vor::quadratic_terms_batch(rotated.data(), count, o.M, &o.S, row, col, scratch,
                                   turned.data());
        for (int j = 0; j < count; ++j) {
          const vor::QuadraticTerms single =
              vor::quadratic_terms_plain(X[j].data.data(), o.M, &o.S, row, col, one);
          const double tolerance = 1e-12 * single.diagonal;
          const std::string where = tier_name(tier) + " " + std::to_string(c.n) + " " +
                                    std::to_string(c.p) + " " + std::to_string(c.q) + " " +
                                    std::to_string(c.r) + " count " + std::to_string(count);
          EXPECT_NEAR(got[j].distance, single.distance, tolerance) << where;
          EXPECT_NEAR(got[j].distance, dense_trace(o, cmfix::add(X[j], o.M, -1)), tolerance)
              << where;
          EXPECT_NEAR(got[j].diagonal, single.diagonal, 1e-13 * single.diagonal) << where;
          EXPECT_NEAR(got[j].skew, single.skew, 1e-13 * (1 + std::fabs(single.skew))) << where;
          EXPECT_EQ(unskewed[j].distance, got[j].distance) << where;
          EXPECT_EQ(unskewed[j].skew, 0.0) << where;
          const vor::QuadraticTerms& same = turned[(j + count - 1) % count];
          EXPECT_EQ(same.distance, got[j].distance) << where;
          EXPECT_EQ(same.diagonal, got[j].diagonal) << where;
          EXPECT_EQ(same.skew, got[j].skew) << where;
        }
        for (int j = count; j < lanes; ++j) EXPECT_EQ(got[j].distance, unset);
      }
    }
}

// More observations than one batch, in every build: the terms of each equal
// those of a batch holding it alone, for every count up to two batches and
// one over, in both orientations, and nothing past the count is written.
TEST(Quadratic, ManyObservationsGoThroughInBatches) {
  struct Case { int n, p, q, r; };
  const Case cases[] = {{6, 5, 2, 2}, {2, 5, 1, 3}, {9, 7, 6, 2}};
  const double unset = -12345.0;
  for (const vor::simd::Tier tier : runnable_tiers())
    for (const Case& c : cases) {
      const Operands o = operands(c.n, c.p, c.q, c.r, 307 + 11 * c.n + c.p);
      const Precision row(o.d, o.L), col(o.e, o.D);
      vor::QuadraticBatchScratch scratch = vor::quadratic_batch_scratch(row, col, tier);
      const int lanes = vor::simd::lanes(tier), most = 2 * lanes + 1;
      Rng rng{static_cast<unsigned>(17 + c.n * c.p)};
      std::vector<Mat> X;
      std::vector<const double*> in;
      for (int j = 0; j < most; ++j) X.push_back(random_mat(rng, c.n, c.p, -3, 3));
      for (const Mat& x : X) in.push_back(x.data.data());
      for (int count = lanes + 1; count <= most; ++count) {
        std::vector<vor::QuadraticTerms> got(most + 1, {unset, unset, unset});
        vor::quadratic_terms_batch(in.data(), count, o.M, &o.S, row, col, scratch, got.data());
        for (int j = 0; j < count; ++j) {
          vor::QuadraticTerms alone;
          vor::quadratic_terms_batch(&in[j], 1, o.M, &o.S, row, col, scratch, &alone);
          EXPECT_EQ(got[j].distance, alone.distance)
              << tier_name(tier) << " " << c.n << " " << count << " " << j;
          EXPECT_EQ(got[j].diagonal, alone.diagonal);
          EXPECT_EQ(got[j].skew, alone.skew);
        }
        for (int j = count; j <= most; ++j) EXPECT_EQ(got[j].distance, unset);
      }
    }
}

// The builds with fused multiply-adds compute the same sums in the same
// order whatever their width: AVX2 and AVX-512 give every observation the
// same terms, bit for bit, for counts within and past one batch of either.
TEST(Quadratic, WideBuildsAgreeExactly) {
  using vor::simd::Tier;
  if (vor::simd::runnable(Tier::avx512) != Tier::avx512) GTEST_SKIP() << "No AVX-512.";
  struct Case { int n, p, q, r; };
  const Case cases[] = {{6, 5, 2, 2}, {3, 7, 1, 3}, {9, 7, 6, 2}, {5, 9, 2, 6}, {28, 28, 3, 3},
                        {1, 1, 1, 1}, {7, 5, 0, 3}, {13, 11, 5, 5}};
  for (const Case& c : cases) {
    const Operands o = operands(c.n, c.p, c.q, c.r, 401 + 5 * c.n + c.p);
    const Precision row(o.d, o.L), col(o.e, o.D);
    vor::QuadraticBatchScratch four = vor::quadratic_batch_scratch(row, col, Tier::avx2);
    vor::QuadraticBatchScratch eight = vor::quadratic_batch_scratch(row, col, Tier::avx512);
    Rng rng{static_cast<unsigned>(23 + c.n * c.p)};
    const int most = 17;
    std::vector<Mat> X;
    std::vector<const double*> in;
    for (int j = 0; j < most; ++j) X.push_back(random_mat(rng, c.n, c.p, -3, 3));
    for (const Mat& x : X) in.push_back(x.data.data());
    for (const Mat* S : {&o.S, static_cast<const Mat*>(nullptr)})
      for (int count : {1, 3, 4, 5, 8, 9, 12, 17}) {
        std::vector<vor::QuadraticTerms> a(count), b(count);
        vor::quadratic_terms_batch(in.data(), count, o.M, S, row, col, four, a.data());
        vor::quadratic_terms_batch(in.data(), count, o.M, S, row, col, eight, b.data());
        for (int j = 0; j < count; ++j) {
          EXPECT_EQ(a[j].distance, b[j].distance) << c.n << " " << c.p << " " << count << " " << j;
          EXPECT_EQ(a[j].diagonal, b[j].diagonal);
          EXPECT_EQ(a[j].skew, b[j].skew);
        }
      }
  }
}
