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

// Observations i, i + 100 and i + 200 alike: every quota ends among equal
// distances, where the plain sort of (distance, position) takes the lowest
// positions first.
TEST(ParallelPartitions, TiesAtAQuotaGoToTheLowestPositions) {
  Mapped m = mapped_data(300);
  const std::size_t cells = m.center.size();
  for (std::size_t i = 100; i < 300; ++i)
    for (std::size_t t = 0; t < cells; ++t) m.x[i * cells + t] = m.x[(i % 100) * cells + t];
  const std::vector<int> unlabelled(300, -1);
  for (int G : {3, 8}) {
    stub_host::seed(7);
    const std::vector<int> expected = plain_assignment(m, G);
    for (int threads : {1, 2}) {
      stub_host::seed(7);
      EXPECT_EQ(vor::nearest_assignment(m.data(), G, unlabelled, threads), expected)
          << "G = " << G << ", threads = " << threads;
    }
  }
}

TEST(ParallelPartitions, SharedPassesGiveEachAssignmentAndCentresAsAlone) {
  const Mapped m = mapped_data(1500);
  // Every tenth observation labelled: clusters 0 and 1 start from their
  // labelled means, cluster 2 from a drawn observation.
  std::vector<int> known(1500, -1);
  for (int i = 0; i < 1500; i += 10) known[static_cast<std::size_t>(i)] = i % 20 == 0 ? 0 : 1;
  for (const std::vector<int>& labels : {std::vector<int>(1500, -1), known}) {
    stub_host::seed(5);
    std::vector<std::vector<int>> alone;
    for (int s = 0; s < 3; ++s) alone.push_back(vor::nearest_assignment(m.data(), 3, labels, 1));
    for (int threads : {1, 2}) {
      stub_host::seed(5);
      const vor::AssignmentSetup setup = vor::assignment_setup(m.data(), 3, labels, threads);
      std::vector<std::vector<int>> positions;
      for (int s = 0; s < 3; ++s) positions.push_back(vor::draw_centre_positions(setup));
      EXPECT_EQ(vor::nearest_assignments(m.data(), setup, positions, threads), alone)
          << "threads = " << threads;
    }
  }
}

TEST(ParallelPartitions, CentresOnAnyThreadsAreThePlainMeans) {
  const Mapped m = mapped_data(1500);
  std::vector<int> partition(1500);
  for (int i = 0; i < 1500; ++i) partition[static_cast<std::size_t>(i)] = i % 7 == 0 ? -1 : i % 3;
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
    // Beside another partition in the same pass, the same centres.
    std::vector<std::vector<int>> both_counts;
    const std::vector<vor::Mat> both =
        vor::centers_of(m.data(), 4, {std::vector<int>(1500, 1), partition}, both_counts, threads);
    EXPECT_EQ(both[1].data, sums);
    EXPECT_EQ(both_counts[1], expected_counts);
  }
}

// Lloyd's passes from two poor partitions of the three groups, a few
// observations labelled (one against its group): the labels are held, every
// other observation ends at its nearest centre of the final partition, the
// groups are found, and two threads give what one gives.
TEST(ParallelPartitions, LloydEndsAtTheNearestCentresHoldingTheLabels) {
  const Mapped m = mapped_data(1500);
  std::vector<int> known(1500, -1);
  for (int i = 0; i < 1500; i += 50) known[static_cast<std::size_t>(i)] = i % 3;
  known[7] = 2;  // of group 1
  std::vector<std::vector<int>> starts(2, std::vector<int>(1500));
  for (int i = 0; i < 1500; ++i) {
    starts[0][static_cast<std::size_t>(i)] = known[i] >= 0 ? known[i] : i / 500;
    starts[1][static_cast<std::size_t>(i)] = known[i] >= 0 ? known[i] : (i / 7) % 3;
  }
  std::vector<std::vector<int>> one = starts, two = starts;
  vor::lloyd_partitions(m.data(), 3, known, one, 1);
  vor::lloyd_partitions(m.data(), 3, known, two, 2);
  EXPECT_EQ(one, two);
  for (const std::vector<int>& partition : one) {
    std::vector<std::vector<double>> centre(3, std::vector<double>(64, 0.0));
    std::vector<int> members(3, 0);
    for (int i = 0; i < 1500; ++i) {
      const std::vector<double> xi = mapped_observation(m, i);
      const int c = partition[static_cast<std::size_t>(i)];
      members[c] += 1;
      for (std::size_t t = 0; t < 64; ++t) centre[c][t] += xi[t];
    }
    for (int k = 0; k < 3; ++k)
      for (double& v : centre[k]) v /= members[k];
    int misplaced = 0;
    for (int i = 0; i < 1500; ++i) {
      const int c = partition[static_cast<std::size_t>(i)];
      if (known[i] >= 0) {
        EXPECT_EQ(c, known[i]) << i;
        continue;
      }
      const std::vector<double> xi = mapped_observation(m, i);
      for (int k = 0; k < 3; ++k) EXPECT_LE(plain_distance(xi, centre[c]), plain_distance(xi, centre[k])) << i;
      // Group i % 3 is cluster i % 3, as the labels name it.
      misplaced += c != i % 3;
    }
    EXPECT_EQ(misplaced, 0);
  }
}
