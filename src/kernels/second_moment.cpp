// One pass over the columns h of H: the squares weighted by 1/d°, the
// scores v = scores·h, h added into H·diag(v/d°) for `cross` and into
// H·correction°' (T); then diag = squares − rows of T², and
// cross −= T·(scores·T)', all with weight w.
#include "kernels/second_moment.h"

#include <algorithm>

#include "kernels/simd.h"

namespace vor {

namespace {

using simd::Pack;
using simd::width;

// Scores accumulated in registers during the column pass; further ones take
// one more pass over the column.
constexpr int fused_scores = 4;

struct Operands {
  int m, o, f, g;
  const double* inverse;     // o, 1/d°
  const double* correction;  // g × o, correction°
};

// Column t of H: its weighted squares and T part, then its `cross` part.
template <int F>
VOR_INLINE void column_pass(const Operands& x, const double* h, int t, double w,
                            SecondMomentScratch& scratch, double* cross) {
  const int m = x.m;
  const double inv = x.inverse[t];
  const double* corr = x.correction + static_cast<std::size_t>(t) * x.g;
  const double* scores_t = scratch.scores_t.data();
  double* squares = scratch.squares.data();
  double* low_rank = scratch.low_rank.data();
  Pack acc[F > 0 ? F : 1], hv, y;
  VOR_UNROLL for (int l = 0; l < F; ++l) simd::zero(acc[l]);
  const int end = simd::wide_end(m);
  for (int j = 0; j < end; j += width) {
    simd::load(hv, h + j);
    simd::load(y, squares + j);
    y += inv * hv * hv;
    simd::store(squares + j, y);
    VOR_UNROLL for (int l = 0; l < F; ++l) {
      simd::load(y, scores_t + static_cast<std::size_t>(l) * m + j);
      acc[l] += y * hv;
    }
    for (int c = 0; c < x.g; ++c) {
      double* column = low_rank + static_cast<std::size_t>(c) * m + j;
      simd::load(y, column);
      y += hv * corr[c];
      simd::store(column, y);
    }
  }
  double tail[F > 0 ? F : 1] = {0.0};
  for (int j = end; j < m; ++j) {
    squares[j] += inv * h[j] * h[j];
    for (int l = 0; l < F; ++l) tail[l] += scores_t[static_cast<std::size_t>(l) * m + j] * h[j];
    for (int c = 0; c < x.g; ++c) low_rank[static_cast<std::size_t>(c) * m + j] += h[j] * corr[c];
  }
  for (int l = 0; l < x.f; ++l) {
    const double v = l < F ? simd::sum(acc[l]) + tail[l]
                           : simd::dot(scores_t + static_cast<std::size_t>(l) * m, h, m);
    simd::axpy(cross + static_cast<std::size_t>(l) * m, w * v * inv, h, m);
  }
}

template <int F>
VOR_INLINE void moment_body(const Mat& H, double w, const Operands& x,
                            SecondMomentScratch& scratch, double* diagonal, double* cross) {
  const int m = x.m;
  std::fill(scratch.squares.begin(), scratch.squares.end(), 0.0);
  std::fill(scratch.low_rank.begin(), scratch.low_rank.end(), 0.0);
  for (int t = 0; t < x.o; ++t)
    column_pass<F>(x, H.data.data() + static_cast<std::size_t>(t) * m, t, w, scratch, cross);
  const double* low_rank = scratch.low_rank.data();
  const double* squares = scratch.squares.data();
  Pack s, y;
  const int end = simd::wide_end(m);
  for (int j = 0; j < end; j += width) {
    simd::load(s, squares + j);
    for (int c = 0; c < x.g; ++c) {
      simd::load(y, low_rank + static_cast<std::size_t>(c) * m + j);
      s -= y * y;
    }
    simd::load(y, diagonal + j);
    y += w * s;
    simd::store(diagonal + j, y);
  }
  for (int j = end; j < m; ++j) {
    double value = squares[j];
    for (int c = 0; c < x.g; ++c) {
      const double entry = low_rank[static_cast<std::size_t>(c) * m + j];
      value -= entry * entry;
    }
    diagonal[j] += w * value;
  }
  for (int l = 0; l < x.f; ++l)
    for (int c = 0; c < x.g; ++c) {
      const double* column = low_rank + static_cast<std::size_t>(c) * m;
      const double* scores = scratch.scores_t.data() + static_cast<std::size_t>(l) * m;
      simd::axpy(cross + static_cast<std::size_t>(l) * m, -w * simd::dot(scores, column, m),
                 column, m);
    }
}

VOR_INLINE void any_moment(const Mat& H, double w, const Operands& x,
                           SecondMomentScratch& scratch, double* diagonal, double* cross) {
  switch (std::min(x.f, fused_scores)) {
    case 0: return moment_body<0>(H, w, x, scratch, diagonal, cross);
    case 1: return moment_body<1>(H, w, x, scratch, diagonal, cross);
    case 2: return moment_body<2>(H, w, x, scratch, diagonal, cross);
    case 3: return moment_body<3>(H, w, x, scratch, diagonal, cross);
    default: return moment_body<fused_scores>(H, w, x, scratch, diagonal, cross);
  }
}

#if VOR_HAS_WIDE
VOR_WIDE void wide_moment(const Mat& H, double w, const Operands& x,
                          SecondMomentScratch& scratch, double* diagonal, double* cross) {
  any_moment(H, w, x, scratch, diagonal, cross);
}
#endif

Operands operands(const Mat& H, const Precision& own, const Precision& other) {
  return {H.rows, H.cols, own.scores.rows, other.correction.rows,
          other.inverse_diagonal.data(), other.correction.data.data()};
}

}  // namespace

SecondMomentScratch second_moment_scratch(const Precision& own, const Precision& other) {
  const int m = own.scores.cols, f = own.scores.rows;
  const std::size_t g = other.correction.rows;
  SecondMomentScratch scratch{std::vector<double>(static_cast<std::size_t>(m) * f),
                              std::vector<double>(m), std::vector<double>(m * g)};
  for (int l = 0; l < f; ++l)
    for (int j = 0; j < m; ++j)
      scratch.scores_t[static_cast<std::size_t>(l) * m + j] = own.scores(l, j);
  return scratch;
}

void add_second_moment_plain(const Mat& H, double w, const Precision& own,
                             const Precision& other, SecondMomentScratch& scratch,
                             std::vector<double>& diagonal, Mat& cross) {
  any_moment(H, w, operands(H, own, other), scratch, diagonal.data(), cross.data.data());
}

void add_second_moment(const Mat& H, double w, const Precision& own, const Precision& other,
                       SecondMomentScratch& scratch, std::vector<double>& diagonal,
                       Mat& cross) {
#if VOR_HAS_WIDE
  if (simd::wide_available()) {
    wide_moment(H, w, operands(H, own, other), scratch, diagonal.data(), cross.data.data());
    return;
  }
#endif
  add_second_moment_plain(H, w, own, other, scratch, diagonal, cross);
}

}  // namespace vor
