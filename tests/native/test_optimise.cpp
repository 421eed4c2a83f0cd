// The shape-equation root search against bisection, and the bracketing
// golden-section maximiser on its documented cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cm/cm.h"
#include "driver/degenerate.h"
#include "driver/driver.h"
#include "estep/estep.h"
#include "kernels/bessel.h"
#include "kernels/mat.h"
#include "kernels/precision.h"
#include "kernels/special.h"
#include "model/data.h"
#include "model/host.h"
#include "model/model.h"

namespace {

double h(double x, double target, double scale) {
  return std::log(x / scale) + 1 - vor::digamma(x / scale) - target;
}

// Root of the decreasing h on [lo, hi] by plain bisection.
double bisect(double target, double scale, double lo, double hi) {
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    (h(mid, target, scale) > 0 ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

}  // namespace

TEST(ShapeRoot, MatchesBisection) {
  struct Case { double current, target, lower, upper, scale; };
  const Case cases[] = {{10, 1.2, 4.1, 1e12, 2}, {3, 1.05, 0.5, 1e12, 1}, {100, 1.5, 0.5, 1e12, 1},
                        {4.2, 1.001, 4.1, 1e12, 2}, {1e6, 1.3, 0.5, 1e12, 1}};
  for (const Case& c : cases) {
    const double want = bisect(c.target, c.scale, c.lower, 1e7);
    const double got = vor::shape_root(c.current, c.target, c.lower, c.upper, c.scale);
    EXPECT_NEAR(got, want, 1e-7 * want) << c.target;
  }
}

TEST(ShapeRoot, EdgeCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // log y + 1 − ψ(y) > 1: no root up to the upper bound keeps the current value.
  EXPECT_EQ(vor::shape_root(7.0, 1.0, 4.1, 1e12, 2), 7.0);
  EXPECT_EQ(vor::shape_root(7.0, 0.3, 4.1, 1e12, 2), 7.0);
  // A root at or below the lower bound gives the bound exactly.
  EXPECT_EQ(vor::shape_root(7.0, 5.0, 4.1, 1e12, 2), 4.1);
  EXPECT_EQ(vor::shape_root(7.0, nan, 4.1, 1e12, 2), 7.0);
  // The root lies beyond a small upper bound: not clamped.
  EXPECT_EQ(vor::shape_root(7.0, 1.01, 4.1, 20, 2), 7.0);
}

TEST(Maximize, DocumentedCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(vor::maximize([](double x) { return -(x - 3) * (x - 3); }, 0, 1, -10, 10), 3.0);
  EXPECT_EQ(vor::maximize([=](double) { return nan; }, 0, 1, -10, 10), 10.0);
  EXPECT_EQ(vor::maximize([](double x) { return x; }, 0, 1, -10, 10), 10.0);
  EXPECT_EQ(vor::maximize([](double x) { return -std::exp(x); }, 0, 1, -10, 10), -10.0);
  EXPECT_NEAR(vor::maximize([](double x) { return -(x - 2.3) * (x - 2.3); }, 0, 1, -10, 10), 2.3,
              1e-7);
  EXPECT_NEAR(vor::maximize([](double x) { return std::log(x) - x / 50; }, 1, 1, 1e-3, 1e6), 50,
              1e-5);
}

// A slope the bracket cannot reach within 30 doublings still ends, within
// the evaluation budget, at a point no worse than the start.
TEST(Maximize, BoundedEvaluations) {
  int calls = 0;
  const double x = vor::maximize([&](double v) { ++calls; return v; }, 0, 1e-3, -1e12, 1e12);
  EXPECT_LE(calls, 1 + 2 * 30 + 2 + 70 + 1);
  EXPECT_GT(x, 0);
}
