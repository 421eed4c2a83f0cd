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

// Observations per block of the distances to one centre, so that a block
// costs at least as much as handing it to a thread.
int distance_block(std::size_t cells) {
  const std::size_t worth = 16384;
  return static_cast<int>(std::max<std::size_t>(observation_block, worth / std::max<std::size_t>(cells, 1)));
}

// Cells per block of the centre sums: each block adds its cells of every
// observation in observation order, so a cell's sum is the one the plain
// loop over the observations makes, on any number of threads.
constexpr int centre_cell_block = 32;

}  // namespace

// O(N·d) for all partitions together, each observation read through the
// map once per block of cells; the overall mean, the centre of an empty
// cluster, only when one is.
std::vector<Mat> centers_of(const Data& x, int G, const std::vector<std::vector<int>>& partitions,
                            std::vector<std::vector<int>>& counts, int threads) {
  const int N = x.N;
  const std::size_t d = cell_count(x), count = partitions.size();
  std::vector<Mat> result(count, Mat(static_cast<int>(d), G));
  counts.assign(count, std::vector<int>(G, 0));
  bool empty = false;
  for (std::size_t s = 0; s < count; ++s) {
    for (int i = 0; i < N; ++i)
      if (partitions[s][i] >= 0) counts[s][partitions[s][i]] += 1;
    empty = empty || std::find(counts[s].begin(), counts[s].end(), 0) != counts[s].end();
  }
  const int cells = static_cast<int>(d);
  // Small sums run on the calling thread: a block must outweigh its hand-over.
  const bool worth = static_cast<double>(N) * static_cast<double>(d) * count >= 65536.0;
  for_blocks(
      block_count(cells, centre_cell_block), worth ? threads : 1,
      [&](int b) {
        const BlockRange range = block_range(b, cells, centre_cell_block);
        const std::size_t first = static_cast<std::size_t>(range.first);
        const std::size_t width = static_cast<std::size_t>(range.last - range.first);
        std::vector<double> buffer(mapped(x) ? width : 0);
        std::vector<double> mean(empty ? width : 0, 0.0);
        std::vector<double*> sums(count);
        for (int i = 0; i < N; ++i) {
          const double* xi = x.values + observation_offset(i, x.n, x.p) + first;
          if (mapped(x)) {
            affine_map(buffer.data(), xi, x.center + first, x.reciprocal + first, width);
            xi = buffer.data();
          }
          std::size_t used = 0;
          for (std::size_t s = 0; s < count; ++s) {
            const int c = partitions[s][i];
            if (c >= 0) sums[used++] = result[s].data.data() + static_cast<std::size_t>(c) * d + first;
          }
          add_to_each(sums.data(), used, xi, width);
          if (empty)
            for (std::size_t t = 0; t < width; ++t) mean[t] += xi[t] / N;
        }
        for (std::size_t s = 0; s < count; ++s)
          for (int k = 0; k < G; ++k) {
            double* column = result[s].data.data() + static_cast<std::size_t>(k) * d + first;
            const int members = counts[s][k];
            for (std::size_t t = 0; t < width; ++t)
              column[t] = members > 0 ? column[t] / members : mean[t];
          }
      },
      [] { check_interrupt(); });
  return result;
}

Mat centers(const Data& x, int G, const std::vector<int>& partition, std::vector<int>& counts,
            int threads) {
  std::vector<std::vector<int>> all_counts;
  Mat result = std::move(centers_of(x, G, {partition}, all_counts, threads).front());
  counts = std::move(all_counts.front());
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

AssignmentSetup assignment_setup(const Data& x, int G, const std::vector<int>& known,
                                 int threads) {
  AssignmentSetup s;
  s.G = G;
  s.known = known;
  for (int i = 0; i < x.N; ++i)
    if (known[i] < 0) s.unknown.push_back(i);
  // Without labels no centre of labelled members is ever used.
  s.counts.assign(static_cast<std::size_t>(G), 0);
  if (static_cast<int>(s.unknown.size()) < x.N) s.label_centres = centers(x, G, known, s.counts, threads);
  s.quota = quotas(s.counts, x.N, G, static_cast<int>(s.unknown.size()));
  return s;
}

// The unassigned left before each cluster's turn depend on the quotas alone,
// so the draws can be made before any distance.
std::vector<int> draw_centre_positions(const AssignmentSetup& s) {
  std::vector<int> position(static_cast<std::size_t>(s.G), 0);
  int m = static_cast<int>(s.unknown.size());
  for (int k = 0; k < s.G; ++k) {
    if (s.quota[k] == 0 || m == 0) continue;
    if (s.counts[k] == 0) position[k] = random_entry(m);
    m -= std::min(s.quota[k], m);
  }
  return position;
}

// Cluster by cluster: the centre of every assignment, one pass over the
// data for the distances of all (each observation read through the map
// once), then each takes its quota of nearest. O(S·G·N·d) plus the sorts.
std::vector<std::vector<int>> nearest_assignments(const Data& x, const AssignmentSetup& s,
                                                  const std::vector<std::vector<int>>& positions,
                                                  int threads) {
  const std::size_t count = positions.size(), d = cell_count(x);
  const int N = x.N;
  std::vector<std::vector<int>> result(count, s.known);
  std::vector<std::vector<int>> unknown(count, s.unknown);
  // The drawn centres are kept apart from the buffers the other
  // observations are read into.
  std::vector<std::vector<double>> drawn(count, observation_buffer(x));
  std::vector<const double*> centre(count);
  std::vector<std::vector<double>> distance_of(count);
  const int size = distance_block(d * count);
  const int blocks = block_count(N, size);
  const std::size_t workers = static_cast<std::size_t>(worker_count(blocks, threads));
  std::vector<std::vector<double>> buffers(workers, observation_buffer(x));
  // Per worker: the assignments an observation still needs a distance for,
  // their centres and the distances found.
  std::vector<std::vector<int>> wanted(workers, std::vector<int>(count));
  std::vector<std::vector<const double*>> wanted_centres(workers,
                                                         std::vector<const double*>(count));
  std::vector<std::vector<double>> found(workers, std::vector<double>(count));
  for (int k = 0; k < s.G; ++k) {
    const int m = count == 0 ? 0 : static_cast<int>(unknown[0].size());
    if (s.quota[k] == 0 || m == 0) continue;
    const int take = std::min(s.quota[k], m);
    if (take == m) {
      // Every one is taken: no distance can change which.
      for (std::size_t a = 0; a < count; ++a) {
        for (int j : unknown[a]) result[a][j] = k;
        unknown[a].clear();
      }
      continue;
    }
    for (std::size_t a = 0; a < count; ++a) {
      centre[a] = s.counts[k] > 0
                      ? s.label_centres.data.data() + static_cast<std::size_t>(k) * d
                      : observation(x, unknown[a][positions[a][k]], drawn[a].data());
      distance_of[a].assign(static_cast<std::size_t>(N), 0.0);
    }
    for_blocks(
        blocks, threads,
        [&](int b, int worker) {
          const BlockRange range = block_range(b, N, size);
          const std::size_t w = static_cast<std::size_t>(worker);
          for (int j = range.first; j < range.last; ++j) {
            std::size_t used = 0;
            for (std::size_t a = 0; a < count; ++a) {
              if (result[a][j] >= 0) continue;
              wanted[w][used] = static_cast<int>(a);
              wanted_centres[w][used++] = centre[a];
            }
            if (used == 0) continue;
            squared_distances(observation(x, j, buffers[w].data()), wanted_centres[w].data(), used,
                              d, found[w].data());
            for (std::size_t u = 0; u < used; ++u) distance_of[wanted[w][u]][j] = found[w][u];
          }
        },
        [] { check_interrupt(); });
    for_blocks(
        static_cast<int>(count), threads,
        [&](int a) {
          std::vector<int>& left = unknown[a];
          const std::vector<double>& distance = distance_of[a];
          // The `take` smallest pairs (distance, j), one set since the pairs
          // are distinct: every j nearer than the take-th smallest distance,
          // then, `left` being increasing, the first of those at it.
          std::vector<double> nearest;
          nearest.reserve(left.size());
          for (int j : left) nearest.push_back(distance[j]);
          std::nth_element(nearest.begin(), nearest.begin() + (take - 1), nearest.end());
          const double bound = nearest[static_cast<std::size_t>(take - 1)];
          // Whether an observation is taken is as good as random: the passes
          // count and move without branching on it.
          int at_bound = take;
          for (int j : left) at_bound -= distance[j] < bound;
          std::vector<int>& assigned = result[a];
          std::size_t kept = 0;
          for (std::size_t t = 0; t < left.size(); ++t) {
            const int j = left[t];
            const bool tie = distance[j] == bound;
            const bool taken = distance[j] < bound || (tie && at_bound > 0);
            at_bound -= tie;
            assigned[j] = taken ? k : assigned[j];
            left[kept] = j;
            kept += !taken;
          }
          left.resize(kept);
        },
        [] {});
  }
  return result;
}

std::vector<int> nearest_assignment(const Data& x, int G, const std::vector<int>& known,
                                    int threads) {
  const AssignmentSetup setup = assignment_setup(x, G, known, threads);
  return std::move(nearest_assignments(x, setup, {draw_centre_positions(setup)}, threads).front());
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

// Each pass: the centres of every partition, found together, then each
// unlabelled observation, read through the map once for all partitions,
// moves to its nearest non-empty centre (the first among equals). An
// observation's move depends on the centres alone, so the passes give the
// same partitions on any number of threads. O(passes·S·G·N·d).
void lloyd_partitions(const Data& x, int G, const std::vector<int>& known,
                      std::vector<std::vector<int>>& partitions, int threads) {
  const std::size_t count = partitions.size(), d = cell_count(x);
  const int N = x.N;
  if (count == 0) return;
  const int size = distance_block(d * count * static_cast<std::size_t>(G));
  const int blocks = block_count(N, size);
  const std::size_t workers = static_cast<std::size_t>(worker_count(blocks, threads));
  std::vector<std::vector<double>> buffers(workers, observation_buffer(x));
  std::vector<std::vector<double>> found(workers,
                                         std::vector<double>(count * static_cast<std::size_t>(G)));
  for (int pass = 0; pass < kmeans_passes && G > 1; ++pass) {
    std::vector<std::vector<int>> counts;
    const std::vector<Mat> centres = centers_of(x, G, partitions, counts, threads);
    // The non-empty centres of every partition in order, those of partition
    // a from first_centre[a] on.
    std::vector<const double*> listed;
    std::vector<int> listed_cluster;
    std::vector<std::size_t> first_centre;
    for (std::size_t a = 0; a < count; ++a) {
      first_centre.push_back(listed.size());
      for (int k = 0; k < G; ++k) {
        if (counts[a][k] == 0) continue;
        listed.push_back(centres[a].data.data() + static_cast<std::size_t>(k) * d);
        listed_cluster.push_back(k);
      }
    }
    first_centre.push_back(listed.size());
    std::vector<char> moved(static_cast<std::size_t>(blocks), 0);
    for_blocks(
        blocks, threads,
        [&](int b, int worker) {
          const BlockRange range = block_range(b, N, size);
          const std::size_t w = static_cast<std::size_t>(worker);
          double* distance = found[w].data();
          for (int j = range.first; j < range.last; ++j) {
            if (known[j] >= 0) continue;
            squared_distances(observation(x, j, buffers[w].data()), listed.data(), listed.size(), d,
                              distance);
            for (std::size_t a = 0; a < count; ++a) {
              int nearest = -1;
              double least = 0.0;
              for (std::size_t l = first_centre[a]; l < first_centre[a + 1]; ++l)
                if (nearest < 0 || distance[l] < least) nearest = listed_cluster[l], least = distance[l];
              if (nearest >= 0 && nearest != partitions[a][j]) {
                partitions[a][j] = nearest;
                moved[static_cast<std::size_t>(b)] = 1;
              }
            }
          }
        },
        [] { check_interrupt(); });
    if (std::find(moved.begin(), moved.end(), 1) == moved.end()) break;
  }
  for (std::vector<int>& partition : partitions) repair_empty(partition, known, G);
}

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
