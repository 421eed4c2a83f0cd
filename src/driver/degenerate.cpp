// Detection of the two ways in which a skewed fit runs to an unbounded
// likelihood: a variance-gamma location settling on an observation, and the
// latent weights of a component shrinking while its scales grow.
#include "driver/degenerate.h"

#include "cm/cm.h"

#include "kernels/blocks.h"
#include "model/cell_sums.h"
#include "model/host.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vor {

namespace {

const char* const spike_message =
    "A variance-gamma location approached an observation, where the density is unbounded.";
const char* const collapse_message =
    "The latent weights of a component collapsed towards zero while its scales grew without "
    "bound.";

// Squared distance to an observation, relative to the data's mean squared
// distance to their mean, below which a location has settled on it. Healthy
// locations stay orders of magnitude further: for n·p ≥ 4 cells the chance
// that one of N observations falls this close is below N·1e-16.
constexpr double spike_distance = 1e-8;

// Smallest conditional unique variance w·σ_i·ψ_j at the component's mean
// weight (a mean that one observation near a location cannot dominate),
// relative to the square of the variance floor that bounds σ_i·ψ_j, below which the weights have
// collapsed. Without the bound of the parameter space, healthy fits stay
// above 1e-1 even where the floor binds on cells that are constant over all
// observations (skew-t fits of images: 0.1 to 0.4), while collapsing fits
// of images pass 1e-3 within a few hundred cycles. Within the bound the
// weights cannot fall much below 1/"scale.max", so the test only backs the
// bound up there.
constexpr double collapse_ratio_unbounded = 1e-3;
constexpr double collapse_ratio_bounded = 1e-6;

// Squared Frobenius distance between X and M. O(n·p).
double squared_distance(const double* X, const Mat& M) {
  double sum = 0.0;
  for (std::size_t t = 0; t < M.data.size(); ++t) {
    const double d = X[t] - M.data[t];
    sum += d * d;
  }
  return sum;
}

// O(N·G·n·p) over the fit's threads, only for variance-gamma components
// whose density is unbounded at their location (gamma ≤ n·p/2).
bool spike(const Data& x, const Params& params, const Spread& spread, int threads) {
  if (params.family != Family::vg) return false;
  // Data without spread (copies of one matrix) measure distances against
  // the size of the observations instead.
  const double scale = spread.total_variance > 1e-8 * spread.mean_square
                           ? spread.total_variance
                           : 1e-8 * spread.mean_square;
  const double limit = spike_distance * scale;
  std::vector<const Component*> unbounded;
  for (const Component& c : params.components)
    if (c.gamma <= 0.5 * params.n * params.p) unbounded.push_back(&c);
  if (unbounded.empty()) return false;
  const int blocks = block_count(params.N);
  std::vector<char> near(static_cast<std::size_t>(blocks), 0);
  for_blocks(blocks, threads, [&](int b) {
    const BlockRange range = block_range(b, params.N);
    std::vector<double> buffer = observation_buffer(x);
    for (int i = range.first; i < range.last && !near[b]; ++i) {
      const double* X = observation(x, i, buffer.data());
      for (const Component* c : unbounded)
        if (squared_distance(X, c->M) <= limit) near[b] = 1;
    }
  }, [] { check_interrupt(); });
  return std::find(near.begin(), near.end(), 1) != near.end();
}

// O(G·(n + p)).
bool collapse(const Params& params, const State& state, const Controls& controls) {
  if (params.family == Family::normal) return false;
  const double floor = controls.variance_floor;
  const double ratio =
      is_finite(controls.scale_max) ? collapse_ratio_bounded : collapse_ratio_unbounded;
  for (int k = 0; k < params.G; ++k) {
    const Component& c = params.components[k];
    const double mean_weight = state.sa[k] / state.ng[k];
    const double smallest = *std::min_element(c.Sigma.begin(), c.Sigma.end()) *
                            *std::min_element(c.Psi.begin(), c.Psi.end());
    if (mean_weight * smallest < ratio * floor * floor) return true;
  }
  return false;
}

// Relative distance to a bound within which a parameter sits on it: the
// CM-steps clamp to the bound exactly, and a backtracking step leaves a value
// within a fraction of its last move.
constexpr double bound_distance = 1e-6;

bool at_lower(double value, double limit) {
  return value <= limit + bound_distance * std::fabs(limit);
}

bool at_upper(double value, double limit) {
  return value >= limit - bound_distance * std::fabs(limit);
}

// The family parameters of component k at the lower end of their range.
void family_bounds(const Params& params, int k, const Controls& controls,
                   std::vector<BoundHit>& hits) {
  const Component& c = params.components[k];
  const Family family = params.family;
  if (family == Family::st && at_lower(c.nu, controls.nu_min))
    hits.push_back({k, "nu", "nu.min", c.nu, controls.nu_min});
  if (family == Family::vg && at_lower(c.gamma, controls.shape_min))
    hits.push_back({k, "gamma", "shape.min", c.gamma, controls.shape_min});
  if (family == Family::nig && at_lower(c.gam, controls.shape_min))
    hits.push_back({k, "gam", "shape.min", c.gam, controls.shape_min});
  if (family == Family::gh) {
    if (at_lower(c.lambda, -gh_index_limit))
      hits.push_back({k, "lambda", "fixed", c.lambda, -gh_index_limit});
    const double least_omega = std::exp(-gh_log_omega_limit);
    if (at_lower(c.omega, least_omega))
      hits.push_back({k, "omega", "fixed", c.omega, least_omega});
  }
}

// The scales of component k at the ceiling, or its typical weight at the
// floor, of "scale.max". O(n·q + p·r).
void scale_bounds(const Params& params, int k, const Controls& controls,
                  BesselWorkspace& workspace, std::vector<BoundHit>& hits) {
  if (!is_finite(controls.scale_max)) return;
  const Component& c = params.components[k];
  const double largest = largest_scale(c);
  if (at_upper(largest, controls.scale_ceiling))
    hits.push_back({k, "scales", "scale.max", largest, controls.scale_ceiling});
  const double log_weight = log_typical_weight(params.family, c, workspace);
  const double log_floor = log_weight_floor(controls);
  if (log_weight <= log_floor + bound_distance)
    hits.push_back({k, "weight", "scale.max", std::exp(log_weight), std::exp(log_floor)});
}

}  // namespace

std::vector<BoundHit> bounds_reached(const Params& params, const Controls& controls,
                                     BesselWorkspace& workspace) {
  std::vector<BoundHit> hits;
  if (params.family == Family::normal) return hits;
  for (int k = 0; k < params.G; ++k) {
    family_bounds(params, k, controls, hits);
    scale_bounds(params, k, controls, workspace, hits);
  }
  return hits;
}

// O(N·n·p) over the fit's threads, two passes for an accurate variance.
Spread data_spread(const Data& x, int threads) {
  const int N = x.N;
  std::vector<double> mean = cell_sums(x, threads, [](double v, std::size_t) { return v; });
  for (double& m : mean) m /= N;
  const std::vector<double> square = cell_sums(x, threads, [&](double v, std::size_t t) {
    return (v - mean[t]) * (v - mean[t]);
  });
  Spread spread{0.0, 0.0, 0.0};
  for (double m : mean) spread.mean_square += m * m;
  for (double s : square) {
    spread.largest_cell_variance = std::max(spread.largest_cell_variance, s / N);
    spread.total_variance += s / N;
  }
  spread.mean_square += spread.total_variance;
  return spread;
}

const char* degeneracy(const Data& x, const Params& params, const State& state,
                       bool moments, const Controls& controls, const Spread& spread) {
  if (spike(x, params, spread, controls.threads)) return spike_message;
  if (moments && collapse(params, state, controls)) return collapse_message;
  return nullptr;
}

}  // namespace vor
