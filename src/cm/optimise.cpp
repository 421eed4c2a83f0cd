// One-dimensional solvers of the mixing-family update: a safeguarded Newton
// root search for the shape equations and a bracketing golden-section
// maximiser for the GH objectives.
#include "cm/cm.h"
#include "kernels/special.h"

#include <algorithm>
#include <cmath>

namespace vor {

// Root of the decreasing h(x) = log(x/s) + 1 − ψ(x/s) − t on [lo, hi].
// Non-finite values and a root beyond hi keep the current value.
double shape_root(double current, double target, double lower, double upper, double scale) {
  auto h = [&](double v) { return std::log(v / scale) + 1 - digamma(v / scale) - target; };
  const double h_lower = h(lower);
  if (!is_finite(h_lower)) return current;
  if (h_lower <= 0) return lower;
  double u = std::min(std::max(current, 2 * lower), upper);
  for (;;) {
    const double hu = h(u);
    if (!is_finite(hu)) return current;
    if (hu <= 0) break;
    if (u >= upper) return current;
    u = std::min(2 * u, upper);
  }
  double r = std::max(lower, std::min(u, current));
  double a = lower, b = u;
  for (int iter = 0; iter < 100; ++iter) {
    const double g = h(r);
    if (!is_finite(g)) return current;
    if (std::fabs(g) < 1e-11) return r;
    if (g > 0) a = r; else b = r;
    if ((r + 1) * 1e-10 > b - a) return (a + b) / 2;
    r = r - g / (1 / r - trigamma(r / scale) / scale);
    if (!is_finite(r) || r <= a || r >= b) r = (a + b) / 2;
  }
  return (a + b) / 2;
}

namespace {

struct Bracket {
  double a, c, b;  // left, centre, right
  double fc;
};

// Walks a three-point bracket downhill-to-uphill, doubling the step, for at
// most 30 moves. NaN comparisons are false, so NaN moves the bracket right.
Bracket bracket(const std::function<double(double)>& f, double start, double step,
                double lower, double upper) {
  Bracket br{std::max(start - step, lower), start, std::min(start + step, upper), f(start)};
  double s = step;
  for (int move = 0; move < 30; ++move) {
    const double fa = f(br.a), fb = f(br.b);
    if (br.fc >= fa && br.fc >= fb) break;
    s *= 2;
    if (fa > br.fc && fa >= fb) {
      br.b = br.c;
      br.c = br.a;
      br.fc = fa;
      br.a = std::max(br.c - s, lower);
    } else {
      br.a = br.c;
      br.c = br.b;
      br.fc = fb;
      br.b = std::min(br.c + s, upper);
    }
  }
  return br;
}

}  // namespace

// At most 61 evaluations to bracket, 72 for the golden section and 1 check.
double maximize(const std::function<double(double)>& f, double start, double step,
                double lower, double upper) {
  const Bracket br = bracket(f, start, step, lower, upper);
  const double g = 0.6180339887498949;
  double a = br.a, b = br.b;
  double x1 = b - g * (b - a), x2 = a + g * (b - a);
  double f1 = f(x1), f2 = f(x2);
  const double eps = 1e-8 * (std::fabs(br.c) + 1);
  for (int iter = 0; iter < 70 && b - a > eps; ++iter) {
    if (f1 > f2) {
      b = x2;
      x2 = x1;
      f2 = f1;
      x1 = b - g * (b - a);
      f1 = f(x1);
    } else {
      a = x1;
      x1 = x2;
      f1 = f2;
      x2 = a + g * (b - a);
      f2 = f(x2);
    }
  }
  const double best = f2 < f1 ? x1 : x2;
  const double y = f(best);
  return is_finite(y) && y > br.fc ? best : br.c;
}

}  // namespace vor
