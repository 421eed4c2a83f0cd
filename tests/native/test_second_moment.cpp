// The fused whitened second-moment kernels of the scale statistics, one
// observation and four at a time, in their dispatched and their plain
// builds, against dense sandwiches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "cm_fixture.h"
#include "kernels/second_moment.h"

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

TEST(SecondMoment, BatchedBuildsAddTheDenseSandwichOfEveryLane) {
  struct Case { int m, o, f, g, lanes; };
  const Case cases[] = {{6, 5, 2, 2, 4}, {9, 7, 2, 1, 3}, {5, 13, 6, 2, 2}, {3, 2, 1, 1, 1},
                        {7, 5, 0, 3, 4}, {6, 9, 4, 0, 3}, {13, 4, 5, 5, 4}, {28, 3, 3, 3, 2}};
  for (const Case& c : cases)
    for (bool columns : {false, true}) {
      testrng::Rng rng{static_cast<unsigned>(57 + 7 * c.m + c.o + columns)};
      const Sides sides = random_sides(rng, c.m, c.o, c.f, c.g);
      const Precision &own = sides.own, &other = sides.other;
      const Mat& inverse = sides.inverse;
      const std::vector<double> start_diagonal = testrng::random_vec(rng, c.m, 0, 1);
      const Mat start_cross = testrng::random_mat(rng, c.m, c.f, 0, 1);
      vor::SecondMomentBatchScratch scratch = vor::second_moment_batch_scratch(own, other);
      // Lanes past c.lanes hold zeros and weight 0.
      double weights[vor::batch_lanes] = {0.0};
      std::vector<double> want_diagonal = start_diagonal;
      Mat want_cross = start_cross;
      double scale = 0.0;
      for (int l = 0; l < c.lanes; ++l) {
        const Mat H = testrng::random_mat(rng, c.m, c.o, -2, 2);
        weights[l] = 0.3 + 0.4 * l;
        // R = H on the rows side, H' on the column side, in R's own order.
        const Mat R = columns ? vor::transpose(H) : H;
        for (std::size_t t = 0; t < R.data.size(); ++t)
          scratch.residuals[t * vor::batch_lanes + l] = R.data[t];
        const Mat sandwich = vor::multiply(vor::multiply(H, inverse), vor::transpose(H));
        for (int j = 0; j < c.m; ++j) want_diagonal[j] += weights[l] * sandwich(j, j);
        want_cross = cmfix::add(want_cross, vor::multiply(sandwich, vor::transpose(own.scores)),
                                weights[l]);
        scale = std::max(scale, cmfix::max_abs(sandwich));
      }
      for (bool wide : {true, false}) {
        std::vector<double> diagonal = start_diagonal;
        Mat cross = start_cross;
        if (wide)
          vor::add_second_moment_batch(weights, own, other, columns, scratch, diagonal, cross);
        else
          vor::add_second_moment_batch_plain(weights, own, other, columns, scratch, diagonal,
                                             cross);
        for (int j = 0; j < c.m; ++j)
          EXPECT_NEAR(diagonal[j], want_diagonal[j], 1e-12 * scale)
              << c.m << " " << c.o << " " << c.f << " " << c.g << " " << columns;
        cmfix::expect_close(cross, want_cross, 1e-12 * scale);
      }
    }
}

// Sizes with and without a tail of fewer than four entries, every count of
// lanes, with and without the skewness term.
TEST(SecondMoment, InterleavedResidualsAreTheScaledDifferencesOfEveryLane) {
  struct Case { int n, p, count; bool skewed; };
  const Case cases[] = {{6, 5, 4, false}, {6, 5, 3, true}, {3, 3, 1, true},
                        {4, 2, 2, false}, {1, 3, 4, true}, {7, 9, 4, true}};
  for (const Case& c : cases) {
    testrng::Rng rng{static_cast<unsigned>(11 * c.n + c.p + c.count)};
    const Mat M = testrng::random_mat(rng, c.n, c.p, -1, 1);
    const Mat A = testrng::random_mat(rng, c.n, c.p, -1, 1);
    std::vector<Mat> X;
    const double* lanes[vor::batch_lanes];
    double roots[vor::batch_lanes];
    for (int l = 0; l < c.count; ++l) {
      X.push_back(testrng::random_mat(rng, c.n, c.p, -3, 3));
      roots[l] = c.skewed ? 0.5 + l : 1.0;
    }
    for (int l = 0; l < c.count; ++l) lanes[l] = X[l].data.data();
    const Precision row(testrng::random_vec(rng, c.n, 1, 2), Mat(c.n, 0));
    const Precision col(testrng::random_vec(rng, c.p, 1, 2), Mat(c.p, 0));
    vor::SecondMomentBatchScratch scratch = vor::second_moment_batch_scratch(row, col);
    vor::interleave_residuals(lanes, c.count, M, c.skewed ? &A : nullptr, roots, scratch);
    for (int l = 0; l < vor::batch_lanes; ++l) {
      // Lanes past the count repeat the first.
      const int from = l < c.count ? l : 0;
      const double b = roots[from];
      for (std::size_t t = 0; t < M.data.size(); ++t) {
        const double diff = X[from].data[t] - M.data[t];
        const double want = c.skewed ? b * diff - A.data[t] / b : diff;
        EXPECT_NEAR(scratch.residuals[t * vor::batch_lanes + l], want, 1e-15 * (1 + std::fabs(want)))
            << c.n << " " << c.p << " " << l;
      }
    }
  }
}

// Any count of observations in both builds, in both orientations, with and
// without the skewness term (dispatched build): the sums equal, bit for bit, those of the
// same observations interleaved and added a batch at a time in order, the
// last batch's unused lanes weighted 0.
TEST(SecondMoment, GatheredObservationsAddAsTheirBatchesInOrder) {
  struct Case { int n, p, f, g; bool skewed; };
  const Case cases[] = {{6, 5, 2, 2, false}, {6, 5, 2, 2, true}, {3, 7, 1, 3, true},
                        {9, 4, 5, 1, false}};
  using Gathered = void (*)(const double* const*, const double*, const double*, int, const Mat&,
                            const Mat*, const Precision&, const Precision&, bool,
                            vor::SecondMomentBatchScratch&, std::vector<double>&, Mat&);
  using Batch = void (*)(const double*, const Precision&, const Precision&, bool,
                         vor::SecondMomentBatchScratch&, std::vector<double>&, Mat&);
  const Gathered gathered[] = {vor::add_second_moments, vor::add_second_moments_plain};
  const Batch batches[] = {vor::add_second_moment_batch, vor::add_second_moment_batch_plain};
  const int most = 2 * vor::batch_lanes + 3;
  for (const Case& c : cases) {
    testrng::Rng rng{static_cast<unsigned>(71 + 3 * c.n + c.p)};
    const Mat M = testrng::random_mat(rng, c.n, c.p, -1, 1);
    const Mat A = testrng::random_mat(rng, c.n, c.p, -1, 1);
    std::vector<Mat> X;
    std::vector<const double*> lanes;
    std::vector<double> weights, roots;
    for (int i = 0; i < most; ++i) {
      X.push_back(testrng::random_mat(rng, c.n, c.p, -3, 3));
      weights.push_back(0.1 + 0.07 * i);
      roots.push_back(c.skewed ? 0.6 + 0.1 * i : 1.0);
    }
    for (const Mat& x : X) lanes.push_back(x.data.data());
    const Mat* skew = c.skewed ? &A : nullptr;
    for (const bool columns : {false, true}) {
      const Sides rows = random_sides(rng, c.n, c.p, c.f, c.g);
      const Precision& own = columns ? rows.other : rows.own;
      const Precision& other = columns ? rows.own : rows.other;
      const int m = columns ? c.p : c.n, f = own.scores.rows;
      vor::SecondMomentBatchScratch scratch = vor::second_moment_batch_scratch(own, other);
      for (int build = 0; build < 2; ++build)
        for (int count = 0; count <= most; ++count) {
          // The reference interleaves in the dispatched build, which may fuse
          // the skewness term's product into its difference.
          if (build == 1 && c.skewed) continue;
          std::vector<double> diagonal(m, 0.5), want_diagonal(m, 0.5);
          Mat cross(m, f), want_cross(m, f);
          gathered[build](lanes.data(), weights.data(), roots.data(), count, M, skew, own, other,
                          columns, scratch, diagonal, cross);
          for (int first = 0; first < count; first += vor::batch_lanes) {
            const int in = std::min(vor::batch_lanes, count - first);
            double w[vor::batch_lanes] = {0.0};
            for (int l = 0; l < in; ++l) w[l] = weights[first + l];
            vor::interleave_residuals(&lanes[first], in, M, skew, &roots[first], scratch);
            batches[build](w, own, other, columns, scratch, want_diagonal, want_cross);
          }
          for (int j = 0; j < m; ++j)
            EXPECT_EQ(diagonal[j], want_diagonal[j]) << c.n << " " << count << " " << columns;
          for (std::size_t t = 0; t < cross.data.size(); ++t)
            EXPECT_EQ(cross.data[t], want_cross.data[t]) << c.n << " " << count << " " << columns;
        }
    }
  }
}
