// The fused whitened second-moment kernels of the scale statistics, one
// observation at a time in their dispatched and their plain builds, and a
// batch at a time in every build the processor runs, against dense
// sandwiches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "cm_fixture.h"
#include "kernels/second_moment.h"
#include "tiers.h"

using vor::Mat;
using vor::Precision;

namespace {

// Random precisions of both sides (m rows with f factors, o columns with g)
// and the dense inverse of the other side's covariance.
struct Sides {
  Precision own;
  Precision other;
  Mat inverse;
};

Sides random_sides(testrng::Rng& rng, int m, int o, int f, int g) {
  const std::vector<double> d = testrng::random_vec(rng, m, 0.3, 2);
  const std::vector<double> e = testrng::random_vec(rng, o, 0.3, 2);
  const Mat L = testrng::random_mat(rng, m, f, -1, 1);
  const Mat D = testrng::random_mat(rng, o, g, -1, 1);
  return {Precision(d, L), Precision(e, D), cmfix::inverse(cmfix::covariance(e, D))};
}

// Observations of one test: random n × p matrices, their weights and √b.
struct Observations {
  std::vector<Mat> X;
  std::vector<const double*> in;
  std::vector<double> weights, roots;
};

Observations observations(testrng::Rng& rng, int n, int p, int count, bool skewed) {
  Observations o;
  for (int i = 0; i < count; ++i) {
    o.X.push_back(testrng::random_mat(rng, n, p, -3, 3));
    o.weights.push_back(0.1 + 0.07 * i);
    o.roots.push_back(skewed ? 0.6 + 0.1 * i : 1.0);
  }
  for (const Mat& x : o.X) o.in.push_back(x.data.data());
  return o;
}

}  // namespace

TEST(SecondMoment, BothBuildsAddTheDenseSandwich) {
  struct Case { int m, o, f, g; };
  const Case cases[] = {{28, 28, 3, 3}, {9, 7, 2, 1}, {5, 13, 6, 2}, {3, 2, 1, 1},
                        {7, 5, 0, 3},   {6, 9, 4, 0}, {13, 4, 5, 5}};
  for (const Case& c : cases) {
    testrng::Rng rng{static_cast<unsigned>(31 + 5 * c.m + c.o)};
    const Sides sides = random_sides(rng, c.m, c.o, c.f, c.g);
    const Precision &own = sides.own, &other = sides.other;
    const Mat H = testrng::random_mat(rng, c.m, c.o, -2, 2);
    const double w = 0.7;
    // Start from nonzero sums: the kernel adds to them.
    const std::vector<double> start_diagonal = testrng::random_vec(rng, c.m, 0, 1);
    const Mat start_cross = testrng::random_mat(rng, c.m, c.f, 0, 1);
    const Mat sandwich = vor::multiply(vor::multiply(H, sides.inverse), vor::transpose(H));
    const Mat want_cross = cmfix::add(
        start_cross, vor::multiply(sandwich, vor::transpose(own.scores)), w);
    const double scale = cmfix::max_abs(sandwich);
    vor::SecondMomentScratch scratch = vor::second_moment_scratch(own, other);
    for (bool wide : {true, false}) {
      std::vector<double> diagonal = start_diagonal;
      Mat cross = start_cross;
      if (wide) vor::add_second_moment(H, w, own, other, scratch, diagonal, cross);
      else vor::add_second_moment_plain(H, w, own, other, scratch, diagonal, cross);
      for (int j = 0; j < c.m; ++j)
        EXPECT_NEAR(diagonal[j], start_diagonal[j] + w * sandwich(j, j), 1e-12 * scale)
            << c.m << " " << c.o << " " << c.f << " " << c.g;
      cmfix::expect_close(cross, want_cross, 1e-12 * scale);
    }
  }
}

// Every build the processor runs, a batch of one to all of its lanes
// filled, in both orientations.
TEST(SecondMoment, BatchedBuildsAddTheDenseSandwichOfEveryLane) {
  struct Case { int m, o, f, g, lanes; };
  const Case cases[] = {{6, 5, 2, 2, 4}, {9, 7, 2, 1, 3}, {5, 13, 6, 2, 2}, {3, 2, 1, 1, 1},
                        {7, 5, 0, 3, 4}, {6, 9, 4, 0, 3}, {13, 4, 5, 5, 4}, {28, 3, 3, 3, 2},
                        {6, 5, 2, 2, 8}, {11, 3, 5, 6, 7}, {4, 9, 1, 5, 5}, {7, 7, 3, 2, 6}};
  for (const vor::simd::Tier tier : runnable_tiers())
    for (const Case& c : cases)
      for (bool columns : {false, true}) {
        testrng::Rng rng{static_cast<unsigned>(57 + 7 * c.m + c.o + columns)};
        const Sides sides = random_sides(rng, c.m, c.o, c.f, c.g);
        const Precision &own = sides.own, &other = sides.other;
        const Mat& inverse = sides.inverse;
        const std::vector<double> start_diagonal = testrng::random_vec(rng, c.m, 0, 1);
        const Mat start_cross = testrng::random_mat(rng, c.m, c.f, 0, 1);
        vor::SecondMomentBatchScratch scratch =
            vor::second_moment_batch_scratch(own, other, tier);
        ASSERT_EQ(scratch.tier, tier);
        const int lanes = vor::batch_lanes(scratch), filled = std::min(c.lanes, lanes);
        // Lanes past `filled` hold zeros and weight 0.
        std::vector<double> weights(lanes, 0.0);
        std::vector<double> want_diagonal = start_diagonal;
        Mat want_cross = start_cross;
        double scale = 0.0;
        for (int l = 0; l < filled; ++l) {
          const Mat H = testrng::random_mat(rng, c.m, c.o, -2, 2);
          weights[l] = 0.3 + 0.4 * l;
          // R = H on the rows side, H' on the column side, in R's own order.
          const Mat R = columns ? vor::transpose(H) : H;
          for (std::size_t t = 0; t < R.data.size(); ++t)
            scratch.residuals[t * lanes + l] = R.data[t];
          const Mat sandwich = vor::multiply(vor::multiply(H, inverse), vor::transpose(H));
          for (int j = 0; j < c.m; ++j) want_diagonal[j] += weights[l] * sandwich(j, j);
          want_cross = cmfix::add(want_cross,
                                  vor::multiply(sandwich, vor::transpose(own.scores)), weights[l]);
          scale = std::max(scale, cmfix::max_abs(sandwich));
        }
        std::vector<double> diagonal = start_diagonal;
        Mat cross = start_cross;
        vor::add_second_moment_batch(weights.data(), own, other, columns, scratch, diagonal,
                                     cross);
        for (int j = 0; j < c.m; ++j)
          EXPECT_NEAR(diagonal[j], want_diagonal[j], 1e-12 * scale)
              << tier_name(tier) << " " << c.m << " " << c.o << " " << c.f << " " << c.g << " "
              << filled << " " << columns;
        cmfix::expect_close(cross, want_cross, 1e-12 * scale);
      }
}

// Every build, sizes with and without a tail of fewer entries than its
// lanes, every count of lanes, with and without the skewness term.
TEST(SecondMoment, InterleavedResidualsAreTheScaledDifferencesOfEveryLane) {
  struct Case { int n, p, count; bool skewed; };
  const Case cases[] = {{6, 5, 4, false}, {6, 5, 3, true}, {3, 3, 1, true}, {4, 2, 2, false},
                        {1, 3, 4, true},  {7, 9, 4, true}, {8, 3, 8, true}, {5, 5, 6, false},
                        {4, 4, 7, true},  {2, 3, 5, true}};
  for (const vor::simd::Tier tier : runnable_tiers())
    for (const Case& c : cases) {
      testrng::Rng rng{static_cast<unsigned>(11 * c.n + c.p + c.count)};
      const Mat M = testrng::random_mat(rng, c.n, c.p, -1, 1);
      const Mat A = testrng::random_mat(rng, c.n, c.p, -1, 1);
      const Precision row(testrng::random_vec(rng, c.n, 1, 2), Mat(c.n, 0));
      const Precision col(testrng::random_vec(rng, c.p, 1, 2), Mat(c.p, 0));
      vor::SecondMomentBatchScratch scratch = vor::second_moment_batch_scratch(row, col, tier);
      const int lanes = vor::batch_lanes(scratch), count = std::min(c.count, lanes);
      std::vector<Mat> X;
      std::vector<const double*> in;
      std::vector<double> roots;
      for (int l = 0; l < count; ++l) {
        X.push_back(testrng::random_mat(rng, c.n, c.p, -3, 3));
        roots.push_back(c.skewed ? 0.5 + l : 1.0);
      }
      for (const Mat& x : X) in.push_back(x.data.data());
      vor::interleave_residuals(in.data(), count, M, c.skewed ? &A : nullptr, roots.data(),
                                scratch);
      for (int l = 0; l < lanes; ++l) {
        // Lanes past the count repeat the first.
        const int from = l < count ? l : 0;
        const double b = roots[from];
        for (std::size_t t = 0; t < M.data.size(); ++t) {
          const double diff = X[from].data[t] - M.data[t];
          const double want = c.skewed ? b * diff - A.data[t] / b : diff;
          EXPECT_NEAR(scratch.residuals[t * lanes + l], want, 1e-15 * (1 + std::fabs(want)))
              << tier_name(tier) << " " << c.n << " " << c.p << " " << l;
        }
      }
    }
}

// Any count of observations in every build, in both orientations, with and
// without the skewness term: the sums equal, bit for bit, those of the same
// observations interleaved and added a batch at a time in order, the last
// batch's unused lanes weighted 0.
TEST(SecondMoment, GatheredObservationsAddAsTheirBatchesInOrder) {
  struct Case { int n, p, f, g; bool skewed; };
  const Case cases[] = {{6, 5, 2, 2, false}, {6, 5, 2, 2, true}, {3, 7, 1, 3, true},
                        {9, 4, 5, 1, false}, {5, 3, 6, 5, true}};
  for (const vor::simd::Tier tier : runnable_tiers())
    for (const Case& c : cases) {
      testrng::Rng rng{static_cast<unsigned>(71 + 3 * c.n + c.p)};
      const Mat M = testrng::random_mat(rng, c.n, c.p, -1, 1);
      const Mat A = testrng::random_mat(rng, c.n, c.p, -1, 1);
      const int most = 2 * vor::simd::lanes(tier) + 3;
      const Observations obs = observations(rng, c.n, c.p, most, c.skewed);
      const Mat* skew = c.skewed ? &A : nullptr;
      for (const bool columns : {false, true}) {
        const Sides rows = random_sides(rng, c.n, c.p, c.f, c.g);
        const Precision& own = columns ? rows.other : rows.own;
        const Precision& other = columns ? rows.own : rows.other;
        const int m = columns ? c.p : c.n, f = own.scores.rows;
        vor::SecondMomentBatchScratch scratch =
            vor::second_moment_batch_scratch(own, other, tier);
        const int lanes = vor::batch_lanes(scratch);
        for (int count = 0; count <= most; ++count) {
          std::vector<double> diagonal(m, 0.5), want_diagonal(m, 0.5);
          Mat cross(m, f), want_cross(m, f);
          vor::add_second_moments(obs.in.data(), obs.weights.data(), obs.roots.data(), count, M,
                                  skew, own, other, columns, scratch, diagonal, cross);
          for (int first = 0; first < count; first += lanes) {
            const int in = std::min(lanes, count - first);
            std::vector<double> w(lanes, 0.0);
            for (int l = 0; l < in; ++l) w[l] = obs.weights[first + l];
            vor::interleave_residuals(&obs.in[first], in, M, skew, &obs.roots[first], scratch);
            vor::add_second_moment_batch(w.data(), own, other, columns, scratch, want_diagonal,
                                         want_cross);
          }
          for (int j = 0; j < m; ++j)
            EXPECT_EQ(diagonal[j], want_diagonal[j])
                << tier_name(tier) << " " << c.n << " " << count << " " << columns;
          for (std::size_t t = 0; t < cross.data.size(); ++t)
            EXPECT_EQ(cross.data[t], want_cross.data[t])
                << tier_name(tier) << " " << c.n << " " << count << " " << columns;
        }
      }
    }
}

// The builds with fused multiply-adds add the same sums in the same order
// whatever their width, eight lanes as two batches of four: AVX2 and
// AVX-512 give the same statistics, bit for bit, for every count of
// observations within and past a batch of either, skewed or not.
TEST(SecondMoment, WideBuildsAgreeExactly) {
  using vor::simd::Tier;
  if (vor::simd::runnable(Tier::avx512) != Tier::avx512) GTEST_SKIP() << "No AVX-512.";
  struct Case { int n, p, f, g; bool skewed; };
  const Case cases[] = {{6, 5, 2, 2, false}, {6, 5, 2, 2, true}, {3, 7, 1, 3, true},
                        {9, 4, 5, 1, false}, {5, 3, 6, 5, true}, {28, 28, 3, 3, true}};
  const int most = 19;
  for (const Case& c : cases) {
    testrng::Rng rng{static_cast<unsigned>(91 + 3 * c.n + c.p)};
    const Mat M = testrng::random_mat(rng, c.n, c.p, -1, 1);
    const Mat A = testrng::random_mat(rng, c.n, c.p, -1, 1);
    const Observations obs = observations(rng, c.n, c.p, most, c.skewed);
    const Mat* skew = c.skewed ? &A : nullptr;
    for (const bool columns : {false, true}) {
      const Sides rows = random_sides(rng, c.n, c.p, c.f, c.g);
      const Precision& own = columns ? rows.other : rows.own;
      const Precision& other = columns ? rows.own : rows.other;
      const int m = columns ? c.p : c.n, f = own.scores.rows;
      vor::SecondMomentBatchScratch four = vor::second_moment_batch_scratch(own, other, Tier::avx2);
      vor::SecondMomentBatchScratch eight =
          vor::second_moment_batch_scratch(own, other, Tier::avx512);
      for (int count = 1; count <= most; ++count) {
        std::vector<double> diagonal4(m, 0.5), diagonal8(m, 0.5);
        Mat cross4(m, f), cross8(m, f);
        vor::add_second_moments(obs.in.data(), obs.weights.data(), obs.roots.data(), count, M,
                                skew, own, other, columns, four, diagonal4, cross4);
        vor::add_second_moments(obs.in.data(), obs.weights.data(), obs.roots.data(), count, M,
                                skew, own, other, columns, eight, diagonal8, cross8);
        for (int j = 0; j < m; ++j)
          EXPECT_EQ(diagonal4[j], diagonal8[j]) << c.n << " " << count << " " << columns;
        for (std::size_t t = 0; t < cross4.data.size(); ++t)
          EXPECT_EQ(cross4.data[t], cross8.data[t]) << c.n << " " << count << " " << columns;
      }
    }
  }
}
