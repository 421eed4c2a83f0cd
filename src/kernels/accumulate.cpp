#include "kernels/accumulate.h"

#include "kernels/simd.h"

namespace vor {

namespace {

// AVX2 without FMA: a fused multiply-add would round once where the plain
// loop rounds twice.
VOR_AVX2 void avx2_add_scaled(double* y, double a, const double* x, std::size_t count) {
  simd::axpy(y, a, x, count);
}

}  // namespace

void add_scaled(double* y, double a, const double* x, std::size_t count) {
  simd::dispatch([&] { avx2_add_scaled(y, a, x, count); },
                 [&] { simd::axpy(y, a, x, count); });
}

}  // namespace vor
