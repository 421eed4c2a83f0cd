// log(e^x·K_nu(x)) for x > 0 and any finite order nu. From order 20 on the
// uniform large-order expansion (at nu, with nu ∓ 1 from its derivative in
// x); below it Temme's series (x <= 2) or Steed's
// continued fraction (x > 2) at the order mu = nu − round(nu), |mu| <= 1/2,
// then forward recurrence up to nu + 1. The order derivative is exact
// differentiation: analytic in the expansion, carried by dual numbers through
// the series, the fraction and the recurrence.
#include "kernels/bessel_k.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "kernels/simd.h"

namespace vor {

namespace {

constexpr double epsilon = 2.220446049250313e-16;
constexpr double largest = 1.7976931348623157e308;
constexpr double pi = 3.141592653589793;
constexpr double log_two = 0.6931471805599453;
constexpr double expansion_order = 20.0;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// ------------------------------------------------------ uniform expansion

// u_k(p) = p^k·Q_k(p²), k = 1..16, coefficients of Q_k highest power first;
// the exact rationals of u_{k+1}(p) = p²(1 − p²)·u_k'(p)/2 +
// ∫_0^p (1 − 5t²)·u_k(t) dt/8, u_0 = 1, rounded to double.
constexpr int max_terms = 16;
constexpr double debye_coefficients[] = {
    // Q_1
    -0.20833333333333334, 0.125,
    // Q_2
    0.3342013888888889, -0.40104166666666669, 0.0703125,
    // Q_3
    -1.0258125964506173, 1.8464626736111112, -0.89121093750000002, 0.0732421875,
    // Q_4
    4.6695844234262474, -11.207002616222994, 8.78912353515625, -2.3640869140624998,
    0.112152099609375,
    // Q_5
    -28.212072558200244, 84.636217674600729, -91.818241543240021, 42.534998745388457,
    -7.3687943594796321, 0.22710800170898438,
    // Q_6
    212.57013003921713, -765.25246814118168, 1059.9904525279999, -699.57962737613252,
    218.19051174421159, -26.491430486951554, 0.57250142097473145,
    // Q_7
    -1919.4576623184071, 8061.7221817373093, -13586.550006434138, 11655.393336864534,
    -5305.646978613403, 1200.9029132163525, -108.09091978839466, 1.7277275025844574,
    // Q_8
    20204.291330966149, -96980.598388637518, 192547.00123253153, -203400.17728041555,
    122200.46498301746, -41192.65496889755, 7109.5143024893641, -493.915304773088,
    6.074042001273483,
    // Q_9
    -242919.18790055133, 1311763.6146629772, -2998015.9185381066, 3763271.2976564039,
    -2813563.2265865342, 1268365.2733216248, -331645.17248456361, 45218.768981362729,
    -2499.8304818112097, 24.380529699556064,
    // Q_10
    3284469.8530720379, -19706819.118432228, 50952602.492664643, -74105148.211532652,
    66344512.274729028, -37567176.660763353, 13288767.166421818, -2785618.1280864547,
    308186.40461266239, -13886.08975371704, 110.01714026924674,
    // Q_11
    -49329253.66450996, 325573074.18576574, -939462359.6815784, 1553596899.57058,
    -1621080552.1083372, 1106842816.8230145, -495889784.27503031, 142062907.79753309,
    -24474062.72573873, 2243768.1779224495, -84005.433603024081, 551.33589612202059,
    // Q_12
    814789096.11831212, -5866481492.0518475, 18688207509.295826, -34632043388.158775,
    41280185579.753975, -33026599749.800724, 17954213731.155602, -6563293792.6192846,
    1559279864.8792574, -225105661.88941526, 17395107.553978164, -549842.32757228869,
    3038.0905109223841,
    // Q_13
    -14679261247.695616, 114498237732.0258, -399096175224.46649, 819218669548.57727,
    -1098375156081.2233, 1008158106865.3821, -645364869245.37646, 287900649906.15057,
    -87867072178.02327, 17634730606.834969, -2167164983.2237949, 143157876.71888897,
    -3871833.4425726128, 18257.755474293175,
    // Q_14
    286464035717.67902, -2406297900028.5039, 9109341185239.8984, -20516899410934.438,
    30565125519935.32, -31667088584785.16, 23348364044581.84, -12320491305598.287,
    4612725780849.1318, -1196552880196.1816, 205914503232.41, -21822927757.529224,
    1247009293.5127103, -29188388.122220814, 118838.42625678325,
    // Q_15
    -6019723417234.0059, 54177510755106.047, -221349638702525.19, 542739664987659.75,
    -889496939881026.5, 1026955196082762.5, -857461032982895, 523054882578444.62,
    -232604831188939.94, 74373122908679.141, -16634824724892.48, 2485000928034.0854,
    -229619372968.24646, 11465754899.448236, -234557963.52225152, 832859.3040162893,
    // Q_16
    135522158703093.69, -1301012723549699.5, 5705782159023671, -15129826322457682,
    27054711306197080, -34447226006485144, 32138275268586240, -22268225133911144, 11486706978449752,
    -4379325838364015.5, 1212675804250347.5, -236652530451649.25, 31007436472896.461,
    -2521558474912.8545, 110997405139.17902, -2001646928.1917763, 6252951.493434797,
};

// The order from which k terms suffice: twice the largest |u_{k+1}(p)| over
// p in [0, 1], divided by nu^(k+1), is below 1e-17. From order 19 on 16
// terms do.
constexpr double terms_from[max_terms] = {8.1e7, 1.49e5, 7969, 1329, 448, 201, 117, 75.2,
                                          54.9,  42,     34.5, 28.9, 25.3, 22.4, 20.5, 0};

int terms_for(double nu) {
  int terms = 1;
  while (nu < terms_from[terms - 1]) ++terms;
  return terms;
}

struct Series {
  double sum;   // Σ_k (−1)^k·u_k(p)/nu^k
  double d_nu;  // its partial derivatives at fixed p and at fixed nu
  double d_p;
};

template <bool with_derivative>
VOR_INLINE Series debye_series(double p, double nu, int terms) {
  const double w = p * p, inverse_nu = 1.0 / nu, y = -p * inverse_nu;
  Series s{1.0, 0.0, 0.0};
  double y_before = 1.0;  // y^(k−1)
  const double* c = debye_coefficients;
  for (int k = 1; k <= terms; ++k) {
    double q = c[0], dq = 0.0;
    for (int j = 1; j <= k; ++j) {
      if (with_derivative) dq = dq * w + q;
      q = q * w + c[j];
    }
    c += k + 1;
    const double yk = y_before * y;
    s.sum += yk * q;
    if (with_derivative) {
      s.d_nu -= (k * inverse_nu) * yk * q;
      s.d_p += yk * dq * 2.0 * p - (k * inverse_nu) * y_before * q;
    }
    y_before = yk;
  }
  return s;
}

struct Expansion {
  double value;
  double derivative;
  double lower;  // K_(nu−1)/K_nu, K_(nu+1)/K_nu
  double upper;
};

// With s = √(nu² + x²) and p = nu/s: x − nu·eta = nu·(asinh(nu/x) − nu/(x + s))
// without cancellation, and d/dnu of it is asinh(nu/x).
template <bool with_derivative>
VOR_INLINE Expansion expansion_body(double x, double nu) {
  // nu >= 20, so the plain root neither overflows nor underflows below 1e150.
  const double s = x < 1e150 && nu < 1e150 ? std::sqrt(nu * nu + x * x) : std::hypot(nu, x);
  const double p = nu / s, q = x / s;
  const double ratio = nu / x;
  // asinh(nu/x) = log((nu + s)/x), a logarithm of an argument above 1.6
  // from nu/x = 1/2 on.
  const double arcsinh = ratio > largest  ? std::log(nu + s) - std::log(x)
                         : ratio >= 0.5 ? std::log((nu + s) / x)
                                        : std::asinh(ratio);
  const Series series = debye_series<with_derivative>(p, nu, terms_for(nu));
  // √(π/(2s))·sum in one logarithm: s >= 19 and the sum is near 1.
  Expansion e{nu * (arcsinh - nu / (x + s)) +
                  0.5 * std::log(pi * series.sum * series.sum / (2.0 * s)),
              0.0, 0.0, 0.0};
  if (!with_derivative) return e;
  // dp/dnu = p·(1 − p²)/nu
  e.derivative = arcsinh - 0.5 * p / s + (series.d_nu + series.d_p * p * q * q / nu) / series.sum;
  // The neighbours from K_(nu∓1) = −K_nu' ∓ (nu/x)·K_nu, with the same
  // expansion's x-derivative (dp/dx = −p·x/s²):
  //   K_(nu∓1)/K_nu = (s ∓ nu)/x + h·x/s²,  h = 1/2 + p·S_p/S,
  // sums of positive terms (|p·S_p/S| < 1/nu), written so that neither
  // cancels: s − nu = x²/(s + nu).
  const double h = 0.5 + p * series.d_p / series.sum;
  e.lower = x * (1.0 / (s + nu) + h / s / s);
  e.upper = (nu + s + q * q * h) / x;
  return e;
}

template <bool with_derivative>
VOR_WIDE Expansion wide_expansion(double x, double nu) {
  return expansion_body<with_derivative>(x, nu);
}

// The series' Horner steps are fused multiply-adds in the wide build.
template <bool with_derivative>
Expansion expansion(double x, double nu, bool wide) {
  return wide ? wide_expansion<with_derivative>(x, nu) : expansion_body<with_derivative>(x, nu);
}

// -------------------------------------------------------------- small orders

// A value and its derivative in the order.
struct Dual {
  double v = 0.0;
  double d = 0.0;
  Dual() = default;
  Dual(double value, double slope = 0.0) : v(value), d(slope) {}
};

Dual operator+(Dual a, Dual b) { return {a.v + b.v, a.d + b.d}; }
Dual operator-(Dual a, Dual b) { return {a.v - b.v, a.d - b.d}; }
Dual operator-(Dual a) { return {-a.v, -a.d}; }
Dual operator*(Dual a, Dual b) { return {a.v * b.v, a.d * b.v + a.v * b.d}; }
Dual operator/(Dual a, Dual b) {
  const double q = a.v / b.v;
  return {q, (a.d - q * b.d) / b.v};
}
Dual exp(Dual a) {
  const double e = std::exp(a.v);
  return {e, e * a.d};
}
Dual log(Dual a) { return {std::log(a.v), a.d / a.v}; }
Dual sin(Dual a) { return {std::sin(a.v), std::cos(a.v) * a.d}; }
Dual sinh(Dual a) { return {std::sinh(a.v), std::cosh(a.v) * a.d}; }
Dual cosh(Dual a) { return {std::cosh(a.v), std::sinh(a.v) * a.d}; }

// A term that changes neither the sum nor its derivative any more.
bool negligible(Dual term, Dual sum) {
  return std::fabs(term.v) <= epsilon * std::fabs(sum.v) &&
         std::fabs(term.d) <= epsilon * (std::fabs(sum.d) + std::fabs(sum.v));
}

// a/sin(a) and sinh(a)/a, by Taylor series where the quotients lose digits.
Dual over_sin(Dual a) {
  if (std::fabs(a.v) < 1e-4) return 1.0 + a * a * (1.0 / 6.0 + a * a * (7.0 / 360.0));
  return a / sin(a);
}
Dual sinh_over(Dual a) {
  if (std::fabs(a.v) < 1e-4) return 1.0 + a * a * (1.0 / 6.0 + a * a * (1.0 / 120.0));
  return sinh(a) / a;
}

// Taylor coefficients c_k of 1/Γ(z) = Σ c_k·z^k, k = 0..26.
constexpr double reciprocal_gamma[] = {
    0.0, 1.0, 0.57721566490153286061, -0.65587807152025388108, -0.042002635034095235529,
    0.1665386113822914895, -0.042197734555544336748, -0.0096219715278769735621,
    0.0072189432466630995424, -0.0011651675918590651121, -0.00021524167411495097282,
    0.00012805028238811618615, -0.000020134854780788238656, -1.2504934821426706573e-6,
    1.1330272319816958824e-6, -2.0563384169776071035e-7, 6.1160951044814158179e-9,
    5.0020076444692229301e-9, -1.1812745704870201446e-9, 1.0434267116911005105e-10,
    7.782263439905071254e-12, -3.6968056186422057082e-12, 5.100370287454475979e-13,
    -2.0583260535665067832e-14, -5.3481225394230179824e-15, 1.2267786282382607902e-15,
    -1.1812593016974587695e-16};

// Temme's gamma terms for |mu| <= 1/2: 1/Γ(1 ± mu) = odd ∓ (−mu)·even with
// odd = Σ c_(2j+1)·mu^(2j) and even = Σ c_(2j+2)·mu^(2j).
struct Gammas {
  Dual gam1;   // (1/Γ(1 − mu) − 1/Γ(1 + mu))/(2·mu)
  Dual gam2;   // (1/Γ(1 − mu) + 1/Γ(1 + mu))/2
  Dual plus;   // 1/Γ(1 + mu)
  Dual minus;  // 1/Γ(1 − mu)
};

Gammas gammas(Dual mu) {
  const Dual m2 = mu * mu;
  Dual odd = 0.0, even = 0.0;
  for (int j = 12; j >= 0; --j) {
    odd = odd * m2 + reciprocal_gamma[2 * j + 1];
    even = even * m2 + reciprocal_gamma[2 * j + 2];
  }
  return {-even, odd, odd + mu * even, odd - mu * even};
}

// log(e^x·K_mu(x)) and step = c·K_(mu+1)(x)/K_mu(x) with c = min(x, 1),
// which keeps the recurrence's steps between about 1e-300 and 2·nu + 3.
struct Start {
  Dual log_k;
  Dual step;
};

Start temme(double x, Dual mu) {
  const double d = log_two - std::log(x);  // log(2/x), also for subnormal x
  const Dual e = mu * d;
  const Gammas g = gammas(mu);
  Dual f = over_sin(pi * mu) * (g.gam1 * cosh(e) + g.gam2 * sinh_over(e) * d);
  const Dual power = exp(e);
  Dual p = 0.5 * power / g.plus;     // (2/x)^mu·Γ(1 + mu)/2
  Dual q = 0.5 / (power * g.minus);  // (x/2)^mu·Γ(1 − mu)/2
  Dual sum = f, sum1 = p;
  const double y = 0.25 * x * x;
  double c = 1.0;
  for (int i = 1; i <= 1000; ++i) {
    f = (i * f + p + q) / (static_cast<double>(i) * i - mu * mu);
    c *= y / i;
    p = p / (i - mu);
    q = q / (i + mu);
    const Dual term = c * f, term1 = c * (p - i * f);
    sum = sum + term;
    sum1 = sum1 + term1;
    if (negligible(term, sum) && negligible(term1, sum1)) break;
  }
  // K_mu = sum, K_(mu+1) = 2·sum1/x.
  return {log(sum) + x, (x <= 1.0 ? 2.0 : 2.0 / x) * sum1 / sum};
}

Start steed(double x, Dual mu) {
  const Dual a1 = 0.25 - mu * mu;
  double b = 2.0 * (1.0 + x);
  Dual d = 1.0 / b, h = d, dh = d, q1 = 0.0, q2 = 1.0, q = a1, c = a1, a = -a1;
  Dual s = 1.0 + q * dh;
  for (int i = 2; i <= 100000; ++i) {
    a = a - 2.0 * (i - 1);
    c = -a * c / i;
    const Dual next = (q1 - b * q2) / a;
    q1 = q2;
    q2 = next;
    q = q + c * next;
    b += 2.0;
    d = 1.0 / (b + a * d);
    dh = (b * d - 1.0) * dh;
    h = h + dh;
    const Dual term = q * dh;
    s = s + term;
    if (negligible(term, s) && negligible(dh, h)) break;
  }
  return {0.5 * std::log(pi / (2.0 * x)) - log(s), (mu + x + 0.5 - a1 * h) / x};
}

Start start(double x, Dual mu) { return x <= 2.0 ? temme(x, mu) : steed(x, mu); }

struct Small {
  double lower;  // K_(|nu − 1|)/K_nu, K_(nu+1)/K_nu
  Dual value;
  double upper;
};

// Forward recurrence K_(mu+j+1) = 2(mu + j)/x·K_(mu+j) + K_(mu+j−1) on the
// scaled ratios t_j = c·K_(mu+j+1)/K_(mu+j): t_(j+1) = 2(mu + j + 1)·c/x +
// c²/t_j, and log K_(mu+j) = log K_mu + log(t_0···t_(j−1)) − j·log c.
Small small_orders(double x, double nu, bool with_lower) {
  const double m = std::floor(nu + 0.5);
  const Dual mu(nu - m, 1.0);
  const Start first = start(x, mu);
  const double c = std::min(x, 1.0), c_over_x = x < 1.0 ? 1.0 : 1.0 / x, log_c = std::log(c);
  const int steps = static_cast<int>(m);
  Dual t = first.step, product = 1.0;
  double previous = 0.0;  // t_(j−1)
  for (int j = 0; j < steps; ++j) {
    previous = t.v;
    product = product * t;
    t = 2.0 * (mu + (j + 1.0)) * c_over_x + c * (c / t);
  }
  Small r{0.0, first.log_k + log(product) - m * log_c, t.v / c};
  if (!with_lower) return r;
  if (steps > 0) {
    r.lower = c / previous;
  } else {  // K_(1−nu)/K_nu from the start at −nu
    r.lower = start(x, Dual(-nu)).step.v / c;
  }
  return r;
}

void check_arguments(double x, double nu) {
  if (!(x > 0.0) || !(x <= largest) || !(std::fabs(nu) <= largest))
    fail("Invalid Bessel K arguments.");
}

double checked(double value) {
  if (!(std::fabs(value) <= largest)) fail("Bessel K evaluation failed.");
  return value;
}

BesselNeighbours neighbours_of(double x, double nu, bool wide) {
  check_arguments(x, nu);
  const double order = std::fabs(nu);
  BesselNeighbours r;
  if (order >= expansion_order) {
    const Expansion centre = expansion<true>(x, order, wide);
    r = {centre.lower, centre.value, centre.upper, centre.derivative};
  } else {
    const Small s = small_orders(x, order, true);
    r = {s.lower, s.value.v, s.upper, s.value.d};
  }
  if (nu < 0.0) {
    std::swap(r.lower, r.upper);
    r.derivative = -r.derivative;
  }
  checked(r.lower);
  checked(r.value);
  checked(r.upper);
  checked(r.derivative);
  return r;
}

}  // namespace

double log_bessel_k(double x, double nu) {
  check_arguments(x, nu);
  nu = std::fabs(nu);
  if (nu >= expansion_order)
    return checked(expansion<false>(x, nu, simd::wide_available()).value);
  return checked(small_orders(x, nu, false).value.v);
}

BesselNeighbours log_bessel_k_neighbours(double x, double nu) {
  return neighbours_of(x, nu, simd::wide_available());
}

BesselNeighbours log_bessel_k_neighbours_plain(double x, double nu) {
  return neighbours_of(x, nu, false);
}

}  // namespace vor
