#include "kernels/accumulate.h"

#include "kernels/simd.h"

namespace vor {

namespace {

// AVX2 without FMA: a fused multiply-add would round once where the plain
// loop rounds twice.
VOR_AVX2 void avx2_add_scaled(double* y, double a, const double* x, std::size_t count) {
  simd::axpy(y, a, x, count);
}

VOR_AVX2 void avx2_add_to_each(double* const* y, std::size_t targets, const double* x,
                               std::size_t count) {
  for (std::size_t s = 0; s < targets; ++s) simd::axpy(y[s], 1.0, x, count);
}

// Four lanes whatever the width of the library's packs: lane l holds the
// partial sum of the cells t with t mod 4 = l.
typedef double Quad __attribute__((vector_size(4 * sizeof(double))));
typedef double LooseQuad __attribute__((vector_size(4 * sizeof(double)), aligned(8)));

VOR_INLINE void load_quad(Quad& v, const double* p) { v = *reinterpret_cast<const LooseQuad*>(p); }

// The cells from `from` on into the first partial sum, then the four added.
VOR_INLINE double finish_distance(const Quad& sums, const double* x, const double* centre,
                                  std::size_t from, std::size_t d) {
  double first = sums[0];
  for (std::size_t t = from; t < d; ++t) {
    const double diff = x[t] - centre[t];
    first += diff * diff;
  }
  return (first + sums[1]) + (sums[2] + sums[3]);
}

// Four centres at a time: four independent chains of additions.
VOR_INLINE void distances_body(const double* x, const double* const* centres, std::size_t count,
                               std::size_t d, double* out) {
  const std::size_t end = d - d % 4;
  std::size_t a = 0;
  for (; a + 4 <= count; a += 4) {
    const double *c0 = centres[a], *c1 = centres[a + 1], *c2 = centres[a + 2],
                 *c3 = centres[a + 3];
    Quad s0 = {0.0, 0.0, 0.0, 0.0}, s1 = s0, s2 = s0, s3 = s0;
    Quad xv, d0, d1, d2, d3;
    for (std::size_t t = 0; t < end; t += 4) {
      load_quad(xv, x + t);
      load_quad(d0, c0 + t);
      load_quad(d1, c1 + t);
      load_quad(d2, c2 + t);
      load_quad(d3, c3 + t);
      d0 = xv - d0;
      d1 = xv - d1;
      d2 = xv - d2;
      d3 = xv - d3;
      s0 += d0 * d0;
      s1 += d1 * d1;
      s2 += d2 * d2;
      s3 += d3 * d3;
    }
    out[a] = finish_distance(s0, x, c0, end, d);
    out[a + 1] = finish_distance(s1, x, c1, end, d);
    out[a + 2] = finish_distance(s2, x, c2, end, d);
    out[a + 3] = finish_distance(s3, x, c3, end, d);
  }
  for (; a < count; ++a) {
    Quad sums = {0.0, 0.0, 0.0, 0.0};
    Quad xv, diff;
    for (std::size_t t = 0; t < end; t += 4) {
      load_quad(xv, x + t);
      load_quad(diff, centres[a] + t);
      diff = xv - diff;
      sums += diff * diff;
    }
    out[a] = finish_distance(sums, x, centres[a], end, d);
  }
}

// AVX2 without FMA, as above.
VOR_AVX2 void avx2_squared_distances(const double* x, const double* const* centres,
                                     std::size_t count, std::size_t d, double* out) {
  distances_body(x, centres, count, d, out);
}

}  // namespace

void add_to_each(double* const* y, std::size_t targets, const double* x, std::size_t count) {
  simd::dispatch([&] { avx2_add_to_each(y, targets, x, count); },
                 [&] {
                   for (std::size_t s = 0; s < targets; ++s) simd::axpy(y[s], 1.0, x, count);
                 });
}

void squared_distances(const double* x, const double* const* centres, std::size_t count,
                       std::size_t d, double* out) {
  simd::dispatch([&] { avx2_squared_distances(x, centres, count, d, out); },
                 [&] { distances_body(x, centres, count, d, out); });
}

void add_scaled(double* y, double a, const double* x, std::size_t count) {
  simd::dispatch([&] { avx2_add_scaled(y, a, x, count); },
                 [&] { simd::axpy(y, a, x, count); });
}

}  // namespace vor
