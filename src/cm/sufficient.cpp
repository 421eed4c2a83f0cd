// Expected whitened second-moment statistics of one component for one side
// of the scale update, accumulated without forming m × m or o × o matrices.
#include "cm/cm.h"
#include "model/host.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "kernels/blocks.h"
#include "kernels/second_moment.h"
#include "kernels/simd.h"

namespace vor {

namespace {

// The oriented residual of observation i, √b·(X_i − M) − A/√b for the skewed
// families (b = 1 and no skewness term for "Normal"), the column side
// transposed.
void write_residual(const double* X, const Component& comp, double root_b, bool skewed,
                    bool columns, double* to) {
  const int n = comp.M.rows, p = comp.M.cols;
  const double* M = comp.M.data.data();
  const double* A = skewed ? comp.A.data.data() : nullptr;
  const auto fill = [&](auto value) {
    if (!columns) {
      const std::size_t cells = static_cast<std::size_t>(n) * p;
      for (std::size_t t = 0; t < cells; ++t) to[t] = value(t);
      return;
    }
    for (int s = 0; s < p; ++s)
      for (int r = 0; r < n; ++r)
        to[static_cast<std::size_t>(r) * p + s] = value(static_cast<std::size_t>(s) * n + r);
  };
  if (skewed)
    fill([&](std::size_t t) { return root_b * (X[t] - M[t]) - A[t] / root_b; });
  else
    fill([&](std::size_t t) { return X[t] - M[t]; });
}

void symmetrise(Mat& S) {
  for (int j = 0; j < S.cols; ++j)
    for (int i = 0; i < j; ++i) {
      const double mean = (S(i, j) + S(j, i)) / 2;
      S(i, j) = mean;
      S(j, i) = mean;
    }
}

// Observations handed to the batched kernel together, a multiple of the
// lanes of every build, so that each adds the same sums in the same order:
// few enough to stay in the stack, enough that the call costs little.
constexpr int gathered_observations = 4 * simd::widest_lanes;

// One block's share of `diagonal`, `cross` and e_k.
struct Partial {
  std::vector<double> diagonal;
  Mat cross;
  double e = 0.0;
};

Partial block_statistics(const Data& data, const Params& params, const Component& component,
                         const State& state, int k, bool columns, const Precision& own,
                         const Precision& other, int block) {
  const int n = params.n, p = params.p;
  const int m = columns ? p : n, o = columns ? n : p, f = own.scores.rows;
  const bool skewed = params.family != Family::normal;
  const bool batched = simd::batched(n, p);
  Partial part{std::vector<double>(m, 0.0), Mat(m, f), 0.0};
  Mat H = batched ? Mat() : Mat(m, o);
  SecondMomentScratch scratch = batched ? SecondMomentScratch{}
                                        : second_moment_scratch(own, other);
  SecondMomentBatchScratch batch = batched ? second_moment_batch_scratch(own, other)
                                           : SecondMomentBatchScratch{};
  // The observations, weights and √b gathered for the batched kernel, up to
  // `gather` at a time; mapped data are read into buffers of their own.
  const int gather = mapped(data) ? batch_lanes(batch) : gathered_observations;
  const double* batch_x[gathered_observations];
  std::vector<double> buffers = observation_buffer(data, batched ? gather : 1);
  const auto lane_buffer = [&](int lane) {
    return mapped(data) ? buffers.data() + cell_count(data) * lane : nullptr;
  };
  double weights[gathered_observations] = {0.0}, roots[gathered_observations] = {0.0};
  int lanes = 0;
  const Mat* A = skewed ? &component.A : nullptr;
  const auto flush = [&] {
    add_second_moments(batch_x, weights, roots, lanes, component.M, A, own, other, columns, batch,
                       part.diagonal, part.cross);
    lanes = 0;
  };
  const BlockRange range = block_range(block, params.N, matrix_sum_block(params.N));
  const double negligible = negligible_weight(state, k);
  for (int i = range.first; i < range.last; ++i) {
    const double z = state.z(i, k);
    if (z <= negligible) continue;
    double root_b = 1.0;
    if (skewed) {
      const double a = state.a(i, k), b = state.b(i, k), gap = a - 1 / b;
      if (!(gap >= -1e-7 * a))
        throw std::runtime_error("Conditional GIG moments violate the moment inequality.");
      part.e += z * std::max(0.0, gap);
      root_b = std::sqrt(b);
    }
    if (!batched) {
      write_residual(observation(data, i, lane_buffer(0)), component, root_b, skewed, columns,
                     H.data.data());
      add_second_moment(H, z, own, other, scratch, part.diagonal, part.cross);
      continue;
    }
    batch_x[lanes] = observation(data, i, lane_buffer(lanes));
    roots[lanes] = root_b;
    weights[lanes++] = z;
    if (lanes == gather) flush();
  }
  if (lanes > 0) flush();
  return part;
}

// Component k's sums over the blocks, added in block order, and the terms
// that need no pass over the data.
Sufficient combine(const std::vector<std::vector<Partial>>& parts, int k,
                   const Component& component, const State& state, bool columns,
                   const Precision& own, const Precision& other, int o) {
  const int m = static_cast<int>(own.inverse_diagonal.size()), f = own.scores.rows;
  Sufficient suff{std::vector<double>(m, 0.0), Mat(m, f), Mat(f, f)};
  double e = 0.0;
  for (const std::vector<Partial>& block : parts) {
    const Partial& part = block[k];
    for (int j = 0; j < m; ++j) suff.diagonal[j] += part.diagonal[j];
    for (std::size_t t = 0; t < suff.cross.data.size(); ++t)
      suff.cross.data[t] += part.cross.data[t];
    e += part.e;
  }
  if (e > 0) {
    SecondMomentScratch scratch = second_moment_scratch(own, other);
    add_second_moment(columns ? transpose(component.A) : component.A, e, own, other, scratch,
                      suff.diagonal, suff.cross);
  }
  suff.second = multiply(own.scores, suff.cross);
  const double scale = state.ng[k] * o;
  for (std::size_t t = 0; t < suff.second.data.size(); ++t)
    suff.second.data[t] += scale * own.score_covariance.data[t];
  symmetrise(suff.second);
  return suff;
}

}  // namespace

// O(G·N·n·p·(q + r)) besides the precisions. Every component in one pass
// over fixed blocks of observations, each block's shares added in block
// order: one pass over the data for the side, not one per component.
std::vector<Sufficient> sufficient(const Data& x, const Params& params, const State& state,
                                   bool columns, int threads) {
  const int G = params.G, o = columns ? params.n : params.p;
  std::vector<Precision> own, other;
  own.reserve(G);
  other.reserve(G);
  for (const Component& c : params.components) {
    own.push_back(columns ? Precision(c.Psi, c.Delta) : Precision(c.Sigma, c.Lambda));
    other.push_back(columns ? Precision(c.Sigma, c.Lambda) : Precision(c.Psi, c.Delta));
  }
  std::vector<std::vector<Partial>> parts(
      static_cast<std::size_t>(block_count(params.N, matrix_sum_block(params.N))));
  for_blocks(static_cast<int>(parts.size()), threads, [&](int b) {
    std::vector<Partial> block;
    block.reserve(G);
    for (int k = 0; k < G; ++k)
      block.push_back(block_statistics(x, params, params.components[k], state, k, columns,
                                       own[k], other[k], b));
    parts[b] = std::move(block);
  }, [] { check_interrupt(); });
  // Each component's shares on a thread of its own: they were written on
  // other cores, and reading them is most of the cost.
  std::vector<Sufficient> all(static_cast<std::size_t>(G));
  for_blocks(G, threads, [&](int k) {
    all[k] = combine(parts, k, params.components[k], state, columns, own[k], other[k], o);
  }, [] { check_interrupt(); });
  return all;
}

}  // namespace vor
