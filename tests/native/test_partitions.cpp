// The nearest-centre assignment and the centre sums on several threads
// against plain serial loops, on mapped data large enough to be split.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "init/init.h"
#include "model/host.h"
#include "stub_host.h"
#include "test_support.h"

namespace {

// 8 × 8 observations in three shifted groups, read through a map that
// centres and rescales every cell differently.
struct Mapped {
  Array x;
  std::vector<double> center, reciprocal;
  vor::Data data() const {
    vor::Data d{x.values.data(), x.n, x.p, x.N};
    d.center = center.data();
    d.reciprocal = reciprocal.data();
    return d;
  }
};

Mapped mapped_data(int N) {
  const int n = 8, p = 8, cells = n * p;
  Mapped m{array_of(n, p, N, std::vector<double>(static_cast<std::size_t>(cells) * N)), {}, {}};
  stub_host::seed(3);
  for (int i = 0; i < N; ++i)
    for (int t = 0; t < cells; ++t)
      m.x[static_cast<std::size_t>(i) * cells + t] = 2.0 * (i % 3) + vor::uniform(-1.0, 1.0);
  for (int t = 0; t < cells; ++t) {
    m.center.push_back(0.1 * t);
    m.reciprocal.push_back(1.0 / (1.0 + 0.05 * t));
  }
  return m;
}

// Observation i through the map, cell by cell.
std::vector<double> mapped_observation(const Mapped& m, int i) {
  const std::size_t cells = m.center.size();
  std::vector<double> out(cells);
  for (std::size_t t = 0; t < cells; ++t)
    out[t] = (m.x[i * cells + t] - m.center[t]) * m.reciprocal[t];
  return out;
}

double plain_distance(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0.0;
  for (std::size_t t = 0; t < a.size(); ++t) sum += (a[t] - b[t]) * (a[t] - b[t]);
  return sum;
}

// Without labels: G quotas of N / G (the last takes the rest), each centre
// an unassigned observation drawn uniformly, its quota the unassigned
// nearest to it.
std::vector<int> plain_assignment(const Mapped& m, int G) {
  const int N = m.x.N;
  std::vector<int> result(N, -1), unknown;
  for (int i = 0; i < N; ++i) unknown.push_back(i);
  for (int k = 0; k < G; ++k) {
    const int quota = k < G - 1 ? N / G : N - (G - 1) * (N / G);
    const int size = static_cast<int>(unknown.size());
    const int drawn = std::min(static_cast<int>(vor::uniform(0.0, size)), size - 1);
    const std::vector<double> centre = mapped_observation(m, unknown[drawn]);
    std::vector<std::pair<double, int>> order;
    for (int j : unknown) order.emplace_back(plain_distance(mapped_observation(m, j), centre), j);
    std::sort(order.begin(), order.end());
    for (int t = 0; t < std::min(quota, size); ++t) result[order[t].second] = k;
    unknown.erase(std::remove_if(unknown.begin(), unknown.end(), [&](int j) { return result[j] >= 0; }),
                  unknown.end());
  }
  return result;
}

}  // namespace

TEST(ParallelPartitions, AssignmentOnTwoThreadsIsThePlainSerialOne) {
  const Mapped m = mapped_data(1500);
  const std::vector<int> unlabelled(1500, -1);
  for (int G : {3, 5}) {
    stub_host::seed(11);
    const std::vector<int> expected = plain_assignment(m, G);
    const long draws = stub_host::draws();
    for (int threads : {1, 2}) {
      stub_host::seed(11);
      EXPECT_EQ(vor::nearest_assignment(m.data(), G, unlabelled, threads), expected)
          << "G = " << G << ", threads = " << threads;
      EXPECT_EQ(stub_host::draws(), draws);
    }
  }
}

TEST(ParallelPartitions, DistancesAndCentresAreTheSameOnAnyThreads) {
  const Mapped m = mapped_data(1500);
  std::vector<int> which, partition(1500);
  for (int i = 0; i < 1500; ++i) {
    if (i % 4 != 1) which.push_back(i);
    partition[static_cast<std::size_t>(i)] = i % 7 == 0 ? -1 : i % 3;
  }
  const std::vector<double> centre = mapped_observation(m, 1);
  const std::vector<double> serial = vor::distances_to(m.data(), centre.data(), which, 1);
  EXPECT_EQ(vor::distances_to(m.data(), centre.data(), which, 2), serial);
  for (std::size_t t = 0; t < which.size(); ++t)
    EXPECT_NEAR(serial[t], plain_distance(mapped_observation(m, which[t]), centre), 1e-12 * serial[t]);
  // G = 4 leaves cluster 3 empty: it takes the overall mean.
  std::vector<double> sums(4 * 64, 0.0), mean(64, 0.0);
  std::vector<int> expected_counts(4, 0);
  for (int i = 0; i < 1500; ++i) {
    const std::vector<double> xi = mapped_observation(m, i);
    const int c = partition[static_cast<std::size_t>(i)];
    if (c >= 0) expected_counts[c] += 1;
    for (std::size_t t = 0; t < 64; ++t) {
      if (c >= 0) sums[c * 64 + t] += xi[t];
      mean[t] += xi[t] / 1500;
    }
  }
  for (int k = 0; k < 4; ++k)
    for (std::size_t t = 0; t < 64; ++t)
      sums[k * 64 + t] = k < 3 ? sums[k * 64 + t] / expected_counts[k] : mean[t];
  for (int threads : {1, 2}) {
    std::vector<int> counts;
    const vor::Mat c = vor::centers(m.data(), 4, partition, counts, threads);
    EXPECT_EQ(counts, expected_counts);
    EXPECT_EQ(c.data, sums) << "threads = " << threads;
  }
}
