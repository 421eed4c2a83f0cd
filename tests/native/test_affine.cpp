// The map of stored observations to the units of a fit: the same bits as
// the plain loop (a difference, then a product) for every length, and the
// view that reads the data through it.
#include <gtest/gtest.h>

#include <vector>

#include "kernels/affine.h"
#include "model/data.h"
#include "test_rng.h"

TEST(Affine, MapRoundsAsThePlainLoop) {
  testrng::Rng rng{23};
  for (std::size_t count : {0, 1, 3, 4, 5, 8, 30, 31, 784}) {
    const int c = static_cast<int>(count);
    const std::vector<double> x = testrng::random_vec(rng, c, -1e3, 1e3);
    const std::vector<double> center = testrng::random_vec(rng, c, -10, 10);
    const std::vector<double> reciprocal = testrng::random_vec(rng, c, 0.01, 3);
    std::vector<double> want(count), out(count, -1.0);
    for (std::size_t t = 0; t < count; ++t) {
      volatile double difference = x[t] - center[t];
      want[t] = difference * reciprocal[t];
    }
    vor::affine_map(out.data(), x.data(), center.data(), reciprocal.data(), count);
    for (std::size_t t = 0; t < count; ++t) EXPECT_EQ(out[t], want[t]) << count << " " << t;
  }
}

TEST(Affine, ViewReadsStoredOrMappedObservations) {
  testrng::Rng rng{29};
  const int n = 3, p = 2, N = 4;
  const std::vector<double> x = testrng::random_vec(rng, n * p * N, -5, 5);
  const std::vector<double> center = testrng::random_vec(rng, n * p, -1, 1);
  const std::vector<double> reciprocal(n * p, 0.5);
  const vor::Data stored{x.data(), n, p, N};
  EXPECT_TRUE(vor::observation_buffer(stored).empty());
  EXPECT_EQ(vor::observation(stored, 2, nullptr), x.data() + 2 * n * p);
  const vor::Data mapped{x.data(), n, p, N, center.data(), reciprocal.data()};
  std::vector<double> buffer = vor::observation_buffer(mapped);
  ASSERT_EQ(buffer.size(), static_cast<std::size_t>(n * p));
  const double* X = vor::observation(mapped, 3, buffer.data());
  EXPECT_EQ(X, buffer.data());
  for (int t = 0; t < n * p; ++t) EXPECT_EQ(X[t], (x[3 * n * p + t] - center[t]) * 0.5) << t;
}
