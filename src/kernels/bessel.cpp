// Log of the exponentially scaled Bessel function K_nu, its order
// derivative, the GIG normalising integral and the GIG moments of the
// skewed families' latent weight.
#include "vor.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace vor {

namespace {

constexpr double log_two = 0.6931471805599453;
constexpr long double pi_ld = 3.141592653589793238462643383279502884L;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Uniform (Debye) large-order expansion of log(e^x·K_nu(x)) with its first
// correction term; long double because x − nu·eta cancels heavily.
double debye(double x, double nu) {
  const long double v = nu;
  const long double z = static_cast<long double>(x) / v;
  const long double t = std::hypot(1.0L, z);
  const long double eta = t + std::log(z) - std::log1p(t);
  const long double u = 1.0L / t;
  const long double u1 = (3.0L * u - 5.0L * u * u * u) / 24.0L;
  const long double e = static_cast<long double>(x) - v * eta +
                        0.5L * std::log(pi_ld / (2.0L * v)) - 0.5L * std::log(t) +
                        std::log1p(-u1 / v);
  return static_cast<double>(e);
}

// e^x·K_nu(x) from R, nu >= 0 and below 2^31 − 2.
double r_bessel(double x, double nu, BesselWorkspace& workspace) {
  const std::size_t i = static_cast<std::size_t>(std::floor(nu));
  if (workspace.scratch.size() < i + 1) workspace.scratch.resize(i + 1, 0.0);
  workspace.scratch[i] = R_NaReal;
  return r_bessel_k_scaled(x, nu, workspace.scratch.data());
}

}  // namespace

// O(floor(|nu|)) through R's recurrence; O(1) on the asymptotic branch.
double logbk(double x, double nu, BesselWorkspace& workspace) {
  if (!(x > 0.0) || !is_finite(x) || !is_finite(nu)) fail("Invalid Bessel K arguments.");
  nu = std::fabs(nu);
  const bool large = nu >= 10.0;
  const double e = large ? debye(x, nu) : std::numeric_limits<double>::quiet_NaN();
  // Where the scaled value overflows (or the order overflows R's int) the
  // estimate is the only usable value, so R is not asked.
  if (large && (e >= 690.0 || nu >= 2147483646.0)) {
    if (is_finite(e)) return e;
    fail("Bessel K evaluation failed.");
  }
  const double y = r_bessel(x, nu, workspace);
  if (y > 0.0 && is_finite(y)) return std::log(y);
  if (large && is_finite(e)) return e;
  fail("Bessel K evaluation failed.");
}

// Five-point central difference in the order; logbk is even in nu, so near
// 0 the stencil folds over and the derivative there is about 0.
double dlogbk(double x, double nu, BesselWorkspace& workspace) {
  const double h = (std::fabs(nu) + 1.0) * 1e-4;
  return (logbk(x, nu - 2.0 * h, workspace) - 8.0 * logbk(x, nu - h, workspace) +
          8.0 * logbk(x, nu + h, workspace) - logbk(x, nu + 2.0 * h, workspace)) /
         (12.0 * h);
}

double log_integral(double lambda, double chi, double psi, BesselWorkspace& workspace,
                    double* log_bessel) {
  if (psi == 0.0) {
    if (chi > 0.0 && lambda < 0.0) return lambda * std::log(chi / 2.0) + r_lgamma(-lambda);
    fail("Undefined mixing integral.");
  }
  if (chi == 0.0) {
    if (psi > 0.0 && lambda > 0.0) return r_lgamma(lambda) - lambda * std::log(psi / 2.0);
    fail("Unbounded variance-gamma density at an observation.");
  }
  // 2·(chi/psi)^(lambda/2)·K_lambda(omega); a negative chi or psi makes
  // omega NaN, which logbk rejects.
  const double omega = std::sqrt(chi) * std::sqrt(psi);
  const double b = logbk(omega, lambda, workspace);
  if (log_bessel != nullptr) *log_bessel = b;
  return 0.5 * lambda * std::log(chi / psi) + log_two + b - omega;
}

namespace {

GigMoments checked(const GigMoments& m) {
  if (!(m.mean > 0.0) || !(m.inverse_mean > 0.0) || !is_finite(m.mean) ||
      !is_finite(m.inverse_mean) || !is_finite(m.log_mean))
    fail("Conditional mixing moments are nonfinite.");
  return m;
}

}  // namespace

GigMoments gig(double lambda, double chi, double psi, BesselWorkspace& workspace,
               double log_bessel) {
  if (!(chi >= 0.0) || !(psi >= 0.0)) fail("Invalid GIG parameters.");
  if (psi == 0.0) {  // inverse gamma, shape −lambda, scale chi/2
    if (!(chi > 0.0 && lambda < -1.0)) fail("Inverse gamma conditional moments are undefined.");
    return checked({chi / (-2.0 * lambda - 2.0), -2.0 * lambda / chi,
                    std::log(chi / 2.0) - r_digamma(-lambda)});
  }
  if (chi == 0.0) {  // gamma, shape lambda, rate psi/2
    if (!(lambda > 1.0)) fail("Gamma conditional inverse moment is undefined.");
    return checked({2.0 * lambda / psi, psi / (2.0 * (lambda - 1.0)),
                    r_digamma(lambda) - std::log(psi / 2.0)});
  }
  const double omega = std::sqrt(chi) * std::sqrt(psi);
  if (!is_finite(log_bessel)) log_bessel = logbk(omega, lambda, workspace);
  // The e^omega scalings cancel in the ratios.
  return checked({std::sqrt(chi / psi) * std::exp(logbk(omega, lambda + 1.0, workspace) - log_bessel),
                  std::sqrt(psi / chi) * std::exp(logbk(omega, lambda - 1.0, workspace) - log_bessel),
                  0.5 * std::log(chi / psi) + dlogbk(omega, lambda, workspace)});
}

}  // namespace vor
