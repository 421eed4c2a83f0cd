// Squared extrapolation of the AECM sequence: the step, its projection onto
// the constraints and bounds, and the refusal of a point that lowers the
// likelihood.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "cm_fixture.h"

using vor::Component;
using vor::Params;

namespace {

void expect_near_entries(const std::vector<double>& a, const std::vector<double>& b,
                         double tol) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    EXPECT_NEAR(a[i], b[i], tol * (1 + std::fabs(b[i]))) << "entry " << i;
}

// Every field of a component as one list of numbers.
std::vector<double> entries(const Component& c) {
  std::vector<double> v;
  for (const std::vector<double>* part : {&c.M.data, &c.A.data, &c.Lambda.data, &c.Delta.data,
                                          &c.Sigma, &c.Psi})
    v.insert(v.end(), part->begin(), part->end());
  for (double s : {c.pi, c.nu, c.omega, c.lambda, c.gam, c.gamma}) v.push_back(s);
  return v;
}

// Random parameters of a wide spread, not yet obeying their string.
Params spread_params(const std::string& family, const std::string& name, unsigned seed) {
  Params p = cmfix::make_params(family, name, 4, 3, 24, 3, 1, 1, seed);
  testrng::Rng rng{seed + 100};
  for (Component& c : p.components) {
    for (double& v : c.Sigma) v = rng.between(0.1, 3.0);
    for (double& v : c.Psi) v = rng.between(0.1, 3.0);
    c.pi = rng.between(0.05, 1.0);
    c.nu = rng.between(4.2, 40.0);
    c.omega = rng.between(0.1, 5.0);
    c.lambda = rng.between(-3.0, 3.0);
    c.gam = rng.between(0.6, 4.0);
    c.gamma = rng.between(0.6, 4.0);
  }
  return p;
}

// The parameter a common-family letter shares.
double own_family_parameter(const Component& c, const std::string& family) {
  if (family == "ST") return c.nu;
  if (family == "GH") return c.omega;
  if (family == "VG") return c.gamma;
  return c.gam;
}

bool all_equal(const std::vector<double>& v) {
  for (double x : v)
    if (x != v[0]) return false;
  return true;
}

}  // namespace

// θ_t = θ* + ρ^t·d converges linearly at rate ρ; the step length is then
// 1/(1 − ρ) and the squared step from θ0, θ1, θ2 lands on θ* itself.
TEST(Accelerate, GeometricSequenceExtrapolatesToItsLimit) {
  // The shape of spread_params: the same G, q and r.
  const Params limit = cmfix::make_params("GH", "UUU-UUU-U-U", 4, 3, 24, 3, 1, 1, 3);
  const Params away = spread_params("GH", "UUU-UUU-U-U", 4);
  for (double rho : {0.5, 0.9, 0.99}) {
    const Params p0 = vor::blend(limit, away, 1.0);
    const Params p1 = vor::blend(limit, away, rho);
    const Params p2 = vor::blend(limit, away, rho * rho);
    const double alpha = vor::step_length(p0, p1, p2);
    EXPECT_NEAR(alpha, 1 / (1 - rho), 1e-9 / (1 - rho)) << "rho " << rho;
    const Params out = vor::extrapolate(p0, p1, p2, alpha);
    for (std::size_t k = 0; k < out.components.size(); ++k)
      expect_near_entries(entries(out.components[k]), entries(limit.components[k]),
                          1e-8 / (1 - rho));
  }
}

TEST(Accelerate, UnitStepIsTheLastPointAndEqualPointsHaveNoStep) {
  const Params p0 = spread_params("ST", "UUU-UUU-U-U", 7);
  const Params p1 = spread_params("ST", "UUU-UUU-U-U", 8);
  const Params p2 = spread_params("ST", "UUU-UUU-U-U", 9);
  const Params out = vor::extrapolate(p0, p1, p2, 1.0);
  for (std::size_t k = 0; k < out.components.size(); ++k)
    expect_near_entries(entries(out.components[k]), entries(p2.components[k]), 1e-14);
  EXPECT_EQ(vor::step_length(p0, p0, p0), 0.0);
}

// Long steps from widely spread sets push weights below zero, variances
// below the floor and family parameters out of range; the projection brings
// every one back and makes the set obey its string.
TEST(Accelerate, ConfinedPointObeysConstraintsAndBounds) {
  struct Case {
    const char* family;
    const char* name;
  };
  const Case cases[] = {{"Normal", "CCU-UUC"}, {"Normal", "UUC-CCU"}, {"ST", "UCC-CUU-C-C"},
                        {"GH", "UUU-UUU-U-U"}, {"GH", "CUU-UCU-U-C"}, {"VG", "UUU-CCC-C-U"},
                        {"NIG", "CCC-UUU-U-C"}};
  vor::Controls controls = cmfix::controls();
  controls.scale_ceiling = 40.0;
  vor::BesselWorkspace workspace;
  const double weight_floor = -0.5 * std::log(controls.scale_max);
  unsigned seed = 20;
  for (const Case& test : cases) {
    const std::string family = test.family, name = test.name;
    Params p0 = spread_params(family, name, seed++), p1 = spread_params(family, name, seed++),
           p2 = spread_params(family, name, seed++);
    for (Params* p : {&p0, &p1, &p2}) {
      vor::project(*p);
      vor::admit(*p, controls);
    }
    for (double alpha : {3.0, 10.0, 50.0}) {
      Params out = vor::extrapolate(p0, p1, p2, alpha);
      vor::confine(out, p2, controls, workspace);
      SCOPED_TRACE(name + " alpha " + std::to_string(alpha));
      double total = 0.0;
      for (const Component& c : out.components) {
        EXPECT_GT(c.pi, 0.0);
        total += c.pi;
        for (double v : c.Sigma) EXPECT_GE(v, controls.variance_floor);
        for (double v : c.Psi) EXPECT_GE(v, controls.variance_floor);
        if (family == "Normal") continue;
        EXPECT_GE(c.nu, controls.nu_min);
        EXPECT_LE(c.nu, controls.nu_max);
        EXPECT_GE(c.gam, controls.shape_min);
        EXPECT_GE(c.gamma, controls.shape_min);
        EXPECT_GE(vor::log_typical_weight(out.family, c, workspace), weight_floor);
        if (family == "GH") {
          EXPECT_GE(c.omega, 1e-8);
          EXPECT_LE(c.omega, 1e8);
        }
        double rows = 0.0, cols = 0.0;
        for (int j = 0; j < out.n; ++j)
          rows = std::max(rows, c.Sigma[j] + c.Lambda(j, 0) * c.Lambda(j, 0));
        for (int j = 0; j < out.p; ++j)
          cols = std::max(cols, c.Psi[j] + c.Delta(j, 0) * c.Delta(j, 0));
        // The variance floor wins a conflict with the ceiling, by at most
        // the floor on either side.
        EXPECT_LE(rows * cols, controls.scale_ceiling * (1 + 1e-9) +
                                   controls.variance_floor * std::max(rows, cols));
      }
      EXPECT_NEAR(total, 1.0, 1e-12);
      const Component& first = out.components[0];
      for (const Component& c : out.components) {
        if (vor::constrained(name, vor::row_loadings)) {
          EXPECT_EQ(c.Lambda.data, first.Lambda.data);
        }
        if (vor::constrained(name, vor::col_loadings)) {
          EXPECT_EQ(c.Delta.data, first.Delta.data);
        }
        if (vor::constrained(name, vor::row_variances)) {
          EXPECT_EQ(c.Sigma, first.Sigma);
        }
        if (vor::constrained(name, vor::col_variances)) {
          EXPECT_EQ(c.Psi, first.Psi);
        }
        if (vor::constrained(name, vor::row_isotropic)) {
          EXPECT_TRUE(all_equal(c.Sigma));
        }
        if (vor::constrained(name, vor::col_isotropic)) {
          EXPECT_TRUE(all_equal(c.Psi));
        }
        if (family == "Normal") continue;
        if (vor::constrained(name, vor::common_skewness)) {
          EXPECT_EQ(c.A.data, first.A.data);
        }
        if (vor::constrained(name, vor::common_family)) {
          EXPECT_EQ(own_family_parameter(c, family), own_family_parameter(first, family));
        }
      }
    }
  }
}

// θ0 → θ1 → θ2 by plain cycles; a jump is taken only when it evaluates, keeps
// every component and does not lower the likelihood below θ2's, and a step
// far past the path is refused.
TEST(Accelerate, JumpIsRefusedWhenTheLikelihoodWouldDrop) {
  for (const char* family : {"Normal", "ST"}) {
    const std::string name = std::string(family) == "Normal" ? "UUU-UUU" : "UUU-UUU-U-U";
    cmfix::Problem pr = cmfix::make_problem(family, name, 4, 3, 2, 1, 1, 41);
    const vor::Data data = view(pr.x);
    vor::Controls controls = cmfix::controls();
    controls.max_iter = 1;
    controls.min_iter = 1;
    const vor::Outcome one = vor::run_fit(data, pr.params, controls);
    const vor::Outcome two = vor::run_fit(data, one.params, controls);
    ASSERT_EQ(two.iter, 1) << vor::status_name(two.status) << " " << two.message;
    vor::BesselWorkspace workspace;
    const vor::Spread spread = vor::data_spread(data);
    controls.scale_ceiling = controls.scale_max * spread.largest_cell_variance;
    for (double alpha : {1.5, 2.0, 4.0, 16.0, 1e4}) {
      const vor::Jump j = vor::jump(data, pr.params, one.params, two.params, two.state, alpha,
                                    true, controls, spread, workspace);
      SCOPED_TRACE(std::string(family) + " alpha " + std::to_string(alpha));
      if (j.taken) {
        EXPECT_GE(j.state.ll, two.state.ll);
        for (double size : j.state.ng) EXPECT_GT(size, controls.min_component);
      }
      if (alpha == 1e4) {
        EXPECT_FALSE(j.taken);
      }
    }
  }
}

// The accelerated driver on separated clusters from a perturbed start: a
// monotone trace, at least the plain fit's final likelihood within the
// stopping tolerance, and fewer cycles.
TEST(Accelerate, AcceleratedDriverIsMonotone) {
  vor::Params truth = cmfix::make_params("Normal", "UUU-UUU", 5, 4, 120, 3, 1, 1, 7);
  for (Component& c : truth.components)
    for (double& v : c.M.data) v *= 4.0;
  const Array x = cmfix::make_data(truth, 8);
  const Params start =
      vor::blend(truth, cmfix::make_params("Normal", "UUU-UUU", 5, 4, 120, 3, 1, 1, 9), 0.5);
  vor::Controls controls = cmfix::controls();
  const vor::Outcome plain = vor::run_fit(view(x), start, controls);
  controls.accelerate = true;
  const vor::Outcome fast = vor::run_fit(view(x), start, controls);
  ASSERT_EQ(plain.status, vor::Status::converged) << plain.iter;
  ASSERT_EQ(fast.status, vor::Status::converged) << fast.iter;
  for (std::size_t t = 1; t < fast.trace.size(); ++t) EXPECT_GE(fast.trace[t], fast.trace[t - 1]);
  EXPECT_EQ(fast.trace.size(), static_cast<std::size_t>(fast.iter) + 1);
  EXPECT_GE(fast.trace.back(), plain.trace.back() - fast.tolerance);
  EXPECT_LE(fast.iter, plain.iter);
}
