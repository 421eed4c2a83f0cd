// The bounded parameter space of the skewed families. Their likelihood is
// unbounded along paths on which the latent weights shrink while the scales
// grow: on cells that are constant over all observations the conditional
// variance w·Σ_ii·Ψ_jj then vanishes although Σ_ii and Ψ_jj stay above the
// variance floor. With C = "scale.max", every Σ_ii·Ψ_jj stays below C times
// the data's largest cell variance, and the typical latent weight
// exp(E[log W]) above 1/√C, which leaves healthy fits (Σ_ii·Ψ_jj of the
// order of a cell variance divided by that weight) a margin of √C. Both are
// box constraints of a single CM-step: the scale bound of the row or the
// column step with the other side held, the weight bound of the family step.
#include "cm/cm.h"
#include "kernels/special.h"

#include <algorithm>
#include <cmath>

namespace vor {

// log of the geometric mean exp(E[log W]) of the latent weight's law; 0 for
// "Normal". The geometric mean exists for every admissible parameter, where
// the mean (ST with nu ≤ 2) or the harmonic mean (VG) may not.
double log_typical_weight(Family family, const Component& c,
                          BesselWorkspace& workspace) {
  if (family == Family::st) return std::log(c.nu / 2.0) - digamma(c.nu / 2.0);
  if (family == Family::vg) return digamma(c.gamma) - std::log(c.gamma);
  if (family == Family::nig) return dlogbk(c.gam, -0.5, workspace) - std::log(c.gam);
  if (family == Family::gh) return dlogbk(c.omega, c.lambda, workspace);
  return 0.0;
}

namespace {

struct Side {
  std::vector<double>& variances;
  Mat& loadings;
};

Side side_of(Component& c, bool columns) {
  return columns ? Side{c.Psi, c.Delta} : Side{c.Sigma, c.Lambda};
}

// Diagonal of diag(d) + L·L'. O(m·f).
std::vector<double> covariance_diagonal(const std::vector<double>& d, const Mat& L) {
  std::vector<double> diagonal(d);
  for (int c = 0; c < L.cols; ++c)
    for (int j = 0; j < L.rows; ++j) diagonal[j] += L(j, c) * L(j, c);
  return diagonal;
}

// Per-component, per-row shrink factors t ≤ 1 that bring Σ_jj·max Ψ under
// the ceiling; where parameters are shared, the smallest factor of those
// sharing them.
std::vector<std::vector<double>> shrink_factors(Params& params, double ceiling, bool columns,
                                                bool shared, bool isotropic) {
  const int G = params.G;
  std::vector<std::vector<double>> t(G);
  for (int k = 0; k < G; ++k) {
    Component& c = params.components[k];
    const Side own = side_of(c, columns), other = side_of(c, !columns);
    const std::vector<double> diagonal = covariance_diagonal(own.variances, own.loadings);
    const std::vector<double> across = covariance_diagonal(other.variances, other.loadings);
    const double cap = ceiling / *std::max_element(across.begin(), across.end());
    t[k].resize(diagonal.size());
    for (std::size_t j = 0; j < diagonal.size(); ++j)
      t[k][j] = diagonal[j] > cap ? cap / diagonal[j] : 1.0;
    if (isotropic) std::fill(t[k].begin(), t[k].end(), *std::min_element(t[k].begin(), t[k].end()));
  }
  if (shared)
    for (std::size_t j = 0; j < t[0].size(); ++j) {
      double smallest = 1.0;
      for (int k = 0; k < G; ++k) smallest = std::min(smallest, t[k][j]);
      for (int k = 0; k < G; ++k) t[k][j] = smallest;
    }
  return t;
}

// The family parameters of a component, without its matrices.
Component family_of(const Component& c) {
  Component f;
  f.nu = c.nu;
  f.omega = c.omega;
  f.lambda = c.lambda;
  f.gam = c.gam;
  f.gamma = c.gamma;
  return f;
}

}  // namespace

// The family update maximises over a family parameter with everything else
// held; a value whose typical weight falls below 1/√C is pulled back along
// the segment from the current value, by bisection, to the last admissible
// point. The typical weight is monotone in each family parameter but the GH
// concentration, so the admissible part of the segment is an interval; a
// current value outside the bound (a start) is not held to it.
double bounded_family_value(const Params& params, const std::vector<int>& group,
                            double Component::*field, double proposed, const Controls& controls,
                            BesselWorkspace& workspace) {
  if (params.family == Family::normal || !is_finite(controls.scale_max)) return proposed;
  const double least = log_weight_floor(controls);
  const double current = params.components[group[0]].*field;
  auto admits = [&](double value) {
    for (int k : group) {
      Component probe = family_of(params.components[k]);
      probe.*field = value;
      if (!(log_typical_weight(params.family, probe, workspace) >= least)) return false;
    }
    return true;
  };
  if (proposed == current || admits(proposed) || !admits(current)) return proposed;
  double inside = current, outside = proposed;
  for (int step = 0; step < 60; ++step) {
    const double middle = 0.5 * (inside + outside);
    if (admits(middle)) inside = middle;
    else outside = middle;
  }
  return inside;
}

// O(G·(n·q + p·r)). Shrinking a row of the covariance scales its variance by
// t and its loadings by √t; the variance floor is applied last and wins a
// conflict.
void bound_scales(Params& params, const Controls& controls, bool columns) {
  if (params.family == Family::normal || !is_finite(controls.scale_ceiling)) return;
  const bool shared = constrained(params.name, columns ? col_variances : row_variances) ||
                      constrained(params.name, columns ? col_loadings : row_loadings);
  const bool isotropic = constrained(params.name, columns ? col_isotropic : row_isotropic);
  const std::vector<std::vector<double>> t =
      shrink_factors(params, controls.scale_ceiling, columns, shared, isotropic);
  for (int k = 0; k < params.G; ++k) {
    Side own = side_of(params.components[k], columns);
    for (std::size_t j = 0; j < t[k].size(); ++j) {
      own.variances[j] = std::max(own.variances[j] * t[k][j], controls.variance_floor);
      const double root = std::sqrt(t[k][j]);
      for (int c = 0; c < own.loadings.cols; ++c) own.loadings(static_cast<int>(j), c) *= root;
    }
  }
}

// log of the floor 1/√C of the typical latent weight.
double log_weight_floor(const Controls& controls) { return -0.5 * std::log(controls.scale_max); }

// The largest diagonal entry of Σ_k ⊗ Ψ_k, which the ceiling bounds.
// O(n·q + p·r).
double largest_scale(const Component& c) {
  const std::vector<double> rows = covariance_diagonal(c.Sigma, c.Lambda);
  const std::vector<double> cols = covariance_diagonal(c.Psi, c.Delta);
  return *std::max_element(rows.begin(), rows.end()) * *std::max_element(cols.begin(), cols.end());
}

}  // namespace vor
