// The log-Bessel layer and the GIG moments against closed forms, series,
// R's besselK and numerical integration (over the latent weight, and of the
// integral representation of K for large orders).
#include <gtest/gtest.h>

#include "r_fixture.h"
#include "test_support.h"

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "boundary/boundary.h"
#include "cm/cm.h"
#include "driver/degenerate.h"
#include "estep/estep.h"
#include "kernels/bessel.h"
#include "kernels/special.h"

using vor::BesselWorkspace;
using vor::GigMoments;

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf_value = std::numeric_limits<double>::infinity();

// ∫ w^k·g(w) dw for the GIG kernel g(w) = w^(lambda−1)·exp(−(chi/w + psi·w)/2)
// and f(w) = w^k or log w, by Simpson's rule in t = log w around the mode.
struct Quadrature {
  double lambda, chi, psi;
  double log_kernel(double t) const {
    return lambda * t - (chi * std::exp(-t) + psi * std::exp(t)) / 2.0;
  }
  double mode() const {
    return std::log((lambda + std::sqrt(lambda * lambda + chi * psi)) / psi);
  }
  // Returns log ∫ f·g with f given on t; f must be positive.
  double log_integral(const std::function<double(double)>& f) const {
    const double centre = mode(), top = log_kernel(centre);
    const int steps = 40000;
    const double h = 80.0 / steps;
    double sum = 0.0;
    for (int j = 0; j <= steps; ++j) {
      const double t = centre - 40.0 + j * h;
      const double weight = (j == 0 || j == steps) ? 1.0 : (j % 2 ? 4.0 : 2.0);
      sum += weight * f(t) * std::exp(log_kernel(t) - top);
    }
    return top + std::log(sum * h / 3.0);
  }
};

}  // namespace

TEST(Bessel, PinnedValues) {
  BesselWorkspace ws;
  EXPECT_NEAR(vor::logbk(1, 0.5, ws), 0.2257913526447274, 1e-15);
  EXPECT_NEAR(vor::logbk(1, -0.5, ws), 0.2257913526447274, 1e-15);
  // K_{3/2}(x) = sqrt(pi/(2x))·e^(−x)·(1 + 1/x).
  EXPECT_NEAR(vor::logbk(2.5, 1.5, ws), 0.5 * std::log(M_PI / 5) + std::log(1.4), 1e-14);
  double stored = 0.0;
  EXPECT_NEAR(vor::log_integral(-0.5, 1, 1, ws, &stored), -0.08106146679532733, 1e-15);
  EXPECT_EQ(stored, vor::logbk(1, -0.5, ws));
}

TEST(Bessel, RejectsInvalidArguments) {
  struct Case { double x, nu; };
  const Case cases[] = {{0, 1}, {-1, 1}, {1, nan_value}, {inf_value, 1}, {nan_value, 1},
                        {1, inf_value}};
  BesselWorkspace ws;
  for (const Case& c : cases)
    EXPECT_EQ(error_of([&] { vor::logbk(c.x, c.nu, ws); }), "Invalid Bessel K arguments.")
        << c.x << " " << c.nu;
}

TEST(Bessel, LargeOrderSmallArgument) {
  BesselWorkspace ws;
  const double value = vor::logbk(1, 200, ws);
  // Small-argument series: K_nu(x) = Γ(nu)/2·(2/x)^nu·(1 − x²/(4(nu − 1)) + O(nu^-2)).
  const double series = R::lgammafn(200) - std::log(2.0) + 200 * std::log(2.0) +
                        std::log1p(-1.0 / (4 * 199)) + 1.0;
  EXPECT_TRUE(std::isfinite(value));
  EXPECT_NEAR(value, series, 1e-5);
  // An order beyond R's integer range.
  EXPECT_TRUE(std::isfinite(vor::logbk(1e12, 3e9, ws)));
}

// K_nu(x) ≈ Γ(nu)/2·(2/x)^nu for x → 0, nu > 0; relative corrections O(x²)
// and (x/2)^(2nu) vanish at these arguments. No R routine is called, so
// warn = 2 changes nothing.
TEST(Bessel, TinyAndSubnormalArguments) {
  Rcpp::Function options("options");
  BesselWorkspace ws;
  for (int warn : {0, 2}) {
    options(Rcpp::Named("warn") = warn);
    for (double x : {1e-300, 1e-310})
      for (double nu : {0.75, 2.5, 19.5, 20.5, 60.0}) {
        const double limit =
            R::lgammafn(nu) - std::log(2.0) + nu * (std::log(2.0) - std::log(x));
        EXPECT_NEAR(vor::logbk(x, nu, ws), limit, 1e-13 * limit) << x << " " << nu;
      }
  }
  options(Rcpp::Named("warn") = 0);
}

// The workspace serves a repeated evaluation only for the same arguments.
TEST(Bessel, WorkspaceReusesOnlyTheSameArguments) {
  BesselWorkspace ws;
  EXPECT_NEAR(vor::logbk(3, 2, ws), std::log(std::exp(3.0) * 0.06151045847174204), 1e-13);
  double cached = nan_value;
  vor::log_integral(-30.5, 9, 4, ws, &cached);
  struct Case { double lambda, chi, psi; };
  const Case cases[] = {{-30.5, 9, 4}, {-30.5, 9, 5}, {-29.5, 9, 4}, {30.5, 9, 4}, {1.3, 2, 3}};
  for (const Case& c : cases) {
    BesselWorkspace fresh;
    const GigMoments reused = vor::gig(c.lambda, c.chi, c.psi, ws);
    const GigMoments alone = vor::gig(c.lambda, c.chi, c.psi, fresh);
    EXPECT_EQ(reused.mean, alone.mean) << c.lambda << " " << c.chi << " " << c.psi;
    EXPECT_EQ(reused.inverse_mean, alone.inverse_mean);
    EXPECT_EQ(reused.log_mean, alone.log_mean);
  }
}

TEST(Bessel, OrderDerivative) {
  BesselWorkspace ws;
  // d/dnu log K_nu(x) at nu = 1/2 is e^(2x)·E1(2x); E1(2) = 0.04890051070806112.
  EXPECT_NEAR(vor::dlogbk(1, 0.5, ws), std::exp(2.0) * 0.04890051070806112, 1e-9);
  EXPECT_NEAR(vor::dlogbk(1, -0.5, ws), -std::exp(2.0) * 0.04890051070806112, 1e-9);
  EXPECT_NEAR(vor::dlogbk(2, 0, ws), 0, 1e-12);
}

TEST(Bessel, OneSidedIntegrals) {
  BesselWorkspace ws;
  double untouched = 12345.0;
  EXPECT_EQ(vor::log_integral(2, 0, 2, ws, &untouched), 0.0);
  EXPECT_EQ(untouched, 12345.0);
  // Inverse gamma: Γ(3)·(χ/2)^(−3) with χ = 4.
  EXPECT_NEAR(vor::log_integral(-3, 4, 0, ws, &untouched), -2 * std::log(2.0), 1e-15);
  EXPECT_EQ(untouched, 12345.0);
  struct Case { double lambda, chi, psi; const char* message; };
  const Case cases[] = {
      {-1, 0, 0, "Undefined mixing integral."},
      {1, 0, 0, "Undefined mixing integral."},
      {0.5, 2, 0, "Undefined mixing integral."},
      {-1, -2, 0, "Undefined mixing integral."},
      {-1, 0, 2, "Unbounded variance-gamma density at an observation."},
      {0, 0, 2, "Unbounded variance-gamma density at an observation."},
      {1, 0, -2, "Unbounded variance-gamma density at an observation."},
      {1, -1, 2, "Invalid Bessel K arguments."},
      {1, nan_value, 2, "Invalid Bessel K arguments."}};
  for (const Case& c : cases)
    EXPECT_EQ(error_of([&] { vor::log_integral(c.lambda, c.chi, c.psi, ws, nullptr); }),
              c.message) << c.lambda << " " << c.chi << " " << c.psi;
}

TEST(Bessel, TwoSidedIntegralsAndMomentsMatchQuadrature) {
  struct Case { double lambda, chi, psi; };
  const Case cases[] = {{2.3, 1.7, 0.4}, {-12.5, 30, 2}, {-0.5, 3, 0.01}, {0.2, 0.05, 5},
                        {-25, 80, 0.3}, {14, 3, 9}};
  BesselWorkspace ws;
  for (const Case& c : cases) {
    const Quadrature quad{c.lambda, c.chi, c.psi};
    const double log_norm = quad.log_integral([](double) { return 1.0; });
    double cached = nan_value;
    EXPECT_NEAR(vor::log_integral(c.lambda, c.chi, c.psi, ws, &cached), log_norm,
                1e-9 * (1 + std::fabs(log_norm)));
    const GigMoments m = vor::gig(c.lambda, c.chi, c.psi, ws);
    const double mean = std::exp(quad.log_integral([](double t) { return std::exp(t); }) - log_norm);
    const double inverse = std::exp(quad.log_integral([](double t) { return std::exp(-t); }) - log_norm);
    // E[log W] = E[log W + s] − s with a shift s making the integrand positive.
    const double shift = 60.0 - quad.mode();
    const double log_mean =
        std::exp(quad.log_integral([=](double t) { return t + shift; }) - log_norm) - shift;
    EXPECT_NEAR(m.mean, mean, 1e-8 * mean);
    EXPECT_NEAR(m.inverse_mean, inverse, 1e-8 * inverse);
    EXPECT_NEAR(m.log_mean, log_mean, 1e-7);
    EXPECT_GE(m.mean * m.inverse_mean, 1.0);
  }
}

TEST(Bessel, OneSidedMoments) {
  BesselWorkspace ws;
  const GigMoments gamma = vor::gig(2, 0, 2, ws);
  EXPECT_NEAR(gamma.mean, 2, 1e-15);
  EXPECT_NEAR(gamma.inverse_mean, 1, 1e-15);
  EXPECT_NEAR(gamma.log_mean, 0.42278433509846713, 1e-15);
  const GigMoments inverse = vor::gig(-3, 4, 0, ws);
  EXPECT_NEAR(inverse.mean, 1, 1e-15);
  EXPECT_NEAR(inverse.inverse_mean, 1.5, 1e-15);
  EXPECT_NEAR(inverse.log_mean, std::log(2.0) - 0.9227843350984671, 1e-15);
  struct Case { double lambda, chi, psi; const char* message; };
  const Case cases[] = {
      {1, 0, 2, "Gamma conditional inverse moment is undefined."},
      {-1, 4, 0, "Inverse gamma conditional moments are undefined."},
      {-3, 0, 0, "Inverse gamma conditional moments are undefined."},
      {1, -1, 2, "Invalid GIG parameters."},
      {1, 1, -2, "Invalid GIG parameters."},
      {1, nan_value, 2, "Invalid GIG parameters."},
      {1, 1, nan_value, "Invalid GIG parameters."}};
  for (const Case& c : cases)
    EXPECT_EQ(error_of([&] { vor::gig(c.lambda, c.chi, c.psi, ws); }), c.message)
        << c.lambda << " " << c.chi << " " << c.psi;
}

// The moments' Bessel ratios against separate evaluations at the
// neighbouring orders, from the series, the fraction and the expansion, on
// both sides of order 0.
TEST(Bessel, MomentsAreRatiosOfNeighbouringOrders) {
  struct Case { double lambda, chi, psi; };
  const Case cases[] = {{1.3, 2, 3},    {0.2, 0.5, 0.5}, {-0.4, 30, 2},   {-7.5, 1e-4, 3},
                        {19.7, 4, 40},  {-36, 70, 0.02}, {-36, 0.1, 1e4}, {250, 1e4, 1e3}};
  for (const Case& c : cases) {
    BesselWorkspace ws;
    const double omega = std::sqrt(c.chi) * std::sqrt(c.psi);
    const GigMoments m = vor::gig(c.lambda, c.chi, c.psi, ws);
    const double at = vor::logbk(omega, c.lambda, ws);
    const double mean = std::sqrt(c.chi / c.psi) * std::exp(vor::logbk(omega, c.lambda + 1, ws) - at);
    const double inverse =
        std::sqrt(c.psi / c.chi) * std::exp(vor::logbk(omega, c.lambda - 1, ws) - at);
    EXPECT_NEAR(m.mean, mean, 1e-13 * mean) << c.lambda << " " << c.chi << " " << c.psi;
    EXPECT_NEAR(m.inverse_mean, inverse, 1e-13 * inverse) << c.lambda << " " << c.chi;
  }
  // A mean that overflows is reported.
  BesselWorkspace ws;
  EXPECT_EQ(error_of([&] { vor::gig(-40, 1e300, 1e-300, ws); }),
            "Conditional mixing moments are nonfinite.");
}


namespace {

// e^x·K_nu(x) from R's besselK, NA where R warns; an oracle only.
std::vector<double> scaled_besselk_in_r(const std::vector<double>& x,
                                      const std::vector<double>& nu) {
  Rcpp::Function scaled(fixture::r(
      "function(x, nu) vapply(seq_along(x), function(i) tryCatch("
      "besselK(x[i], nu[i], expon.scaled = TRUE), warning = function(w) NA_real_), 0)"));
  const Rcpp::NumericVector values =
      scaled(Rcpp::NumericVector(x.begin(), x.end()), Rcpp::NumericVector(nu.begin(), nu.end()));
  return std::vector<double>(values.begin(), values.end());
}

// Error in log(e^x·K) relative to max(1, |log(e^x·K)|).
double relative(double value, double reference) {
  return std::fabs(value - reference) / std::max(1.0, std::fabs(reference));
}

const double arguments[] = {1e-300, 1e-30, 1e-3, 0.1, 1,   1.99, 2,
                            2.01,   5,     30,   300, 1e4, 1e8,  1e300};

}  // namespace

// Every branch (Temme's series, Steed's fraction, the recurrence up to order
// 21, the uniform expansion) and both neighbours, at orders of both signs.
TEST(Bessel, MatchesRBesselKWhereItIsFinite) {
  const double orders[] = {0,    0.3,   0.5, 0.75, 1,   2.5,  7.5, 15.2,
                           19.4, 19.99, 20,  20.5, 33,  60,   150, 1000};
  std::vector<double> xs, nus;
  for (double x : arguments)
    for (double nu : orders)
      for (double shift : {-1.0, 0.0, 1.0}) {
        xs.push_back(x);
        nus.push_back(std::fabs(nu + shift));
      }
  const std::vector<double> reference = scaled_besselk_in_r(xs, nus);
  int compared = 0;
  std::size_t i = 0;
  for (double x : arguments)
    for (double nu : orders)
      for (double sign : {1.0, -1.0}) {
        const vor::BesselNeighbours k = vor::log_bessel_k_neighbours(x, sign * nu);
        const double lower = k.value + std::log(k.lower), upper = k.value + std::log(k.upper);
        const double got[] = {sign > 0 ? lower : upper, k.value, sign > 0 ? upper : lower};
        for (int j = 0; j < 3; ++j) {
          const double r = reference[i + j];
          if (!(r > 0.0) || !std::isfinite(r)) continue;
          EXPECT_LT(relative(got[j], std::log(r)), 1e-13) << x << " " << sign * nu << " " << j - 1;
          ++compared;
        }
        BesselWorkspace ws;
        EXPECT_EQ(vor::logbk(x, sign * nu, ws), k.value);
        if (sign < 0) i += 3;
      }
  EXPECT_GT(compared, 500);
}

namespace {

// log(e^x·K_nu(x)) and d/dnu log K_nu(x) from K_nu(x) = ½∫ exp(−x·cosh t + nu·t) dt
// over the real line: trapezoidal rule in long double around the peak
// t* = asinh(nu/x), steps of a quarter of the peak's width 1/√(x² + nu²).
// The derivative is the mean of t under the normalised integrand.
struct Integral {
  long double log_scaled;
  long double derivative;
};

Integral integral_representation(double x_in, double nu_in) {
  const long double x = x_in, nu = nu_in;
  const long double peak = std::asinh(nu / x), s = std::hypot(nu, x);
  const long double h = 0.25L / std::sqrt(s);
  // phi(peak + u) − phi(peak) without cancellation.
  auto log_ratio = [&](long double u) {
    return -2.0L * x * std::sinh(peak + u / 2.0L) * std::sinh(u / 2.0L) + nu * u;
  };
  long double sum = 1.0L, moment = 0.0L;
  for (int direction : {-1, 1})
    for (int j = 1;; ++j) {
      const long double u = direction * j * h, term = std::exp(log_ratio(u));
      sum += term;
      moment += u * term;
      if (term < 1e-30L * sum) break;
    }
  return {nu * peak - nu * (nu / (x + s)) + std::log(h * sum / 2.0L), peak + moment / sum};
}

}  // namespace

// A few roundings of log(e^x·K), far below the 1e-13 asked for: a missing
// term of the expansion shows, in the build the processor runs and in the
// plain one.
TEST(Bessel, LargeOrdersMatchTheIntegralRepresentation) {
  const double orders[] = {20, 21.5, 50, 392, 1e3, 1e4, 1e5, 1e6};
  std::vector<std::pair<double, double>> cases;
  for (double nu : orders) {
    for (double x : arguments) cases.emplace_back(x, nu);
    // The expansion's terms are largest at p = nu/√(nu² + x²) around 0.8.
    for (double z : {0.25, 0.67, 0.9, 1.5}) cases.emplace_back(z * nu, nu);
  }
  for (const std::pair<double, double>& c : cases) {
    const double x = c.first, nu = c.second;
    const Integral reference = integral_representation(x, nu);
    const Integral next[] = {integral_representation(x, nu - 1), integral_representation(x, nu + 1)};
    for (auto neighbours : {vor::log_bessel_k_neighbours, vor::log_bessel_k_neighbours_plain}) {
      const vor::BesselNeighbours k = neighbours(x, nu);
      EXPECT_LT(relative(k.value, static_cast<double>(reference.log_scaled)), 3e-15)
          << x << " " << nu;
      EXPECT_NEAR(k.derivative, static_cast<double>(reference.derivative),
                  3e-15 * (1.0 + std::fabs(k.derivative)))
          << x << " " << nu;
      const double lower = k.value + std::log(k.lower), upper = k.value + std::log(k.upper);
      EXPECT_LT(relative(lower, static_cast<double>(next[0].log_scaled)), 3e-15) << x << " " << nu;
      EXPECT_LT(relative(upper, static_cast<double>(next[1].log_scaled)), 3e-15) << x << " " << nu;
    }
  }
}

// Eighth-order central differences of logbk in the order. Near order 0 log K
// bends on the scale 1/log(1/x), so the step shrinks with x.
TEST(Bessel, OrderDerivativeMatchesFiniteDifferences) {
  const double orders[] = {-25.5, -3.2, -0.7, -0.2, 0,    0.3, 0.5, 1.2,
                           4.5,   12.9, 19.6, 20.4, 48.0, 400, 5000};
  const double weights[] = {4.0 / 5, -1.0 / 5, 4.0 / 105, -1.0 / 280};
  BesselWorkspace ws;
  for (double x : {1e-8, 0.01, 0.5, 1.9, 2.1, 10.0, 1e3, 1e6})
    for (double nu : orders) {
      const double h = 1.0 / (64.0 * std::max(1.0, std::log(1.0 / x)));
      double difference = 0.0;
      for (int j = 0; j < 4; ++j)
        difference += weights[j] * (vor::logbk(x, nu + (j + 1) * h, ws) -
                                    vor::logbk(x, nu - (j + 1) * h, ws));
      difference /= h;
      const double derivative = vor::dlogbk(x, nu, ws);
      EXPECT_EQ(derivative, vor::log_bessel_k_neighbours(x, nu).derivative);
      EXPECT_NEAR(derivative, difference,
                  1e-10 * (1.0 + std::fabs(derivative)) +
                      1e-14 * std::fabs(vor::logbk(x, nu, ws)) / h)
          << x << " " << nu;
    }
}
