// Log-gamma, digamma and trigamma for positive arguments, R-free and
// thread-safe, accurate to a few units in the last place.
#ifndef VORBEL_KERNELS_SPECIAL_H
#define VORBEL_KERNELS_SPECIAL_H

namespace vor {

// Each is NaN for x ≤ 0 or NaN. O(1): at most ten steps of the recurrence
// in x, then the asymptotic series.
double log_gamma(double x);
double digamma(double x);
double trigamma(double x);

}  // namespace vor

#endif
