// The sums and distances of the start partitions: the same bits as their
// plain loops for every length and number of centres, so that partitions do
// not depend on the processor.
#include <gtest/gtest.h>

#include <vector>

#include "kernels/accumulate.h"
#include "test_rng.h"

namespace {

// Four partial sums, cell t into sum t mod 4 and the tail into the first,
// each term stored before it is added so that nothing is fused.
double plain_distance(const std::vector<double>& x, const std::vector<double>& c) {
  double sum[4] = {0.0, 0.0, 0.0, 0.0};
  const std::size_t d = x.size(), end = d - d % 4;
  for (std::size_t t = 0; t < d; ++t) {
    volatile double diff = x[t] - c[t];
    volatile double square = diff * diff;
    sum[t < end ? t % 4 : 0] += square;
  }
  return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

}  // namespace

TEST(Distances, SquaredDistancesAddAsTheirPlainLoop) {
  testrng::Rng rng{23};
  for (std::size_t d : {0, 1, 3, 4, 5, 8, 30, 31, 784}) {
    for (std::size_t count : {0, 1, 3, 4, 5, 9}) {
      const std::vector<double> x = testrng::random_vec(rng, static_cast<int>(d), -1e3, 1e3);
      std::vector<std::vector<double>> centres;
      std::vector<const double*> pointers;
      for (std::size_t a = 0; a < count; ++a) {
        centres.push_back(testrng::random_vec(rng, static_cast<int>(d), -1e3, 1e3));
        pointers.push_back(centres.back().data());
      }
      std::vector<double> out(count + 1, -1.0);
      vor::squared_distances(x.data(), pointers.data(), count, d, out.data());
      for (std::size_t a = 0; a < count; ++a)
        EXPECT_EQ(out[a], plain_distance(x, centres[a])) << d << " " << count << " " << a;
      EXPECT_EQ(out[count], -1.0);  // nothing written past the last centre
    }
  }
}

TEST(Distances, AddToEachIsAddScaledByOneForEachTarget) {
  testrng::Rng rng{31};
  for (std::size_t count : {0, 1, 3, 4, 5, 30, 31}) {
    const std::vector<double> x = testrng::random_vec(rng, static_cast<int>(count), -1e3, 1e3);
    std::vector<std::vector<double>> targets, want;
    std::vector<double*> pointers;
    for (int s = 0; s < 3; ++s) {
      targets.push_back(testrng::random_vec(rng, static_cast<int>(count), -1, 1));
      want.push_back(targets.back());
      vor::add_scaled(want.back().data(), 1.0, x.data(), count);
    }
    for (std::vector<double>& target : targets) pointers.push_back(target.data());
    vor::add_to_each(pointers.data(), pointers.size(), x.data(), count);
    EXPECT_EQ(targets, want) << count;
  }
}
