// One observation: one pass over the columns h of H, the squares weighted
// by 1/d°, the scores v = scores·h, h added into H·diag(v/d°) for `cross`
// and into H·correction°' (T); then diag = squares − rows of T², and
// cross −= T·(scores·T)', all with weight w. Four observations: the same
// sums row by row of H, one observation per lane (batch_body).
#include "kernels/second_moment.h"

#include <algorithm>

#include "kernels/simd.h"

namespace vor {

namespace {

using simd::Pack;
using simd::add_product;
using simd::pack_at;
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
  simd::with_factors<fused_scores>(x.f, [&](auto f) VOR_ALWAYS_INLINE {
    moment_body<decltype(f)::value>(H, w, x, scratch, diagonal, cross);
  });
}

VOR_WIDE void wide_moment(const Mat& H, double w, const Operands& x,
                          SecondMomentScratch& scratch, double* diagonal, double* cross) {
  any_moment(H, w, x, scratch, diagonal, cross);
}

Operands operands(const Mat& H, const Precision& own, const Precision& other) {
  return {H.rows, H.cols, own.scores.rows, other.correction.rows,
          other.inverse_diagonal.data(), other.correction.data.data()};
}

static_assert(batch_lanes == width, "A batch fills one pack.");

// The batched kernel's operands: H(j, c) is pack j·row_step + c·col_step
// of the interleaved residuals.
struct BatchOperands {
  Operands x;
  std::size_t row_step, col_step;
  const double* scores_t;  // f × m
};

// Row j of every lane: w·(squares − |low-rank part|²) added to diagonal[j],
// the low-rank part H(j, :)·correction°' stored, and H(j, :) weighted by the
// scores of row j added into the o × f packs of H'·scores'. The first C
// factors of the other side and F scores are held in registers.
template <int F, int C>
VOR_INLINE void batch_row(const BatchOperands& b, int j, const Pack& w,
                          SecondMomentBatchScratch& s, double* diagonal) {
  const Operands& x = b.x;
  const int m = x.m, o = x.o, f = x.f, g = x.g;
  const double* H = s.residuals.data();
  double* v = s.scores.data();
  Pack h, squares, low[C > 0 ? C : 1], score[F > 0 ? F : 1];
  simd::zero(squares);
  VOR_UNROLL for (int k = 0; k < C; ++k) simd::zero(low[k]);
  VOR_UNROLL for (int l = 0; l < F; ++l)
    simd::broadcast(score[l], b.scores_t[static_cast<std::size_t>(l) * m + j]);
  for (int c = 0; c < o; ++c) {
    simd::load(h, pack_at(H, j * b.row_step + c * b.col_step));
    const Pack weighted = x.inverse[c] * h;
    squares += weighted * h;
    const double* corr = x.correction + static_cast<std::size_t>(c) * g;
    VOR_UNROLL for (int k = 0; k < C; ++k) low[k] += corr[k] * h;
    double* vc = pack_at(v, static_cast<std::size_t>(c) * f);
    VOR_UNROLL for (int l = 0; l < F; ++l) add_product(pack_at(vc, l), h, score[l]);
    for (int l = F; l < f; ++l)
      add_product(pack_at(vc, l), h, b.scores_t[static_cast<std::size_t>(l) * m + j]);
  }
  double* low_rank = pack_at(s.low_rank.data(), static_cast<std::size_t>(j) * g);
  VOR_UNROLL for (int k = 0; k < C; ++k) {
    squares -= low[k] * low[k];
    simd::store(pack_at(low_rank, k), low[k]);
  }
  for (int k = C; k < g; ++k) {
    Pack extra;
    simd::zero(extra);
    for (int c = 0; c < o; ++c) {
      simd::load(h, pack_at(H, j * b.row_step + c * b.col_step));
      extra += x.correction[static_cast<std::size_t>(c) * g + k] * h;
    }
    squares -= extra * extra;
    simd::store(pack_at(low_rank, k), extra);
  }
  diagonal[j] += simd::sum(w * squares);
}

// Row j of w·(H·D°⁻¹·(H'·scores') − low-rank part·(correction°·H'·scores'))
// added to cross, the first F scores' columns in registers.
template <int F>
VOR_INLINE void batch_cross_row(const BatchOperands& b, int j, const Pack& w,
                                const SecondMomentBatchScratch& s, double* cross) {
  const Operands& x = b.x;
  const int m = x.m, o = x.o, f = x.f, g = x.g;
  const double* H = s.residuals.data();
  const double* v = s.scores.data();
  const double* low_rank = pack_at(s.low_rank.data(), static_cast<std::size_t>(j) * g);
  const double* product = s.cross.data();  // f × g packs
  Pack h, t, acc[F > 0 ? F : 1];
  VOR_UNROLL for (int l = 0; l < F; ++l) simd::zero(acc[l]);
  for (int c = 0; c < o; ++c) {
    simd::load(h, pack_at(H, j * b.row_step + c * b.col_step));
    const double* vc = pack_at(v, static_cast<std::size_t>(c) * f);
    VOR_UNROLL for (int l = 0; l < F; ++l) {
      simd::load(t, pack_at(vc, l));
      acc[l] += t * h;
    }
  }
  for (int k = 0; k < g; ++k) {
    simd::load(h, pack_at(low_rank, k));
    VOR_UNROLL for (int l = 0; l < F; ++l) {
      simd::load(t, pack_at(product, static_cast<std::size_t>(l) * g + k));
      acc[l] -= t * h;
    }
  }
  VOR_UNROLL for (int l = 0; l < F; ++l)
    cross[static_cast<std::size_t>(l) * m + j] += simd::sum(w * acc[l]);
  for (int l = F; l < f; ++l) {
    Pack extra;
    simd::zero(extra);
    for (int c = 0; c < o; ++c) {
      simd::load(h, pack_at(H, j * b.row_step + c * b.col_step));
      simd::load(t, pack_at(v, static_cast<std::size_t>(c) * f + l));
      extra += t * h;
    }
    for (int k = 0; k < g; ++k) {
      simd::load(h, pack_at(low_rank, k));
      simd::load(t, pack_at(product, static_cast<std::size_t>(l) * g + k));
      extra -= t * h;
    }
    cross[static_cast<std::size_t>(l) * m + j] += simd::sum(w * extra);
  }
}

// Lanes are observations: every load below is one pack of the four. A pass
// over the rows gives the diagonal, the low-rank parts and H'·scores'; the
// small f × g product of the two; a second pass over the rows the cross
// sums. O(m·o·(2f + g + 1) + 2·m·f·g) per lane.
template <int F, int C>
VOR_INLINE void batch_body(const double* weights, const BatchOperands& b,
                           SecondMomentBatchScratch& s, double* diagonal, double* cross) {
  const Operands& x = b.x;
  const int m = x.m, o = x.o, f = x.f, g = x.g;
  Pack w, t, y;
  simd::load(w, weights);
  double* v = s.scores.data();
  simd::zero_packs(v, static_cast<std::size_t>(o) * f);
  for (int j = 0; j < m; ++j) batch_row<F, C>(b, j, w, s, diagonal);
  // H'·scores' scaled by D°⁻¹, and correction°·H'·scores' = scores·low-rank parts.
  for (int c = 0; c < o; ++c)
    for (int l = 0; l < f; ++l) {
      double* entry = pack_at(v, static_cast<std::size_t>(c) * f + l);
      simd::load(t, entry);
      t *= x.inverse[c];
      simd::store(entry, t);
    }
  double* product = s.cross.data();
  for (int l = 0; l < f; ++l)
    for (int k = 0; k < g; ++k) {
      simd::zero(t);
      for (int j = 0; j < m; ++j) {
        simd::load(y, pack_at(s.low_rank.data(), static_cast<std::size_t>(j) * g + k));
        t += b.scores_t[static_cast<std::size_t>(l) * m + j] * y;
      }
      simd::store(pack_at(product, static_cast<std::size_t>(l) * g + k), t);
    }
  for (int j = 0; j < m; ++j) batch_cross_row<F>(b, j, w, s, cross);
}

template <int F>
VOR_INLINE void batch_by_factors(const double* weights, const BatchOperands& b,
                                 SecondMomentBatchScratch& s, double* diagonal, double* cross) {
  simd::with_factors<fused_scores>(b.x.g, [&](auto g) VOR_ALWAYS_INLINE {
    batch_body<F, decltype(g)::value>(weights, b, s, diagonal, cross);
  });
}

VOR_INLINE void any_batch(const double* weights, const BatchOperands& b,
                          SecondMomentBatchScratch& s, double* diagonal, double* cross) {
  simd::with_factors<fused_scores>(b.x.f, [&](auto f) VOR_ALWAYS_INLINE {
    batch_by_factors<decltype(f)::value>(weights, b, s, diagonal, cross);
  });
}

// The residuals b·(X − M) − A/b of every lane (X − M where A is null), pack
// t for entry t of X: blocks of four entries of the four lanes turned into
// four packs.
VOR_INLINE void interleave_body(const double* const* X, const double* M, const double* A,
                                const Pack& root_b, std::size_t size, double* out) {
  const std::size_t end = size - size % width;
  const Pack inverse_root = 1.0 / root_b;
  Pack lane[width], m, a;
  for (std::size_t t = 0; t < end; t += width) {
    simd::load(m, M + t);
    VOR_UNROLL for (int l = 0; l < width; ++l) {
      simd::load(lane[l], X[l] + t);
      lane[l] -= m;
    }
    simd::transpose(lane[0], lane[1], lane[2], lane[3]);
    if (A != nullptr) {
      simd::load(a, A + t);
      VOR_UNROLL for (int e = 0; e < width; ++e) lane[e] = root_b * lane[e] - a[e] * inverse_root;
    }
    VOR_UNROLL for (int e = 0; e < width; ++e) simd::store(pack_at(out, t + e), lane[e]);
  }
  for (std::size_t t = end; t < size; ++t) {
    Pack r = Pack{X[0][t], X[1][t], X[2][t], X[3][t]} - M[t];
    if (A != nullptr) r = root_b * r - A[t] * inverse_root;
    simd::store(pack_at(out, t), r);
  }
}

VOR_WIDE void wide_batch(const double* weights, const BatchOperands& b,
                         SecondMomentBatchScratch& s, double* diagonal, double* cross) {
  any_batch(weights, b, s, diagonal, cross);
}

VOR_WIDE void wide_interleave(const double* const* X, const double* M, const double* A,
                              const Pack& root_b, std::size_t size, double* out) {
  interleave_body(X, M, A, root_b, size, out);
}

// The observations of one gathering, their weights and √b.
struct Gathered {
  const double* const* X;
  const double* weights;
  const double* roots;
  int count;
  const double* M;
  const double* A;
  std::size_t size;
};

// The batches of a gathering in order, each interleaved and then added:
// lanes past a batch's count repeat its first observation with weight 0.
VOR_INLINE void gathered_body(const Gathered& g, const BatchOperands& b,
                              SecondMomentBatchScratch& s, double* diagonal, double* cross) {
  for (int first = 0; first < g.count; first += width) {
    const int count = std::min(width, g.count - first);
    const double* lanes[width];
    double weights[width];
    Pack roots;
    for (int l = 0; l < width; ++l) {
      const int j = first + (l < count ? l : 0);
      lanes[l] = g.X[j];
      roots[l] = g.roots[j];
      weights[l] = l < count ? g.weights[j] : 0.0;
    }
    interleave_body(lanes, g.M, g.A, roots, g.size, s.residuals.data());
    any_batch(weights, b, s, diagonal, cross);
  }
}

VOR_WIDE void wide_gathered(const Gathered& g, const BatchOperands& b,
                            SecondMomentBatchScratch& s, double* diagonal, double* cross) {
  gathered_body(g, b, s, diagonal, cross);
}

BatchOperands batch_operands(const Precision& own, const Precision& other, bool columns,
                             const SecondMomentBatchScratch& s) {
  const int m = own.scores.cols, o = static_cast<int>(other.inverse_diagonal.size());
  const Operands x{m, o, own.scores.rows, other.correction.rows, other.inverse_diagonal.data(),
                   other.correction.data.data()};
  // Rows side: H = R, R(j, c) at c·m + j; column side: H = R', R(c, j) at j·o + c.
  return columns ? BatchOperands{x, static_cast<std::size_t>(o), 1, s.scores_t.data()}
                 : BatchOperands{x, 1, static_cast<std::size_t>(m), s.scores_t.data()};
}

}  // namespace

SecondMomentBatchScratch second_moment_batch_scratch(const Precision& own,
                                                     const Precision& other) {
  const std::size_t m = own.scores.cols, f = own.scores.rows;
  const std::size_t o = other.inverse_diagonal.size(), g = other.correction.rows;
  SecondMomentBatchScratch s{std::vector<double>(m * o * width), std::vector<double>(m * g * width),
                             std::vector<double>(o * f * width), std::vector<double>(f * g * width),
                             std::vector<double>(m * f)};
  for (std::size_t l = 0; l < f; ++l)
    for (std::size_t j = 0; j < m; ++j)
      s.scores_t[l * m + j] = own.scores(static_cast<int>(l), static_cast<int>(j));
  return s;
}

void interleave_residuals(const double* const* X, int count, const Mat& M, const Mat* A,
                          const double* root_b, SecondMomentBatchScratch& scratch) {
  // Lanes past `count` repeat the first observation; their weight is 0.
  const double* lanes[width];
  Pack roots;
  for (int l = 0; l < width; ++l) {
    lanes[l] = X[l < count ? l : 0];
    roots[l] = root_b[l < count ? l : 0];
  }
  const double* a = A == nullptr ? nullptr : A->data.data();
  const std::size_t size = M.data.size();
  double* out = scratch.residuals.data();
  simd::dispatch([&] { wide_interleave(lanes, M.data.data(), a, roots, size, out); },
                 [&] { interleave_body(lanes, M.data.data(), a, roots, size, out); });
}

void add_second_moment_batch_plain(const double* w, const Precision& own,
                                   const Precision& other, bool columns,
                                   SecondMomentBatchScratch& scratch,
                                   std::vector<double>& diagonal, Mat& cross) {
  any_batch(w, batch_operands(own, other, columns, scratch), scratch, diagonal.data(),
            cross.data.data());
}

void add_second_moment_batch(const double* w, const Precision& own, const Precision& other,
                             bool columns, SecondMomentBatchScratch& scratch,
                             std::vector<double>& diagonal, Mat& cross) {
  simd::dispatch(
      [&] {
        wide_batch(w, batch_operands(own, other, columns, scratch), scratch, diagonal.data(),
                   cross.data.data());
      },
      [&] { add_second_moment_batch_plain(w, own, other, columns, scratch, diagonal, cross); });
}

void add_second_moments_plain(const double* const* X, const double* weights,
                              const double* root_b, int count, const Mat& M, const Mat* A,
                              const Precision& own, const Precision& other, bool columns,
                              SecondMomentBatchScratch& scratch, std::vector<double>& diagonal,
                              Mat& cross) {
  const Gathered g{X, weights, root_b, count, M.data.data(),
                   A == nullptr ? nullptr : A->data.data(), M.data.size()};
  gathered_body(g, batch_operands(own, other, columns, scratch), scratch, diagonal.data(),
                cross.data.data());
}

void add_second_moments(const double* const* X, const double* weights, const double* root_b,
                        int count, const Mat& M, const Mat* A, const Precision& own,
                        const Precision& other, bool columns, SecondMomentBatchScratch& scratch,
                        std::vector<double>& diagonal, Mat& cross) {
  simd::dispatch(
      [&] {
        const Gathered g{X, weights, root_b, count, M.data.data(),
                         A == nullptr ? nullptr : A->data.data(), M.data.size()};
        wide_gathered(g, batch_operands(own, other, columns, scratch), scratch, diagonal.data(),
                      cross.data.data());
      },
      [&] {
        add_second_moments_plain(X, weights, root_b, count, M, A, own, other, columns, scratch,
                                 diagonal, cross);
      });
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
  simd::dispatch(
      [&] {
        wide_moment(H, w, operands(H, own, other), scratch, diagonal.data(), cross.data.data());
      },
      [&] { add_second_moment_plain(H, w, own, other, scratch, diagonal, cross); });
}

}  // namespace vor
