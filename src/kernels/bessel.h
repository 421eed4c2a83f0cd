// The GIG layer of the skewed families on the log-scale Bessel K: logbk and
// its order derivative, the GIG normalising integral and the GIG moments of
// the latent weight. R-free; one workspace per thread.
#ifndef VORBEL_KERNELS_BESSEL_H
#define VORBEL_KERNELS_BESSEL_H

#include <limits>

#include "kernels/bessel_k.h"

namespace vor {

// The last neighbour evaluation, reused for the same arguments (the E-step's
// log_integral and gig of one observation and component).
struct BesselWorkspace {
  double x = std::numeric_limits<double>::quiet_NaN();
  double order = std::numeric_limits<double>::quiet_NaN();
  BesselNeighbours neighbours{};
};

struct GigMoments {
  double mean;          // E[W]
  double inverse_mean;  // E[1/W]
  double log_mean;      // E[log W]
};

double logbk(double x, double nu, BesselWorkspace& workspace);
double dlogbk(double x, double nu, BesselWorkspace& workspace);
// With log_bessel given, log K is stored there and the neighbours and the
// order derivative are kept in the workspace for gig(); with nullptr only
// log K itself is computed.
double log_integral(double lambda, double chi, double psi, BesselWorkspace& workspace,
                    double* log_bessel);
GigMoments gig(double lambda, double chi, double psi, BesselWorkspace& workspace);

}  // namespace vor

#endif
