// Packs of four doubles in the GCC/Clang vector extension, and the runtime
// choice between the AVX2/FMA build of a kernel and its plain build. The
// package is compiled with the compiler's default flags; only functions
// marked VOR_WIDE are compiled for AVX2/FMA, and they run only where the
// processor reports both. R-free.
//
// Packs never cross a function boundary by value (loads and sums take
// references), so the vector ABI of the plain build does not matter. Loads
// and stores go through an unaligned pack type rather than memcpy, so the
// compiler knows they touch doubles only.
#ifndef VORBEL_KERNELS_SIMD_H
#define VORBEL_KERNELS_SIMD_H

#include <cstddef>

#include <algorithm>
#include <type_traits>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VOR_HAS_WIDE 1
#define VOR_WIDE __attribute__((target("avx2,fma")))
// For kernels whose products must not be fused with their sums.
#define VOR_AVX2 __attribute__((target("avx2")))
#else
#define VOR_HAS_WIDE 0
#define VOR_WIDE
#define VOR_AVX2
#endif

// Kernel bodies are inlined into each build so that each is compiled for
// its own instruction set; VOR_ALWAYS_INLINE also marks the lambdas that
// stand between a build and its body.
#define VOR_ALWAYS_INLINE __attribute__((always_inline))
#define VOR_INLINE inline VOR_ALWAYS_INLINE
#define VOR_UNROLL _Pragma("GCC unroll 4")

namespace vor {
namespace simd {

constexpr int width = 4;
typedef double Pack __attribute__((vector_size(width * sizeof(double))));
typedef double LoosePack __attribute__((vector_size(width * sizeof(double)), aligned(8)));

VOR_INLINE void zero(Pack& v) { v = Pack{0.0, 0.0, 0.0, 0.0}; }
// Written as a sum: GCC 12 reports the pack {x, x, x, x} in an AVX2 build as
// read before it is set.
VOR_INLINE void broadcast(Pack& v, double x) { v = Pack{0.0, 0.0, 0.0, 0.0} + x; }
VOR_INLINE void load(Pack& v, const double* p) { v = *reinterpret_cast<const LoosePack*>(p); }
VOR_INLINE void store(double* p, const Pack& v) { *reinterpret_cast<LoosePack*>(p) = v; }
VOR_INLINE double sum(const Pack& v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// Turns the rows of the 4 × 4 block a, b, c, d into its columns.
VOR_INLINE void transpose(Pack& a, Pack& b, Pack& c, Pack& d) {
#if defined(__clang__)
  const Pack ab0 = __builtin_shufflevector(a, b, 0, 4, 2, 6);
  const Pack ab1 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
  const Pack cd0 = __builtin_shufflevector(c, d, 0, 4, 2, 6);
  const Pack cd1 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
  a = __builtin_shufflevector(ab0, cd0, 0, 1, 4, 5);
  b = __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5);
  c = __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7);
  d = __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7);
#else
  typedef long long Mask __attribute__((vector_size(width * sizeof(long long))));
  const Pack ab0 = __builtin_shuffle(a, b, Mask{0, 4, 2, 6});
  const Pack ab1 = __builtin_shuffle(a, b, Mask{1, 5, 3, 7});
  const Pack cd0 = __builtin_shuffle(c, d, Mask{0, 4, 2, 6});
  const Pack cd1 = __builtin_shuffle(c, d, Mask{1, 5, 3, 7});
  a = __builtin_shuffle(ab0, cd0, Mask{0, 1, 4, 5});
  b = __builtin_shuffle(ab1, cd1, Mask{0, 1, 4, 5});
  c = __builtin_shuffle(ab0, cd0, Mask{2, 3, 6, 7});
  d = __builtin_shuffle(ab1, cd1, Mask{2, 3, 6, 7});
#endif
}

// Pack t of an interleaved array is at t·width.
VOR_INLINE double* pack_at(double* base, std::size_t t) { return base + t * width; }
VOR_INLINE const double* pack_at(const double* base, std::size_t t) { return base + t * width; }

// y += x·b for the pack at y, b a pack or a number.
template <typename Factor>
VOR_INLINE void add_product(double* y, const Pack& x, const Factor& b) {
  Pack t;
  load(t, y);
  t += x * b;
  store(y, t);
}

// The sums of a, b, c and d in the lanes of one pack, each added as sum()
// adds it: one transpose in place of four horizontal sums.
VOR_INLINE void sums(Pack& out, const Pack& a, const Pack& b, const Pack& c, const Pack& d) {
  Pack w = a, x = b, y = c, z = d;
  transpose(w, x, y, z);
  out = (w + x) + (y + z);
}

// Zeroes `count` packs from p on, in line: the arrays of the batched
// kernels are too short for a call to memset to pay.
VOR_INLINE void zero_packs(double* p, std::size_t count) {
  const Pack z = {0.0, 0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < count; ++i) store(pack_at(p, i), z);
}

// The first multiple of the width not above `count`.
VOR_INLINE int wide_end(int count) { return count - count % width; }

// ∑ a[i]·b[i] in four partial sums and a scalar tail.
VOR_INLINE double dot(const double* a, const double* b, int count) {
  Pack acc, x, y;
  zero(acc);
  const int end = wide_end(count);
  for (int i = 0; i < end; i += width) {
    load(x, a + i);
    load(y, b + i);
    acc += x * y;
  }
  double tail = 0.0;
  for (int i = end; i < count; ++i) tail += a[i] * b[i];
  return sum(acc) + tail;
}

// y += a·x over `count` entries.
VOR_INLINE void axpy(double* y, double a, const double* x, std::size_t count) {
  Pack xv, yv;
  const std::size_t end = count - count % width;
  for (std::size_t i = 0; i < end; i += width) {
    load(xv, x + i);
    load(yv, y + i);
    yv += a * xv;
    store(y + i, yv);
  }
  for (std::size_t i = end; i < count; ++i) y[i] += a * x[i];
}

// Whether observations of n × p entries go through the batched kernels,
// four observations in the lanes of one pack. Measured against one at a
// time, E-step and scale statistics: 0.4–0.6 of the time up to 40 × 40 and
// 10 × 100, 0.75–0.9 at 100 × 10 and 64 × 64, level or slower beyond; the
// limit also keeps a batch's residuals (4·n·p doubles) within 128 KB.
inline bool batched(int n, int p) { return static_cast<long long>(n) * p <= 4096; }

// True where the AVX2/FMA builds may run; decided once per process.
inline bool wide_available() {
#if VOR_HAS_WIDE
  static const bool available =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available;
#else
  return false;
#endif
}

// Runs `wide`, a call of a VOR_WIDE or VOR_AVX2 build, where that build may
// run, else `plain`, the same call of the default build: two callables of
// no arguments with one result type.
template <typename Wide, typename Plain>
VOR_INLINE auto dispatch(const Wide& wide, const Plain& plain) -> decltype(plain()) {
  return wide_available() ? wide() : plain();
}

template <int F>
using Factors = std::integral_constant<int, F>;

// Calls body(Factors<k>()) with k = min(count, Limit), Limit at most 4: a
// kernel compiled once for each number of factors it holds in registers,
// the last build serving every larger count. `body` is a VOR_ALWAYS_INLINE
// lambda, so that the kernel is compiled for the build that calls this.
template <int Limit, typename Body>
VOR_INLINE auto with_factors(int count, const Body& body) -> decltype(body(Factors<0>())) {
  static_assert(0 <= Limit && Limit <= 4, "Up to four factor counts have builds of their own.");
  switch (std::min(count, Limit)) {
    case 0: return body(Factors<0>());
    case 1: return body(Factors<std::min(1, Limit)>());
    case 2: return body(Factors<std::min(2, Limit)>());
    case 3: return body(Factors<std::min(3, Limit)>());
    default: return body(Factors<Limit>());
  }
}

}  // namespace simd
}  // namespace vor

#endif
