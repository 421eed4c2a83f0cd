// Step-halving interpolation between the last accepted parameters and a
// rejected proposal.
#include "driver/driver.h"

namespace vor {

namespace {

// (b − a)·t + a, so that t = 0 reproduces a exactly.
double towards(double a, double b, double t) { return (b - a) * t + a; }

void towards(std::vector<double>& a, const std::vector<double>& b, double t) {
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = towards(a[i], b[i], t);
}

}  // namespace

// O(G·(n·p + n·q + p·r)). Each value is a convex combination for t in [0, 1],
// so weights stay on the simplex and variances stay positive.
Params blend(const Params& a, const Params& b, double t) {
  Params out = a;
  for (std::size_t k = 0; k < out.components.size(); ++k) {
    Component& c = out.components[k];
    const Component& d = b.components[k];
    towards(c.M.data, d.M.data, t);
    towards(c.A.data, d.A.data, t);
    towards(c.Lambda.data, d.Lambda.data, t);
    towards(c.Delta.data, d.Delta.data, t);
    towards(c.Sigma, d.Sigma, t);
    towards(c.Psi, d.Psi, t);
    c.pi = towards(c.pi, d.pi, t);
    c.nu = towards(c.nu, d.nu, t);
    c.omega = towards(c.omega, d.omega, t);
    c.lambda = towards(c.lambda, d.lambda, t);
    c.gam = towards(c.gam, d.gam, t);
    c.gamma = towards(c.gamma, d.gamma, t);
  }
  return out;
}

}  // namespace vor
