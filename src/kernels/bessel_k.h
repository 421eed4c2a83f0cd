// The modified Bessel function of the second kind on log scale. Free of R,
// so it may run on any thread.
#ifndef VORBEL_KERNELS_BESSEL_K_H
#define VORBEL_KERNELS_BESSEL_K_H

namespace vor {

// log(e^x·K_nu(x)), d/dnu log K_nu(x) and the ratios of the neighbouring
// orders, K_(nu−1)(x)/K_nu(x) and K_(nu+1)(x)/K_nu(x).
struct BesselNeighbours {
  double lower;
  double value;
  double upper;
  double derivative;
};

// log(e^x·K_nu(x)), K being even in nu. Both throw "Invalid Bessel K
// arguments." unless x > 0 and x, nu are finite, and "Bessel K evaluation
// failed." if a value or ratio overflows (a ratio only where nu/x passes
// about 1e308).
double log_bessel_k(double x, double nu);
BesselNeighbours log_bessel_k_neighbours(double x, double nu);
// The same in the plain build, whatever the processor.
BesselNeighbours log_bessel_k_neighbours_plain(double x, double nu);

}  // namespace vor

#endif
