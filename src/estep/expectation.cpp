// The E-step: log weighted component densities, posterior membership
// probabilities, conditional moments of the latent weight and the observed
// log-likelihood.
#include "vor.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace vor {

namespace {

constexpr double log_two_pi = 1.8378770664093453;
constexpr double log_two = 0.6931471805599453;
constexpr double log_root_two_pi = 0.9189385332046727;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// ∑ v[t·stride]² over `count` entries, in extended precision. O(count).
long double sum_of_squares(const double* v, int count, std::size_t stride = 1) {
  long double sum = 0.0L;
  for (int t = 0; t < count; ++t) {
    const double value = v[static_cast<std::size_t>(t) * stride];
    sum += static_cast<long double>(value) * value;
  }
  return sum;
}

// The latent weight's law h(w) = exp(v)·w^(lambda0 − 1)·exp(−(chi0/w + psi0·w)/2).
struct Mixing {
  double lambda0;
  double chi0;
  double psi0;
  double v;
};

Mixing mixing(const std::string& family, const Component& c, BesselWorkspace& workspace) {
  if (family == "ST")
    return {-c.nu / 2.0, c.nu, 0.0, (c.nu / 2.0) * std::log(c.nu / 2.0) - r_lgamma(c.nu / 2.0)};
  if (family == "GH")
    return {c.lambda, c.omega, c.omega,
            -log_two - logbk(c.omega, c.lambda, workspace) + c.omega};
  if (family == "VG")
    return {c.gamma, 0.0, 2.0 * c.gamma, c.gamma * std::log(c.gamma) - r_lgamma(c.gamma)};
  return {-0.5, 1.0, c.gam * c.gam, c.gam - log_root_two_pi};  // "NIG"
}

}  // namespace

Mat residual(const Rcpp::NumericVector& x, const Component& component, int i, int n, int p,
             bool transpose) {
  const double* X = x.begin() + observation_offset(i, n, p);
  Mat R = transpose ? Mat(p, n) : Mat(n, p);
  for (int s = 0; s < p; ++s)
    for (int r = 0; r < n; ++r) {
      const double value = X[static_cast<std::size_t>(s) * n + r] - component.M(r, s);
      if (transpose) R(s, r) = value;
      else R(r, s) = value;
    }
  return R;
}

// O(n·p·(q + r)); the exact two-sided product only when cancellation
// leaves too few digits.
double quadratic_distance(const Mat& R, const Precision& row, const Precision& col) {
  const std::vector<double>& d = row.inverse_diagonal;
  const std::vector<double>& e = col.inverse_diagonal;
  const Mat& U = row.correction;
  const Mat& V = col.correction_t;
  const Mat T1 = multiply(U, R);
  const Mat T2 = multiply(R, V);
  const Mat T3 = R.rows > R.cols ? multiply(T1, V) : multiply(U, T2);
  long double s1 = 0.0L, s2 = 0.0L, s3 = 0.0L;
  for (int s = 0; s < R.cols; ++s)
    for (int r = 0; r < R.rows; ++r)
      s1 += static_cast<long double>(R(r, s)) * R(r, s) * d[r] * e[s];
  for (int s = 0; s < R.cols; ++s)
    s2 += e[s] * sum_of_squares(T1.data.data() + static_cast<std::size_t>(s) * T1.rows, T1.rows);
  for (int r = 0; r < R.rows; ++r)
    s3 += d[r] * sum_of_squares(T2.data.data() + r, T2.cols, static_cast<std::size_t>(T2.rows));
  const long double s4 = sum_of_squares(T3.data.data(), static_cast<int>(T3.data.size()));
  const double delta = static_cast<double>(s1 - s2 - s3 + s4);
  if (1e-10 * static_cast<double>(s1) >= delta)
    return dot(R.data, col.right(row.left(R)).data);
  return delta;
}

namespace {

// First pass for component k: state.z(i, k) = log pi_k + log f_k(X_i), and
// the moments of the latent weight when asked for.
void component_pass(const Rcpp::NumericVector& x, const Params& params, int k, bool moments,
                    BesselWorkspace& workspace, State& state) {
  const Component& comp = params.components[k];
  const int n = params.n, p = params.p;
  const Precision row(comp.Sigma, comp.Lambda);
  const Precision col(comp.Psi, comp.Delta);
  const double ck = std::log(comp.pi) - 0.5 * n * p * log_two_pi - 0.5 * p * row.log_det -
                    0.5 * n * col.log_det;
  const bool skewed = params.family != "Normal";
  Mat S;
  double rho = 0.0;
  Mixing mix{0.0, 0.0, 0.0, 0.0};
  if (skewed) {
    S = col.right(row.left(comp.A));
    rho = dot(comp.A.data, S.data);
    if (!(rho >= -1e-8) || !is_finite(rho)) fail("Invalid skewness quadratic form.");
    rho = std::max(rho, 0.0);
    mix = mixing(params.family, comp, workspace);
  }
  const double lambda = mix.lambda0 - 0.5 * n * p;
  for (int i = 0; i < params.N; ++i) {
    if (i % 256 == 0) check_interrupt();
    const Mat R = residual(x, comp, i, n, p, false);
    double delta = quadratic_distance(R, row, col);
    if (!is_finite(delta) || !(delta >= -1e-7)) fail("Invalid Mahalanobis distance.");
    delta = std::max(delta, 0.0);
    double z;
    if (!skewed) {
      z = ck - delta / 2.0;
      state.a(i, k) = 1.0;
      state.b(i, k) = 1.0;
    } else {
      const double chi = delta + mix.chi0, psi = rho + mix.psi0;
      double cache = R_NaReal;
      const double L = log_integral(lambda, chi, psi, workspace, &cache);
      z = ((dot(R.data, S.data) + ck) + mix.v) + L;
      if (moments) {
        const GigMoments m = gig(lambda, chi, psi, workspace, cache);
        state.a(i, k) = m.mean;
        state.b(i, k) = m.inverse_mean;
        state.c(i, k) = m.log_mean;
      }
    }
    if (!is_finite(z)) fail("Observed component density is nonfinite.");
    state.z(i, k) = z;
  }
}

// Second pass: posterior probabilities (0/1 for labelled observations),
// component sums and the log-likelihood.
void posterior_pass(const Params& params, State& state) {
  state.ll = 0.0;
  for (int i = 0; i < params.N; ++i) {
    double m = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < params.G; ++k) m = std::max(m, state.z(i, k));
    double s = 0.0;
    for (int k = 0; k < params.G; ++k) s += std::exp(state.z(i, k) - m);
    const double Li = m + std::log(s);
    const int l = static_cast<int>(params.labels[i]) - 1;
    state.ll += l >= 0 ? state.z(i, l) : Li;
    for (int k = 0; k < params.G; ++k) {
      const double w = l >= 0 ? (k == l ? 1.0 : 0.0) : std::exp(state.z(i, k) - Li);
      state.z(i, k) = w;
      state.ng[k] += w;
      state.sa[k] += w * state.a(i, k);
      state.sb[k] += w * state.b(i, k);
      state.sc[k] += w * state.c(i, k);
    }
  }
  if (!is_finite(state.ll)) fail("Observed likelihood is nonfinite.");
}

}  // namespace

// O(N·G·n·p·(q + r)) plus the Bessel evaluations of the skewed families.
State expectation(const Rcpp::NumericVector& x, const Params& params, bool moments,
                  BesselWorkspace& workspace) {
  const int N = params.N, G = params.G;
  State state{Mat(N, G), Mat(N, G), Mat(N, G), Mat(N, G), std::vector<double>(G, 0.0),
              std::vector<double>(G, 0.0), std::vector<double>(G, 0.0),
              std::vector<double>(G, 0.0), 0.0};
  for (int k = 0; k < G; ++k) component_pass(x, params, k, moments, workspace, state);
  posterior_pass(params, state);
  return state;
}

}  // namespace vor
