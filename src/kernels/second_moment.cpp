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

static_assert(batch_lanes == width, "A batch fills one pack.");

// Lanes are observations: every load below is one pack of the four. The
// first F scores of a column stay in registers, any further ones in memory.
template <int F>
VOR_INLINE void batch_body(const double* weights, const Operands& x,
                           SecondMomentBatchScratch& s, double* diagonal, double* cross) {
  const int m = x.m, o = x.o, f = x.f, g = x.g;
  const double* H = s.residuals.data();
  const double* scores_t = s.scores_t.data();
  double* squares = s.squares.data();
  double* low_rank = s.low_rank.data();
  double* v = s.scores.data();
  double* acc = s.cross.data();
  std::fill(s.squares.begin(), s.squares.end(), 0.0);
  std::fill(s.low_rank.begin(), s.low_rank.end(), 0.0);
  std::fill(s.cross.begin(), s.cross.end(), 0.0);
  Pack h, y, t, fused[F > 0 ? F : 1];
  for (int c = 0; c < o; ++c) {
    const double inv = x.inverse[c];
    const double* corr = x.correction + static_cast<std::size_t>(c) * g;
    const double* column = H + static_cast<std::size_t>(c) * m * width;
    VOR_UNROLL for (int l = 0; l < F; ++l) simd::zero(fused[l]);
    std::fill(s.scores.begin(), s.scores.end(), 0.0);
    for (int j = 0; j < m; ++j) {
      simd::load(h, column + j * width);
      simd::load(y, squares + j * width);
      y += inv * h * h;
      simd::store(squares + j * width, y);
      VOR_UNROLL for (int l = 0; l < F; ++l)
        fused[l] += scores_t[static_cast<std::size_t>(l) * m + j] * h;
      for (int l = F; l < f; ++l) {
        simd::load(y, v + l * width);
        y += scores_t[static_cast<std::size_t>(l) * m + j] * h;
        simd::store(v + l * width, y);
      }
      for (int k = 0; k < g; ++k) {
        double* entry = low_rank + (static_cast<std::size_t>(k) * m + j) * width;
        simd::load(y, entry);
        y += h * corr[k];
        simd::store(entry, y);
      }
    }
    for (int l = 0; l < f; ++l) {
      if (l < F) t = fused[l];
      else simd::load(t, v + l * width);
      t *= inv;
      for (int j = 0; j < m; ++j) {
        double* entry = acc + (static_cast<std::size_t>(l) * m + j) * width;
        simd::load(h, column + j * width);
        simd::load(y, entry);
        y += t * h;
        simd::store(entry, y);
      }
    }
  }
  Pack w;
  simd::load(w, weights);
  for (int j = 0; j < m; ++j) {
    simd::load(y, squares + j * width);
    for (int k = 0; k < g; ++k) {
      simd::load(t, low_rank + (static_cast<std::size_t>(k) * m + j) * width);
      y -= t * t;
    }
    diagonal[j] += simd::sum(w * y);
  }
  for (int l = 0; l < f; ++l)
    for (int k = 0; k < g; ++k) {
      const double* lr = low_rank + static_cast<std::size_t>(k) * m * width;
      Pack dot;
      simd::zero(dot);
      for (int j = 0; j < m; ++j) {
        simd::load(t, lr + j * width);
        dot += scores_t[static_cast<std::size_t>(l) * m + j] * t;
      }
      for (int j = 0; j < m; ++j) {
        double* entry = acc + (static_cast<std::size_t>(l) * m + j) * width;
        simd::load(t, lr + j * width);
        simd::load(y, entry);
        y -= dot * t;
        simd::store(entry, y);
      }
    }
  for (int l = 0; l < f; ++l)
    for (int j = 0; j < m; ++j) {
      simd::load(y, acc + (static_cast<std::size_t>(l) * m + j) * width);
      cross[static_cast<std::size_t>(l) * m + j] += simd::sum(w * y);
    }
}

VOR_INLINE void any_batch(const double* weights, const Operands& x, SecondMomentBatchScratch& s,
                          double* diagonal, double* cross) {
  switch (std::min(x.f, fused_scores)) {
    case 0: return batch_body<0>(weights, x, s, diagonal, cross);
    case 1: return batch_body<1>(weights, x, s, diagonal, cross);
    case 2: return batch_body<2>(weights, x, s, diagonal, cross);
    case 3: return batch_body<3>(weights, x, s, diagonal, cross);
    default: return batch_body<fused_scores>(weights, x, s, diagonal, cross);
  }
}

#if VOR_HAS_WIDE
VOR_WIDE void wide_batch(const double* weights, const Operands& x, SecondMomentBatchScratch& s,
                         double* diagonal, double* cross) {
  any_batch(weights, x, s, diagonal, cross);
}
#endif

Operands batch_operands(const Precision& own, const Precision& other) {
  return {own.scores.cols, static_cast<int>(other.inverse_diagonal.size()), own.scores.rows,
          other.correction.rows, other.inverse_diagonal.data(), other.correction.data.data()};
}

}  // namespace

SecondMomentBatchScratch second_moment_batch_scratch(const Precision& own,
                                                     const Precision& other) {
  const std::size_t m = own.scores.cols, f = own.scores.rows;
  const std::size_t o = other.inverse_diagonal.size(), g = other.correction.rows;
  SecondMomentBatchScratch s{std::vector<double>(m * o * width), std::vector<double>(m * width),
                             std::vector<double>(m * g * width), std::vector<double>(f * width),
                             std::vector<double>(m * f * width), std::vector<double>(m * f)};
  for (std::size_t l = 0; l < f; ++l)
    for (std::size_t j = 0; j < m; ++j)
      s.scores_t[l * m + j] = own.scores(static_cast<int>(l), static_cast<int>(j));
  return s;
}

void add_second_moment_batch_plain(const double* w, const Precision& own,
                                   const Precision& other, SecondMomentBatchScratch& scratch,
                                   std::vector<double>& diagonal, Mat& cross) {
  any_batch(w, batch_operands(own, other), scratch, diagonal.data(), cross.data.data());
}

void add_second_moment_batch(const double* w, const Precision& own, const Precision& other,
                             SecondMomentBatchScratch& scratch, std::vector<double>& diagonal,
                             Mat& cross) {
#if VOR_HAS_WIDE
  if (simd::wide_available()) {
    wide_batch(w, batch_operands(own, other), scratch, diagonal.data(), cross.data.data());
    return;
  }
#endif
  add_second_moment_batch_plain(w, own, other, scratch, diagonal, cross);
}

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
