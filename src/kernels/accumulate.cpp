#include "kernels/accumulate.h"

#include "kernels/simd.h"

namespace vor {

namespace {

#if VOR_HAS_WIDE
// AVX2 without FMA: a fused multiply-add would round once where the plain
// loop rounds twice.
__attribute__((target("avx2"))) void avx2_add_scaled(double* y, double a, const double* x,
                                                     std::size_t count) {
  simd::axpy(y, a, x, count);
}
#endif

}  // namespace

void add_scaled(double* y, double a, const double* x, std::size_t count) {
#if VOR_HAS_WIDE
  if (simd::wide_available()) return avx2_add_scaled(y, a, x, count);
#endif
  simd::axpy(y, a, x, count);
}

}  // namespace vor
