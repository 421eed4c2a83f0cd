// What the core asks of the program that hosts it; the boundary provides
// them. check_interrupt may be called on any thread and polls only on the
// host's; the others are called on the host's thread only.
#ifndef VORBEL_MODEL_HOST_H
#define VORBEL_MODEL_HOST_H

#include <string>
#include <vector>

#include "kernels/mat.h"
#include "model/data.h"

namespace vor {

// Throws the host's interrupt exception (no std::exception) when the user
// has asked to stop; elsewhere than on the host's thread it does nothing.
void check_interrupt();

// Prints one line of progress on the host's console at once.
void print_line(const std::string& line);

// A uniform draw from (low, high) of the host's random stream.
double uniform(double low, double high);

// The host's k-means: Lloyd's algorithm on the observations of `x` from
// the centres in the columns of `centres` (n·p × G), at most `passes`
// passes; the cluster of each observation in 0 … G − 1. Throws a
// std::exception where the step fails; the host's own errors and
// interrupts pass as other exceptions.
std::vector<int> kmeans(const Data& x, const Mat& centres, int passes);

// Where a long fit stands after an accepted cycle.
struct Progress {
  int iter;             // accepted cycles
  double loglik;        // log-likelihood now
  double change;        // gain of the last accepted cycle
  double seconds;       // since the fit started
  double seconds_left;  // estimated from the rate of convergence; NaN when unknown
  double cycles_left;   // accepted cycles still to come, likewise
};

// Shows the progress of a fit to whoever listens on the host; a listener's
// failure does not reach the fit.
void report_progress(const Progress& progress);

}  // namespace vor

#endif
