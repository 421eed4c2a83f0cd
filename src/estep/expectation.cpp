// The E-step: log weighted component densities, posterior membership
// probabilities, conditional moments of the latent weight and the observed
// log-likelihood.
#include "estep/estep.h"
#include "kernels/special.h"
#include "model/host.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>

#include "kernels/blocks.h"
#include "kernels/quadratic.h"
#include "kernels/simd.h"

namespace vor {

namespace {

constexpr double log_two_pi = 1.8378770664093453;
constexpr double log_two = 0.6931471805599453;
constexpr double log_root_two_pi = 0.9189385332046727;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// The latent weight's law h(w) = exp(v)·w^(lambda0 − 1)·exp(−(chi0/w + psi0·w)/2).
struct Mixing {
  double lambda0;
  double chi0;
  double psi0;
  double v;
};

Mixing mixing(Family family, const Component& c, BesselWorkspace& workspace) {
  if (family == Family::st)
    return {-c.nu / 2.0, c.nu, 0.0, (c.nu / 2.0) * std::log(c.nu / 2.0) - log_gamma(c.nu / 2.0)};
  if (family == Family::gh)
    return {c.lambda, c.omega, c.omega,
            -log_two - logbk(c.omega, c.lambda, workspace) + c.omega};
  if (family == Family::vg)
    return {c.gamma, 0.0, 2.0 * c.gamma, c.gamma * std::log(c.gamma) - log_gamma(c.gamma)};
  return {-0.5, 1.0, c.gam * c.gam, c.gam - log_root_two_pi};  // "NIG"
}

}  // namespace

Mat residual(const Data& data, const Component& component, int i, bool transpose) {
  const int n = data.n, p = data.p;
  std::vector<double> buffer = observation_buffer(data);
  const double* X = observation(data, i, buffer.data());
  Mat R = transpose ? Mat(p, n) : Mat(n, p);
  for (int s = 0; s < p; ++s)
    for (int r = 0; r < n; ++r) {
      const double value = X[static_cast<std::size_t>(s) * n + r] - component.M(r, s);
      if (transpose) R(s, r) = value;
      else R(r, s) = value;
    }
  return R;
}

// O(n·p·(q + r)); the exact two-sided product only when cancellation
// leaves too few digits.
double quadratic_distance(const Mat& R, const Precision& row, const Precision& col) {
  const Mat origin(R.rows, R.cols);
  QuadraticScratch scratch = quadratic_scratch(row, col);
  const QuadraticTerms terms = quadratic_terms(R.data.data(), origin, nullptr, row, col, scratch);
  return guarded_distance(terms, R.data.data(), origin, row, col);
}

namespace {

// What one component needs for every observation, computed before the
// parallel passes.
struct Prepared {
  Precision row;
  Precision col;
  double ck;     // log pi_k − (n·p/2)·log 2π − (p/2)·log|Σ_k| − (n/2)·log|Ψ_k|
  Mat S;         // Σ_k⁻¹·A_k·Ψ_k⁻¹, skewed families only
  double rho;    // ⟨A_k, S⟩
  Mixing mix;
  double lambda; // order of the mixing integral
};

Prepared prepare(const Params& params, int k, BesselWorkspace& workspace) {
  const Component& comp = params.components[k];
  const int n = params.n, p = params.p;
  Prepared c{Precision(comp.Sigma, comp.Lambda), Precision(comp.Psi, comp.Delta), 0.0, Mat(),
             0.0, Mixing{0.0, 0.0, 0.0, 0.0}, 0.0};
  c.ck = std::log(comp.pi) - 0.5 * n * p * log_two_pi - 0.5 * p * c.row.log_det -
         0.5 * n * c.col.log_det;
  if (params.family != Family::normal) {
    c.S = c.col.right(c.row.left(comp.A));
    c.rho = dot(comp.A.data, c.S.data);
    if (!(c.rho >= -1e-8) || !is_finite(c.rho)) fail("Invalid skewness quadratic form.");
    c.rho = std::max(c.rho, 0.0);
    c.mix = mixing(params.family, comp, workspace);
  }
  c.lambda = c.mix.lambda0 - 0.5 * n * p;
  return c;
}

// The first failure in the order of a serial run: component k, then
// observation i; i = −1 marks a failure while preparing component k.
struct Failure {
  int k = std::numeric_limits<int>::max();
  int i = std::numeric_limits<int>::max();
  std::exception_ptr error;
};

bool before(int k, int i, const Failure& f) { return k < f.k || (k == f.k && i < f.i); }

Failure first_of(const std::vector<Failure>& failures, Failure first) {
  for (const Failure& f : failures)
    if (before(f.k, f.i, first)) first = f;
  return first;
}

// Everything the passes over blocks share.
struct Pass {
  const Data& data;
  const Params& params;
  const std::vector<Prepared>& prepared;  // components 0 … prepared.size() − 1
  bool skewed;
  bool moments;
};

// Log density and latent-weight moments of a skewed family for one pair,
// from its distance and ⟨R, S⟩.
void mix_pair(const Pass& pass, const Prepared& c, int i, int k, double delta, double skew,
              BesselWorkspace& workspace, State& state) {
  const double chi = delta + c.mix.chi0, psi = c.rho + c.mix.psi0;
  // A place for log K asks log_integral to keep the neighbouring orders in
  // the workspace, where gig finds them; the value itself is not needed.
  double log_k = 0.0;
  const double L = log_integral(c.lambda, chi, psi, workspace, pass.moments ? &log_k : nullptr);
  const double z = ((skew + c.ck) + c.mix.v) + L;
  if (pass.moments) {
    const GigMoments m = gig(c.lambda, chi, psi, workspace);
    state.a(i, k) = m.mean;
    state.b(i, k) = m.inverse_mean;
    state.c(i, k) = m.log_mean;
  }
  if (!is_finite(z)) fail("Observed component density is nonfinite.");
  state.z(i, k) = z;
}

// Work arrays of one thread; their sizes are those of every component.
// Small matrices go through the quadratic forms a batch at a time.
// Mapped data are read into `block` once per block, for all components.
struct DensityScratch {
  bool batched;
  QuadraticScratch one;
  QuadraticBatchScratch batch;
  std::vector<double> block;
};

DensityScratch density_scratch(const Params& params, const Prepared& first) {
  if (simd::batched(params.n, params.p))
    return {true, QuadraticScratch(), quadratic_batch_scratch(first.row, first.col), {}};
  return {false, quadratic_scratch(first.row, first.col), QuadraticBatchScratch(), {}};
}

// The observations of one block in the units of the fit. The buffer is
// sized on the worker's first block, so that its pages are faulted in on
// the worker's own thread.
void read_block(const Data& data, BlockRange range, std::vector<double>& buffer,
                const double** rows) {
  if (mapped(data) && buffer.empty()) buffer = observation_buffer(data, observation_block);
  for (int i = range.first; i < range.last; ++i) {
    const std::size_t j = static_cast<std::size_t>(i - range.first);
    rows[j] = observation(data, i, mapped(data) ? buffer.data() + cell_count(data) * j : nullptr);
  }
}

// The log densities of one block of observations against every prepared
// component, and for the skewed families the moments of the latent weight,
// pair by pair in the order components, then observations; the first failure
// ends the block. Small matrices take the block's observations through the
// quadratic forms together, a batch of lanes at a time; each is then checked
// in turn, so a failure is met in the same order as one observation at a
// time.
void density_block(const Pass& pass, int block, DensityScratch& work, BesselWorkspace& workspace,
                   State& state, Failure& failure) {
  const BlockRange range = block_range(block, pass.params.N);
  const int count = range.last - range.first;
  QuadraticTerms terms[observation_block];
  const double* rows[observation_block];
  read_block(pass.data, range, work.block, rows);
  for (int k = 0; k < static_cast<int>(pass.prepared.size()); ++k) {
    const Prepared& c = pass.prepared[k];
    const Mat& M = pass.params.components[k].M;
    const Mat* S = pass.skewed ? &c.S : nullptr;
    if (work.batched) quadratic_terms_batch(rows, count, M, S, c.row, c.col, work.batch, terms);
    for (int j = 0; j < count; ++j) {
      const int i = range.first + j;
      try {
        const double* X = rows[j];
        if (!work.batched) terms[j] = quadratic_terms(X, M, S, c.row, c.col, work.one);
        const QuadraticTerms& own = terms[j];
        double delta = guarded_distance(own, X, M, c.row, c.col);
        if (!is_finite(delta) || !(delta >= -1e-7)) fail("Invalid Mahalanobis distance.");
        delta = std::max(delta, 0.0);
        if (pass.skewed) {
          mix_pair(pass, c, i, k, delta, own.skew, workspace, state);
          continue;
        }
        const double z = c.ck - delta / 2.0;
        if (!is_finite(z)) fail("Observed component density is nonfinite.");
        state.z(i, k) = z;
      } catch (const std::exception&) {
        // An R condition (no std::exception) leaves at once.
        failure = Failure{k, i, std::current_exception()};
        return;
      }
    }
  }
}

// One block's share of the log-likelihood and of the component sums ng,
// sa, sb and sc: 1 + 4·G entries of one array holding every block's, each
// share followed by a cache line of its own so that threads never write to
// one line.
constexpr int sums_per_component = 4;

std::size_t posterior_share(int G) {
  const std::size_t used = 1 + static_cast<std::size_t>(sums_per_component) * G, line = 8;
  return (used + line - 1) / line * line + line;
}

// Products of the normalising sums s (1 <= s <= G each) are logged once they
// reach this, far below the largest double.
constexpr double logged_product = 1e250;

// Posterior probabilities (0/1 for labelled observations) of one block, in
// place of its log densities. The block's share of the log-likelihood adds
// the largest log density of each observation and, once for the block, the
// log of the product of their normalising sums: one logarithm a block
// rather than one an observation, equal to their sum within rounding.
void posterior_block(const Params& params, State& state, int block, double* sums) {
  const int G = params.G;
  const bool latent = !state.a.data.empty();
  double* ng = sums + 1;
  double* sa = ng + G;
  double* sb = sa + G;
  double* sc = sb + G;
  const BlockRange range = block_range(block, params.N);
  double product = 1.0, logs = 0.0;
  for (int i = range.first; i < range.last; ++i) {
    double m = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < G; ++k) m = std::max(m, state.z(i, k));
    const int l = static_cast<int>(params.labels[i]) - 1;
    const double own = l >= 0 ? state.z(i, l) : 0.0;
    // exp(z − m) is kept in z until the weights are formed from it.
    double s = 0.0;
    for (int k = 0; k < G; ++k) {
      // exp(0) = 1 exactly: the largest term needs no exponential.
      const double z = state.z(i, k);
      state.z(i, k) = z == m ? 1.0 : std::exp(z - m);
      s += state.z(i, k);
    }
    sums[0] += l >= 0 ? own : m;
    if (l < 0) product *= s;
    if (product >= logged_product) {
      logs += std::log(product);
      product = 1.0;
    }
    for (int k = 0; k < G; ++k) {
      const double w = l >= 0 ? (k == l ? 1.0 : 0.0) : state.z(i, k) / s;
      state.z(i, k) = w;
      ng[k] += w;
      if (!latent) {
        sa[k] += w;
        sb[k] += w;
        continue;
      }
      sa[k] += w * state.a(i, k);
      sb[k] += w * state.b(i, k);
      sc[k] += w * state.c(i, k);
    }
  }
  sums[0] += logs + std::log(product);
}

// Every component's precisions and constants, up to the first that fails
// (recorded in `first`).
std::vector<Prepared> prepare_all(const Params& params, BesselWorkspace& workspace,
                                  Failure& first) {
  std::vector<Prepared> prepared;
  prepared.reserve(params.G);
  for (int k = 0; k < params.G && !first.error; ++k) {
    try {
      prepared.push_back(prepare(params, k, workspace));
    } catch (const std::exception&) {
      first = Failure{k, -1, std::current_exception()};
    }
  }
  return prepared;
}

// The log-likelihood and the component sums: the blocks' shares added in
// block order.
void add_shares(const std::vector<double>& parts, std::size_t share, int G, State& state) {
  state.ll = 0.0;
  std::vector<double>* const totals[] = {&state.ng, &state.sa, &state.sb, &state.sc};
  for (std::size_t start = 0; start < parts.size(); start += share) {
    const double* part = parts.data() + start;
    state.ll += part[0];
    for (int j = 0; j < sums_per_component; ++j)
      for (int k = 0; k < G; ++k) (*totals[j])[k] += part[1 + j * G + k];
  }
  if (!is_finite(state.ll)) fail("Observed likelihood is nonfinite.");
}

// Every component's log density of every observation, and the moments of
// the latent weight when asked for; then, block by block while its
// densities are still in cache, the posterior probabilities in their place
// and the block's share of the sums. Throws the failure a serial run over
// components, then observations, would meet first.
void densities_and_posteriors(const Data& data, const Params& params, bool moments,
                              BesselWorkspace& workspace, int threads, State& state) {
  Failure first;
  const std::vector<Prepared> prepared = prepare_all(params, workspace, first);
  if (prepared.empty()) {
    if (first.error) std::rethrow_exception(first.error);
    return;
  }
  const Pass pass{data, params, prepared, params.family != Family::normal, moments};
  const int blocks = block_count(params.N);
  std::vector<Failure> failures(static_cast<std::size_t>(blocks));
  std::vector<DensityScratch> work(static_cast<std::size_t>(worker_count(blocks, threads)),
                                   density_scratch(params, prepared[0]));
  const std::size_t share = posterior_share(params.G);
  std::vector<double> parts(share * static_cast<std::size_t>(blocks), 0.0);
  // The mixing integrals are R-free; each block has a Bessel workspace of
  // its own. A block with a failure, or any block when a component failed to
  // prepare, has no posterior: the pass throws.
  for_blocks(blocks, threads, [&](int b, int worker) {
    BesselWorkspace own;
    density_block(pass, b, work[worker], own, state, failures[b]);
    if (!first.error && !failures[b].error)
      posterior_block(params, state, b, parts.data() + share * static_cast<std::size_t>(b));
  }, [] { check_interrupt(); });
  first = first_of(failures, first);
  if (first.error) std::rethrow_exception(first.error);
  add_shares(parts, share, params.G, state);
}

// The buffer of `storage` when it has the size, else a fresh one; zero
// either way. Reused buffers spare the allocator the pages it would return to
// the system and fault in again, which stalls every thread of the process.
Mat zeroed(Mat&& storage, int rows, int cols) {
  // The size is checked too: a moved-from Mat keeps its dimensions.
  if (storage.rows != rows || storage.cols != cols ||
      storage.data.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols))
    return Mat(rows, cols);
  std::fill(storage.data.begin(), storage.data.end(), 0.0);
  return std::move(storage);
}

}  // namespace

// O(N·G·n·p·(q + r)) plus the Bessel evaluations of the skewed families.
State expectation(const Data& data, const Params& params, bool moments,
                  BesselWorkspace& workspace, int threads, State storage) {
  const int N = params.N, G = params.G;
  State state{Mat(), Mat(), Mat(), Mat(),
              std::vector<double>(G, 0.0), std::vector<double>(G, 0.0),
              std::vector<double>(G, 0.0), std::vector<double>(G, 0.0), 0.0};
  // The arrays on threads of their own: fresh pages are faulted in and
  // reused ones cleared side by side, not one after another on R's thread.
  Mat* const to[] = {&state.z, &state.a, &state.b, &state.c};
  Mat* const from[] = {&storage.z, &storage.a, &storage.b, &storage.c};
  const int arrays = params.family == Family::normal ? 1 : 4;
  for_blocks(arrays, threads, [&](int j) { *to[j] = zeroed(std::move(*from[j]), N, G); },
             [] { check_interrupt(); });
  densities_and_posteriors(data, params, moments, workspace, threads, state);
  return state;
}

}  // namespace vor
