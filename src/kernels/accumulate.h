// Weighted sums of whole observations into running totals: the location
// sums and the cluster centres. R-free.
#ifndef VORBEL_KERNELS_ACCUMULATE_H
#define VORBEL_KERNELS_ACCUMULATE_H

#include <cstddef>

namespace vor {

// y += a·x over `count` entries, each entry rounded as the plain loop
// rounds it (a product, then a sum), so the result is the same on every
// processor. O(count); AVX2 packs where the processor has them.
void add_scaled(double* y, double a, const double* x, std::size_t count);

}  // namespace vor

#endif
