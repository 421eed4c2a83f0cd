// Packs of four or eight doubles in the GCC/Clang vector extension, and the
// runtime choice between the builds of a kernel: AVX-512 (eight doubles a
// pack, for the batched kernels), AVX2/FMA and plain. The package is
// compiled with the compiler's default flags; only functions marked
// VOR_WIDE512, VOR_WIDE or VOR_AVX2 are compiled for those instruction sets,
// and they run only where the processor reports them. R-free.
//
// Packs never cross a function boundary by value (loads and sums take
// references), so the vector ABI of the plain build does not matter. Loads
// and stores go through an unaligned pack type rather than memcpy, so the
// compiler knows they touch doubles only.
#ifndef VORBEL_KERNELS_SIMD_H
#define VORBEL_KERNELS_SIMD_H

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <type_traits>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VOR_HAS_WIDE 1
#define VOR_WIDE __attribute__((target("avx2,fma")))
// For kernels whose products must not be fused with their sums.
#define VOR_AVX2 __attribute__((target("avx2")))
#define VOR_WIDE512 __attribute__((target("avx512f,avx512dq,avx512vl,avx2,fma")))
#else
#define VOR_HAS_WIDE 0
#define VOR_WIDE
#define VOR_AVX2
#define VOR_WIDE512
#endif

// Kernel bodies are inlined into each build so that each is compiled for
// its own instruction set; VOR_ALWAYS_INLINE also marks the lambdas that
// stand between a build and its body.
#define VOR_ALWAYS_INLINE __attribute__((always_inline))
#define VOR_INLINE inline VOR_ALWAYS_INLINE
#define VOR_UNROLL _Pragma("GCC unroll 4")
// For loops over the lanes of a pack, which must unroll in full to keep
// the pack in registers.
#define VOR_UNROLL_LANES _Pragma("GCC unroll 8")

namespace vor {
namespace simd {

// The pack types of W doubles, aligned as a whole and as one double.
template <int W>
struct PackTypes;
template <>
struct PackTypes<4> {
  typedef double Tight __attribute__((vector_size(4 * sizeof(double))));
  typedef double Loose __attribute__((vector_size(4 * sizeof(double)), aligned(8)));
};
template <>
struct PackTypes<8> {
  typedef double Tight __attribute__((vector_size(8 * sizeof(double))));
  typedef double Loose __attribute__((vector_size(8 * sizeof(double)), aligned(8)));
};

template <int W>
using PackOf = typename PackTypes<W>::Tight;

// The doubles of a pack type.
template <typename P>
constexpr int lanes_of() {
  return static_cast<int>(sizeof(P) / sizeof(double));
}

// The pack of every kernel but the batched ones, whose width follows the build.
constexpr int width = 4;
typedef PackOf<width> Pack;

template <typename P>
VOR_INLINE void zero(P& v) {
  v = P{};
}
// Written as a sum: GCC 12 reports the pack {x, x, x, x} in an AVX2 build as
// read before it is set.
template <typename P>
VOR_INLINE void broadcast(P& v, double x) {
  v = P{} + x;
}
template <typename P>
VOR_INLINE void load(P& v, const double* p) {
  v = *reinterpret_cast<const typename PackTypes<lanes_of<P>()>::Loose*>(p);
}
template <typename P>
VOR_INLINE void store(double* p, const P& v) {
  *reinterpret_cast<typename PackTypes<lanes_of<P>()>::Loose*>(p) = v;
}
VOR_INLINE double sum(const Pack& v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// Adds the lanes of v to `total` four at a time, each four as sum() adds
// them: eight lanes add what two packs of four would, in the same order.
template <typename P>
VOR_INLINE void add_lane_sums(double& total, const P& v) {
  constexpr int count = lanes_of<P>();
  VOR_UNROLL_LANES for (int l = 0; l < count; l += 4)
    total += (v[l] + v[l + 1]) + (v[l + 2] + v[l + 3]);
}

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

// Turns the rows of the 8 × 8 block rows[0 … 7] into its columns: pairs,
// then blocks of two, then of four swapped across the rows.
VOR_INLINE void transpose(PackOf<8> (&rows)[8]) {
  typedef PackOf<8> P;
  P pairs[8], twos[8];
#if defined(__clang__)
#define VOR_SHUFFLE8(a, b, i0, i1, i2, i3, i4, i5, i6, i7) \
  __builtin_shufflevector(a, b, i0, i1, i2, i3, i4, i5, i6, i7)
#else
  typedef long long Mask __attribute__((vector_size(8 * sizeof(long long))));
#define VOR_SHUFFLE8(a, b, i0, i1, i2, i3, i4, i5, i6, i7) \
  __builtin_shuffle(a, b, Mask{i0, i1, i2, i3, i4, i5, i6, i7})
#endif
  VOR_UNROLL_LANES for (int k = 0; k < 8; k += 2) {
    pairs[k] = VOR_SHUFFLE8(rows[k], rows[k + 1], 0, 8, 2, 10, 4, 12, 6, 14);
    pairs[k + 1] = VOR_SHUFFLE8(rows[k], rows[k + 1], 1, 9, 3, 11, 5, 13, 7, 15);
  }
  VOR_UNROLL_LANES for (int k = 0; k < 8; k += 4) {
    twos[k] = VOR_SHUFFLE8(pairs[k], pairs[k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    twos[k + 1] = VOR_SHUFFLE8(pairs[k + 1], pairs[k + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    twos[k + 2] = VOR_SHUFFLE8(pairs[k], pairs[k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    twos[k + 3] = VOR_SHUFFLE8(pairs[k + 1], pairs[k + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  VOR_UNROLL_LANES for (int k = 0; k < 4; ++k) {
    rows[k] = VOR_SHUFFLE8(twos[k], twos[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    rows[k + 4] = VOR_SHUFFLE8(twos[k], twos[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
#undef VOR_SHUFFLE8
}

// The same for the 4 × 4 block rows[0 … 3].
VOR_INLINE void transpose(Pack (&rows)[4]) { transpose(rows[0], rows[1], rows[2], rows[3]); }

// Pack t of an interleaved array of packs of W doubles is at t·W.
template <int W>
VOR_INLINE double* pack_at(double* base, std::size_t t) {
  return base + t * W;
}
template <int W>
VOR_INLINE const double* pack_at(const double* base, std::size_t t) {
  return base + t * W;
}

// y += x·b for the pack at y, b a pack or a number.
template <typename P, typename Factor>
VOR_INLINE void add_product(double* y, const P& x, const Factor& b) {
  P t;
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

// Zeroes `count` packs of W doubles from p on, in line: the arrays of the
// batched kernels are too short for a call to memset to pay.
template <int W>
VOR_INLINE void zero_packs(double* p, std::size_t count) {
  const PackOf<W> z = {};
  for (std::size_t i = 0; i < count; ++i) store(pack_at<W>(p, i), z);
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

// The builds a kernel may have, in order: each runs where the processor
// has its instruction set and every one before it.
enum class Tier { plain, avx2, avx512 };

// Observations in one batch of a batched kernel built for `tier`: one per
// lane of its packs.
constexpr int lanes(Tier tier) { return tier == Tier::avx512 ? 8 : 4; }
constexpr int widest_lanes = 8;

// The widest tier the processor has (AVX-512 F, DQ and VL with AVX2 and FMA;
// AVX2 with FMA); decided once per process.
inline Tier processor_tier() {
#if VOR_HAS_WIDE
  static const Tier tier =
      !(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) ? Tier::plain
      : __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
              __builtin_cpu_supports("avx512vl")
          ? Tier::avx512
          : Tier::avx2;
  return tier;
#else
  return Tier::plain;
#endif
}

// The tier named by the environment variable VORBEL_SIMD: "avx512", "avx2"
// or "plain"; unset, empty or anything else names none (the widest).
inline Tier requested_tier() {
  const char* text = std::getenv("VORBEL_SIMD");
  if (text == nullptr) return Tier::avx512;
  if (std::strcmp(text, "plain") == 0) return Tier::plain;
  if (std::strcmp(text, "avx2") == 0) return Tier::avx2;
  return Tier::avx512;
}

// The tier every dispatched kernel runs: the processor's, or a lower one
// asked for through VORBEL_SIMD, so that a benchmark can compare the builds
// in child processes. Read once per process, on the first call.
inline Tier tier() {
  static const Tier chosen = std::min(processor_tier(), requested_tier());
  return chosen;
}

// `wanted`, or the processor's tier where it lacks that one: a build no
// caller can ask for beyond what the processor runs.
inline Tier runnable(Tier wanted) { return std::min(wanted, processor_tier()); }

// True where the AVX2/FMA builds run.
inline bool wide_available() { return tier() >= Tier::avx2; }

// Whether observations of n × p entries go through the batched kernels, a
// batch of observations in the lanes of one pack. Measured with four lanes
// against one at a time, E-step and scale statistics: 0.4–0.6 of the time
// up to 40 × 40 and 10 × 100, 0.75–0.9 at 100 × 10 and 64 × 64, level or
// slower beyond; eight lanes take 0.6–0.9 of the time of four at every size
// up to 64 × 64. A batch's residuals (lanes·n·p doubles) stay within 256 KB.
inline bool batched(int n, int p) { return static_cast<long long>(n) * p <= 4096; }

// Runs `wide`, a call of a VOR_WIDE or VOR_AVX2 build, where that build may
// run, else `plain`, the same call of the default build: two callables of
// no arguments with one result type.
template <typename Wide, typename Plain>
VOR_INLINE auto dispatch(const Wide& wide, const Plain& plain) -> decltype(plain()) {
  return wide_available() ? wide() : plain();
}

// Runs the call of the build of `tier`: `widest` of a VOR_WIDE512 build,
// `wide` of a VOR_WIDE one, or `plain`; `tier` must be runnable.
template <typename Widest, typename Wide, typename Plain>
VOR_INLINE auto dispatch(Tier tier, const Widest& widest, const Wide& wide, const Plain& plain)
    -> decltype(plain()) {
  switch (tier) {
    case Tier::avx512: return widest();
    case Tier::avx2: return wide();
    default: return plain();
  }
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
