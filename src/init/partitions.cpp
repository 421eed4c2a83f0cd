// Starting partitions: cluster means, quotas, the randomised nearest-centre
// assignment that honours known labels, the repair of empty clusters and
// the k-means improvement. Every random draw and the k-means step are the
// host's.
#include "init/init.h"
#include "kernels/accumulate.h"
#include "kernels/blocks.h"
#include "kernels/mat.h"
#include "model/host.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace vor {

namespace {

// Entry of a list of m candidates chosen uniformly; no draw when m = 1.
int random_entry(int m) {
  if (m <= 1) return 0;
  const double u = uniform(0.0, static_cast<double>(m));
  return std::min(static_cast<int>(u), m - 1);
}

// One unit for cluster k from the cluster with the largest quota among the
// donors (smallest index among equals); a labelled cluster may give its
// last unit, an unlabelled one keeps at least one.
void take_from_donor(std::vector<int>& quota, const std::vector<int>& counts, int k) {
  int donor = -1;
  for (std::size_t j = 0; j < quota.size(); ++j) {
    const bool can_give = counts[j] == 0 ? quota[j] > 1 : quota[j] > 0;
    if (can_give && (donor < 0 || quota[j] > quota[donor])) donor = static_cast<int>(j);
  }
  if (donor < 0) return;
  quota[donor] -= 1;
  quota[k] += 1;
}

// Squared distance of observation j to `centre`, in four partial sums so
// that the additions do not wait on each other; `buffer` from
// observation_buffer. O(n·p).
double distance(const Data& x, int j, const double* centre, double* buffer) {
  const double* xj = observation(x, j, buffer);
  const std::size_t d = cell_count(x);
  double sum[4] = {0.0, 0.0, 0.0, 0.0};
  std::size_t t = 0;
  for (; t + 4 <= d; t += 4)
    for (int l = 0; l < 4; ++l) {
      const double diff = xj[t + l] - centre[t + l];
      sum[l] += diff * diff;
    }
  for (; t < d; ++t) {
    const double diff = xj[t] - centre[t];
    sum[0] += diff * diff;
  }
  return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

// Observations per block of the distances to one centre, so that a block
// costs at least as much as handing it to a thread.
int distance_block(std::size_t cells) {
  const std::size_t worth = 16384;
  return static_cast<int>(std::max<std::size_t>(observation_block, worth / std::max<std::size_t>(cells, 1)));
}

}  // namespace

std::vector<double> distances_to(const Data& x, const double* centre,
                                 const std::vector<int>& which, int threads) {
  const int count = static_cast<int>(which.size());
  const int size = distance_block(cell_count(x));
  const int blocks = block_count(count, size);
  std::vector<std::vector<double>> buffers(static_cast<std::size_t>(worker_count(blocks, threads)),
                                           observation_buffer(x));
  std::vector<double> result(which.size());
  for_blocks(
      blocks, threads,
      [&](int b, int worker) {
        const BlockRange range = block_range(b, count, size);
        double* buffer = buffers[static_cast<std::size_t>(worker)].data();
        for (int t = range.first; t < range.last; ++t)
          result[static_cast<std::size_t>(t)] = distance(x, which[static_cast<std::size_t>(t)], centre, buffer);
      },
      [] { check_interrupt(); });
  return result;
}

namespace {

// Assigns the `take` unknown observations nearest to `centre` (ties to the
// smaller index) to cluster k and removes them from `unknown`. O(U·n·p).
void assign_nearest(const Data& x, const double* centre, int take, int k, std::vector<int>& unknown,
                    std::vector<int>& result, int threads) {
  if (take >= static_cast<int>(unknown.size())) {
    // Every one is taken: no distance can change which.
    for (int j : unknown) result[j] = k;
    unknown.clear();
    return;
  }
  const std::vector<double> d = distances_to(x, centre, unknown, threads);
  std::vector<std::pair<double, int>> order;
  order.reserve(unknown.size());
  for (std::size_t t = 0; t < unknown.size(); ++t) order.emplace_back(d[t], unknown[t]);
  // The pairs are distinct, so the `take` smallest are one set however found.
  std::nth_element(order.begin(), order.begin() + (take - 1), order.end());
  for (int t = 0; t < take; ++t) result[order[t].second] = k;
  unknown.erase(std::remove_if(unknown.begin(), unknown.end(),
                               [&](int j) { return result[j] >= 0; }),
                unknown.end());
}

// Cells per block of the centre sums: each block adds its cells of every
// observation in observation order, so a cell's sum is the one the plain
// loop over the observations makes, on any number of threads.
constexpr int centre_cell_block = 32;

}  // namespace

// O(N·d); the overall mean, the centre of an empty cluster, only when one
// is. Parallel over blocks of cells, each reading its cells of every
// observation through the map.
Mat centers(const Data& x, int G, const std::vector<int>& partition, std::vector<int>& counts,
            int threads) {
  const int N = x.N;
  const std::size_t d = cell_count(x);
  Mat result(static_cast<int>(d), G);
  counts.assign(G, 0);
  for (int i = 0; i < N; ++i)
    if (partition[i] >= 0) counts[partition[i]] += 1;
  const bool empty = std::find(counts.begin(), counts.end(), 0) != counts.end();
  const int cells = static_cast<int>(d);
  // Small sums run on the calling thread: a block must outweigh its hand-over.
  const bool worth = static_cast<double>(N) * static_cast<double>(d) >= 65536.0;
  for_blocks(
      block_count(cells, centre_cell_block), worth ? threads : 1,
      [&](int b) {
        const BlockRange range = block_range(b, cells, centre_cell_block);
        const std::size_t first = static_cast<std::size_t>(range.first);
        const std::size_t width = static_cast<std::size_t>(range.last - range.first);
        std::vector<double> buffer(mapped(x) ? width : 0);
        std::vector<double> mean(empty ? width : 0, 0.0);
        for (int i = 0; i < N; ++i) {
          const int c = partition[i];
          if (c < 0 && !empty) continue;
          const double* xi = x.values + observation_offset(i, x.n, x.p) + first;
          if (mapped(x)) {
            affine_map(buffer.data(), xi, x.center + first, x.reciprocal + first, width);
            xi = buffer.data();
          }
          if (c >= 0)
            add_scaled(result.data.data() + static_cast<std::size_t>(c) * d + first, 1.0, xi, width);
          if (empty)
            for (std::size_t t = 0; t < width; ++t) mean[t] += xi[t] / N;
        }
        for (int k = 0; k < G; ++k) {
          double* column = result.data.data() + static_cast<std::size_t>(k) * d + first;
          for (std::size_t t = 0; t < width; ++t)
            column[t] = counts[k] > 0 ? column[t] / counts[k] : mean[t];
        }
      },
      [] { check_interrupt(); });
  return result;
}

std::vector<int> quotas(const std::vector<int>& counts, int N, int G, int unknown) {
  std::vector<int> quota(G, 0);
  const int labelled = N - unknown;
  if (labelled == 0) {
    for (int k = 0; k < G - 1; ++k) quota[k] = N / G;
    quota[G - 1] = N - (G - 1) * (N / G);
    return quota;
  }
  std::vector<std::pair<double, int>> remainder;
  int assigned = 0;
  for (int k = 0; k < G; ++k) {
    const double t = static_cast<double>(counts[k]) * unknown / labelled;
    quota[k] = static_cast<int>(std::floor(t));
    assigned += quota[k];
    remainder.emplace_back(t - quota[k], k);
  }
  std::stable_sort(remainder.begin(), remainder.end(),
                   [](const std::pair<double, int>& a, const std::pair<double, int>& b) {
                     return a.first > b.first;
                   });
  for (int l = 0; l < unknown - assigned; ++l) quota[remainder[l].second] += 1;
  for (int k = 0; k < G; ++k)
    if (counts[k] == 0 && quota[k] == 0) take_from_donor(quota, counts, k);
  return quota;
}

// O(G·N·d) plus the sorts.
std::vector<int> nearest_assignment(const Data& x, int G, const std::vector<int>& known,
                                    int threads) {
  const int n = x.n, p = x.p, N = x.N;
  const std::size_t d = static_cast<std::size_t>(n) * static_cast<std::size_t>(p);
  std::vector<int> result(known);
  std::vector<int> unknown;
  for (int i = 0; i < N; ++i)
    if (known[i] < 0) unknown.push_back(i);
  // Without labels no centre of labelled members is ever used.
  std::vector<int> counts(static_cast<std::size_t>(G), 0);
  Mat label_centres;
  if (static_cast<int>(unknown.size()) < N) label_centres = centers(x, G, result, counts, threads);
  const std::vector<int> quota = quotas(counts, N, G, static_cast<int>(unknown.size()));
  // The centre drawn from the data is kept apart from the buffer that
  // assign_nearest reads the other observations into.
  std::vector<double> drawn = observation_buffer(x);
  for (int k = 0; k < G; ++k) {
    if (quota[k] == 0 || unknown.empty()) continue;
    const int m = static_cast<int>(unknown.size());
    const double* centre =
        counts[k] > 0 ? label_centres.data.data() + static_cast<std::size_t>(k) * d
                      : observation(x, unknown[random_entry(m)], drawn.data());
    assign_nearest(x, centre, std::min(quota[k], m), k, unknown, result, threads);
  }
  return result;
}

void repair_empty(std::vector<int>& partition, const std::vector<int>& known, int G) {
  std::vector<int> members(G, 0);
  for (int c : partition)
    if (c >= 0) members[c] += 1;
  for (int k = 0; k < G; ++k) {
    if (members[k] > 0) continue;
    std::vector<int> donors;
    for (std::size_t j = 0; j < partition.size(); ++j)
      if (known[j] < 0 && partition[j] >= 0 && members[partition[j]] > 1)
        donors.push_back(static_cast<int>(j));
    if (donors.empty()) continue;
    const int chosen = donors[random_entry(static_cast<int>(donors.size()))];
    members[partition[chosen]] -= 1;
    partition[chosen] = k;
    members[k] += 1;
  }
}

// At most this many passes of Lloyd's algorithm.
constexpr int kmeans_passes = 20;

bool kmeans_partition(std::vector<int>& partition, const Data& x, int G,
                      const std::vector<int>& known, int threads) {
  const int N = x.N;
  try {
    std::vector<int> counts;
    const std::vector<int> cluster = kmeans(x, centers(x, G, partition, counts, threads), kmeans_passes);
    std::vector<int> improved(N);
    for (int i = 0; i < N; ++i) improved[i] = known[i] >= 0 ? known[i] : cluster[i];
    repair_empty(improved, known, G);
    partition.swap(improved);
    return true;
  } catch (const std::exception&) {
    // The host's errors and interrupts are no std::exception: they pass on.
    return false;
  }
}

}  // namespace vor
