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

// Prints one line of progress on the host's console.
void print_line(const std::string& line);

// A uniform draw from (low, high) of the host's random stream.
double uniform(double low, double high);

// The host's k-means: Lloyd's algorithm on the observations of `x` from
// the centres in the columns of `centres` (n·p × G), at most `passes`
// passes; the cluster of each observation in 0 … G − 1. Throws a
// std::exception where the step fails; the host's own errors and
// interrupts pass as other exceptions.
std::vector<int> kmeans(const Data& x, const Mat& centres, int passes);

}  // namespace vor

#endif
