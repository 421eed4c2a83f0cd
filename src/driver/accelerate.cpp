// Squared extrapolation of the AECM sequence: from three successive accepted
// parameter sets θ0, θ1 = F(θ0), θ2 = F(θ1), the point
// θ0 + 2α·r + α²·v with r = θ1 − θ0 and v = θ2 − 2·θ1 + θ0, held to the
// constraint string and the bounds of the parameter space. α = 1 gives θ2.
#include <cmath>
#include <utility>

#include "cm/cm.h"
#include "driver/degenerate.h"
#include "driver/driver.h"

namespace vor {

namespace {

double jumped(double a, double b, double c, double alpha) {
  return a + 2.0 * alpha * (b - a) + alpha * alpha * ((c - b) - (b - a));
}

void jump_entries(std::vector<double>& out, const std::vector<double>& b,
                  const std::vector<double>& c, double alpha) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = jumped(out[i], b[i], c[i], alpha);
}

// Adds |r|² and |v|² of one block of entries.
void add_squares(const std::vector<double>& a, const std::vector<double>& b,
                 const std::vector<double>& c, double& r2, double& v2) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double r = b[i] - a[i], v = (c[i] - b[i]) - r;
    r2 += r * r;
    v2 += v * v;
  }
}

// The family fields of `source` copied into `target`.
void copy_family(Component& target, const Component& source) {
  target.nu = source.nu;
  target.omega = source.omega;
  target.lambda = source.lambda;
  target.gam = source.gam;
  target.gamma = source.gamma;
}

// Whether every component's family parameters lie in the box of the family
// update and keep the typical latent weight above its floor.
bool family_admissible(const Params& params, const Controls& controls,
                       BesselWorkspace& workspace) {
  if (params.family == Family::normal) return true;
  const double bound = 1e8;  // the concentration range of the GH update
  const double least = -0.5 * std::log(controls.scale_max);
  for (const Component& c : params.components) {
    if (params.family == Family::gh &&
        !(c.omega >= 1.0 / bound && c.omega <= bound && std::fabs(c.lambda) <= 1e6))
      return false;
    if (is_finite(controls.scale_max) &&
        !(log_typical_weight(params.family, c, workspace) >= least))
      return false;
  }
  return true;
}

}  // namespace

double step_length(const Params& p0, const Params& p1, const Params& p2) {
  double r2 = 0.0, v2 = 0.0;
  for (std::size_t k = 0; k < p0.components.size(); ++k) {
    const Component &a = p0.components[k], &b = p1.components[k], &c = p2.components[k];
    add_squares(a.M.data, b.M.data, c.M.data, r2, v2);
    add_squares(a.A.data, b.A.data, c.A.data, r2, v2);
    add_squares(a.Lambda.data, b.Lambda.data, c.Lambda.data, r2, v2);
    add_squares(a.Delta.data, b.Delta.data, c.Delta.data, r2, v2);
    add_squares(a.Sigma, b.Sigma, c.Sigma, r2, v2);
    add_squares(a.Psi, b.Psi, c.Psi, r2, v2);
    add_squares({a.pi, a.nu, a.omega, a.lambda, a.gam, a.gamma},
                {b.pi, b.nu, b.omega, b.lambda, b.gam, b.gamma},
                {c.pi, c.nu, c.omega, c.lambda, c.gam, c.gamma}, r2, v2);
  }
  const double alpha = std::sqrt(r2 / v2);
  return is_finite(alpha) ? alpha : 0.0;
}

// O(G·(n·p + n·q + p·r)).
Params extrapolate(const Params& p0, const Params& p1, const Params& p2, double alpha) {
  Params out = p0;
  for (std::size_t k = 0; k < out.components.size(); ++k) {
    Component& c = out.components[k];
    const Component &b = p1.components[k], &d = p2.components[k];
    jump_entries(c.M.data, b.M.data, d.M.data, alpha);
    jump_entries(c.A.data, b.A.data, d.A.data, alpha);
    jump_entries(c.Lambda.data, b.Lambda.data, d.Lambda.data, alpha);
    jump_entries(c.Delta.data, b.Delta.data, d.Delta.data, alpha);
    jump_entries(c.Sigma, b.Sigma, d.Sigma, alpha);
    jump_entries(c.Psi, b.Psi, d.Psi, alpha);
    c.pi = jumped(c.pi, b.pi, d.pi, alpha);
    c.nu = jumped(c.nu, b.nu, d.nu, alpha);
    c.omega = jumped(c.omega, b.omega, d.omega, alpha);
    c.lambda = jumped(c.lambda, b.lambda, d.lambda, alpha);
    c.gam = jumped(c.gam, b.gam, d.gam, alpha);
    c.gamma = jumped(c.gamma, b.gamma, d.gamma, alpha);
  }
  return out;
}

// The constraint string first (a linear extrapolation of sets that obey it
// obeys it up to rounding), then the box: weights clipped at a tiny share and
// renormalised (a component pushed out of the mixture then fails the size
// guard), variances floored, family parameters in their ranges, scales under
// the ceiling. Family parameters that leave their range, or push the typical
// latent weight under its floor, are taken from `admissible`.
void confine(Params& params, const Params& admissible, const Controls& controls,
             BesselWorkspace& workspace) {
  project(params);
  const double least_weight = 1e-12;
  for (Component& c : params.components)
    if (!(c.pi >= least_weight)) c.pi = least_weight;
  admit(params, controls);
  if (!family_admissible(params, controls, workspace))
    for (std::size_t k = 0; k < params.components.size(); ++k)
      copy_family(params.components[k], admissible.components[k]);
  bound_scales(params, controls, false);
  bound_scales(params, controls, true);
}

Jump jump(const Data& x, const Params& p0, const Params& p1, const Params& p2, const State& s2,
          double alpha, bool moments, const Controls& controls, const Spread& spread,
          BesselWorkspace& workspace, State storage) {
  Jump out;
  out.params = extrapolate(p0, p1, p2, alpha);
  confine(out.params, p2, controls, workspace);
  try {
    out.state = expectation(x, out.params, moments, workspace, controls.threads,
                            std::move(storage));
  } catch (const std::exception&) {
    return out;  // a point the E-step cannot evaluate is no better than θ2
  }
  out.taken = out.state.ll >= s2.ll && is_finite(out.state.ll) &&
              !degeneracy(x, out.params, out.state, moments, controls, spread);
  for (double size : out.state.ng)
    if (!(size > controls.min_component)) out.taken = false;
  return out;
}

}  // namespace vor
