// The estimate of the cycles a fit has left, against the closed form of a
// geometric sequence of gains.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driver/driver.h"

namespace {

// ℓ_t = ℓ∞ − c·ρ^t, t = 0 … T, with ℓ∞ = 0: the gains are Δ_t = c·ρ^(t−1)·(1 − ρ).
std::vector<double> geometric(double c, double rate, int T) {
  std::vector<double> trace;
  for (int t = 0; t <= T; ++t) trace.push_back(-c * std::pow(rate, t));
  return trace;
}

double last_gain(double c, double rate, int T) { return c * std::pow(rate, T - 1) * (1 - rate); }

TEST(CyclesLeft, GeometricGainsGiveTheCyclesUntilEachRuleFires) {
  const double tolerance = 1e-6;
  for (double rate : {0.3, 0.8, 0.97}) {
    for (int T : {4, 9, 13}) {
      const double c = 50.0;
      const std::vector<double> trace = geometric(c, rate, T);
      const double gain = last_gain(c, rate, T);
      // Increment rule: Δ_T·ρ^s ≤ tol.
      const double increment = std::log(tolerance / gain) / std::log(rate);
      EXPECT_NEAR(vor::cycles_left(trace, tolerance, false, 1e9), increment,
                  1e-7 * increment) << rate << " " << T;
      // Aitken rule: Δ_T·ρ^s·ρ/(1 − ρ) ≤ tol.
      const double aitken = std::log(tolerance * (1 - rate) / rate / gain) / std::log(rate);
      EXPECT_NEAR(vor::cycles_left(trace, tolerance, true, 1e9), aitken, 1e-7 * aitken)
          << rate << " " << T;
    }
  }
}

TEST(CyclesLeft, IsCappedAndZeroOnceTheLastGainIsWithinTheTolerance) {
  const std::vector<double> trace = geometric(50.0, 0.97, 12);
  EXPECT_DOUBLE_EQ(vor::cycles_left(trace, 1e-6, false, 25.0), 25.0);
  EXPECT_DOUBLE_EQ(vor::cycles_left(trace, 1e-6, false, -3.0), 0.0);
  EXPECT_DOUBLE_EQ(vor::cycles_left(trace, 10.0, false, 1e9), 0.0);
}

TEST(CyclesLeft, IsUnknownWhileGainsDoNotShrinkOrTheTraceIsShort) {
  EXPECT_TRUE(std::isnan(vor::cycles_left({-10, -9, -8, -7, -6, -5, -4}, 1e-6, false, 1e9)));
  EXPECT_TRUE(std::isnan(vor::cycles_left({-10, -9, -7, -4, -0.5}, 1e-6, false, 1e9)));
  EXPECT_TRUE(std::isnan(vor::cycles_left({-10, -9, -9, -9, -9}, 1e-6, false, 1e9)));
  EXPECT_TRUE(std::isnan(vor::cycles_left(geometric(50.0, 0.5, 3), 1e-6, false, 1e9)));
  EXPECT_FALSE(std::isnan(vor::cycles_left(geometric(50.0, 0.5, 4), 1e-6, false, 1e9)));
}

}  // namespace
