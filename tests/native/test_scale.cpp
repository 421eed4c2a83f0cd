// Scale statistics against dense formulas, and the scale update under the
// constraint letters, checked against the dense Normal log-likelihood.
#include <gtest/gtest.h>

#include "cm_fixture.h"

using cmfix::expect_close;
using vor::Mat;

namespace {

using cmfix::Problem;

// Small 4 × 3 observations with two row factors and one column factor, which keeps the dense
// reference formulas cheap.
Problem problem(const std::string& family, const std::string& name, int G, unsigned seed) {
  return cmfix::make_problem(family, name, 4, 3, G, 2, 1, seed);
}

// W_k, the scores and the statistics, all with dense covariances.
vor::Sufficient dense_sufficient(const Problem& pr, int k, bool columns) {
  const vor::Component& c = pr.params.components[k];
  const Mat Sigma = cmfix::covariance(c.Sigma, c.Lambda), Psi = cmfix::covariance(c.Psi, c.Delta);
  // The covariance being updated is "own"; the opposite one enters only through its inverse. For
  // columns, A and each residual are transposed too, so one set of formulas serves both sides.
  const Mat own = columns ? Psi : Sigma, O_inv = cmfix::inverse(columns ? Sigma : Psi);
  const Mat& L = columns ? c.Delta : c.Lambda;
  const Mat A = columns ? vor::transpose(c.A) : c.A;
  const bool skewed = pr.params.family != vor::Family::normal;
  const int m = own.rows, o = O_inv.rows;
  auto sandwich = [&](const Mat& H) { return vor::multiply(vor::multiply(H, O_inv), vor::transpose(H)); };
  Mat W(m, m);
  double e = 0;
  for (int i = 0; i < pr.params.N; ++i) {
    const double z = pr.state.z(i, k), a = pr.state.a(i, k), b = pr.state.b(i, k);
    // A zero membership is skipped before a and b are used, so its moments need not be valid.
    if (z == 0) continue;
    Mat R = cmfix::add(cmfix::observation(pr.x, i, pr.params.n, pr.params.p), c.M, -1);
    if (columns) R = vor::transpose(R);
    // Completing the square: H·O⁻¹·H' holds b·R·O⁻¹·R', the cross terms and (1/b)·A·O⁻¹·A'. The
    // full statistic needs a·A·O⁻¹·A', so e collects the remaining a − 1/b. With a = 2 and b = 1,
    // H supplies 1 and e the other 1.
    const Mat H = skewed ? cmfix::add(cmfix::scaled(R, std::sqrt(b)), A, -1 / std::sqrt(b)) : R;
    W = cmfix::add(W, sandwich(H), z);
    if (skewed) e += z * std::max(0.0, a - 1 / b);
  }
  // The leftover is the same matrix for every observation, so it is added once with the summed
  // weight. For the normal family e is still 0 and nothing is added.
  W = cmfix::add(W, sandwich(A), e);
  const Mat scores = vor::multiply(vor::transpose(L), cmfix::inverse(own));
  const Mat cov = cmfix::add(vor::identity(L.cols), vor::multiply(scores, L), -1);
  vor::Sufficient s{std::vector<double>(m), vor::multiply(W, vor::transpose(scores)), Mat()};
  for (int j = 0; j < m; ++j) s.diagonal[j] = W(j, j);
  // The second moment of the factor scores is the moment of their means plus their conditional
  // covariance, counted once for each of the o vectors in each of the ng[k] weighted observations.
  s.second = cmfix::add(vor::multiply(vor::multiply(scores, W), vor::transpose(scores)), cov,
                        pr.state.ng[k] * o);
  return s;
}

// Dense log π_k f_k(X_i) of the matrix normal components.
Mat log_joint(const Problem& pr) {
  const int n = pr.params.n, p = pr.params.p, N = pr.params.N, G = pr.params.G;
  Mat out(N, G);
  for (int k = 0; k < G; ++k) {
    const vor::Component& c = pr.params.components[k];
    const Mat Sigma = cmfix::covariance(c.Sigma, c.Lambda), Psi = cmfix::covariance(c.Psi, c.Delta);
    const Mat Si = cmfix::inverse(Sigma), Pi = cmfix::inverse(Psi);
    // The parts that do not depend on the observation. The determinant of Sigma is weighted by p
    // and that of Psi by n, since each covariance acts along the other dimension.
    const double constant = std::log(c.pi) - 0.5 * n * p * std::log(2 * M_PI) -
                            0.5 * p * cmfix::log_det(Sigma) - 0.5 * n * cmfix::log_det(Psi);
    for (int i = 0; i < N; ++i) {
      const Mat R = cmfix::add(cmfix::observation(pr.x, i, n, p), c.M, -1);
      const Mat Q = vor::multiply(vor::multiply(vor::multiply(Si, R), Pi), vor::transpose(R));
      double trace = 0;
      for (int j = 0; j < n; ++j) trace += Q(j, j);
      out(i, k) = constant - 0.5 * trace;
    }
  }
  return out;
}

// Taking out the row maximum before exponentiating avoids underflow. For log joints −1000 and
// −1000 both plain exponentials would be 0, while this gives −1000 + log 2.
double log_likelihood(const Problem& pr) {
  const Mat lj = log_joint(pr);
  double ll = 0;
  for (int i = 0; i < lj.rows; ++i) {
    double mx = lj(i, 0), s = 0;
    for (int k = 1; k < lj.cols; ++k) mx = std::max(mx, lj(i, k));
    for (int k = 0; k < lj.cols; ++k) s += std::exp(lj(i, k) - mx);
    ll += mx + std::log(s);
  }
  return ll;
}

// ∑_ik z_ik·log π_k f_k(X_i) with the memberships held fixed.
double expected_objective(const Problem& pr) {
  // With z fixed, this differs from the EM lower bound only by a term in z alone, so differences
  // between two calls measure what a parameter update gained.
  const Mat lj = log_joint(pr);
  double q = 0;
  for (std::size_t t = 0; t < lj.data.size(); ++t) q += pr.state.z.data[t] * lj.data[t];
  return q;
}

// Replaces z with the posterior memberships under the current parameters, each row summing to one.
// The sums derived from z are rebuilt last, once all rows are in place, because the scale update
// divides by them.
void dense_estep(Problem& pr) {
  const Mat lj = log_joint(pr);
  for (int i = 0; i < lj.rows; ++i) {
    double mx = lj(i, 0), s = 0;
    for (int k = 1; k < lj.cols; ++k) mx = std::max(mx, lj(i, k));
    for (int k = 0; k < lj.cols; ++k) s += std::exp(lj(i, k) - mx);
    for (int k = 0; k < lj.cols; ++k) pr.state.z(i, k) = std::exp(lj(i, k) - mx) / s;
  }
  cmfix::add_sums(pr.state, pr.params.N, pr.params.G);
}

// Shared loadings identical, common variances equal, isotropic variances
// constant, and every variance at least the floor.
void expect_letters(const vor::Params& params, const std::string& name, bool columns) {
  // Row letters sit at positions 0 to 2 and column letters at 4 to 6, after the hyphen. In
  // "CCU-UCC" the columns have free loadings but common, isotropic variances. Equality is exact
  // because constrained values must be copies, not merely close.
  const int at = columns ? 4 : 0;
  const vor::Component& first = params.components[0];
  for (const vor::Component& c : params.components) {
    const std::vector<double>& d = columns ? c.Psi : c.Sigma;
    if (name[at] == 'C') {
      EXPECT_EQ((columns ? c.Delta : c.Lambda).data, (columns ? first.Delta : first.Lambda).data);
    }
    if (name[at + 1] == 'C') {
      EXPECT_EQ(d, columns ? first.Psi : first.Sigma) << name;
    }
    for (double v : d) {
      if (name[at + 2] == 'C') {
        EXPECT_EQ(v, d[0]) << name;
      }
      EXPECT_GE(v, 0.1);
    }
  }
}

}  // namespace

// 4 × 3 goes through the batched kernel, 70 × 60 one observation at a time.
TEST(Sufficient, MatchesDenseFormulas) {
  struct Shape { int n, p; };
  for (const Shape shape : {Shape{4, 3}, Shape{70, 60}})
  for (const char* family : {"Normal", "ST"}) {
    // Skewed families carry two more letters in their constraint name.
    const std::string name = std::string(family) == "Normal" ? "UUU-UUU" : "UUU-UUU-U-U";
    Problem pr = cmfix::make_problem(family, name, shape.n, shape.p, 2, 2, 1, 51);
    pr.state.z(3, 1) = 0.0;  // skipped observation
    // Changing z by hand leaves ng stale, and the expected second moment uses ng[k], so the sums
    // are refreshed first.
    cmfix::add_sums(pr.state, pr.params.N, 2);
    for (bool columns : {false, true})
      for (int k = 0; k < 2; ++k) {
        const vor::Sufficient got =
            vor::sufficient(view(pr.x), pr.params, pr.state, columns)[k];
        const vor::Sufficient want = dense_sufficient(pr, k, columns);
        for (std::size_t j = 0; j < want.diagonal.size(); ++j)
          EXPECT_NEAR(got.diagonal[j], want.diagonal[j], 1e-10 * (1 + want.diagonal[j]));
        expect_close(got.cross, want.cross, 1e-10);
        expect_close(got.second, want.second, 1e-10);
        // Symmetry must hold bit for bit; agreement within rounding is not enough.
        for (int i = 0; i < got.second.rows; ++i)
          for (int j = 0; j < got.second.cols; ++j) EXPECT_EQ(got.second(i, j), got.second(j, i));
      }
  }
}

TEST(Sufficient, MomentInequalityOnlyForWeightedObservations) {
  Problem pr = problem("VG", "UUU-UUU-U-U", 2, 61);
  pr.state.z(0, 0) = 0.0;
  // Here a·b = 0.1, below the bound a·b ≥ 1 that a mean and a mean reciprocal must satisfy. At
  // weight zero the pair is ignored; at weight 0.5 the same pair is an error.
  pr.state.a(0, 0) = 0.1;
  pr.state.b(0, 0) = 1.0;
  EXPECT_EQ(error_of([&] { vor::sufficient(view(pr.x), pr.params, pr.state, false); }),
            "");
  pr.state.z(0, 0) = 0.5;
  EXPECT_EQ(error_of([&] { vor::sufficient(view(pr.x), pr.params, pr.state, false); }),
            "Conditional GIG moments violate the moment inequality.");
}

// Free loadings: L = cross·second⁻¹, variances max(floor, t/(ng·o)) with
// t = diag(W − 2·L·cross' + L·second·L').
TEST(Scale, FreeLoadingsAreRegressions) {
  for (bool columns : {false, true}) {
    Problem pr = problem("ST", "UUU-UUU-U-U", 2, 71);
    std::vector<vor::Sufficient> before;
    // The statistics depend on the parameters that the update overwrites, so they have to be taken
    // beforehand.
    for (int k = 0; k < 2; ++k) before.push_back(dense_sufficient(pr, k, columns));
    vor::update_scale(view(pr.x), pr.params, pr.state, cmfix::controls(), columns);
    const int o = columns ? pr.params.n : pr.params.p;
    for (int k = 0; k < 2; ++k) {
      const vor::Component& c = pr.params.components[k];
      const Mat& L = columns ? c.Delta : c.Lambda;
      const vor::Sufficient& s = before[k];
      expect_close(L, vor::multiply(s.cross, cmfix::inverse(s.second)), 1e-9);
      const Mat LC = vor::multiply(L, vor::transpose(s.cross));
      const Mat LSL = vor::multiply(vor::multiply(L, s.second), vor::transpose(L));
      const std::vector<double>& d = columns ? c.Psi : c.Sigma;
      for (int j = 0; j < L.rows; ++j) {
        // Diagonal of the residual moment about the new loadings. Dividing by ng[k]·o averages
        // over the vectors of the opposite dimension, and the floor of 0.1 applies after that.
        const double num = s.diagonal[j] - 2 * LC(j, j) + LSL(j, j);
        EXPECT_NEAR(d[j], std::max(0.1, num / (pr.state.ng[k] * o)), 1e-9);
      }
    }
  }
}

// Shared loadings: pooled with unit weights under common variances, with
// 1/d_k under per-component isotropic variances, and row by row otherwise.
TEST(Scale, SharedLoadingsUseTheirWeights) {
  for (const char* name : {"CCU-UUU-U-U", "CUC-UUU-U-U", "CUU-UUU-U-U"}) {
    Problem pr = problem("NIG", name, 3, 81);
    std::vector<vor::Sufficient> s;
    std::vector<std::vector<double>> d;
    for (int k = 0; k < 3; ++k) {
      s.push_back(dense_sufficient(pr, k, false));
      // The weights come from the variances before the update, so these are copied along with the
      // statistics.
      d.push_back(pr.params.components[k].Sigma);
    }
    vor::update_scale(view(pr.x), pr.params, pr.state, cmfix::controls(), false);
    const Mat& L = pr.params.components[0].Lambda;
    for (int j = 0; j < L.rows; ++j) {
      Mat lhs(2, 2), rhs(2, 1);
      for (int k = 0; k < 3; ++k) {
        // CCU weighs components equally, CUC uses the single variance of each component, and CUU
        // uses that of row j. Variances 2 and 0.5 give weights 0.5 and 2, so the less noisy
        // component counts more. Each row then solves its own 2 × 2 normal equations.
        const double w = name[1] == 'C' ? 1.0 : 1 / d[k][name[2] == 'C' ? 0 : j];
        lhs = cmfix::add(lhs, s[k].second, w);
        for (int l = 0; l < 2; ++l) rhs(l, 0) += w * s[k].cross(j, l);
      }
      const Mat ell = vor::multiply(cmfix::inverse(lhs), rhs);
      for (int l = 0; l < 2; ++l) EXPECT_NEAR(L(j, l), ell(l, 0), 1e-9 * (1 + std::fabs(ell(l, 0)))) << name;
    }
  }
}

// With the memberships of a dense E-step, the row update and then the column
// update each raise the expected objective, and the observed log-likelihood
// does not fall; the constraint letters hold afterwards.
TEST(Scale, UpdatesRaiseLikelihoodAndKeepConstraints) {
  for (const char* name : {"UUU-UUU", "CUU-CUU", "CCU-UCC", "UUC-CCU", "CCC-CCC", "UCU-CUC"}) {
    Problem pr = problem("Normal", name, 3, 91);
    // The memberships must be the exact posterior at the starting parameters. Only then does a
    // rise in the expected objective guarantee at least as large a rise in the log-likelihood.
    dense_estep(pr);
    const double ll0 = log_likelihood(pr), q0 = expected_objective(pr);
    vor::update_scale(view(pr.x), pr.params, pr.state, cmfix::controls(), false);
    const double q1 = expected_objective(pr);
    vor::update_scale(view(pr.x), pr.params, pr.state, cmfix::controls(), true);
    const double q2 = expected_objective(pr), ll2 = log_likelihood(pr);
    EXPECT_GE(q1, q0 - 1e-9) << name;
    EXPECT_GE(q2, q1 - 1e-9) << name;
    // The single steps allow for rounding, but the two together must gain strictly, so an update
    // that changes nothing fails.
    EXPECT_GT(q2, q0) << name;
    EXPECT_GE(ll2, ll0 - 1e-9) << name;
    expect_letters(pr.params, name, false);
    expect_letters(pr.params, name, true);
  }
}

TEST(Scale, VarianceFloorApplies) {
  Problem pr = problem("Normal", "UUU-UUU", 2, 101);
  vor::Controls controls;
  // The floor is set far above the fitted variances, so every Psi entry must be clamped to exactly
  // this value.
  controls.variance_floor = 1e3;
  vor::update_scale(view(pr.x), pr.params, pr.state, controls, true);
  for (const vor::Component& c : pr.params.components)
    for (double v : c.Psi) EXPECT_EQ(v, 1e3);
}
