// Log-gamma, digamma and trigamma against R's Rmath over the arguments the
// fits meet: shapes from 1e-300 to 1e12, across the switch to the series.
#include <gtest/gtest.h>

#include <Rmath.h>

#include <cmath>
#include <vector>

#include "boundary/boundary.h"
#include "cm/cm.h"
#include "driver/degenerate.h"
#include "estep/estep.h"
#include "kernels/bessel.h"
#include "kernels/special.h"

namespace {

std::vector<double> arguments() {
  std::vector<double> xs = {1e-300, 1e-20, 1e-8, 1e-3, 0.1, 0.5, 1.0, 1.5, 2.0, 2.05,
                            3.7,    9.999, 10.0, 10.5, 20.5, 50.0, 1e3, 1e6, 1e12};
  for (double x = 0.013; x < 30.0; x *= 1.37) xs.push_back(x);
  return xs;
}

// Error relative to max(1, |reference|): absolute near the zeros of the
// functions, relative elsewhere.
double scaled_error(double value, double reference) {
  return std::fabs(value - reference) / std::max(1.0, std::fabs(reference));
}

TEST(Special, AgreeWithRmathToRounding) {
  for (double x : arguments()) {
    EXPECT_LE(scaled_error(vor::log_gamma(x), Rf_lgammafn(x)), 4e-15) << x;
    EXPECT_LE(scaled_error(vor::digamma(x), Rf_digamma(x)), 4e-15) << x;
    // R gives NaN where 1/x² overflows (x = 1e-300); the value there is +Inf.
    const double reference = Rf_trigamma(x);
    if (std::isnan(reference)) EXPECT_EQ(vor::trigamma(x), INFINITY) << x;
    else EXPECT_LE(std::fabs(vor::trigamma(x) - reference) / reference, 4e-15) << x;
  }
}

TEST(Special, NonPositiveAndNaNArgumentsGiveNaN) {
  for (double x : {0.0, -1.0, -2.5, std::nan("")}) {
    EXPECT_TRUE(std::isnan(vor::log_gamma(x))) << x;
    EXPECT_TRUE(std::isnan(vor::digamma(x))) << x;
    EXPECT_TRUE(std::isnan(vor::trigamma(x))) << x;
  }
}

}  // namespace
