/*
 * Maps cells to the units of a fit, a pack at a time and the remainder singly. Both routes handed
 * to simd::dispatch run the same inlined body, so the arithmetic is written once.
 */
#include "kernels/affine.h"

#include "kernels/simd.h"

namespace vor {

namespace {

VOR_INLINE void map_packs(double* out, const double* x, const double* center,
                          const double* reciprocal, std::size_t count) {
  simd::Pack xv, cv, rv;
  // The last multiple of the pack width: with a width of 4, a count of 10 gives 8, leaving cells 8
  // and 9 to the scalar loop.
  const std::size_t end = count - count % simd::width;
  for (std::size_t i = 0; i < end; i += simd::width) {
    simd::load(xv, x + i);
    simd::load(cv, center + i);
    simd::load(rv, reciprocal + i);
    simd::store(out + i, (xv - cv) * rv);
  }
  for (std::size_t i = end; i < count; ++i) out[i] = (x[i] - center[i]) * reciprocal[i];
}

// AVX2 alone: no product here may be fused with a sum.
VOR_AVX2 void avx2_affine_map(double* out, const double* x, const double* center,
                              const double* reciprocal, std::size_t count) {
  map_packs(out, x, center, reciprocal, count);
}

}  // namespace

void affine_map(double* out, const double* x, const double* center, const double* reciprocal,
                std::size_t count) {
  simd::dispatch([&] { avx2_affine_map(out, x, center, reciprocal, count); },
                 [&] { map_packs(out, x, center, reciprocal, count); });
}

}  // namespace vor
