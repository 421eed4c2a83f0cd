// The E-step kernels on hand-built parameter sets, against dense
// Kronecker computations and closed forms.
#include <gtest/gtest.h>

#include "test_rng.h"
#include "test_support.h"

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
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

using vor::BesselWorkspace;
using vor::Component;
using vor::Mat;
using vor::Params;
using vor::Precision;
using vor::State;

namespace {

const double log_two_pi = std::log(2 * M_PI);

using testrng::Rng;
using testrng::random_mat;

// Labels start at 0, which leaves the observations unlabelled. The parameters come from one seeded
// stream, so adding, removing or reordering a draw changes the values that follow. The tail
// parameters are drawn for each family, needed or not; only A is skipped for Normal, which gets a
// zero matrix.
Params random_params(const std::string& family, int n, int p, int q, int r, int G, int N,
                     unsigned seed) {
  Rng rng{seed};
  Params params;
  params.n = n; params.p = p; params.N = N; params.G = G; params.q = q; params.r = r;
  params.family = family_of(family);
  params.name = family == "Normal" ? "UUU-UUU" : "UUU-UUU-U-U";
  params.labels.assign(N, 0.0);
  for (int k = 0; k < G; ++k) {
    Component c;
    // Entries of M lie in [−2, 2] for k = 0 and [1, 5] for k = 1, so neighbouring components
    // overlap a little and posterior weights need not all be 0 or 1.
    c.M = random_mat(rng, n, p, -2 + 3 * k, 2 + 3 * k);
    c.A = family == "Normal" ? Mat(n, p) : random_mat(rng, n, p, -0.5, 0.5);
    c.Lambda = random_mat(rng, n, q, -1, 1);
    c.Delta = random_mat(rng, p, r, -1, 1);
    // Variances of at least 0.3 keep diag + LL' positive definite whatever the loadings, as the
    // Cholesky factors of the dense forms require.
    for (int i = 0; i < n; ++i) c.Sigma.push_back(rng.between(0.3, 1.5));
    for (int i = 0; i < p; ++i) c.Psi.push_back(rng.between(0.3, 1.5));
    c.pi = 1.0 / G;
    c.nu = rng.between(4, 12);
    c.omega = rng.between(1, 5);
    c.lambda = rng.between(-2, 2);
    c.gam = rng.between(0.5, 2);
    c.gamma = rng.between(1, 4);
    params.components.push_back(c);
  }
  return params;
}

Array data_array(int n, int p, int N, const std::vector<double>& values) {
  return array_of(n, p, N, values);
}

// Observation i scatters uniformly around the mean of component i mod G, so with G = 2 the even
// ones belong to the first. Cells follow the storage order of M, one observation after another.
// Only M is used: skewness and covariances do not shape the data.
Array make_data(const Params& params, unsigned seed) {
  Rng rng{seed};
  const int n = params.n, p = params.p;
  std::vector<double> values;
  for (int i = 0; i < params.N; ++i) {
    const Mat& M = params.components[i % params.G].M;
    for (int t = 0; t < n * p; ++t) values.push_back(M.data[t] + rng.between(-1.5, 1.5));
  }
  return data_array(n, p, params.N, values);
}

// Builds diag(d) + LL' in full. With no factors (L of zero columns) the product is a zero matrix
// and the plain diagonal remains.
Mat dense_side(const std::vector<double>& d, const Mat& L) {
  Mat S = vor::multiply(L, vor::transpose(L));
  for (std::size_t i = 0; i < d.size(); ++i) S(i, i) += d[i];
  return S;
}

// Block (i, j) of the result is A(i, j)·B. An observation stores cell (r, s) at s·n + r, columns
// stacked, so its covariance takes the column side Ψ first and Σ second; swapping them would pair
// the wrong cells.
Mat kronecker(const Mat& A, const Mat& B) {  // A ⊗ B
  Mat K(A.rows * B.rows, A.cols * B.cols);
  for (int i = 0; i < A.rows; ++i)
    for (int j = 0; j < A.cols; ++j)
      for (int k = 0; k < B.rows; ++k)
        for (int l = 0; l < B.cols; ++l) K(i * B.rows + k, j * B.cols + l) = A(i, j) * B(k, l);
  return K;
}

// Squared distance and log-determinant of vec(X_i − M_k) under the dense
// np × np covariance Ψ ⊗ Σ.
struct Dense {
  double delta;
  double log_det;
};

// With K = LL' and y = L⁻¹v, the distance v'K⁻¹v is y'y and log|K| is twice the sum of log L(t,
// t), so no inverse is formed. The factorisation grows with (np)³, which suits only small
// matrices.
Dense dense_form(const Array& x, const Params& params, int k, int i) {
  const Component& c = params.components[k];
  const Mat K = kronecker(dense_side(c.Psi, c.Delta), dense_side(c.Sigma, c.Lambda));
  const int m = params.n * params.p;
  Mat v(m, 1);
  for (int t = 0; t < m; ++t) v.data[t] = x[static_cast<std::size_t>(i) * m + t] - c.M.data[t];
  const Mat L = vor::chol(K);
  const Mat y = vor::forward(L, v);
  double log_det = 0;
  for (int t = 0; t < m; ++t) log_det += 2 * std::log(L(t, t));
  return {vor::dot(y.data, y.data), log_det};
}

// log N(vec X_i | vec M_k, Ψ ⊗ Σ).
double dense_log_density(const Array& x, const Params& params, int k, int i) {
  const Dense d = dense_form(x, params, k, i);
  return -0.5 * params.n * params.p * log_two_pi - 0.5 * d.log_det - 0.5 * d.delta;
}

// The same under Σ and Ψ apart, with dense solves and determinants of each:
// for matrices too large for the Kronecker form.
double separable_log_density(const Array& x, const Params& params, int k, int i) {
  const Component& c = params.components[k];
  const int n = params.n, p = params.p;
  Mat R(n, p);
  for (int t = 0; t < n * p; ++t)
    R.data[t] = x[static_cast<std::size_t>(i) * n * p + t] - c.M.data[t];
  const Mat Sigma = dense_side(c.Sigma, c.Lambda), Psi = dense_side(c.Psi, c.Delta);
  const Mat SiR = vor::solve(Sigma, R), PiRt = vor::solve(Psi, vor::transpose(R));
  // The trace of a product needs only its diagonal, so the sum over SiR(a, b)·PiRt(b, a) gives it
  // without the full product.
  double delta = 0;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < p; ++b) delta += SiR(a, b) * PiRt(b, a);
  double log_det = 0;
  const Mat Ls = vor::chol(Sigma), Lp = vor::chol(Psi);
  for (int a = 0; a < n; ++a) log_det += 2 * p * std::log(Ls(a, a));
  for (int b = 0; b < p; ++b) log_det += 2 * n * std::log(Lp(b, b));
  return -0.5 * n * p * log_two_pi - 0.5 * log_det - 0.5 * delta;
}

// Taking out the maximum makes the largest term exp(0) = 1, so the sum cannot underflow to zero:
// {−1000, −1001} gives −1000 + log(1 + e⁻¹) ≈ −999.687, where plain exponentials would both be 0.
// At least one entry must be finite.
double log_sum_exp(const std::vector<double>& v) {
  double m = -INFINITY, s = 0;
  for (double e : v) m = std::max(m, e);
  for (double e : v) s += std::exp(e - m);
  return m + std::log(s);
}

// Each call gets a fresh workspace, so two runs compared bit for bit cannot influence each other
// through it.
State run(const Array& x, const Params& params, bool moments) {
  BesselWorkspace ws;
  return vor::expectation(view(x), params, moments, ws);
}

}  // namespace

TEST(Expectation, ResidualWithAndWithoutTranspose) {
  // Unequal n and p make a swapped index or shape visible, and whole-number values keep the
  // differences exact, so EXPECT_EQ is fair. Observation 2 starts at cell 12; its cell (1, 1) is
  // value 12 + 3 + 1 = 16, that is 160.
  const int n = 3, p = 2, N = 4;
  std::vector<double> values(n * p * N);
  for (std::size_t t = 0; t < values.size(); ++t) values[t] = 10.0 * t;
  const Array x = data_array(n, p, N, values);
  Component c;
  c.M = Mat(n, p);
  for (int t = 0; t < n * p; ++t) c.M.data[t] = t;
  const Mat R = vor::residual(view(x), c, 2, false);
  const Mat T = vor::residual(view(x), c, 2, true);
  ASSERT_EQ(R.rows, n); ASSERT_EQ(R.cols, p);
  ASSERT_EQ(T.rows, p); ASSERT_EQ(T.cols, n);
  for (int s = 0; s < p; ++s)
    for (int r = 0; r < n; ++r) {
      const double expected = values[2 * n * p + s * n + r] - c.M(r, s);
      EXPECT_EQ(R(r, s), expected);
      EXPECT_EQ(T(s, r), expected);
    }
}

TEST(Expectation, QuadraticDistanceMatchesTheDenseTrace) {
  struct Case { int n, p, q, r; };
  // The shapes cover n above, below and equal to p, and a row side with no factors (q = 0).
  const Case cases[] = {{2, 2, 1, 1}, {5, 3, 2, 1}, {3, 6, 1, 3}, {8, 8, 3, 2}, {4, 7, 0, 2}};
  for (const Case& c : cases) {
    Rng rng{static_cast<unsigned>(17 + c.n * 31 + c.p)};
    std::vector<double> d, e;
    for (int i = 0; i < c.n; ++i) d.push_back(rng.between(0.2, 2));
    for (int i = 0; i < c.p; ++i) e.push_back(rng.between(0.2, 2));
    const Mat L = random_mat(rng, c.n, c.q, -2, 2), D = random_mat(rng, c.p, c.r, -2, 2);
    const Mat R = random_mat(rng, c.n, c.p, -3, 3);
    const Mat SiR = vor::solve(dense_side(d, L), R);                     // Σ⁻¹R
    const Mat PiRt = vor::solve(dense_side(e, D), vor::transpose(R));    // Ψ⁻¹R'
    const Mat product = vor::multiply(SiR, PiRt);                        // Σ⁻¹RΨ⁻¹R'
    double trace = 0;
    for (int i = 0; i < c.n; ++i) trace += product(i, i);
    const double delta = vor::quadratic_distance(R, Precision(d, L), Precision(e, D));
    // The tolerance is relative, which works because the trace is positive: both sides are
    // positive definite and R is not zero.
    EXPECT_NEAR(delta, trace, 1e-12 * trace) << c.n << " " << c.p;
  }
  const Precision row({1, 2}, Mat(2, 1)), col({3, 4}, Mat(2, 1));
  EXPECT_EQ(vor::quadratic_distance(Mat(2, 2), row, col), 0.0);
}

// 4 × 3 and 33 × 2 take observations in batches (the last one of two),
// 70 × 60 one at a time, against the separable form.
TEST(Expectation, NormalMatchesTheDenseMixtureDensity) {
  struct Shape { int n, p, q, r; };
  for (const Shape& shape : {Shape{4, 3, 2, 1}, Shape{33, 2, 1, 1}, Shape{70, 60, 2, 1}}) {
    // np is 12 and 66 for the first two shapes, which take the Kronecker form, and 4200 for the
    // last, which takes the separable one.
    const auto density = shape.n * shape.p <= 100 ? dense_log_density : separable_log_density;
    Params params = random_params("Normal", shape.n, shape.p, shape.q, shape.r, 3, 14, 5);
    // Unequal weights matter here: equal ones would cancel out of the posteriors, and a kernel
    // that dropped log π would still give the right z.
    params.components[0].pi = 0.5; params.components[1].pi = 0.3; params.components[2].pi = 0.2;
    const Array x = make_data(params, 9);
    for (bool moments : {true, false}) {
      const State s = run(x, params, moments);
      double ll = 0;
      for (int i = 0; i < params.N; ++i) {
        std::vector<double> joint;
        for (int k = 0; k < params.G; ++k)
          joint.push_back(std::log(params.components[k].pi) + density(x, params, k, i));
        const double Li = log_sum_exp(joint);
        ll += Li;
        double row = 0;
        for (int k = 0; k < params.G; ++k) {
          EXPECT_NEAR(s.z(i, k), std::exp(joint[k] - Li), 1e-12);
          row += s.z(i, k);
        }
        EXPECT_NEAR(row, 1.0, 1e-14);
      }
      EXPECT_NEAR(s.ll, ll, 1e-11 * std::fabs(ll));
      // No latent weight: no arrays of its moments, whose sums are those of W = 1.
      EXPECT_TRUE(s.a.data.empty() && s.b.data.empty() && s.c.data.empty());
      double total = 0;
      for (int k = 0; k < params.G; ++k) {
        EXPECT_EQ(s.sa[k], s.ng[k]); EXPECT_EQ(s.sb[k], s.ng[k]);
        EXPECT_EQ(s.sc[k], 0.0);
        total += s.ng[k];
      }
      EXPECT_NEAR(total, params.N, 1e-12);
    }
  }
}

TEST(Expectation, LabelledObservationsAndOneComponent) {
  Params params = random_params("Normal", 3, 3, 1, 1, 2, 12, 21);
  const Array x = make_data(params, 4);
  // Labels count from 1. Observation 0 was drawn around the first mean but is labelled 2, and
  // observation 3 the reverse, so the label has to override the density; the label of observation
  // 7 agrees with its origin.
  params.labels[0] = 2; params.labels[3] = 1; params.labels[7] = 2;
  const State s = run(x, params, false);
  double ll = 0;
  for (int i = 0; i < params.N; ++i) {
    std::vector<double> joint;
    for (int k = 0; k < 2; ++k)
      joint.push_back(std::log(params.components[k].pi) + dense_log_density(x, params, k, i));
    const int l = static_cast<int>(params.labels[i]) - 1;
    // A labelled observation adds log π plus the log density of its own component, not the mixture
    // sum. Unlabelled ones have l = −1, take the mixture, and skip the check of z below.
    ll += l >= 0 ? joint[l] : log_sum_exp(joint);
    for (int k = 0; l >= 0 && k < 2; ++k) EXPECT_EQ(s.z(i, k), k == l ? 1.0 : 0.0);
  }
  EXPECT_NEAR(s.ll, ll, 1e-11 * std::fabs(ll));

  // With one component π = 1 and log π = 0, so the likelihood is the plain sum of log densities
  // and z is exactly 1, labelled or not.
  Params single = random_params("Normal", 3, 4, 1, 2, 1, 12, 8);
  single.labels[5] = 1;
  const Array y = make_data(single, 6);
  const State one = run(y, single, true);
  double sum = 0;
  for (int i = 0; i < single.N; ++i) {
    EXPECT_EQ(one.z(i, 0), 1.0);
    sum += dense_log_density(y, single, 0, i);
  }
  EXPECT_NEAR(one.ll, sum, 1e-11 * std::fabs(sum));
  EXPECT_EQ(one.ng[0], single.N);
}

// With A = 0 the skew-t component is the matrix t, whose density and
// conditional moments have closed forms.
TEST(Expectation, SkewTWithoutSkewnessIsTheMatrixT) {
  Params params = random_params("ST", 3, 4, 1, 2, 1, 12, 33);
  Component& c = params.components[0];
  c.A = Mat(3, 4);
  const Array x = make_data(params, 12);
  const State s = run(x, params, true);
  // m is np = 3·4, the dimension of the matrix, and only happens to equal the number of
  // observations.
  const double nu = c.nu, m = 12;
  double ll = 0;
  for (int i = 0; i < params.N; ++i) {
    const Dense d = dense_form(x, params, 0, i);
    const double delta = d.delta;
    ll += std::lgamma((nu + m) / 2) - std::lgamma(nu / 2) - 0.5 * m * std::log(nu * M_PI) -
          0.5 * d.log_det - 0.5 * (nu + m) * std::log1p(delta / nu);
    // Given X, W is inverse gamma with shape (ν + m)/2 and scale (ν + δ)/2, so b is the mean of
    // 1/W and a that of W. For ν = 6 and δ = 12 they are 18/18 = 1 and 18/16 = 1.125.
    EXPECT_NEAR(s.b(i, 0), (nu + m) / (nu + delta), 1e-12);
    EXPECT_NEAR(s.a(i, 0), (nu + delta) / (nu + m - 2), 1e-12);
  }
  EXPECT_NEAR(s.ll, ll, 1e-10 * std::fabs(ll));
}

TEST(Expectation, SkewedWithoutMomentsLeavesThemZero) {
  for (const char* family : {"ST", "GH", "VG", "NIG"}) {
    const Params params = random_params(family, 3, 3, 1, 1, 2, 12, 41);
    const Array x = make_data(params, 2);
    const State with = run(x, params, true), without = run(x, params, false);
    // Unlike the Normal family, the skewed ones keep a, b and c at the size of z even without
    // moments; indexing them by the length of z relies on that.
    for (std::size_t t = 0; t < without.z.data.size(); ++t) {
      EXPECT_EQ(without.a.data[t], 0.0); EXPECT_EQ(without.b.data[t], 0.0);
      EXPECT_EQ(without.c.data[t], 0.0);
      // Exact equality: asking for moments may add work but must not alter the path that computes
      // densities and posteriors.
      EXPECT_EQ(without.z.data[t], with.z.data[t]);
      // E[W]·E[1/W] is at least 1 for a positive W; the slack is for rounding.
      EXPECT_GT(with.a.data[t] * with.b.data[t], 1.0 - 1e-12);
    }
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(without.sa[k], 0.0); EXPECT_EQ(without.sb[k], 0.0); EXPECT_EQ(without.sc[k], 0.0);
      EXPECT_EQ(without.ng[k], with.ng[k]);
      EXPECT_GT(with.sa[k], 0.0);
    }
    EXPECT_EQ(without.ll, with.ll);
    for (int i = 0; i < params.N; ++i) EXPECT_NEAR(with.z(i, 0) + with.z(i, 1), 1.0, 1e-14);
  }
}

TEST(Expectation, FailureMessages) {
  struct Case { const char* family; const char* what; const char* message; };
  const Case cases[] = {
      {"Normal", "zero weight", "Observed component density is nonfinite."},
      {"GH", "zero weight", "Observed component density is nonfinite."},
      {"Normal", "NaN data", "Invalid Mahalanobis distance."},
      {"Normal", "huge data", "Invalid Mahalanobis distance."},
      {"NIG", "NaN skewness", "Invalid skewness quadratic form."},
      {"NIG", "huge skewness", "Invalid skewness quadratic form."},
      {"VG", "observation at the mean", "Unbounded variance-gamma density at an observation."},
      {"Normal", "zero variance", "Nonpositive diagonal variance."}};
  for (const Case& c : cases) {
    Params params = random_params(c.family, 3, 3, 1, 1, 2, 12, 3);
    Array x = make_data(params, 3);
    const std::string what = c.what;
    if (what == "zero weight") params.components[1].pi = 0.0;
    // With 9 cells per observation, cell 40 is 4·9 + 4, the middle cell of observation 4. The huge
    // value is finite itself, but its square overflows to infinity.
    if (what == "NaN data") x[40] = std::numeric_limits<double>::quiet_NaN();
    if (what == "huge data") x[40] = 1e200;
    if (what == "NaN skewness") params.components[1].A(1, 1) = std::numeric_limits<double>::quiet_NaN();
    if (what == "huge skewness") params.components[1].A(1, 1) = 1e200;
    if (what == "zero variance") params.components[1].Sigma[2] = 0.0;
    if (what == "observation at the mean") {  // lambda' = gamma − 9/2 <= 0
      // Here gamma − 9/2 = −2.5. Copying M exactly makes the distance of observation 5 zero, where
      // the density has its pole.
      params.components[1].gamma = 2.0;
      for (int t = 0; t < 9; ++t) x[9 * 5 + t] = params.components[1].M.data[t];
    }
    EXPECT_EQ(error_of([&] { run(x, params, true); }), c.message) << c.family << " " << what;
  }
}

namespace {

// An ill-conditioned row side on which the computed distance of some
// residuals rounds below zero.
struct IllConditioned {
  Params params;
  Mat R;      // residual whose computed distance (and skewness form) is negative
  double value;
};

// The columns of R are multiples of the loading, a direction in which Σ is huge, so the row-side
// form of the first column is truly about 1e-8, while R'D⁻¹R with D = diag(Sigma) is about 2e8.
// Rounding at that scale can outweigh the true value and turn its sign.
IllConditioned ill_conditioned(const char* family) {
  IllConditioned ic{random_params(family, 2, 2, 1, 1, 1, 1, 77), Mat(2, 2), 0.0};
  Component& c = ic.params.components[0];
  c.M = Mat(2, 2);
  c.Psi = {1.0, 1.0};
  c.Delta(0, 0) = 0.3; c.Delta(1, 0) = 0.2;
  // Stops at the first negative value, moving the second loading from 1e4 towards 1.4e4. If no
  // attempt succeeds the last value is returned as it is, so callers must assert that it is
  // negative.
  for (int attempt = 0; attempt < 400 && !(ic.value < 0); ++attempt) {
    c.Sigma = {1e-8, 1e-8};
    c.Lambda(0, 0) = 1e4; c.Lambda(1, 0) = 1e4 * (1 + attempt * 1e-3);
    for (int s = 0; s < 2; ++s)
      for (int r = 0; r < 2; ++r) ic.R(r, s) = c.Lambda(r, 0) * (s ? 0.5 : 1.0) * 1e-4;
    const Precision row(c.Sigma, c.Lambda), col(c.Psi, c.Delta);
    // The distance and the skewness form are evaluated by different calls and so round
    // differently; each family searches with the form its test goes on to use.
    ic.value = std::string(family) == "Normal" ? vor::quadratic_distance(ic.R, row, col)
                                               : vor::dot(ic.R.data, col.right(row.left(ic.R)).data);
  }
  return ic;
}

// The power of two that brings |value| into [lo, 4·lo); scaling a residual
// by 2^j scales its rounded quadratic forms by exactly 4^j.
double scale_into(double value, double lo) {
  double s = 1.0;
  while (std::fabs(value) * s * s < lo) s *= 2.0;
  while (std::fabs(value) * s * s >= 4 * lo) s /= 2.0;
  return s;
}

}  // namespace

TEST(Expectation, RoundingThresholdsOfTheQuadraticForms) {
  // Distance: accepted as 0 in (−1e-7, 0), refused below.
  IllConditioned ic = ill_conditioned("Normal");
  ASSERT_LT(ic.value, 0.0);
  const double s = scale_into(ic.value, 2.5e-8);  // value·s² in [−1e-7, −2.5e-8)
  // The mean is zero and N is 1, so the observation is its own residual; scale 0 puts it at the
  // mean with distance exactly 0.
  auto with_observation = [&](double scale) {
    std::vector<double> values(ic.R.data);
    for (double& v : values) v *= scale;
    return data_array(2, 2, 1, values);
  };
  const Precision row(ic.params.components[0].Sigma, ic.params.components[0].Lambda);
  const Precision col(ic.params.components[0].Psi, ic.params.components[0].Delta);
  Mat scaled = ic.R;
  for (double& v : scaled.data) v *= s;
  // Recomputed on the scaled residual to confirm that it lands in the accepted range before the
  // likelihoods are compared.
  const double accepted = vor::quadratic_distance(scaled, row, col);
  ASSERT_LT(accepted, 0.0); ASSERT_GE(accepted, -1e-7);
  EXPECT_EQ(run(with_observation(s), ic.params, false).ll,
            run(with_observation(0.0), ic.params, false).ll);
  // Doubling the scale quadruples the distance, from at most −2.5e-8 to at most −1e-7, so the same
  // residual now falls on the refused side.
  EXPECT_EQ(error_of([&] { run(with_observation(2 * s), ic.params, false); }),
            "Invalid Mahalanobis distance.");

  // Skewness form: accepted as 0 in (−1e-8, 0), refused below; the
  // observation sits at the mean so that only rho enters.
  IllConditioned sk = ill_conditioned("ST");
  ASSERT_LT(sk.value, 0.0);
  const double t = scale_into(sk.value, 2.5e-9);
  const Array at_mean = data_array(2, 2, 1, std::vector<double>(4, 0.0));
  Params params = sk.params;
  // A takes the place of the residual: A = t·R gives a skewness form of t² times the negative
  // value found, between −1e-8 and −2.5e-9.
  for (int i = 0; i < 4; ++i) params.components[0].A.data[i] = t * sk.R.data[i];
  Params without = params;
  without.components[0].A = Mat(2, 2);
  // Equal likelihoods with A and with A = 0 show that the slightly negative form was taken as
  // exactly 0.
  EXPECT_EQ(run(at_mean, params, true).ll, run(at_mean, without, true).ll);
  // Done only after the accepted run, since it changes params in place; the form becomes four
  // times as large, at or below −1e-8.
  for (double& v : params.components[0].A.data) v *= 2;
  EXPECT_EQ(error_of([&] { run(at_mean, params, true); }), "Invalid skewness quadratic form.");
}
