// The scaled sums of whole observations: the same bits as the plain loop
// (a product, then a sum) for every length, so that sums do not depend on
// the processor.
#include <gtest/gtest.h>

#include <vector>

#include "kernels/accumulate.h"
#include "test_rng.h"

TEST(Accumulate, AddScaledRoundsAsThePlainLoop) {
  testrng::Rng rng{17};
  for (std::size_t count : {0, 1, 3, 4, 5, 8, 30, 31, 784}) {
    const std::vector<double> x = testrng::random_vec(rng, static_cast<int>(count), -1e3, 1e3);
    std::vector<double> y = testrng::random_vec(rng, static_cast<int>(count), -1, 1);
    std::vector<double> want = y;
    // 1/3 has no exact product with most x, so a fused multiply-add would differ.
    const double a = 1.0 / 3.0;
    for (std::size_t t = 0; t < count; ++t) {
      volatile double product = a * x[t];
      want[t] += product;
    }
    vor::add_scaled(y.data(), a, x.data(), count);
    for (std::size_t t = 0; t < count; ++t) EXPECT_EQ(y[t], want[t]) << count << " " << t;
  }
}
