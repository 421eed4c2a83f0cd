// Mixing weights, locations and skewness: the first CM-step of a cycle.
// Closed forms, except a common skewness shared by components with
// different covariances, which solves an n·p system by conjugate gradients.
#include "cm/cm.h"

#include "kernels/blocks.h"
#include "kernels/accumulate.h"
#include "model/host.h"

#include <algorithm>
#include <stdexcept>

namespace vor {

namespace {

struct Sums {
  Mat S1;  // ∑_i z_ik·X_i
  Mat S2;  // ∑_i z_ik·b_ik·X_i; empty for "Normal", where b = 1
};

void add_to(Mat& total, const Mat& part) {
  for (std::size_t t = 0; t < total.data.size(); ++t) total.data[t] += part.data[t];
}

// One block's sums of every component, S2 only when `skewed`.
std::vector<Sums> block_sums(const Data& data, const State& state,
                             const std::vector<double>& negligible, BlockRange range,
                             bool skewed) {
  const int G = static_cast<int>(negligible.size());
  const std::size_t cells = cell_count(data);
  std::vector<Sums> sums(G, Sums{Mat(data.n, data.p), skewed ? Mat(data.n, data.p) : Mat()});
  std::vector<double> buffer = observation_buffer(data);
  for (int i = range.first; i < range.last; ++i) {
    const double* X = observation(data, i, buffer.data());
    for (int k = 0; k < G; ++k) {
      const double z = state.z(i, k);
      if (z <= negligible[k]) continue;
      add_scaled(sums[k].S1.data.data(), z, X, cells);
      if (skewed) add_scaled(sums[k].S2.data.data(), z * state.b(i, k), X, cells);
    }
  }
  return sums;
}

// Sets every pi_k and accumulates the weighted sums of every component in
// one pass over the data, by blocks of observations whose partial sums are
// added in block order, each component on a thread of its own. O(N·G·n·p).
std::vector<Sums> component_sums(const Data& data, Params& params,
                                 const State& state, int threads) {
  const int G = params.G, N = params.N;
  for (int k = 0; k < G; ++k) {
    if (!(state.ng[k] > 0 && state.sb[k] > 0))
      throw std::runtime_error("Empty component during location update.");
    params.components[k].pi = state.ng[k] / N;
  }
  const bool skewed = params.family != Family::normal;
  const int size = matrix_sum_block(N), blocks = block_count(N, size);
  std::vector<double> negligible(G);
  for (int k = 0; k < G; ++k) negligible[k] = negligible_weight(state, k);
  std::vector<std::vector<Sums>> partial(static_cast<std::size_t>(blocks));
  const auto poll = [] { check_interrupt(); };
  for_blocks(blocks, threads, [&](int b) {
    partial[b] = block_sums(data, state, negligible, block_range(b, N, size), skewed);
  }, poll);
  std::vector<Sums> total = std::move(partial[0]);
  for_blocks(G, threads, [&](int k) {
    for (int b = 1; b < blocks; ++b) {
      add_to(total[k].S1, partial[b][k].S1);
      if (skewed) add_to(total[k].S2, partial[b][k].S2);
    }
  }, poll);
  return total;
}

// M_k = (S2_k − ng_k·A) / sb_k for a given skewness A.
Mat location_given_skewness(const Sums& sums, const Mat& A, double ng, double sb) {
  Mat M(A.rows, A.cols);
  for (std::size_t t = 0; t < M.data.size(); ++t)
    M.data[t] = (sums.S2.data[t] - ng * A.data[t]) / sb;
  return M;
}

// Each component its own skewness: the 2 × 2 normal equations per entry.
void separate_skewness(Params& params, const State& state, const std::vector<Sums>& sums) {
  for (int k = 0; k < params.G; ++k) {
    Component& comp = params.components[k];
    const double ng = state.ng[k], sa = state.sa[k], sb = state.sb[k];
    const double det = sa * sb - ng * ng;
    const Sums& s = sums[k];
    if (det > 1e-12 * sa * sb) {
      for (std::size_t t = 0; t < comp.M.data.size(); ++t) {
        comp.M.data[t] = (sa * s.S2.data[t] - ng * s.S1.data[t]) / det;
        comp.A.data[t] = (sb * s.S1.data[t] - ng * s.S2.data[t]) / det;
      }
    } else {
      comp.M = location_given_skewness(s, comp.A, ng, sb);
    }
  }
}

bool shared_covariances(const std::string& name) {
  return constrained(name, row_loadings) && constrained(name, row_variances) &&
         constrained(name, col_loadings) && constrained(name, col_variances);
}

// The skewness shared by all components. With common covariances they
// cancel from the normal equations; otherwise the system is solved by PCG.
Mat shared_skewness(Params& params, const State& state, const std::vector<Sums>& sums,
                    const Controls& controls, int& pcg_iterations) {
  const int G = params.G, n = params.n, p = params.p;
  std::vector<double> c(G);
  std::vector<Mat> T(G, Mat(n, p));
  double c_sum = 0.0;
  for (int k = 0; k < G; ++k) {
    const double ng = state.ng[k], sb = state.sb[k];
    c[k] = std::max(0.0, state.sa[k] - ng * ng / sb);
    c_sum += c[k];
    for (std::size_t t = 0; t < T[k].data.size(); ++t)
      T[k].data[t] = sums[k].S1.data[t] - (ng * sums[k].S2.data[t]) / sb;
  }
  const Mat& previous = params.components[0].A;
  if (shared_covariances(params.name)) {
    if (!(c_sum > 1e-12)) return previous;
    Mat A(n, p);
    for (int k = 0; k < G; ++k) add_to(A, T[k]);
    for (double& v : A.data) v /= c_sum;
    return A;
  }
  std::vector<Precision> rows, cols;
  Mat B(n, p);
  for (int k = 0; k < G; ++k) {
    const Component& comp = params.components[k];
    rows.emplace_back(comp.Sigma, comp.Lambda);
    cols.emplace_back(comp.Psi, comp.Delta);
    add_to(B, cols[k].right(rows[k].left(T[k])));
  }
  if (!(c_sum > 1e-12)) return previous;
  return pcg(previous, B, rows, cols, c, controls, pcg_iterations, params);
}

}  // namespace

void update_location(const Data& data, Params& params, const State& state,
                     const Controls& controls, int& pcg_iterations) {
  const std::vector<Sums> sums = component_sums(data, params, state, controls.threads);
  if (params.family == Family::normal) {
    for (int k = 0; k < params.G; ++k) {
      Mat& M = params.components[k].M;
      for (std::size_t t = 0; t < M.data.size(); ++t) M.data[t] = sums[k].S1.data[t] / state.ng[k];
    }
    return;
  }
  if (!constrained(params.name, common_skewness) || params.G == 1) {
    separate_skewness(params, state, sums);
    return;
  }
  const Mat A = shared_skewness(params, state, sums, controls, pcg_iterations);
  for (int k = 0; k < params.G; ++k) {
    Component& comp = params.components[k];
    comp.A = A;
    comp.M = location_given_skewness(sums[k], A, state.ng[k], state.sb[k]);
  }
}

// ∑_k w_k·Σ_k⁻¹·X·Ψ_k⁻¹ over positive weights; O(G·n·p·(q + r)).
Mat weighted_operator(const Mat& X, const std::vector<Precision>& rows,
                      const std::vector<Precision>& cols, const std::vector<double>& weights) {
  Mat out(X.rows, X.cols);
  for (std::size_t k = 0; k < weights.size(); ++k) {
    const double w = weights[k];
    if (!(w > 0)) continue;
    const Mat term = cols[k].right(rows[k].left(X));
    for (std::size_t t = 0; t < out.data.size(); ++t) out.data[t] += w * term.data[t];
  }
  return out;
}

}  // namespace vor
