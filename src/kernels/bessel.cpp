// The GIG layer of the skewed families on top of the log-scale Bessel K:
// logbk and its order derivative, the GIG normalising integral and the GIG
// moments of the latent weight.
#include "kernels/bessel.h"
#include "kernels/mat.h"
#include "kernels/special.h"

#include <cmath>
#include <stdexcept>

namespace vor {

namespace {

constexpr double log_two = 0.6931471805599453;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// One evaluation serves log_integral and gig of the same arguments.
const BesselNeighbours& neighbours(double x, double nu, BesselWorkspace& workspace) {
  if (!(workspace.x == x && workspace.order == nu)) {
    workspace.neighbours = log_bessel_k_neighbours(x, nu);
    workspace.x = x;
    workspace.order = nu;
  }
  return workspace.neighbours;
}

}  // namespace

double logbk(double x, double nu, BesselWorkspace&) { return log_bessel_k(x, nu); }

double dlogbk(double x, double nu, BesselWorkspace& workspace) {
  return neighbours(x, nu, workspace).derivative;
}

double log_integral(double lambda, double chi, double psi, BesselWorkspace& workspace,
                    double* log_bessel) {
  if (psi == 0.0) {
    if (chi > 0.0 && lambda < 0.0) return lambda * std::log(chi / 2.0) + log_gamma(-lambda);
    fail("Undefined mixing integral.");
  }
  if (chi == 0.0) {
    if (psi > 0.0 && lambda > 0.0) return log_gamma(lambda) - lambda * std::log(psi / 2.0);
    fail("Unbounded variance-gamma density at an observation.");
  }
  // 2·(chi/psi)^(lambda/2)·K_lambda(omega); a negative chi or psi makes
  // omega NaN, which logbk rejects.
  const double omega = std::sqrt(chi) * std::sqrt(psi);
  // Without a place for log K nothing else is asked for: only the value.
  const double b = log_bessel == nullptr ? log_bessel_k(omega, lambda)
                                         : neighbours(omega, lambda, workspace).value;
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

GigMoments gig(double lambda, double chi, double psi, BesselWorkspace& workspace) {
  if (!(chi >= 0.0) || !(psi >= 0.0)) fail("Invalid GIG parameters.");
  if (psi == 0.0) {  // inverse gamma, shape −lambda, scale chi/2
    if (!(chi > 0.0 && lambda < -1.0)) fail("Inverse gamma conditional moments are undefined.");
    return checked({chi / (-2.0 * lambda - 2.0), -2.0 * lambda / chi,
                    std::log(chi / 2.0) - digamma(-lambda)});
  }
  if (chi == 0.0) {  // gamma, shape lambda, rate psi/2
    if (!(lambda > 1.0)) fail("Gamma conditional inverse moment is undefined.");
    return checked({2.0 * lambda / psi, psi / (2.0 * (lambda - 1.0)),
                    digamma(lambda) - std::log(psi / 2.0)});
  }
  const double omega = std::sqrt(chi) * std::sqrt(psi);
  const BesselNeighbours& k = neighbours(omega, lambda, workspace);
  return checked({std::sqrt(chi / psi) * k.upper, std::sqrt(psi / chi) * k.lower,
                  0.5 * std::log(chi / psi) + k.derivative});
}

}  // namespace vor
