// The log-Bessel layer and the GIG moments against closed forms, series and
// numerical integration over the latent weight.
#include <gtest/gtest.h>

#include "test_support.h"

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "vor.h"

using vor::BesselWorkspace;
using vor::GigMoments;

namespace {

// Compares log-Bessel values, the mixing integrals built on them and the GIG moments with closed
// forms, a small-argument series and Simpson quadrature. The tests hand a BesselWorkspace to the
// functions under test and, for arguments outside a domain, compare the error text with a table.
// The log-Bessel value that log_integral stores through its pointer goes on to gig as the last
// argument. The final test changes R's session-wide warning options and has to set them back
// before it ends.
const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf_value = std::numeric_limits<double>::infinity();

// ∫ w^k·g(w) dw for the GIG kernel g(w) = w^(lambda−1)·exp(−(chi/w + psi·w)/2)
// and f(w) = w^k or log w, by Simpson's rule in t = log w around the mode.
struct Quadrature {
  // psi must be positive, since mode() divides by it; the quadrature cases below all keep chi and
  // psi above zero.
  double lambda, chi, psi;
  // The linear term is lambda·t rather than (lambda − 1)·t because dw = e^t·dt adds one power of w
  // when the integral runs over t = log w.
  double log_kernel(double t) const {
    return lambda * t - (chi * std::exp(-t) + psi * std::exp(t)) / 2.0;
  }
  // A zero derivative of log_kernel gives psi·w² − 2·lambda·w − chi = 0, and this is the log of
  // its positive root. For lambda = 14, chi = 3, psi = 9 the root is (14 + sqrt(223))/9 = 3.215,
  // so the mode is 1.168.
  double mode() const {
    return std::log((lambda + std::sqrt(lambda * lambda + chi * psi)) / psi);
  }
  // Returns log ∫ f·g with f given on t; f must be positive.
  double log_integral(const std::function<double(double)>& f) const {
    // Subtracting the peak before exponentiating keeps the kernel factor at about 1 or less, so
    // the sum cannot overflow for large orders; top is added back on the log scale.
    const double centre = mode(), top = log_kernel(centre);
    // Simpson's rule needs an even number of steps; 40000 over a width of 80 give h = 0.002.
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
  // logbk returns log(e^x·K_nu(x)). For nu = 1/2 the factor e^(−x) cancels and x = 1 leaves
  // log(pi/2)/2 = 0.2258.
  EXPECT_NEAR(vor::logbk(1, 0.5, ws), 0.2257913526447274, 1e-15);
  // K is even in its order, so −1/2 must give the same value as 1/2.
  EXPECT_NEAR(vor::logbk(1, -0.5, ws), 0.2257913526447274, 1e-15);
  // K_{3/2}(x) = sqrt(pi/(2x))·e^(−x)·(1 + 1/x).
  EXPECT_NEAR(vor::logbk(2.5, 1.5, ws), 0.5 * std::log(M_PI / 5) + std::log(1.4), 1e-14);
  double stored = 0.0;
  // The integral is 2·K_lambda(sqrt(chi·psi))·(chi/psi)^(lambda/2). Here that is log 2 + 0.2258 −
  // 1 = −0.0811, where the −1 undoes the e^x scaling of logbk.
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

TEST(Bessel, LargeOrderUsesTheAsymptoticValueWithoutR) {
  BesselWorkspace ws;
  const double value = vor::logbk(1, 200, ws);
  // Small-argument series: K_nu(x) = Γ(nu)/2·(2/x)^nu·(1 − x²/(4(nu − 1)) + O(nu^-2)).
  const double series = vor::r_lgamma(200) - std::log(2.0) + 200 * std::log(2.0) +
                        std::log1p(-1.0 / (4 * 199)) + 1.0;
  // K_200(1) is near 10^432, far beyond a double, so the logarithm has to be formed without the
  // value itself.
  EXPECT_TRUE(std::isfinite(value));
  EXPECT_NEAR(value, series, 1e-5);
  // R's routine fills one cell for each order step, 201 cells for order 200, so a smaller scratch
  // shows that it was not called.
  EXPECT_LT(ws.scratch.size(), 201u);
  // Near the switch the estimate agrees with R's value where that is finite.
  std::vector<double> work(151, 0.0);
  EXPECT_NEAR(vor::logbk(1, 150, ws), std::log(vor::r_bessel_k_scaled(1, 150, work.data())),
              1e-4);
  // The direct call to R used its own work vector, so ws still tells that logbk took the
  // asymptotic route at order 150.
  EXPECT_LT(ws.scratch.size(), 151u);
  // An order beyond R's integer range never reaches R.
  EXPECT_TRUE(std::isfinite(vor::logbk(1e12, 3e9, ws)));
  EXPECT_LT(ws.scratch.size(), 151u);
}

TEST(Bessel, WorkspaceGrowsAndNeverShrinks) {
  BesselWorkspace ws;
  vor::logbk(3, 7.5, ws);
  const std::size_t grown = ws.scratch.size();
  // Order 7.5 takes floor(7.5) + 1 = 8 cells; order 2 needs 3 and must leave the larger buffer as
  // it is.
  EXPECT_GE(grown, 8u);
  EXPECT_NEAR(vor::logbk(3, 2, ws), std::log(std::exp(3.0) * 0.06151045847174204), 1e-13);
  EXPECT_EQ(ws.scratch.size(), grown);
}

TEST(Bessel, OrderDerivative) {
  BesselWorkspace ws;
  // d/dnu log K_nu(x) at nu = 1/2 is e^(2x)·E1(2x); E1(2) = 0.04890051070806112.
  EXPECT_NEAR(vor::dlogbk(1, 0.5, ws), std::exp(2.0) * 0.04890051070806112, 1e-9);
  // Evenness in the order makes the derivative odd: the sign flips at −1/2 and the value vanishes
  // at order 0.
  EXPECT_NEAR(vor::dlogbk(1, -0.5, ws), -std::exp(2.0) * 0.04890051070806112, 1e-9);
  EXPECT_NEAR(vor::dlogbk(2, 0, ws), 0, 1e-12);
}

TEST(Bessel, OneSidedIntegrals) {
  BesselWorkspace ws;
  double untouched = 12345.0;
  // With chi = 0 the integral is Γ(lambda)·(2/psi)^lambda = Γ(2)·1 = 1, whose log is 0. No Bessel
  // value arises on a one-sided path, so the output argument must keep what it held.
  EXPECT_EQ(vor::log_integral(2, 0, 2, ws, &untouched), 0.0);
  EXPECT_EQ(untouched, 12345.0);
  // Inverse gamma: Γ(3)·(χ/2)^(−3) with χ = 4.
  EXPECT_NEAR(vor::log_integral(-3, 4, 0, ws, &untouched), -2 * std::log(2.0), 1e-15);
  EXPECT_EQ(untouched, 12345.0);
  struct Case { double lambda, chi, psi; const char* message; };
  // With psi = 0 the integral needs lambda < 0 and chi > 0; with chi = 0 it needs lambda > 0 and
  // psi > 0. The text expected for each row also fixes which check meets it first.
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
    const GigMoments m = vor::gig(c.lambda, c.chi, c.psi, ws, cached);
    const double mean = std::exp(quad.log_integral([](double t) { return std::exp(t); }) - log_norm);
    const double inverse = std::exp(quad.log_integral([](double t) { return std::exp(-t); }) - log_norm);
    // E[log W] = E[log W + s] − s with a shift s making the integrand positive.
    const double shift = 60.0 - quad.mode();
    // log_integral takes a logarithm, so its integrand must be positive. The grid spans mode − 40
    // to mode + 40, which makes t + shift run from 20 to 100.
    const double log_mean =
        std::exp(quad.log_integral([=](double t) { return t + shift; }) - log_norm) - shift;
    EXPECT_NEAR(m.mean, mean, 1e-8 * mean);
    EXPECT_NEAR(m.inverse_mean, inverse, 1e-8 * inverse);
    EXPECT_NEAR(m.log_mean, log_mean, 1e-7);
    // By Jensen's inequality E[W]·E[1/W] is at least 1 for a positive W.
    EXPECT_GE(m.mean * m.inverse_mean, 1.0);
  }
}

TEST(Bessel, OneSidedMoments) {
  BesselWorkspace ws;
  // This is a gamma law of shape 2 and rate psi/2 = 1: mean 2, inverse mean 1/(2 − 1) = 1, log
  // mean digamma(2).
  const GigMoments gamma = vor::gig(2, 0, 2, ws, nan_value);
  EXPECT_NEAR(gamma.mean, 2, 1e-15);
  EXPECT_NEAR(gamma.inverse_mean, 1, 1e-15);
  EXPECT_NEAR(gamma.log_mean, 0.42278433509846713, 1e-15);
  // This is an inverse gamma law of shape 3 and scale chi/2 = 2: mean 2/(3 − 1) = 1, inverse mean
  // 3/2, log mean log 2 − digamma(3).
  const GigMoments inverse = vor::gig(-3, 4, 0, ws, nan_value);
  EXPECT_NEAR(inverse.mean, 1, 1e-15);
  EXPECT_NEAR(inverse.inverse_mean, 1.5, 1e-15);
  EXPECT_NEAR(inverse.log_mean, std::log(2.0) - 0.9227843350984671, 1e-15);
  struct Case { double lambda, chi, psi; const char* message; };
  // The first two rows sit on the boundary: the density is proper at shape 1, but E[1/W] of the
  // gamma and E[W] of the inverse gamma diverge there.
  const Case cases[] = {
      {1, 0, 2, "Gamma conditional inverse moment is undefined."},
      {-1, 4, 0, "Inverse gamma conditional moments are undefined."},
      {-3, 0, 0, "Inverse gamma conditional moments are undefined."},
      {1, -1, 2, "Invalid GIG parameters."},
      {1, 1, -2, "Invalid GIG parameters."},
      {1, nan_value, 2, "Invalid GIG parameters."},
      {1, 1, nan_value, "Invalid GIG parameters."}};
  for (const Case& c : cases)
    EXPECT_EQ(error_of([&] { vor::gig(c.lambda, c.chi, c.psi, ws, nan_value); }), c.message)
        << c.lambda << " " << c.chi << " " << c.psi;
}

TEST(Bessel, SuppliedLogBesselIsUsedAndNonfiniteIsRecomputed) {
  BesselWorkspace ws;
  const double exact = vor::logbk(std::sqrt(6.0), 1.3, ws);
  const GigMoments reference = vor::gig(1.3, 2, 3, ws, exact);
  // The supplied value is the log of the denominator in the ratios of Bessel functions, so raising
  // it by 1 divides both moments by e.
  const GigMoments shifted = vor::gig(1.3, 2, 3, ws, exact + 1.0);
  EXPECT_NEAR(shifted.mean, reference.mean / std::exp(1.0), 1e-14);
  EXPECT_NEAR(shifted.inverse_mean, reference.inverse_mean / std::exp(1.0), 1e-14);
  for (double missing : {static_cast<double>(R_NaReal), inf_value, -inf_value}) {
    const GigMoments again = vor::gig(1.3, 2, 3, ws, missing);
    EXPECT_EQ(again.mean, reference.mean);
    EXPECT_EQ(again.inverse_mean, reference.inverse_mean);
    EXPECT_EQ(again.log_mean, reference.log_mean);
  }
  // A log-Bessel value that makes a ratio overflow is reported.
  EXPECT_EQ(error_of([&] { vor::gig(1.3, 2, 3, ws, -1e6); }),
            "Conditional mixing moments are nonfinite.");
}

namespace {

// The count lives outside the object, so it can still be read after the stack frame has been
// unwound.
struct Counted {
  int* destroyed;
  ~Counted() { ++*destroyed; }
};

// show.error.messages keeps the expected R error off the test log.
void set_warn(int level) {
  // For R, warn = −1 drops warnings, 0 defers them and 2 turns them into errors. Both options
  // outlive the call, so a test must finish with set_warn(0).
  Rcpp::Function options("options");
  options(Rcpp::Named("warn") = level, Rcpp::Named("show.error.messages") = level < 2);
}

}  // namespace

// A subnormal argument with order >= 1 makes R's routine warn. Silenced, the
// failure is reported; under warn = 2 the R error unwinds C++ frames as
// Rcpp::LongjumpException instead of jumping over them.
TEST(Bessel, RWarningUnwindsCppFrames) {
  BesselWorkspace ws;
  set_warn(-1);
  EXPECT_EQ(error_of([&] { vor::logbk(1e-310, 2.5, ws); }), "Bessel K evaluation failed.");
  set_warn(2);
  int destroyed = 0;
  bool jumped = false;
  try {
    Counted guard{&destroyed};
    vor::logbk(1e-310, 2.5, ws);
  } catch (const Rcpp::LongjumpException& e) {
    jumped = true;
    // The handler ends the unwinding instead of letting R resume its jump, so the preserved token
    // is released here; otherwise R would keep it for the rest of the session.
    R_ReleaseObject(e.token);
  }
  set_warn(0);
  EXPECT_TRUE(jumped);
  EXPECT_EQ(destroyed, 1);
  EXPECT_NEAR(vor::logbk(1, 0.5, ws), 0.2257913526447274, 1e-15);
}
