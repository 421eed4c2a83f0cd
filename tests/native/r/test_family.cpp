// The mixing-family update: closed form, shape equations, GH stationarity
// (against R's Bessel K directly) and the retained-update counter.
#include <gtest/gtest.h>

#include <Rcpp.h>

#include <cmath>

#include "cm_fixture.h"

namespace {

// The components keep their default family values (nu 10, omega 50, lambda 2, gam 1, gamma 1), so
// a test sets just the ones whose starting point matters to it.
vor::Params family_params(const std::string& family, const std::string& name, int G) {
  vor::Params params;
  params.G = G;
  params.family = family_of(family);
  params.name = name;
  params.components.resize(G);
  return params;
}

// Fills just the per-group sums that the family update is tested on: the size ng and the totals
// sa, sb and sc. The rest of the state keeps its defaults.
vor::State sums(const std::vector<double>& ng, const std::vector<double>& sa,
                const std::vector<double>& sb, const std::vector<double>& sc) {
  vor::State s;
  s.ng = ng;
  s.sa = sa;
  s.sb = sb;
  s.sc = sc;
  return s;
}

const vor::Controls& defaults() {
  static const vor::Controls controls = vor::Controls{};
  return controls;
}

// With y = x / scale this is log(y) + 1 − digamma(y), which falls toward 1 as y grows. A target of
// 1 or less therefore has no root, and a larger target means a smaller x.
double shape_equation(double x, double scale) { return std::log(x / scale) + 1 - R::digamma(x / scale); }

// The last argument 1.0 asks R for the unscaled Bessel function; 2 would multiply it by exp(x) and
// shift the logarithm by x.
double log_k(double x, double nu) { return std::log(R::bessel_k(x, nu, 1.0)); }

// Central difference whose step grows with |x|: at x = 3 it is 4e-4. The error is of order h²,
// which is why the stationarity checks allow 1e-6 and 1e-5 instead of rounding error alone.
double slope(const std::function<double(double)>& f, double x) {
  const double h = 1e-4 * (1 + std::fabs(x));
  return (f(x + h) - f(x - h)) / (2 * h);
}

}  // namespace

TEST(Family, NormalIsUntouched) {
  vor::Params params = family_params("Normal", "UUU-UUU", 2);
  const vor::State s = sums({10, 10}, {2, 40}, {1, 1}, {0, 0});
  vor::BesselWorkspace ws;
  // Starting the counter at 3 shows that the update neither resets it nor adds to it for this
  // family.
  int retained = 3;
  vor::update_family(params, s, defaults(), retained, ws);
  EXPECT_EQ(retained, 3);
  for (const vor::Component& c : params.components) {
    EXPECT_EQ(c.nu, 10.0);
    EXPECT_EQ(c.omega, 50.0);
    EXPECT_EQ(c.lambda, 2.0);
    EXPECT_EQ(c.gam, 1.0);
    EXPECT_EQ(c.gamma, 1.0);
  }
}

TEST(Family, NigClosedForm) {
  struct Case { const char* name; double sa1; double gam0; double want0, want1; int retained; };
  // Under 'U' each group gets ng / sa: 10/2 = 5, and 10/40 = 0.25, which is raised to shape_min
  // 0.5. Under 'C' the sums are pooled: 20/(2 + 8) = 2, and 20/42 is below the floor, so 0.5
  // again. A result equal to the old value counts as retained. In the last row the common value
  // counts once, judged by the first component, although the second moves from 7 to 0.5.
  const Case cases[] = {{"UUU-UUU-U-U", 40, 1.0, 5.0, 0.5, 0},
                        {"UUU-UUU-U-U", 40, 5.0, 5.0, 0.5, 1},
                        {"UUU-UUU-U-C", 8, 1.0, 2.0, 2.0, 0},
                        {"UUU-UUU-U-C", 40, 0.5, 0.5, 0.5, 1}};
  for (const Case& c : cases) {
    vor::Params params = family_params("NIG", c.name, 2);
    params.components[0].gam = c.gam0;
    params.components[1].gam = 7.0;
    vor::BesselWorkspace ws;
    int retained = 0;
    vor::update_family(params, sums({10, 10}, {2, c.sa1}, {1, 1}, {0, 0}), defaults(), retained, ws);
    EXPECT_EQ(params.components[0].gam, c.want0) << c.name;
    EXPECT_EQ(params.components[1].gam, c.want1) << c.name;
    EXPECT_EQ(retained, c.retained) << c.name;
  }
  vor::Params params = family_params("NIG", "UUU-UUU-U-U", 1);
  vor::BesselWorkspace ws;
  int retained = 0;
  // An empty group gives 0/0, and the result must still be the floor 0.5, neither NaN nor the
  // starting value 1.
  vor::update_family(params, sums({0}, {0}, {0}, {0}), defaults(), retained, ws);
  EXPECT_EQ(params.components[0].gam, 0.5);
}

// Each group solves its shape equation: ST from (SB + SC)/n_g on ν/2, VG
// from (SA − SC)/n_g on γ; pooled sums under 'C'.
TEST(Family, ShapeEquationsPerGroup) {
  struct Case { const char* family; const char* name; };
  for (const Case& c : {Case{"ST", "UUU-UUU-U-U"}, Case{"ST", "UUU-UUU-U-C"},
                        Case{"VG", "UUU-UUU-U-U"}, Case{"VG", "UUU-UUU-U-C"}}) {
    // Character 10 of the name is its last letter, which says whether the groups share this
    // parameter.
    const bool st = std::string(c.family) == "ST", common = c.name[10] == 'C';
    vor::Params params = family_params(c.family, c.name, 2);
    // Each target here exceeds 1, so a root exists. ST gives 13.3/12 and 9.3/8, or 22.6/20 when
    // pooled; VG gives 13.7/12 and 10.2/8, or 23.9/20 when pooled.
    const vor::State s = sums({12, 8}, {14, 10}, {13, 9.5}, {0.3, -0.2});
    vor::BesselWorkspace ws;
    int retained = 0;
    vor::update_family(params, s, defaults(), retained, ws);
    EXPECT_EQ(retained, 0);
    for (int k = 0; k < 2; ++k) {
      const double ng = common ? 20 : s.ng[k];
      const double sa = common ? 24 : s.sa[k], sb = common ? 22.5 : s.sb[k];
      const double sc = common ? 0.1 : s.sc[k];
      const double value = st ? params.components[k].nu : params.components[k].gamma;
      const double target = st ? (sb + sc) / ng : (sa - sc) / ng;
      EXPECT_NEAR(shape_equation(value, st ? 2 : 1), target, 1e-9) << c.family << c.name << k;
    }
    if (common) {
      // Exact equality is meant: the pooled equation has one solution, and both components must
      // hold that same number.
      EXPECT_EQ(params.components[0].nu, params.components[1].nu);
      EXPECT_EQ(params.components[0].gamma, params.components[1].gamma);
    }
  }
}

TEST(Family, StBoundaries) {
  vor::Params params = family_params("ST", "UUU-UUU-U-U", 2);
  // 30 differs from the default 10 and from both bounds, so finding it afterwards shows that the
  // old value was kept.
  params.components[0].nu = 30.0;
  vor::BesselWorkspace ws;
  int retained = 0;
  // Target 0.9 has no root: retained. Target 4 lies below h(nu.min): nu.min.
  vor::update_family(params, sums({10, 10}, {10, 10}, {9, 40}, {0, 0}), defaults(), retained, ws);
  EXPECT_EQ(params.components[0].nu, 30.0);
  EXPECT_EQ(params.components[1].nu, 4.1);
  // Moving to a bound is an update, so the second group is not counted; only the missing root of
  // the first is.
  EXPECT_EQ(retained, 1);
}

// GH: each index maximises r_k·λ − log K_λ(ω_old,k); the common
// concentration, started from the first component, maximises
// ∑_k −ng_k·log K_λk(ω) − ω·(sa_k + sb_k)/2 at the new indices.
TEST(Family, GhStationary) {
  vor::Params params = family_params("GH", "UUU-UUU-U-C", 2);
  params.components[0].omega = 2.0;
  params.components[0].lambda = -1.0;
  params.components[1].omega = 50.0;
  params.components[1].lambda = 3.0;
  const vor::State s = sums({12, 8}, {18, 12}, {14.4, 9.6}, {0.6, -0.8});
  vor::BesselWorkspace ws;
  int retained = 0;
  vor::update_family(params, s, defaults(), retained, ws);
  // The update overwrites omega, so the starting values are written out again. The indices are
  // solved at these, before the concentration changes; testing them at the new omega would not
  // give a zero slope.
  const double old_omega[] = {2.0, 50.0};
  for (int k = 0; k < 2; ++k) {
    const double r = s.sc[k] / s.ng[k];
    auto f = [&](double ell) { return r * ell - log_k(old_omega[k], ell); };
    EXPECT_NEAR(slope(f, params.components[k].lambda), 0.0, 1e-6) << k;
  }
  EXPECT_NE(params.components[0].lambda, params.components[1].lambda);
  EXPECT_EQ(params.components[0].omega, params.components[1].omega);
  // The lambdas read here are already the updated ones, because the concentration step comes after
  // the index step and uses its result.
  auto g = [&](double omega) {
    double v = 0;
    for (int k = 0; k < 2; ++k)
      v += -s.ng[k] * log_k(omega, params.components[k].lambda) - omega * (s.sa[k] + s.sb[k]) / 2;
    return v;
  };
  EXPECT_NEAR(slope(g, params.components[0].omega), 0.0, 1e-5);
  EXPECT_EQ(retained, 0);
}

// With the memberships and moments of the E-step at the current parameters,
// each CM-step alone does not lower the observed log-likelihood.
TEST(CmSteps, EachStepRaisesLikelihood) {
  struct Case { const char* family; const char* name; };
  const Case cases[] = {{"ST", "UUU-UUU-U-U"}, {"GH", "UUU-UUU-C-C"}, {"VG", "CUU-UCU-U-U"},
                        {"NIG", "UUC-UUU-C-U"}, {"GH", "UUU-UUU-U-U"}};
  for (const Case& c : cases) {
    const cmfix::Problem start = cmfix::make_problem(c.family, c.name, 4, 3, 2, 1, 1, 121);
    vor::BesselWorkspace ws;
    const vor::State state = vor::expectation(view(start.x), start.params, true, ws);
    for (int step = 0; step < 4; ++step) {
      // Each step starts again from the same parameters. The state was computed at those, and the
      // guarantee that a CM-step cannot lower the likelihood holds only from there.
      vor::Params params = start.params;
      int count = 0;
      if (step == 0) vor::update_location(view(start.x), params, state, defaults(), count);
      if (step == 1) vor::update_family(params, state, defaults(), count, ws);
      if (step >= 2) vor::update_scale(view(start.x), params, state, defaults(), step == 3);
      const double ll = vor::expectation(view(start.x), params, false, ws).ll;
      // The slack is relative to the size of the log-likelihood and covers rounding, so a step
      // that leaves the parameters nearly unchanged still passes.
      EXPECT_GE(ll, state.ll - 1e-9 * std::fabs(state.ll)) << c.family << " " << c.name << " step " << step;
    }
  }
}
