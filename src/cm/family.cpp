// The mixing-family CM-step: the parameters of the latent weight W that
// maximise its expected complete-data log-likelihood.
#include "cm/cm.h"

#include <cmath>

namespace vor {

namespace {

// Components sharing one value: all of them under 'C', else each alone.
std::vector<std::vector<int>> family_groups(const Params& params) {
  std::vector<std::vector<int>> groups;
  if (constrained(params.name, common_family)) {
    groups.emplace_back();
    for (int k = 0; k < params.G; ++k) groups.back().push_back(k);
  } else {
    for (int k = 0; k < params.G; ++k) groups.push_back({k});
  }
  return groups;
}

// Writes `value`, held to the bounded parameter space, to the group and
// counts it when unchanged.
void assign(Params& params, const std::vector<int>& group, double Component::*field,
            double value, const Controls& controls, int& retained, BesselWorkspace& workspace) {
  value = bounded_family_value(params, group, field, value, controls, workspace);
  if (value == params.components[group[0]].*field) ++retained;
  for (int k : group) params.components[k].*field = value;
}

// GH: index per component, then the concentration per group on log scale.
void update_gh(Params& params, const State& state, const Controls& controls, int& retained,
               BesselWorkspace& workspace) {
  for (int k = 0; k < params.G; ++k) {
    const Component& comp = params.components[k];
    const double ratio = state.sc[k] / state.ng[k], omega = comp.omega;
    auto f = [&](double ell) { return ratio * ell - logbk(omega, ell, workspace); };
    const double lambda = maximize(f, comp.lambda, 1.0, -gh_index_limit, gh_index_limit);
    assign(params, {k}, &Component::lambda, lambda, controls, retained, workspace);
  }
  for (const std::vector<int>& group : family_groups(params)) {
    auto g = [&](double tau) {
      const double w = std::exp(tau);
      double value = 0.0;
      for (int k : group) {
        const double bessel = logbk(w, params.components[k].lambda, workspace);
        value += state.ng[k] * (w - bessel) - (w / 2) * (state.sa[k] + state.sb[k]);
      }
      return value;
    };
    const double start = std::log(params.components[group[0]].omega);
    const double tau = maximize(g, start, 0.5, -gh_log_omega_limit, gh_log_omega_limit);
    assign(params, group, &Component::omega, std::exp(tau), controls, retained, workspace);
  }
}

}  // namespace

void update_family(Params& params, const State& state, const Controls& controls,
                   int& retained, BesselWorkspace& workspace) {
  const Family family = params.family;
  if (family == Family::normal) return;
  if (family == Family::gh) {
    update_gh(params, state, controls, retained, workspace);
    return;
  }
  for (const std::vector<int>& group : family_groups(params)) {
    double ng = 0.0, sa = 0.0, sb = 0.0, sc = 0.0;
    for (int k : group) {
      ng += state.ng[k];
      sa += state.sa[k];
      sb += state.sb[k];
      sc += state.sc[k];
    }
    const Component& first = params.components[group[0]];
    if (family == Family::st) {
      const double nu = shape_root(first.nu, (sb + sc) / ng, controls.nu_min, controls.nu_max, 2);
      assign(params, group, &Component::nu, nu, controls, retained, workspace);
    } else if (family == Family::vg) {
      const double gamma = shape_root(first.gamma, (sa - sc) / ng, controls.shape_min, 1e12, 1);
      assign(params, group, &Component::gamma, gamma, controls, retained, workspace);
    } else {
      const double ratio = ng / sa;  // NIG closed form; a NaN ratio gives the floor
      assign(params, group, &Component::gam, ratio >= controls.shape_min ? ratio : controls.shape_min,
             controls, retained, workspace);
    }
  }
}

}  // namespace vor
