// The bounded parameter space of the skewed families: the typical latent
// weight against quadrature of each family's law, the scale ceiling of the
// scale step and the weight floor of the family step.
#include <gtest/gtest.h>

#include <cmath>

#include "cm_fixture.h"

namespace {

// E[log W] for the density ∝ w^(lambda − 1)·exp(−(chi/w + psi·w)/2), by the
// trapezoidal rule in u = log w over a wide grid.
double quadrature_log_mean(double lambda, double chi, double psi) {
  // Starts below any log density, so the first grid point replaces it.
  double top = -INFINITY;
  const int steps = 200000;
  const double lo = -60.0, hi = 60.0, h = (hi - lo) / steps;
  // The logs are stored because the peak is known only after a full pass, and the second pass
  // needs it to scale the exponentials.
  std::vector<double> logf(steps + 1);
  for (int t = 0; t <= steps; ++t) {
    const double u = lo + t * h;
    logf[t] = lambda * u - 0.5 * (chi * std::exp(-u) + psi * std::exp(u));
    top = std::max(top, logf[t]);
  }
  double mass = 0.0, moment = 0.0;
  for (int t = 0; t <= steps; ++t) {
    // The end points count half in the trapezoidal rule. The step h and the factor exp(top) are
    // left out since they cancel in moment / mass.
    const double f = std::exp(logf[t] - top) * (t == 0 || t == steps ? 0.5 : 1.0);
    mass += f;
    moment += f * (lo + t * h);
  }
  return moment / mass;
}

// The first five numbers are the family parameters as a component holds them; the last three are
// the lambda, chi and psi of the latent weight's law that they amount to.
struct LawCase {
  const char* family;
  double nu, omega, lambda, gam, gamma;
  double law_lambda, chi, psi;
};

TEST(Bound, TypicalWeightIsTheGeometricMeanOfEachLaw) {
  // The rows follow ST (−nu/2, nu, 0), VG (gamma, 0, 2·gamma), NIG (−1/2, 1, gam²) and GH (lambda,
  // omega, omega). For example, gam = 0.7 gives psi = 0.49 and gamma = 12 gives psi = 24.
  const LawCase cases[] = {
      {"ST", 4.1, 0, 0, 0, 0, -2.05, 4.1, 0},     {"ST", 40, 0, 0, 0, 0, -20, 40, 0},
      {"VG", 0, 0, 0, 0, 0.5, 0.5, 0, 1},         {"VG", 0, 0, 0, 0, 12, 12, 0, 24},
      {"NIG", 0, 0, 0, 0.7, 0, -0.5, 1, 0.49},    {"NIG", 0, 0, 0, 60, 0, -0.5, 1, 3600},
      {"GH", 0, 3, -1.5, 0, 0, -1.5, 3, 3},       {"GH", 0, 0.01, 2.5, 0, 0, 2.5, 0.01, 0.01},
      {"GH", 0, 50, 0, 0, 0, 0, 50, 50},
  };
  vor::BesselWorkspace workspace;
  for (const LawCase& c : cases) {
    vor::Component comp;
    comp.nu = c.nu, comp.omega = c.omega, comp.lambda = c.lambda, comp.gam = c.gam,
    comp.gamma = c.gamma;
    EXPECT_NEAR(vor::log_typical_weight(family_of(c.family), comp, workspace),
                quadrature_log_mean(c.law_lambda, c.chi, c.psi), 1e-6)
        << c.family << " " << c.law_lambda << " " << c.chi << " " << c.psi;
  }
  // The normal family must report a typical weight of exactly 1, the log of which is 0.
  EXPECT_EQ(vor::log_typical_weight(vor::Family::normal, vor::Component(), workspace), 0.0);
}

// Only the second row is large: its variance plus squared loading is big·(k + 2), so 2000 and 3000
// for big = 1e3.
vor::Params scaled_params(const std::string& family, const std::string& name, double big) {
  vor::Params params;
  params.n = 3, params.p = 2, params.G = 2, params.q = 1, params.r = 1;
  params.family = family_of(family);
  params.name = name;
  params.components.resize(2);
  for (int k = 0; k < 2; ++k) {
    vor::Component& c = params.components[k];
    c.Sigma = {1.0, big * (k + 1), 2.0};
    c.Lambda = vor::Mat(3, 1);
    c.Lambda(1, 0) = std::sqrt(big);
    c.Psi = {1.0, 3.0};
    c.Delta = vor::Mat(2, 1);
    c.Delta(0, 0) = 1.0;
  }
  return params;
}

vor::Controls with_ceiling(double ceiling) {
  vor::Controls controls = vor::Controls{};
  controls.scale_ceiling = ceiling;
  return controls;
}

// All factors are positive, so the largest cell variance is the largest row scale times the
// largest column scale. Before bounding, component 0 has 2000·3 = 6000 against a ceiling of 100.
double largest_cell(const vor::Component& c) {
  double rows = 0.0, cols = 0.0;
  for (int j = 0; j < 3; ++j) rows = std::max(rows, c.Sigma[j] + c.Lambda(j, 0) * c.Lambda(j, 0));
  for (int j = 0; j < 2; ++j) cols = std::max(cols, c.Psi[j] + c.Delta(j, 0) * c.Delta(j, 0));
  return rows * cols;
}

TEST(Bound, ScaleCeilingShrinksOnlyTheRowsAboveIt) {
  const vor::Controls controls = with_ceiling(100.0);
  struct Case {
    const char* name;
    bool shared;
  };
  for (const Case& c : {Case{"UUU-UUU-U-U", false}, Case{"CUU-CUU-U-U", true}}) {
    vor::Params params = scaled_params("ST", c.name, 1e3);
    vor::bound_scales(params, controls, false);
    for (int k = 0; k < 2; ++k) {
      const vor::Component& comp = params.components[k];
      EXPECT_LE(largest_cell(comp), 100.0 * (1 + 1e-12)) << c.name;
      // Rows 0 and 2 reach at most 1·3 = 3 and 2·3 = 6, under the ceiling, so they must keep their
      // exact values.
      EXPECT_EQ(comp.Sigma[0], 1.0);
      EXPECT_EQ(comp.Sigma[2], 2.0);
      // The row keeps the split between its variance and its loadings.
      EXPECT_NEAR(comp.Lambda(1, 0) * comp.Lambda(1, 0) / comp.Sigma[1],
                  1.0 / (k + 1.0), 1e-12);
    }
    if (c.shared) {
      // With common loadings one factor has to serve both components, so the first shrinks as far
      // as the second, larger one requires.
      EXPECT_EQ(params.components[0].Lambda(1, 0), params.components[1].Lambda(1, 0));
    }
  }
  vor::Params normal = scaled_params("Normal", "UUU-UUU", 1e3), untouched = normal;
  // The normal family is exempt: its scales stay far above the ceiling.
  vor::bound_scales(normal, controls, false);
  EXPECT_EQ(normal.components[1].Sigma, untouched.components[1].Sigma);
}

TEST(Bound, FamilyValuesStopAtTheWeightFloor) {
  vor::Controls controls = vor::Controls{};  // scale.max 1e4: typical weight ≥ 1e-2
  vor::BesselWorkspace workspace;
  vor::Params params = scaled_params("NIG", "UUU-UUU-U-U", 1.0);
  params.components[0].gam = 2.0;
  // For this family the mean weight is 1/gam, so 1e4 would fall far below the floor and the value
  // held is close to 100.
  const double held =
      vor::bounded_family_value(params, {0}, &vor::Component::gam, 1e4, controls, workspace);
  vor::Component at = params.components[0];
  at.gam = held;
  EXPECT_NEAR(vor::log_typical_weight(vor::Family::nig, at, workspace), std::log(1e-2), 1e-9);
  // At gam = 5 the typical weight is well above 1e-2, so the requested value must come back
  // unchanged.
  EXPECT_EQ(vor::bounded_family_value(params, {0}, &vor::Component::gam, 5.0, controls, workspace),
            5.0);
  // An infinite scale_max removes the floor, and the request for 1e4 is then granted in full.
  controls.scale_max = INFINITY;
  EXPECT_EQ(vor::bounded_family_value(params, {0}, &vor::Component::gam, 1e4, controls, workspace),
            1e4);
}

}  // namespace
