// Stirling's series for large arguments, reached by the recurrences
// Γ(x + 1) = x·Γ(x), ψ(x + 1) = ψ(x) + 1/x and ψ'(x + 1) = ψ'(x) − 1/x².
// From x ≥ 10 on, the first omitted term of each series is below 1e-16
// relative.
#include "kernels/special.h"

#include <cmath>
#include <limits>

namespace vor {

namespace {

constexpr double large = 10.0;
constexpr double half_log_two_pi = 0.9189385332046727418;

bool outside(double x) { return !(x > 0.0); }

}  // namespace

double log_gamma(double x) {
  if (outside(x)) return std::numeric_limits<double>::quiet_NaN();
  // Whole numbers, which shapes often are, from the factorial, exact up to
  // 18! and rounded once beyond: 0 at 1 and 2 as the series cannot give.
  if (x <= 20.0 && x == std::floor(x)) {
    double factorial = 1.0;
    for (double k = 2.0; k < x; k += 1.0) factorial *= k;
    return std::log(factorial);
  }
  double shift = 0.0, product = 1.0;
  while (x < large) {
    product *= x;  // at most ten factors below 10: no overflow
    x += 1.0;
  }
  if (product != 1.0) shift = std::log(product);
  const double r = 1.0 / x, r2 = r * r;
  const double series =
      r * (1.0 / 12 -
           r2 * (1.0 / 360 -
                 r2 * (1.0 / 1260 -
                       r2 * (1.0 / 1680 - r2 * (1.0 / 1188 - r2 * (691.0 / 360360 - r2 / 156))))));
  return (x - 0.5) * std::log(x) - x + half_log_two_pi + series - shift;
}

double digamma(double x) {
  if (outside(x)) return std::numeric_limits<double>::quiet_NaN();
  double shift = 0.0;
  while (x < large) {
    shift += 1.0 / x;
    x += 1.0;
  }
  const double r2 = 1.0 / (x * x);
  const double series =
      r2 * (1.0 / 12 -
            r2 * (1.0 / 120 -
                  r2 * (1.0 / 252 -
                        r2 * (1.0 / 240 - r2 * (1.0 / 132 - r2 * (691.0 / 32760 - r2 / 12))))));
  return std::log(x) - 0.5 / x - series - shift;
}

double trigamma(double x) {
  if (outside(x)) return std::numeric_limits<double>::quiet_NaN();
  double shift = 0.0;
  while (x < large) {
    shift += 1.0 / (x * x);
    x += 1.0;
  }
  const double r = 1.0 / x, r2 = r * r;
  const double series =
      r * (1.0 + r * (0.5 + r * (1.0 / 6 -
                                 r2 * (1.0 / 30 -
                                       r2 * (1.0 / 42 -
                                             r2 * (1.0 / 30 -
                                                   r2 * (5.0 / 66 -
                                                         r2 * (691.0 / 2730 - r2 * 7.0 / 6))))))));
  return series + shift;
}

}  // namespace vor
