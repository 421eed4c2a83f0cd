// Constraint strings, free-parameter counts and the projection.
#include <gtest/gtest.h>

#include "test_support.h"

#include <functional>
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

using vor::Component;
using vor::Mat;
using vor::Params;

namespace {

// Covers how a constraint name such as UUU-UUU-C-U steers the model: whether it is accepted, how
// many free parameters it leaves, and which fields vor::project averages. In a covariance group
// the first letter shares the loadings, the second shares the variances across components, and the
// third makes them isotropic within one; the last two letters share skewness and the family
// parameter. Projection works in place on components whose fields change linearly with k, so a
// mean over three of them is the middle one's value.
Mat filled(int rows, int cols, double start) {
  Mat m(rows, cols);
  for (std::size_t t = 0; t < m.data.size(); ++t) m.data[t] = start + static_cast<double>(t);
  return m;
}

// Three components of a 3 × 2 model whose every field differs by component.
Params distinct_components(const std::string& family, const std::string& name) {
  Params params;
  params.n = 3;
  params.p = 2;
  params.G = 3;
  params.q = 1;
  params.r = 1;
  params.family = family_of(family);
  params.name = name;
  for (int k = 0; k < 3; ++k) {
    Component c;
    c.M = filled(3, 2, 10.0 * k);
    c.A = filled(3, 2, 1.0 + k);
    c.Lambda = filled(3, 1, 2.0 * k);
    c.Delta = filled(2, 1, -3.0 * k);
    // Uneven spacing keeps the two kinds of mean apart: over its own entries component 0 averages
    // to 3, while the first entry averages to 2 over k.
    c.Sigma = {1.0 + k, 2.0 + k, 6.0 + k};
    c.Psi = {0.5 + k, 1.5 + 2 * k};
    c.pi = 1.0 / 3;
    c.nu = 5.0 + k;
    c.omega = 10.0 * (k + 1);
    c.lambda = k - 1.0;
    c.gam = 1.0 + k;
    c.gamma = 2.0 + k;
    params.components.push_back(c);
  }
  return params;
}

}  // namespace

TEST(NameProblem, ShapesAndFlags) {
  struct Case { const char* name; bool normal; const char* message; };
  // A wrong length or a character in a hyphen's place makes the string malformed, while a wrong
  // character in a flag's place gets the message about letters. Lower case does not count as a
  // flag.
  const Case cases[] = {
      {"UUU-UUU", true, ""},
      {"UUU-UUU", false, "Invalid constraint model string."},
      {"UUU-UUU-U-U", true, "Invalid constraint model string."},
      {"UUU_UUU", true, "Invalid constraint model string."},
      {"UuU-UUU", true, "Constraint flags must be C or U."},
      {"CCC-CCC-C-C", false, ""},
      {"CCC-CCC-CxC", false, "Invalid constraint model string."},
      {"CCC-CCC-C-x", false, "Constraint flags must be C or U."},
  };
  for (const Case& c : cases) {
    const char* problem = vor::name_problem(c.name, c.normal);
    // A valid name yields a null pointer, from which no std::string may be built, so it is turned
    // into the empty message first.
    EXPECT_EQ(std::string(problem == nullptr ? "" : problem), c.message) << c.name;
  }
}

TEST(Count, WorkedExamples) {
  struct Case { const char* family; const char* name; double npar; };
  // Normal UUU-UUU: 2 weights and 3 · 80 means give 242. A component adds 19 + 10 for the rows and
  // 15 + 8 for the columns, its loadings losing q(q − 1)/2 = 1 a side for rotation, less 1 for the
  // scale the sides can trade: 242 + 3 · 51 = 395. ST with U-U adds 240 skewness entries and 3
  // family values, 638. GH has two family values per component and C shares only one, so 641 drops
  // to 639.
  const Case cases[] = {
      {"Normal", "UUU-UUU", 395}, {"Normal", "CCC-CCC", 277}, {"Normal", "UCU-UUU", 377},
      {"ST", "UUU-UUU-U-U", 638}, {"ST", "UUU-UUU-C-C", 476}, {"GH", "UUU-UUU-U-U", 641},
      {"GH", "UUU-UUU-U-C", 639}, {"VG", "UUU-UUU-U-C", 636}, {"NIG", "CCC-CCC-C-C", 358},
  };
  for (const Case& c : cases) {
    Params params;
    params.n = 10;
    params.p = 8;
    params.G = 3;
    params.q = 2;
    params.r = 2;
    params.family = family_of(c.family);
    params.name = c.name;
    EXPECT_EQ(vor::count(params), c.npar) << c.family << " " << c.name;
  }
}

TEST(Project, SharedLoadingsVariancesAndSkewness) {
  Params params = distinct_components("ST", "CCU-CUU-C-U");
  vor::project(params);
  const auto& c = params.components;
  for (int k = 0; k < 3; ++k) {
    // Lambda entries are 0,1,2 + 2k: mean over k of 2k is 2.
    EXPECT_DOUBLE_EQ(c[k].Lambda(0, 0), 2.0);
    EXPECT_DOUBLE_EQ(c[k].Lambda(2, 0), 4.0);
    EXPECT_DOUBLE_EQ(c[k].Sigma[0], 2.0);
    EXPECT_DOUBLE_EQ(c[k].Sigma[2], 7.0);
    EXPECT_DOUBLE_EQ(c[k].Delta(1, 0), 1.0 - 3.0);
    EXPECT_DOUBLE_EQ(c[k].A(0, 0), 2.0);
    EXPECT_EQ(c[k].Lambda.rows, 3);
    EXPECT_EQ(c[k].Lambda.cols, 1);
  }
  EXPECT_EQ(c[0].Psi, (std::vector<double>{0.5, 1.5}));  // per component, not isotropic
  EXPECT_EQ(c[2].Psi, (std::vector<double>{2.5, 5.5}));
  EXPECT_EQ(c[1].nu, 6.0);                                // family letter 'U'
}

TEST(Project, IsotropicVariancesStayPerComponent) {
  Params params = distinct_components("Normal", "UUC-UUC");
  vor::project(params);
  for (int k = 0; k < 3; ++k) {
    // Component 0 gives (1 + 2 + 6) / 3 = 3 and component 1 gives 4; isotropy alone must not merge
    // the two.
    const double row = (1.0 + k + 2.0 + k + 6.0 + k) / 3.0;
    for (double v : params.components[k].Sigma) EXPECT_DOUBLE_EQ(v, row);
    const double col = (0.5 + k + 1.5 + 2 * k) / 2.0;
    for (double v : params.components[k].Psi) EXPECT_DOUBLE_EQ(v, col);
  }
  EXPECT_NE(params.components[0].Sigma[0], params.components[1].Sigma[0]);
}

TEST(Project, CommonFamilyParameterOfEachFamily) {
  struct Case { const char* family; double Component::*field; double mean; };
  const Case cases[] = {{"ST", &Component::nu, 6.0},
                        {"GH", &Component::omega, 20.0},
                        {"VG", &Component::gamma, 3.0},
                        {"NIG", &Component::gam, 2.0}};
  for (const Case& c : cases) {
    Params params = distinct_components(c.family, "UUU-UUU-U-C");
    vor::project(params);
    for (const Component& component : params.components)
      EXPECT_DOUBLE_EQ(component.*(c.field), c.mean) << c.family;
    if (std::string(c.family) == "GH") {
      // For GH the common letter covers omega alone: lambda runs −1, 0, 1, and an averaged one
      // would be 0 here.
      EXPECT_EQ(params.components[2].lambda, 1.0);
    }
  }
}

TEST(Project, NormalNeverTouchesSkewnessOrFamilyFields) {
  Params params = distinct_components("Normal", "CCC-CCC");
  const Params before = params;
  vor::project(params);
  for (int k = 0; k < 3; ++k) {
    const Component& now = params.components[k];
    const Component& was = before.components[k];
    EXPECT_EQ(now.A.data, was.A.data);
    EXPECT_EQ(now.M.data, was.M.data);
    EXPECT_EQ(now.nu, was.nu);
    EXPECT_EQ(now.omega, was.omega);
    EXPECT_EQ(now.gamma, was.gamma);
    EXPECT_EQ(now.gam, was.gam);
    EXPECT_EQ(now.lambda, was.lambda);
  }
}

TEST(Project, SingleComponentChangesOnlyIsotropicSides) {
  Params params = distinct_components("ST", "CCU-CCC-C-C");
  params.components.resize(1);
  params.G = 1;
  const Params before = params;
  vor::project(params);
  const Component& now = params.components[0];
  const Component& was = before.components[0];
  EXPECT_EQ(now.Lambda.data, was.Lambda.data);
  EXPECT_EQ(now.Sigma, was.Sigma);
  EXPECT_EQ(now.A.data, was.A.data);
  EXPECT_EQ(now.nu, was.nu);
  // A mean over one component returns it unchanged, so the sharing flags do nothing. The sixth
  // letter still works within the component: (0.5 + 1.5) / 2 = 1.
  EXPECT_EQ(now.Psi, (std::vector<double>{1.0, 1.0}));
}
