// Step-halving interpolation of parameter sets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cm/cm.h"
#include "driver/degenerate.h"
#include "driver/driver.h"
#include "estep/estep.h"
#include "kernels/bessel.h"
#include "kernels/mat.h"
#include "kernels/precision.h"
#include "kernels/special.h"
#include "model/data.h"
#include "model/host.h"
#include "model/model.h"
#include "test_support.h"

using vor::Component;
using vor::Mat;
using vor::Params;

namespace {

// Tests vor::blend, which moves the numeric fields of one parameter set towards another by a
// fraction t. The helpers build sets from a shift, so that sets with shift 0 and 1 differ in every
// component field, and towards gives the expected value of a single number. The tests then check
// the fields one by one, the description that must stay with the first set, and the admissibility
// of steps between the two.
Mat filled(int rows, int cols, double start, double step) {
  Mat m(rows, cols);
  for (std::size_t t = 0; t < m.data.size(); ++t) m.data[t] = start + step * t;
  return m;
}

// Two components of a 3 × 2 model; `shift` moves every field.
Params model(double shift, const std::string& name) {
  Params params;
  params.n = 3; params.p = 2; params.N = 12; params.G = 2; params.q = 1; params.r = 1;
  params.family = family_of("GH");
  params.name = name;
  params.labels.assign(12, 0.0);
  params.labels[3] = 2.0;
  for (int k = 0; k < 2; ++k) {
    Component c;
    c.M = filled(3, 2, shift + k, 0.5);
    c.A = filled(3, 2, -shift, 0.25 + k);
    c.Lambda = filled(3, 1, 0.1 * shift, 1.0);
    c.Delta = filled(2, 1, 2.0 + shift, -0.5);
    // The middle variance does not depend on shift, so blending must return it unchanged: (2 −
    // 2)·t + 2 = 2.
    c.Sigma = {1.0 + shift, 2.0, 0.5 + k};
    c.Psi = {0.25 + shift, 3.0 + k};
    // The two weights sum to one for any shift: 0.3 and 0.7 at shift 0, 0.4 and 0.6 at shift 1.
    c.pi = k == 0 ? 0.3 + 0.1 * shift : 0.7 - 0.1 * shift;
    c.nu = 5.0 + shift;
    c.omega = 2.0 + 3.0 * shift;
    c.lambda = -1.0 + shift;
    c.gam = 0.7 + shift;
    c.gamma = 1.5 + 2.0 * shift;
    params.components.push_back(c);
  }
  return params;
}

// The comparisons are exact, so the order of operations matters: (1 − t)·a + t·b is equal in
// algebra but may round differently. At t = 0 this form returns a itself.
double towards(double a, double b, double t) { return (b - a) * t + a; }

void expect_blended(const std::vector<double>& out, const std::vector<double>& a,
                    const std::vector<double>& b, double t) {
  // A fatal check, because the loop indexes out by the length of a.
  ASSERT_EQ(out.size(), a.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(out[i], towards(a[i], b[i], t));
}

}  // namespace

TEST(Blend, EveryComponentFieldMovesByTheFraction) {
  const Params a = model(0.0, "UUU-UUU-U-U");
  const Params b = model(1.0, "CCC-CCC-C-C");
  // The last fraction is 2^−12, the smallest step that the convexity test below takes.
  for (double t : {0.5, 0.25, 1.0 / 4096}) {
    const Params out = vor::blend(a, b, t);
    for (int k = 0; k < 2; ++k) {
      const Component& c = out.components[k];
      const Component& ca = a.components[k];
      const Component& cb = b.components[k];
      expect_blended(c.M.data, ca.M.data, cb.M.data, t);
      expect_blended(c.A.data, ca.A.data, cb.A.data, t);
      expect_blended(c.Lambda.data, ca.Lambda.data, cb.Lambda.data, t);
      expect_blended(c.Delta.data, ca.Delta.data, cb.Delta.data, t);
      expect_blended(c.Sigma, ca.Sigma, cb.Sigma, t);
      expect_blended(c.Psi, ca.Psi, cb.Psi, t);
      EXPECT_EQ(c.pi, towards(ca.pi, cb.pi, t));
      EXPECT_EQ(c.nu, towards(ca.nu, cb.nu, t));
      EXPECT_EQ(c.omega, towards(ca.omega, cb.omega, t));
      EXPECT_EQ(c.lambda, towards(ca.lambda, cb.lambda, t));
      EXPECT_EQ(c.gam, towards(ca.gam, cb.gam, t));
      EXPECT_EQ(c.gamma, towards(ca.gamma, cb.gamma, t));
      EXPECT_EQ(c.M.rows, 3);
      EXPECT_EQ(c.Delta.rows, 2);
    }
  }
  // Half a step lies exactly midway (powers of two are exact).
  EXPECT_EQ(vor::blend(a, b, 0.5).components[0].nu, 5.5);
}

TEST(Blend, DescriptionComesFromTheFirstSet) {
  Params a = model(0.0, "UUU-UUU-U-U");
  Params b = model(1.0, "CCC-CCC-C-C");
  // The second set gets another family and other labels, so a description taken from it would
  // show.
  b.family = family_of("ST");
  b.labels.assign(12, 1.0);
  const Params out = vor::blend(a, b, 0.125);
  EXPECT_EQ(out.family, vor::Family::gh);
  EXPECT_EQ(out.name, "UUU-UUU-U-U");
  EXPECT_EQ(out.labels, a.labels);
  EXPECT_EQ(out.N, 12);
  EXPECT_EQ(out.G, 2);
}

TEST(Blend, ConvexStepsKeepWeightsAndVariancesAdmissible) {
  const Params a = model(0.0, "UUU-UUU-U-U");
  const Params b = model(1.0, "UUU-UUU-U-U");
  for (int m = 1; m <= 12; ++m) {
    // The fractions run from 1/2 down to 1/4096. At 1/2 the weights are 0.35 and 0.65, and a
    // variance between two positive ones stays positive.
    const Params out = vor::blend(a, b, std::ldexp(1.0, -m));
    EXPECT_NEAR(out.components[0].pi + out.components[1].pi, 1.0, 1e-15);
    for (const Component& c : out.components) {
      for (double v : c.Sigma) EXPECT_GT(v, 0.0);
      for (double v : c.Psi) EXPECT_GT(v, 0.0);
    }
  }
  // t = 0 gives the first set exactly.
  EXPECT_EQ(vor::blend(a, b, 0.0).components[1].M.data, a.components[1].M.data);
}
