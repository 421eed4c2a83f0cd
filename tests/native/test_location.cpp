// Mixing weights, locations and skewness; the common-skewness solver
// against dense Kronecker systems.
#include <gtest/gtest.h>

#include <limits>

#include "cm_fixture.h"

using cmfix::expect_close;
using vor::Mat;
using vor::Precision;

namespace {

using cmfix::Problem;

// Two routes to the same numbers are compared here. The update tests let vor::update_location
// overwrite the parameters of a small problem and hold the new values against weighted sums
// recomputed from pr.state, observation by observation. The solver tests draw a 3 × 4 right-hand
// side, solve the vectorised system of 12 unknowns densely, and ask the conjugate-gradient code
// for the same answer. The iteration counter is passed by reference and tells whether, and for how
// long, the solver ran.
Problem problem(const std::string& family, const std::string& name, int G, unsigned seed) {
  return cmfix::make_problem(family, name, 3, 4, G, 1, 2, seed);
}

// ∑_i weight(i)·X_i for component k.
template <typename W>
Mat weighted_sum(const Problem& pr, W weight) {
  Mat S(pr.params.n, pr.params.p);
  for (int i = 0; i < pr.params.N; ++i)
    S = cmfix::add(S, cmfix::observation(pr.x, i, pr.params.n, pr.params.p), weight(i));
  return S;
}

Mat S1(const Problem& pr, int k) {
  return weighted_sum(pr, [&](int i) { return pr.state.z(i, k); });
}
Mat S2(const Problem& pr, int k) {
  return weighted_sum(pr, [&](int i) { return pr.state.z(i, k) * pr.state.b(i, k); });
}

// Entry k of each vector belongs to component k. The explicit inverses feed the expected values,
// the Precision objects go to the code under test, and both come from the same parameters.
struct Dense {
  std::vector<Mat> row_inv, col_inv;
  std::vector<Precision> rows, cols;
};

Dense dense_sides(const vor::Params& params) {
  Dense d;
  for (const vor::Component& c : params.components) {
    d.row_inv.push_back(cmfix::inverse(cmfix::covariance(c.Sigma, c.Lambda)));
    d.col_inv.push_back(cmfix::inverse(cmfix::covariance(c.Psi, c.Delta)));
    d.rows.emplace_back(c.Sigma, c.Lambda);
    d.cols.emplace_back(c.Psi, c.Delta);
  }
  return d;
}

// Solves ∑_k w_k (Ψ_k⁻¹ ⊗ Σ_k⁻¹) vec A = vec B densely.
Mat dense_solution(const Dense& d, const std::vector<double>& w, const Mat& B) {
  const int n = B.rows, p = B.cols;
  Mat K(n * p, n * p);
  // The column inverse comes first because vec stacks columns: vec(Σ⁻¹ A Ψ⁻¹) = (Ψ⁻¹ ⊗ Σ⁻¹) vec A
  // for symmetric Ψ⁻¹.
  for (std::size_t k = 0; k < w.size(); ++k)
    K = cmfix::add(K, cmfix::kron(d.col_inv[k], d.row_inv[k]), w[k]);
  Mat rhs(n * p, 1);
  // Mat stores its cells column by column, so copying the data is vec B, and copying the solution
  // into an n × p matrix undoes it.
  rhs.data = B.data;
  Mat A(n, p);
  A.data = vor::solve(K, rhs).data;
  return A;
}

// A two- or three-component system with a random right-hand side.
struct System {
  // pcg takes the parameters beside the precisions, for its component preconditioner. A test can
  // therefore alter a copy of params while d keeps the values it was built from.
  vor::Params params;
  Dense d;
  Mat B;
};

System system_of(int G, unsigned seed) {
  System sys{cmfix::make_params("ST", "UUU-UUU-C-U", 3, 4, 12, G, 1, 2, seed), {}, {}};
  sys.d = dense_sides(sys.params);
  cmfix::Rng rng{seed + 1};
  sys.B = cmfix::random_mat(rng, 3, 4, -2, 2);
  return sys;
}

}  // namespace

TEST(Location, NormalIsWeightedMean) {
  Problem pr = problem("Normal", "UUU-UUU", 2, 11);
  // update_location writes into pr.params, so the old skewness has to be copied before the call.
  const Mat A_before = pr.params.components[1].A;
  int iterations = 0;
  vor::update_location(view(pr.x), pr.params, pr.state, cmfix::controls(), iterations);
  for (int k = 0; k < 2; ++k) {
    const double ng = pr.state.ng[k];
    EXPECT_NEAR(pr.params.components[k].pi, ng / pr.params.N, 1e-15);
    expect_close(pr.params.components[k].M, cmfix::scaled(S1(pr, k), 1 / ng), 1e-12);
  }
  EXPECT_EQ(pr.params.components[1].A.data, A_before.data);
  EXPECT_EQ(iterations, 0);
}

TEST(Location, EmptyComponentFailsForEveryFamily) {
  for (const char* family : {"Normal", "ST", "GH"}) {
    Problem pr = problem(family, std::string(family) == "Normal" ? "UUU-UUU" : "UUU-UUU-U-U", 2, 3);
    // Only the stored total is cleared and z is left alone, so the failure has to come from ng
    // itself.
    pr.state.ng[1] = 0.0;
    int iterations = 0;
    EXPECT_EQ(error_of([&] {
                vor::update_location(view(pr.x), pr.params, pr.state, cmfix::controls(), iterations);
              }),
              "Empty component during location update.")
        << family;
  }
}

// Separate skewness: M_k and A_k solve the complete-data normal equations
// S2 − sb·M − ng·A = 0 and S1 − ng·M − sa·A = 0; G = 1 with common
// skewness takes the same path.
TEST(Location, SeparateSkewnessSolvesNormalEquations) {
  struct Case { const char* name; int G; };
  for (const Case& cs : {Case{"UUU-UUU-U-U", 3}, Case{"UUU-UUU-C-U", 1}}) {
    Problem pr = problem("ST", cs.name, cs.G, 21);
    int iterations = 0;
    vor::update_location(view(pr.x), pr.params, pr.state, cmfix::controls(), iterations);
    for (int k = 0; k < cs.G; ++k) {
      const vor::Component& c = pr.params.components[k];
      const double ng = pr.state.ng[k], sa = pr.state.sa[k], sb = pr.state.sb[k];
      // The two residuals fix both unknowns: eliminating M leaves (sa·sb − ng²)·A = sb·S1 − ng·S2,
      // so M and A are determined as long as sa·sb differs from ng².
      Mat e1 = cmfix::add(cmfix::add(S2(pr, k), c.M, -sb), c.A, -ng);
      Mat e2 = cmfix::add(cmfix::add(S1(pr, k), c.M, -ng), c.A, -sa);
      EXPECT_LT(cmfix::max_abs(e1), 1e-10) << cs.name;
      EXPECT_LT(cmfix::max_abs(e2), 1e-10) << cs.name;
    }
    EXPECT_EQ(iterations, 0);
  }
}

// Unit moments make every skewness weight vanish (sa·sb = ng²): separate
// skewness keeps each A_k, common skewness gives all the first one's A, and
// the locations are recomputed from it.
TEST(Location, UnitMomentsKeepSkewness) {
  struct Case { const char* family; const char* name; bool common; };
  for (const Case& cs : {Case{"NIG", "UUU-UUU-U-U", false}, Case{"VG", "UUU-UUU-C-U", true}}) {
    Problem pr = problem(cs.family, cs.name, 2, 5);
    for (int i = 0; i < pr.params.N; ++i)
      for (int k = 0; k < 2; ++k) pr.state.a(i, k) = pr.state.b(i, k) = 1.0;
    // The stored sums still reflect the old moments and must be rebuilt once a and b change. With
    // both at 1, sa = sb = ng, so for ng = 5 the factor sa·sb − ng² is 25 − 25 = 0 and A cannot be
    // solved for.
    cmfix::add_sums(pr.state, pr.params.N, 2);
    const vor::Params before = pr.params;
    int iterations = 0;
    vor::update_location(view(pr.x), pr.params, pr.state, cmfix::controls(), iterations);
    EXPECT_EQ(iterations, 0);
    for (int k = 0; k < 2; ++k) {
      const Mat& A = before.components[cs.common ? 0 : k].A;
      const double ng = pr.state.ng[k];
      EXPECT_EQ(pr.params.components[k].A.data, A.data) << cs.name;
      expect_close(pr.params.components[k].M, cmfix::scaled(cmfix::add(S2(pr, k), A, -ng), 1 / ng),
                   1e-12);
    }
  }
}

// Common skewness: every component gets one A, and (A, M_k) satisfy
// S2_k − sb_k·M_k − ng_k·A = 0 and ∑_k Σ_k⁻¹(S1_k − ng_k·M_k − sa_k·A)Ψ_k⁻¹ = 0
// (dense inverses); shared covariances need no conjugate gradients.
TEST(Location, CommonSkewnessIsStationary) {
  struct Case { const char* name; const char* preconditioner; bool solver; };
  // UCU-CUU shares Σ and Δ but leaves Λ and Ψ per component, so the covariances still differ and
  // the solver must run. In CCU-CCU they are equal, the inverses factor out of the sum over k, and
  // only a scalar multiplies A.
  const Case cases[] = {{"UUU-UUU-C-U", "diagonal", true},
                        {"UCU-CUU-C-U", "component", true},
                        {"CCU-CCU-C-U", "diagonal", false}};
  for (const Case& cs : cases) {
    Problem pr = problem("GH", cs.name, 3, 31);
    int iterations = 0;
    vor::Controls controls;
    controls.preconditioner = preconditioner_of(cs.preconditioner);
    vor::update_location(view(pr.x), pr.params, pr.state, controls, iterations);
    EXPECT_EQ(iterations > 0, cs.solver) << cs.name;
    const Dense d = dense_sides(pr.params);
    const Mat& A = pr.params.components[0].A;
    Mat gradient(pr.params.n, pr.params.p);
    for (int k = 0; k < 3; ++k) {
      const vor::Component& c = pr.params.components[k];
      EXPECT_EQ(c.A.data, A.data);
      const double ng = pr.state.ng[k], sa = pr.state.sa[k], sb = pr.state.sb[k];
      EXPECT_LT(cmfix::max_abs(cmfix::add(cmfix::add(S2(pr, k), c.M, -sb), A, -ng)), 1e-10);
      const Mat e = cmfix::add(cmfix::add(S1(pr, k), c.M, -ng), A, -sa);
      // Single terms need not vanish under a shared A; only their sum over the components does.
      gradient = cmfix::add(gradient, vor::multiply(vor::multiply(d.row_inv[k], e), d.col_inv[k]));
    }
    // The bound is looser than the 1e-10 above because A may come from an iterative solve, while
    // M_k follows from A directly.
    EXPECT_LT(cmfix::max_abs(gradient), 1e-6) << cs.name;
  }
}

TEST(Location, WeightedOperatorMatchesDenseSum) {
  const vor::Params params = cmfix::make_params("ST", "UUU-UUU-U-U", 3, 4, 12, 4, 2, 1, 7);
  const Dense d = dense_sides(params);
  cmfix::Rng rng{8};
  const Mat X = cmfix::random_mat(rng, 3, 4, -1, 1);
  // Only weights above zero may contribute. The negative one and the NaN must be skipped, not
  // multiplied in, so the expected value holds the 0.7 term alone.
  const std::vector<double> w = {0.7, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN()};
  std::vector<double> used = {0.7, 2.5, 0, 0};
  Mat expected = cmfix::scaled(vor::multiply(vor::multiply(d.row_inv[0], X), d.col_inv[0]), 0.7);
  expect_close(vor::weighted_operator(X, d.rows, d.cols, w), expected, 1e-12);
  Mat both = cmfix::add(expected, vor::multiply(vor::multiply(d.row_inv[1], X), d.col_inv[1]), 2.5);
  expect_close(vor::weighted_operator(X, d.rows, d.cols, used), both, 1e-12);
}

TEST(Pcg, MatchesDenseKroneckerSolve) {
  const System sys = system_of(3, 9);
  const vor::Params& params = sys.params;
  const Dense& d = sys.d;
  const Mat& B = sys.B;
  const std::vector<double> w = {2.0, 0.5, 1.5};
  const Mat expected = dense_solution(d, w, B);
  for (const char* pre : {"diagonal", "component"}) {
    vor::Controls controls;
    controls.preconditioner = preconditioner_of(pre);
    int iterations = 0;
    expect_close(vor::pcg(Mat(3, 4), B, d.rows, d.cols, w, controls, iterations, params), expected,
                 1e-7);
    EXPECT_GT(iterations, 0) << pre;
    // The system has 3 · 4 = 12 unknowns, and conjugate gradients end within that many steps in
    // exact arithmetic.
    EXPECT_LE(iterations, 12) << pre;
    // Calling the attempt directly shows that both preconditioners converge on their own; through
    // pcg, the diagonal fallback would hide a failing component attempt.
    for (bool component : {false, true}) {
      int count = 0;
      expect_close(vor::pcg_attempt(Mat(3, 4), B, d.rows, d.cols, w, controls, count, params,
                                    component),
                   expected, 1e-7);
    }
  }
}

TEST(Pcg, SolvedStartReturnsAtOnce) {
  const System sys = system_of(2, 12);
  const std::vector<double> w = {1.0, 3.0};
  // The dense solution leaves only a rounding-size residual, so convergence has to be tested
  // before the first step, and the start must come back exactly.
  const Mat start = dense_solution(sys.d, w, sys.B);
  int iterations = 0;
  const Mat X = vor::pcg(start, sys.B, sys.d.rows, sys.d.cols, w, cmfix::controls(), iterations, sys.params);
  EXPECT_EQ(iterations, 0);
  EXPECT_EQ(X.data, start.data);
}

// One iteration is not enough; the component attempt falls back to the
// diagonal one, which fails too, and both iterations are counted.
TEST(Pcg, IterationCapAndFallback) {
  const System sys = system_of(2, 14);
  const std::vector<double> w = {1.0, 3.0};
  struct Case { const char* pre; int counted; };
  for (const Case& cs : {Case{"diagonal", 1}, Case{"component", 2}}) {
    vor::Controls controls;
    controls.pcg_max_iter = 1;
    controls.preconditioner = preconditioner_of(cs.pre);
    // Starting at 5 shows that the solver adds to the counter and does not reset it: one attempt
    // ends at 6, the component attempt plus its fallback at 7.
    int iterations = 5;
    EXPECT_EQ(error_of([&] {
                vor::pcg(Mat(3, 4), sys.B, sys.d.rows, sys.d.cols, w, controls, iterations, sys.params);
              }),
              "Common-skewness conjugate gradient did not converge.");
    EXPECT_EQ(iterations, 5 + cs.counted) << cs.pre;
  }
}

// The component preconditioner uses the first of two tied heaviest
// components: poisoning the second one's fields changes nothing, poisoning
// the first breaks the component attempt, which pcg then absorbs.
TEST(Pcg, TiedWeightsUseFirstComponent) {
  const System sys = system_of(2, 16);
  const std::vector<double> w = {2.0, 2.0};
  const Mat expected = dense_solution(sys.d, w, sys.B);
  vor::Controls controls;
  controls.preconditioner = preconditioner_of("component");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  vor::Params poisoned_second = sys.params;
  // The precisions in sys.d were built earlier and stay finite, so the NaN can reach the solver
  // only through the parameters passed beside them.
  poisoned_second.components[1].Sigma[0] = nan;
  int iterations = 0;
  expect_close(vor::pcg_attempt(Mat(3, 4), sys.B, sys.d.rows, sys.d.cols, w, controls, iterations,
                                poisoned_second, true),
               expected, 1e-7);
  vor::Params poisoned_first = sys.params;
  poisoned_first.components[0].Sigma[0] = nan;
  EXPECT_EQ(error_of([&] {
              vor::pcg_attempt(Mat(3, 4), sys.B, sys.d.rows, sys.d.cols, w, controls, iterations,
                               poisoned_first, true);
            }),
            "Common-skewness conjugate gradient broke down.");
  // The same poisoned parameters now succeed, since the diagonal attempt does not depend on the
  // poisoned variance.
  expect_close(vor::pcg(Mat(3, 4), sys.B, sys.d.rows, sys.d.cols, w, controls, iterations, poisoned_first),
               expected, 1e-7);
}

TEST(Pcg, NonpositiveDiagonalIsRejected) {
  const System sys = system_of(2, 18);
  // Zero weights drop both components from the operator, which leaves no positive diagonal to
  // divide by. The check applies whichever preconditioner is asked for.
  for (bool component : {false, true}) {
    int iterations = 0;
    EXPECT_EQ(error_of([&] {
                vor::pcg_attempt(Mat(3, 4), sys.B, sys.d.rows, sys.d.cols, {0.0, 0.0}, cmfix::controls(),
                                 iterations, sys.params, component);
              }),
              "Invalid common-skewness preconditioner.");
  }
}
