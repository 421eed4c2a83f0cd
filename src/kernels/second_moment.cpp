// One observation: one pass over the columns h of H, the squares weighted
// by 1/d°, the scores v = scores·h, h added into H·diag(v/d°) for `cross`
// and into H·correction°' (T); then diag = squares − rows of T², and
// cross −= T·(scores·T)', all with weight w. A batch of observations: the
// same sums, one observation per lane (batch_body).
#include "kernels/second_moment.h"

#include <algorithm>

#include "kernels/simd.h"

namespace vor {

namespace {

using simd::Pack;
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

// The batched kernel's operands: H(j, c) is pack j·row_step + c·col_step
// of the interleaved residuals.
struct BatchOperands {
  Operands x;
  std::size_t row_step, col_step;
  const double* scores_t;  // f × m
};

// Rows or columns of H taken together in the passes below: enough
// independent sums to cover the latency of a fused multiply-add, few enough
// to stay in the sixteen registers of AVX2.
constexpr int together = 2;

// Rows j … j + B − 1 of every lane: w·(squares − |low-rank part|²) added to
// diagonal[j], across the lanes as add_lane_sums adds, and the low-rank
// part H(j, :)·correction°' stored, row after row. The first C factors of
// the other side are held in registers.
template <int W, int C, int B>
VOR_INLINE void batch_rows(const BatchOperands& b, int j, const simd::PackOf<W>& w,
                           SecondMomentBatchScratch& s, double* diagonal) {
  typedef simd::PackOf<W> P;
  const Operands& x = b.x;
  const int o = x.o, g = x.g;
  const double* H = s.residuals.data();
  P h[B], squares[B], low[B][C > 0 ? C : 1];
  VOR_UNROLL for (int r = 0; r < B; ++r) {
    simd::zero(squares[r]);
    VOR_UNROLL for (int k = 0; k < C; ++k) simd::zero(low[r][k]);
  }
  for (int c = 0; c < o; ++c) {
    const double inverse = x.inverse[c];
    const double* corr = x.correction + static_cast<std::size_t>(c) * g;
    VOR_UNROLL for (int r = 0; r < B; ++r) {
      simd::load(h[r], pack_at<W>(H, (j + r) * b.row_step + c * b.col_step));
      const P weighted = inverse * h[r];
      squares[r] += weighted * h[r];
    }
    VOR_UNROLL for (int k = 0; k < C; ++k) {
      const double factor = corr[k];
      VOR_UNROLL for (int r = 0; r < B; ++r) low[r][k] += factor * h[r];
    }
  }
  VOR_UNROLL for (int r = 0; r < B; ++r) {
    double* low_rank = pack_at<W>(s.low_rank.data(), static_cast<std::size_t>(j + r) * g);
    VOR_UNROLL for (int k = 0; k < C; ++k) {
      squares[r] -= low[r][k] * low[r][k];
      simd::store(pack_at<W>(low_rank, k), low[r][k]);
    }
    for (int k = C; k < g; ++k) {
      P extra, t;
      simd::zero(extra);
      for (int c = 0; c < o; ++c) {
        simd::load(t, pack_at<W>(H, (j + r) * b.row_step + c * b.col_step));
        extra += x.correction[static_cast<std::size_t>(c) * g + k] * t;
      }
      squares[r] -= extra * extra;
      simd::store(pack_at<W>(low_rank, k), extra);
    }
    simd::add_lane_sums(diagonal[j + r], w * squares[r]);
  }
}

// Columns c … c + B − 1 of every lane: row c of D°⁻¹·H'·scores' stored
// (pack c·f + l of s.scores), the first F scores summed in registers.
template <int W, int F, int B>
VOR_INLINE void batch_scores(const BatchOperands& b, int c, SecondMomentBatchScratch& s) {
  typedef simd::PackOf<W> P;
  const Operands& x = b.x;
  const int m = x.m, f = x.f;
  const double* H = s.residuals.data();
  P h[B], acc[B][F > 0 ? F : 1];
  VOR_UNROLL for (int r = 0; r < B; ++r)
    VOR_UNROLL for (int l = 0; l < F; ++l) simd::zero(acc[r][l]);
  for (int j = 0; j < m; ++j) {
    VOR_UNROLL for (int r = 0; r < B; ++r)
      simd::load(h[r], pack_at<W>(H, j * b.row_step + (c + r) * b.col_step));
    VOR_UNROLL for (int l = 0; l < F; ++l) {
      const double score = b.scores_t[static_cast<std::size_t>(l) * m + j];
      VOR_UNROLL for (int r = 0; r < B; ++r) acc[r][l] += h[r] * score;
    }
  }
  VOR_UNROLL for (int r = 0; r < B; ++r) {
    const double inverse = x.inverse[c + r];
    double* v = pack_at<W>(s.scores.data(), static_cast<std::size_t>(c + r) * f);
    VOR_UNROLL for (int l = 0; l < F; ++l) simd::store(pack_at<W>(v, l), acc[r][l] * inverse);
    for (int l = F; l < f; ++l) {
      P extra, t;
      simd::zero(extra);
      for (int j = 0; j < m; ++j) {
        simd::load(t, pack_at<W>(H, j * b.row_step + (c + r) * b.col_step));
        extra += t * b.scores_t[static_cast<std::size_t>(l) * m + j];
      }
      simd::store(pack_at<W>(v, l), extra * inverse);
    }
  }
}

// correction°·H'·scores' = scores·(low-rank parts), f × g packs of s.cross,
// the first C factors summed in registers.
template <int W, int C>
VOR_INLINE void batch_product(const BatchOperands& b, SecondMomentBatchScratch& s) {
  typedef simd::PackOf<W> P;
  const int m = b.x.m, f = b.x.f, g = b.x.g;
  const double* low_rank = s.low_rank.data();
  double* product = s.cross.data();
  for (int l = 0; l < f; ++l) {
    const double* scores = b.scores_t + static_cast<std::size_t>(l) * m;
    P acc[C > 0 ? C : 1], y;
    VOR_UNROLL for (int k = 0; k < C; ++k) simd::zero(acc[k]);
    for (int j = 0; j < m; ++j)
      VOR_UNROLL for (int k = 0; k < C; ++k) {
        simd::load(y, pack_at<W>(low_rank, static_cast<std::size_t>(j) * g + k));
        acc[k] += scores[j] * y;
      }
    VOR_UNROLL for (int k = 0; k < C; ++k)
      simd::store(pack_at<W>(product, static_cast<std::size_t>(l) * g + k), acc[k]);
    for (int k = C; k < g; ++k) {
      P extra;
      simd::zero(extra);
      for (int j = 0; j < m; ++j) {
        simd::load(y, pack_at<W>(low_rank, static_cast<std::size_t>(j) * g + k));
        extra += scores[j] * y;
      }
      simd::store(pack_at<W>(product, static_cast<std::size_t>(l) * g + k), extra);
    }
  }
}

// Rows j … j + B − 1 of w·(H·D°⁻¹·(H'·scores') − low-rank part·(correction°·H'·scores'))
// added to cross, across the lanes as add_lane_sums adds, the first F
// scores' columns in registers.
template <int W, int F, int B>
VOR_INLINE void batch_cross_rows(const BatchOperands& b, int j, const simd::PackOf<W>& w,
                                 const SecondMomentBatchScratch& s, double* cross) {
  typedef simd::PackOf<W> P;
  const Operands& x = b.x;
  const int m = x.m, o = x.o, f = x.f, g = x.g;
  const double* H = s.residuals.data();
  const double* v = s.scores.data();
  const double* low_rank = s.low_rank.data();
  const double* product = s.cross.data();  // f × g packs
  P h[B], t, acc[B][F > 0 ? F : 1];
  VOR_UNROLL for (int r = 0; r < B; ++r)
    VOR_UNROLL for (int l = 0; l < F; ++l) simd::zero(acc[r][l]);
  for (int c = 0; c < o; ++c) {
    VOR_UNROLL for (int r = 0; r < B; ++r)
      simd::load(h[r], pack_at<W>(H, (j + r) * b.row_step + c * b.col_step));
    const double* vc = pack_at<W>(v, static_cast<std::size_t>(c) * f);
    VOR_UNROLL for (int l = 0; l < F; ++l) {
      simd::load(t, pack_at<W>(vc, l));
      VOR_UNROLL for (int r = 0; r < B; ++r) acc[r][l] += t * h[r];
    }
  }
  for (int k = 0; k < g; ++k) {
    VOR_UNROLL for (int r = 0; r < B; ++r)
      simd::load(h[r], pack_at<W>(low_rank, static_cast<std::size_t>(j + r) * g + k));
    VOR_UNROLL for (int l = 0; l < F; ++l) {
      simd::load(t, pack_at<W>(product, static_cast<std::size_t>(l) * g + k));
      VOR_UNROLL for (int r = 0; r < B; ++r) acc[r][l] -= t * h[r];
    }
  }
  VOR_UNROLL for (int r = 0; r < B; ++r) {
    const int row = j + r;
    VOR_UNROLL for (int l = 0; l < F; ++l)
      simd::add_lane_sums(cross[static_cast<std::size_t>(l) * m + row], w * acc[r][l]);
    for (int l = F; l < f; ++l) {
      P extra, y;
      simd::zero(extra);
      for (int c = 0; c < o; ++c) {
        simd::load(y, pack_at<W>(H, row * b.row_step + c * b.col_step));
        simd::load(t, pack_at<W>(v, static_cast<std::size_t>(c) * f + l));
        extra += t * y;
      }
      for (int k = 0; k < g; ++k) {
        simd::load(y, pack_at<W>(low_rank, static_cast<std::size_t>(row) * g + k));
        simd::load(t, pack_at<W>(product, static_cast<std::size_t>(l) * g + k));
        extra -= t * y;
      }
      simd::add_lane_sums(cross[static_cast<std::size_t>(l) * m + row], w * extra);
    }
  }
}

// Calls body(k, Blocks<B>) for k = first, first + B, … over [first, last),
// B = together, and once more with B = 1 for a last odd one.
template <int B>
using Blocks = std::integral_constant<int, B>;

template <typename Body>
VOR_INLINE void in_blocks(int count, const Body& body) {
  const int end = count - count % together;
  for (int k = 0; k < end; k += together) body(k, Blocks<together>());
  if (end < count) body(end, Blocks<1>());
}

// Lanes are observations: every load below is one pack of W. A pass over
// the rows gives the diagonal and the low-rank parts, a pass over the
// columns H'·scores', then the small f × g product of the two, and a second
// pass over the rows the cross sums. Every pass sums in registers and
// stores each result once. O(m·o·(2f + g + 1) + 2·m·f·g) per lane.
template <int W, int F, int C>
VOR_INLINE void batch_body(const double* weights, const BatchOperands& b,
                           SecondMomentBatchScratch& s, double* diagonal, double* cross) {
  simd::PackOf<W> w;
  simd::load(w, weights);
  in_blocks(b.x.m, [&](int j, auto rows) VOR_ALWAYS_INLINE {
    batch_rows<W, C, decltype(rows)::value>(b, j, w, s, diagonal);
  });
  in_blocks(b.x.o, [&](int c, auto columns) VOR_ALWAYS_INLINE {
    batch_scores<W, F, decltype(columns)::value>(b, c, s);
  });
  batch_product<W, C>(b, s);
  in_blocks(b.x.m, [&](int j, auto rows) VOR_ALWAYS_INLINE {
    batch_cross_rows<W, F, decltype(rows)::value>(b, j, w, s, cross);
  });
}

template <int W, int F>
VOR_INLINE void batch_by_factors(const double* weights, const BatchOperands& b,
                                 SecondMomentBatchScratch& s, double* diagonal, double* cross) {
  simd::with_factors<fused_scores>(b.x.g, [&](auto g) VOR_ALWAYS_INLINE {
    batch_body<W, F, decltype(g)::value>(weights, b, s, diagonal, cross);
  });
}

template <int W>
VOR_INLINE void any_batch(const double* weights, const BatchOperands& b,
                          SecondMomentBatchScratch& s, double* diagonal, double* cross) {
  simd::with_factors<fused_scores>(b.x.f, [&](auto f) VOR_ALWAYS_INLINE {
    batch_by_factors<W, decltype(f)::value>(weights, b, s, diagonal, cross);
  });
}

// The residuals b·(X − M) − A/b of every lane (X − M where A is null), pack
// t for entry t of X: blocks of W entries of the W lanes turned into W packs.
template <int W>
VOR_INLINE void interleave_body(const double* const* X, const double* M, const double* A,
                                const double* roots, std::size_t size, double* out) {
  typedef simd::PackOf<W> P;
  const std::size_t end = size - size % W;
  P root_b, lane[W], m, a;
  simd::load(root_b, roots);
  const P inverse_root = 1.0 / root_b;
  for (std::size_t t = 0; t < end; t += W) {
    simd::load(m, M + t);
    VOR_UNROLL_LANES for (int l = 0; l < W; ++l) {
      simd::load(lane[l], X[l] + t);
      lane[l] -= m;
    }
    simd::transpose(lane);
    if (A != nullptr) {
      simd::load(a, A + t);
      VOR_UNROLL_LANES for (int e = 0; e < W; ++e)
        lane[e] = root_b * lane[e] - a[e] * inverse_root;
    }
    VOR_UNROLL_LANES for (int e = 0; e < W; ++e) simd::store(pack_at<W>(out, t + e), lane[e]);
  }
  for (std::size_t t = end; t < size; ++t) {
    P r;
    for (int l = 0; l < W; ++l) r[l] = X[l][t] - M[t];
    if (A != nullptr) r = root_b * r - A[t] * inverse_root;
    simd::store(pack_at<W>(out, t), r);
  }
}

// The lanes of a batch of `count` of the observations X, their √b `roots`
// and weights: lanes past the count repeat the first observation with
// weight 0 (every weight 0 where none are given).
template <int W>
struct Lanes {
  const double* X[W];
  double roots[W];
  double weights[W];
};

template <int W>
VOR_INLINE Lanes<W> batch_of(const double* const* X, const double* roots,
                                const double* weights, int count) {
  Lanes<W> lanes;
  for (int l = 0; l < W; ++l) {
    const int j = l < count ? l : 0;
    lanes.X[l] = X[j];
    lanes.roots[l] = roots[j];
    lanes.weights[l] = weights != nullptr && l < count ? weights[j] : 0.0;
  }
  return lanes;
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

// The batches of a gathering in order, W observations each, each
// interleaved and then added.
template <int W>
VOR_INLINE void gathered_body(const Gathered& g, const BatchOperands& b,
                              SecondMomentBatchScratch& s, double* diagonal, double* cross) {
  for (int first = 0; first < g.count; first += W) {
    const Lanes<W> lanes = batch_of<W>(g.X + first, g.roots + first, g.weights + first,
                                          std::min(W, g.count - first));
    interleave_body<W>(lanes.X, g.M, g.A, lanes.roots, g.size, s.residuals.data());
    any_batch<W>(lanes.weights, b, s, diagonal, cross);
  }
}

constexpr int four = simd::lanes(simd::Tier::avx2), eight = simd::lanes(simd::Tier::avx512);

VOR_WIDE void wide_batch(const double* weights, const BatchOperands& b,
                         SecondMomentBatchScratch& s, double* diagonal, double* cross) {
  any_batch<four>(weights, b, s, diagonal, cross);
}

VOR_WIDE512 void widest_batch(const double* weights, const BatchOperands& b,
                              SecondMomentBatchScratch& s, double* diagonal, double* cross) {
  any_batch<eight>(weights, b, s, diagonal, cross);
}

VOR_WIDE void wide_interleave(const Lanes<four>& lanes, const Gathered& g, double* out) {
  interleave_body<four>(lanes.X, g.M, g.A, lanes.roots, g.size, out);
}

VOR_WIDE512 void widest_interleave(const Lanes<eight>& lanes, const Gathered& g, double* out) {
  interleave_body<eight>(lanes.X, g.M, g.A, lanes.roots, g.size, out);
}

VOR_WIDE void wide_gathered(const Gathered& g, const BatchOperands& b,
                            SecondMomentBatchScratch& s, double* diagonal, double* cross) {
  gathered_body<four>(g, b, s, diagonal, cross);
}

VOR_WIDE512 void widest_gathered(const Gathered& g, const BatchOperands& b,
                                 SecondMomentBatchScratch& s, double* diagonal, double* cross) {
  gathered_body<eight>(g, b, s, diagonal, cross);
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

Gathered gathered(const double* const* X, const double* weights, const double* roots, int count,
                  const Mat& M, const Mat* A) {
  return {X, weights, roots, count, M.data.data(), A == nullptr ? nullptr : A->data.data(),
          M.data.size()};
}

}  // namespace

SecondMomentBatchScratch second_moment_batch_scratch(const Precision& own,
                                                     const Precision& other, simd::Tier tier) {
  const std::size_t m = own.scores.cols, f = own.scores.rows;
  const std::size_t o = other.inverse_diagonal.size(), g = other.correction.rows;
  const simd::Tier runs = simd::runnable(tier);
  const std::size_t lanes = simd::lanes(runs);
  SecondMomentBatchScratch s{runs,
                             std::vector<double>(m * o * lanes),
                             std::vector<double>(m * g * lanes),
                             std::vector<double>(o * f * lanes),
                             std::vector<double>(f * g * lanes),
                             transpose(own.scores).data};
  return s;
}

SecondMomentBatchScratch second_moment_batch_scratch(const Precision& own,
                                                     const Precision& other) {
  return second_moment_batch_scratch(own, other, simd::tier());
}

void interleave_residuals(const double* const* X, int count, const Mat& M, const Mat* A,
                          const double* root_b, SecondMomentBatchScratch& scratch) {
  const Gathered g = gathered(X, nullptr, root_b, count, M, A);
  double* out = scratch.residuals.data();
  simd::dispatch(
      scratch.tier,
      [&] { widest_interleave(batch_of<eight>(X, root_b, nullptr, count), g, out); },
      [&] { wide_interleave(batch_of<four>(X, root_b, nullptr, count), g, out); },
      [&] {
        const Lanes<four> lanes = batch_of<four>(X, root_b, nullptr, count);
        interleave_body<four>(lanes.X, g.M, g.A, lanes.roots, g.size, out);
      });
}

void add_second_moment_batch(const double* w, const Precision& own, const Precision& other,
                             bool columns, SecondMomentBatchScratch& scratch,
                             std::vector<double>& diagonal, Mat& cross) {
  const BatchOperands b = batch_operands(own, other, columns, scratch);
  double* const sums[] = {diagonal.data(), cross.data.data()};
  simd::dispatch(
      scratch.tier, [&] { widest_batch(w, b, scratch, sums[0], sums[1]); },
      [&] { wide_batch(w, b, scratch, sums[0], sums[1]); },
      [&] { any_batch<four>(w, b, scratch, sums[0], sums[1]); });
}

void add_second_moments(const double* const* X, const double* weights, const double* root_b,
                        int count, const Mat& M, const Mat* A, const Precision& own,
                        const Precision& other, bool columns, SecondMomentBatchScratch& scratch,
                        std::vector<double>& diagonal, Mat& cross) {
  const Gathered g = gathered(X, weights, root_b, count, M, A);
  const BatchOperands b = batch_operands(own, other, columns, scratch);
  double* const sums[] = {diagonal.data(), cross.data.data()};
  simd::dispatch(
      scratch.tier, [&] { widest_gathered(g, b, scratch, sums[0], sums[1]); },
      [&] { wide_gathered(g, b, scratch, sums[0], sums[1]); },
      [&] { gathered_body<four>(g, b, scratch, sums[0], sums[1]); });
}

SecondMomentScratch second_moment_scratch(const Precision& own, const Precision& other) {
  const int m = own.scores.cols;
  const std::size_t g = other.correction.rows;
  return SecondMomentScratch{transpose(own.scores).data, std::vector<double>(m),
                             std::vector<double>(m * g)};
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
