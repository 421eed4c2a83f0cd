// The affine map that takes stored observations to the units of a fit.
// R-free.
#ifndef VORBEL_KERNELS_AFFINE_H
#define VORBEL_KERNELS_AFFINE_H

#include <cstddef>

namespace vor {

// out = (x − center)·reciprocal over `count` entries, each entry rounded as
// the plain loop rounds it (a difference, then a product), so the result is
// the same on every processor. O(count); AVX2 packs where the processor has
// them.
void affine_map(double* out, const double* x, const double* center, const double* reciprocal,
                std::size_t count);

}  // namespace vor

#endif
