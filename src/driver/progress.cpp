// How far a fit is from its stopping rule, from the rate at which the gains
// of its log-likelihood shrink.
#include <algorithm>
#include <cmath>

#include "driver/driver.h"

namespace vor {

// Near convergence AECM gains shrink geometrically, Δ_{t+1} ≈ ρ·Δ_t. The
// rate is taken from the mean gains of the last w accepted steps against
// the w before (ρ^w is their ratio), which smooths the uneven steps of an
// accelerated sequence; the last gain is the one a geometric sequence with
// that window mean ends on. The increment rule fires once Δ·ρ^s ≤ tol, the
// Aitken rule once the remaining gain Δ·ρ^(s+1)/(1 − ρ) ≤ tol. O(1).
double cycles_left(const std::vector<double>& trace, double tolerance, bool aitken,
                   double cap) {
  if (trace.size() < 5) return std::nan("");
  const std::size_t t = trace.size() - 1, w = std::min<std::size_t>(6, t / 2);
  const double now = (trace[t] - trace[t - w]) / static_cast<double>(w);
  const double then = (trace[t - w] - trace[t - 2 * w]) / static_cast<double>(w);
  if (!(now > 0.0 && then > now)) return std::nan("");
  const double width = static_cast<double>(w);
  const double rate = std::pow(now / then, 1.0 / width);
  const double last = now * width * (1.0 - rate) * std::pow(rate, width - 1.0) /
                      (1.0 - std::pow(rate, width));
  const double target = aitken ? tolerance * (1.0 - rate) / rate : tolerance;
  if (!(last > target)) return 0.0;
  return std::min(std::log(target / last) / std::log(rate), std::max(cap, 0.0));
}

}  // namespace vor
