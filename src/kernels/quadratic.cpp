// Write Σ⁻¹ = D⁻¹ − U'·U and Ψ⁻¹ = E⁻¹ − V·V' (Precision's correction and
// correction_t). Then tr(Σ⁻¹·R·Ψ⁻¹·R') = S1 − S2 − S3 + S4 with
// S1 = ∑ R²·d·e, S2 = ∑_s e_s·|(U·R)(:, s)|², S3 = ∑_r d_r·|(R·V)(r, :)|²
// and S4 = |U·R·V|². One pass over the columns of X forms R column by
// column, S1, the skewness product, U·R and R·V; the rest is small.
#include "kernels/quadratic.h"

#include <algorithm>

#include "kernels/simd.h"

namespace vor {

namespace {

using simd::Pack;
using simd::add_product;
using simd::pack_at;
using simd::width;

// The factors of U·R accumulated in registers during the column pass; any
// further factors take one more pass over the stored column.
constexpr int fused_factors = 4;

struct Operands {
  int n, p, q, r;
  const double* M;   // n × p
  const double* S;   // n × p or null
  const double* d;   // n, row inverse diagonal
  const double* e;   // p, column inverse diagonal
  const double* Ut;  // n × q, U transposed: column a is row a of U
  const double* V;   // p × r
};

Operands operands(const Mat& M, const Mat* S, const Precision& row, const Precision& col) {
  return {M.rows,
          M.cols,
          row.correction.rows,
          col.correction.rows,
          M.data.data(),
          S == nullptr ? nullptr : S->data.data(),
          row.inverse_diagonal.data(),
          col.inverse_diagonal.data(),
          row.correction_t.data.data(),
          col.correction_t.data.data()};
}

// Column s of R: adds its share of S1 to `diagonal` and of ⟨R, S⟩ to
// `skew`, writes column s of U·R and adds R(:, s)·V(s, :) to R·V.
template <int F, bool Skew>
VOR_INLINE void column_pass(const Operands& o, const double* X, int s, QuadraticScratch& w,
                            double& diagonal, double& skew) {
  const int n = o.n;
  const std::size_t offset = static_cast<std::size_t>(s) * n;
  const double* x = X + offset;
  const double* m = o.M + offset;
  const double* sk = Skew ? o.S + offset : nullptr;
  double* res = w.residual.data();
  double* col_part = w.col_part.data();
  const bool keep = F < o.q;
  const int r = o.r, p = o.p;
  const double* v = o.V + s;  // V(s, c) at v[c·p]
  // At least three factor sums, the unused ones zero, so that the diagonal
  // and three factors share one transposed sum.
  constexpr int kept = F > 3 ? F : 3;
  Pack dg, sw, u[kept], xv, t;
  simd::zero(dg);
  simd::zero(sw);
  VOR_UNROLL for (int a = 0; a < kept; ++a) simd::zero(u[a]);
  const int end = simd::wide_end(n);
  for (int i = 0; i < end; i += width) {
    simd::load(xv, x + i);
    simd::load(t, m + i);
    const Pack rv = xv - t;
    simd::load(t, o.d + i);
    dg += rv * t * rv;
    if (Skew) {
      simd::load(t, sk + i);
      sw += rv * t;
    }
    VOR_UNROLL for (int a = 0; a < F; ++a) {
      simd::load(t, o.Ut + static_cast<std::size_t>(a) * n + i);
      u[a] += t * rv;
    }
    for (int c = 0; c < r; ++c) {
      double* y = col_part + static_cast<std::size_t>(c) * n + i;
      simd::load(t, y);
      t += rv * v[static_cast<std::size_t>(c) * p];
      simd::store(y, t);
    }
    if (keep) simd::store(res + i, rv);
  }
  double dg_tail = 0.0, sw_tail = 0.0, u_tail[F > 0 ? F : 1] = {0.0};
  for (int i = end; i < n; ++i) {
    const double rv = x[i] - m[i];
    dg_tail += rv * o.d[i] * rv;
    if (Skew) sw_tail += rv * sk[i];
    for (int a = 0; a < F; ++a) u_tail[a] += o.Ut[static_cast<std::size_t>(a) * n + i] * rv;
    for (int c = 0; c < r; ++c)
      col_part[static_cast<std::size_t>(c) * n + i] += rv * v[static_cast<std::size_t>(c) * p];
    if (keep) res[i] = rv;
  }
  Pack lanes;
  simd::sums(lanes, dg, u[0], u[1], u[2]);
  diagonal += o.e[s] * (lanes[0] + dg_tail);
  if (Skew) skew += simd::sum(sw) + sw_tail;
  double* row_part = w.row_part.data() + s;  // (U·R)(a, s) at row_part[a·p]
  for (int a = 0; a < F; ++a)
    row_part[static_cast<std::size_t>(a) * p] =
        (a < 3 ? lanes[a + 1] : simd::sum(u[a])) + u_tail[a];
  for (int a = F; a < o.q; ++a) {
    const double* factor = o.Ut + static_cast<std::size_t>(a) * n;
    row_part[static_cast<std::size_t>(a) * p] = simd::dot(factor, res, n);
  }
}

// S2 − S3 + S4 from U·R (kept as p × q) and R·V (n × r); U·R·V is formed
// as U·(R·V), in dot products of length n.
VOR_INLINE double low_rank_parts(const Operands& o, const QuadraticScratch& w) {
  const double* row_part = w.row_part.data();
  const double* col_part = w.col_part.data();
  Pack acc, y, t;
  simd::zero(acc);
  double tail = 0.0;
  const int p_end = simd::wide_end(o.p);
  for (int a = 0; a < o.q; ++a) {
    const double* column = row_part + static_cast<std::size_t>(a) * o.p;
    for (int s = 0; s < p_end; s += width) {
      simd::load(y, column + s);
      simd::load(t, o.e + s);
      acc += t * y * y;
    }
    for (int s = p_end; s < o.p; ++s) tail += o.e[s] * column[s] * column[s];
  }
  const double s2 = simd::sum(acc) + tail;
  simd::zero(acc);
  tail = 0.0;
  const int n_end = simd::wide_end(o.n);
  for (int c = 0; c < o.r; ++c) {
    const double* column = col_part + static_cast<std::size_t>(c) * o.n;
    for (int i = 0; i < n_end; i += width) {
      simd::load(y, column + i);
      simd::load(t, o.d + i);
      acc += t * y * y;
    }
    for (int i = n_end; i < o.n; ++i) tail += o.d[i] * column[i] * column[i];
  }
  const double s3 = simd::sum(acc) + tail;
  double s4 = 0.0;
  for (int c = 0; c < o.r; ++c)
    for (int a = 0; a < o.q; ++a) {
      const double t3 = simd::dot(o.Ut + static_cast<std::size_t>(a) * o.n,
                                  col_part + static_cast<std::size_t>(c) * o.n, o.n);
      s4 += t3 * t3;
    }
  return -s2 - s3 + s4;
}

template <int F, bool Skew>
VOR_INLINE QuadraticTerms terms_body(const double* X, const Operands& o, QuadraticScratch& w) {
  std::fill(w.col_part.begin(), w.col_part.end(), 0.0);
  double diagonal = 0.0, skew = 0.0;
  for (int s = 0; s < o.p; ++s) column_pass<F, Skew>(o, X, s, w, diagonal, skew);
  return {diagonal + low_rank_parts(o, w), diagonal, skew};
}

template <bool Skew>
VOR_INLINE QuadraticTerms by_factors(const double* X, const Operands& o, QuadraticScratch& w) {
  return simd::with_factors<fused_factors>(o.q, [&](auto f) VOR_ALWAYS_INLINE {
    return terms_body<decltype(f)::value, Skew>(X, o, w);
  });
}

VOR_INLINE QuadraticTerms any_terms(const double* X, const Operands& o, QuadraticScratch& w) {
  return o.S != nullptr ? by_factors<true>(X, o, w) : by_factors<false>(X, o, w);
}

VOR_WIDE QuadraticTerms wide_terms(const double* X, const Operands& o, QuadraticScratch& w) {
  return any_terms(X, o, w);
}

// The batched kernel: the same sums with a pack of W observations in place
// of each scalar, so that no sum runs across lanes. R is stored once,
// interleaved; a pass over its columns gives S1, S2 and U·R·V from
// (U·R)(:, s), a pass over its rows S3 from (R·V)(i, :), neither of which
// is stored: both are summed in registers, so the passes load and never
// store. The side with more factors is taken as the rows (the form is the
// same for R' under Ψ⁻¹ and Σ⁻¹).

// As Operands, for R in the orientation chosen; M and S keep their layout,
// and R(i, s) is entry i·step_i + s·step_s of X.
struct BatchOperands {
  int n, p, q, r;
  std::size_t step_i, step_s;
  const double* M;
  const double* S;
  const double* d;
  const double* e;
  const double* Ut;
  const double* V;
};

// With as many factors on both sides, the longer side is taken as the rows:
// fewer columns, fewer additions into U·R·V.
bool batch_transposes(const Precision& row, const Precision& col) {
  const int q = row.correction.rows, r = col.correction.rows;
  return r > q || (r == q && col.inverse_diagonal.size() > row.inverse_diagonal.size());
}

BatchOperands batch_operands(const Mat& M, const Mat* S, const Precision& row,
                             const Precision& col) {
  const bool t = batch_transposes(row, col);
  const Precision& rows = t ? col : row;
  const Precision& cols = t ? row : col;
  const std::size_t n = static_cast<std::size_t>(M.rows);
  return {t ? M.cols : M.rows,
          t ? M.rows : M.cols,
          rows.correction.rows,
          cols.correction.rows,
          t ? n : 1,
          t ? 1 : n,
          M.data.data(),
          S == nullptr ? nullptr : S->data.data(),
          rows.inverse_diagonal.data(),
          cols.inverse_diagonal.data(),
          rows.correction_t.data.data(),
          cols.correction_t.data.data()};
}

template <int W>
struct BatchSums {
  simd::PackOf<W> diagonal;  // S1
  simd::PackOf<W> skew;      // ⟨R, S⟩
  simd::PackOf<W> row;       // S2
};

// ua = (U·R)(a, s): its square to `squares` and ua·V(s, :) to row a of
// U·R·V (pack a + c·q of `cross`).
template <int W, int C>
VOR_INLINE void add_factor(const BatchOperands& o, int s, int a, const simd::PackOf<W>& ua,
                           const simd::PackOf<W>* vs, QuadraticBatchScratch& w,
                           simd::PackOf<W>& squares) {
  double* cross = w.cross.data();
  squares += ua * ua;
  VOR_UNROLL for (int c = 0; c < C; ++c)
    add_product(pack_at<W>(cross, a + static_cast<std::size_t>(c) * o.q), ua, vs[c]);
  for (int c = C; C == fused_factors && c < o.r; ++c)
    add_product(pack_at<W>(cross, a + static_cast<std::size_t>(c) * o.q), ua,
                o.V[s + static_cast<std::size_t>(c) * o.p]);
}

// Partial sums of ⟨R, S⟩ of one observation, entry t in sum t mod 4 and the
// four added as sum() adds them: the same order for any width.
constexpr int skew_sums = 4;

// R = X − M for every lane into `res`, pack t for entry t of X, in blocks of
// W entries turned into W packs; and ⟨R, S⟩.
template <int W, bool Skew>
VOR_INLINE void interleave(const BatchOperands& o, const double* const* X, double* res,
                           simd::PackOf<W>& skew) {
  typedef simd::PackOf<W> P;
  static_assert(W % skew_sums == 0, "Blocks of entries hold whole rounds of the skew sums.");
  const std::size_t size = static_cast<std::size_t>(o.n) * static_cast<std::size_t>(o.p);
  const std::size_t end = size - size % W;
  P x[W], m, part[skew_sums];
  VOR_UNROLL for (int k = 0; k < skew_sums; ++k) simd::zero(part[k]);
  for (std::size_t t = 0; t < end; t += W) {
    simd::load(m, o.M + t);
    VOR_UNROLL_LANES for (int j = 0; j < W; ++j) {
      simd::load(x[j], X[j] + t);
      x[j] -= m;
    }
    simd::transpose(x);
    VOR_UNROLL_LANES for (int e = 0; e < W; ++e) {
      if (Skew) part[e % skew_sums] += o.S[t + e] * x[e];
      simd::store(pack_at<W>(res, t + e), x[e]);
    }
  }
  for (std::size_t t = end; t < size; t += skew_sums)
    VOR_UNROLL for (int k = 0; k < skew_sums; ++k) {
      if (t + k >= size) break;
      P rv;
      for (int j = 0; j < W; ++j) rv[j] = X[j][t + k] - o.M[t + k];
      if (Skew) part[k] += o.S[t + k] * rv;
      simd::store(pack_at<W>(res, t + k), rv);
    }
  if (Skew) skew = (part[0] + part[1]) + (part[2] + part[3]);
}

// Columns s … s + B − 1 of R for every lane, B at once so that their sums
// make independent chains: their shares of S1 and S2, and
// (U·R)(:, s)·V(s, :) added to U·R·V, column after column. The first F
// factors of U and C of V are held in registers.
template <int W, int F, int C, int B>
VOR_INLINE void batch_columns(const BatchOperands& o, int s, QuadraticBatchScratch& w,
                              BatchSums<W>& sums) {
  typedef simd::PackOf<W> P;
  const int n = o.n, p = o.p, q = o.q;
  const std::size_t step = o.step_i * W;
  const double* res[B];
  P dg[B], u[B][F > 0 ? F : 1], rv[B];
  VOR_UNROLL for (int b = 0; b < B; ++b) {
    res[b] = w.residual.data() + (s + b) * o.step_s * W;
    simd::zero(dg[b]);
    VOR_UNROLL for (int a = 0; a < F; ++a) simd::zero(u[b][a]);
  }
  for (int i = 0; i < n; ++i) {
    VOR_UNROLL for (int b = 0; b < B; ++b) {
      simd::load(rv[b], res[b] + i * step);
      dg[b] += (o.d[i] * rv[b]) * rv[b];
    }
    VOR_UNROLL for (int a = 0; a < F; ++a) {
      const double factor = o.Ut[static_cast<std::size_t>(a) * n + i];
      VOR_UNROLL for (int b = 0; b < B; ++b) u[b][a] += factor * rv[b];
    }
  }
  VOR_UNROLL for (int b = 0; b < B; ++b) {
    const int column = s + b;
    P vs[C > 0 ? C : 1], squares, t;
    VOR_UNROLL for (int c = 0; c < C; ++c)
      simd::broadcast(vs[c], o.V[column + static_cast<std::size_t>(c) * p]);
    sums.diagonal += o.e[column] * dg[b];
    simd::zero(squares);
    VOR_UNROLL for (int a = 0; a < F; ++a) add_factor<W, C>(o, column, a, u[b][a], vs, w, squares);
    for (int a = F; F == fused_factors && a < q; ++a) {
      const double* factor = o.Ut + static_cast<std::size_t>(a) * n;
      P ua;
      simd::zero(ua);
      for (int i = 0; i < n; ++i) {
        simd::load(t, res[b] + i * step);
        ua += factor[i] * t;
      }
      add_factor<W, C>(o, column, a, ua, vs, w, squares);
    }
    sums.row += o.e[column] * squares;
  }
}

// Rows i … i + B − 1 of R for every lane, B at once: (R·V)(i, :), summed
// along the row in registers, the first C factors of V together, and the
// rows' shares of S3, row after row.
template <int W, int C, int B>
VOR_INLINE void batch_rows(const BatchOperands& o, int i, const QuadraticBatchScratch& w,
                           simd::PackOf<W>& s3) {
  typedef simd::PackOf<W> P;
  const int p = o.p, r = o.r;
  const std::size_t step = o.step_s * W;
  const double* res[B];
  P acc[B][C > 0 ? C : 1], rv[B];
  VOR_UNROLL for (int b = 0; b < B; ++b) {
    res[b] = w.residual.data() + (i + b) * o.step_i * W;
    VOR_UNROLL for (int c = 0; c < C; ++c) simd::zero(acc[b][c]);
  }
  for (int s = 0; s < p; ++s) {
    VOR_UNROLL for (int b = 0; b < B; ++b) simd::load(rv[b], res[b] + s * step);
    VOR_UNROLL for (int c = 0; c < C; ++c) {
      const double factor = o.V[s + static_cast<std::size_t>(c) * p];
      VOR_UNROLL for (int b = 0; b < B; ++b) acc[b][c] += factor * rv[b];
    }
  }
  VOR_UNROLL for (int b = 0; b < B; ++b) {
    P squares;
    simd::zero(squares);
    VOR_UNROLL for (int c = 0; c < C; ++c) squares += acc[b][c] * acc[b][c];
    // Factors past the registers, only where r > fused_factors.
    for (int c = C; C == fused_factors && c < r; ++c) {
      const double* factor = o.V + static_cast<std::size_t>(c) * p;
      P extra;
      simd::zero(extra);
      for (int s = 0; s < p; ++s) {
        simd::load(rv[b], res[b] + s * step);
        extra += factor[s] * rv[b];
      }
      squares += extra * extra;
    }
    s3 += o.d[i + b] * squares;
  }
}

// Rows or columns taken together in batch_columns and batch_rows: enough
// independent sums to cover the latency of a fused multiply-add, few enough
// to stay in the sixteen registers of AVX2.
constexpr int together = 2;

template <int W, int F, int C>
VOR_INLINE void batch_body(const double* const* X, int count, const BatchOperands& o,
                           QuadraticBatchScratch& w, QuadraticTerms* out) {
  typedef simd::PackOf<W> P;
  simd::zero_packs<W>(w.cross.data(), w.cross.size() / W);
  BatchSums<W> sums;
  simd::zero(sums.diagonal);
  simd::zero(sums.skew);
  simd::zero(sums.row);
  if (o.S != nullptr) interleave<W, true>(o, X, w.residual.data(), sums.skew);
  else interleave<W, false>(o, X, w.residual.data(), sums.skew);
  const int column_end = o.p - o.p % together, row_end = o.n - o.n % together;
  for (int s = 0; s < column_end; s += together) batch_columns<W, F, C, together>(o, s, w, sums);
  if (column_end < o.p) batch_columns<W, F, C, 1>(o, column_end, w, sums);
  // S3 from R·V row by row, S4 from the finished U·R·V.
  P s3, s4, y;
  simd::zero(s3);
  simd::zero(s4);
  for (int i = 0; i < row_end; i += together) batch_rows<W, C, together>(o, i, w, s3);
  if (row_end < o.n) batch_rows<W, C, 1>(o, row_end, w, s3);
  for (std::size_t e = 0; e < w.cross.size() / W; ++e) {
    simd::load(y, pack_at<W>(w.cross.data(), e));
    s4 += y * y;
  }
  const P distance = sums.diagonal + (s4 - sums.row - s3);
  for (int j = 0; j < count; ++j) out[j] = {distance[j], sums.diagonal[j], sums.skew[j]};
}

// The factors of V held in registers, never more than those of U (r ≤ q in
// the orientation chosen).
template <int W, int F>
VOR_INLINE void batch_by_col(const double* const* X, int count, const BatchOperands& o,
                             QuadraticBatchScratch& w, QuadraticTerms* out) {
  simd::with_factors<F>(o.r, [&](auto g) VOR_ALWAYS_INLINE {
    batch_body<W, F, decltype(g)::value>(X, count, o, w, out);
  });
}

template <int W>
VOR_INLINE void any_batch(const double* const* X, int count, const BatchOperands& o,
                          QuadraticBatchScratch& w, QuadraticTerms* out) {
  // Lanes past `count` repeat the first observation; their results are dropped.
  const double* lanes[W];
  for (int j = 0; j < W; ++j) lanes[j] = X[j < count ? j : 0];
  simd::with_factors<fused_factors>(o.q, [&](auto f) VOR_ALWAYS_INLINE {
    batch_by_col<W, decltype(f)::value>(lanes, count, o, w, out);
  });
}

// Any number of observations, W at a time, the operands formed once.
template <int W>
VOR_INLINE void any_batches(const double* const* X, int count, const BatchOperands& o,
                            QuadraticBatchScratch& w, QuadraticTerms* out) {
  for (int first = 0; first < count; first += W)
    any_batch<W>(X + first, std::min(W, count - first), o, w, out + first);
}

VOR_WIDE void wide_batches(const double* const* X, int count, const BatchOperands& o,
                           QuadraticBatchScratch& w, QuadraticTerms* out) {
  any_batches<simd::lanes(simd::Tier::avx2)>(X, count, o, w, out);
}

VOR_WIDE512 void widest_batches(const double* const* X, int count, const BatchOperands& o,
                                QuadraticBatchScratch& w, QuadraticTerms* out) {
  any_batches<simd::lanes(simd::Tier::avx512)>(X, count, o, w, out);
}

}  // namespace

QuadraticScratch quadratic_scratch(const Precision& row, const Precision& col) {
  const std::size_t n = row.inverse_diagonal.size(), p = col.inverse_diagonal.size();
  const std::size_t q = row.correction.rows, r = col.correction.rows;
  return {std::vector<double>(n), std::vector<double>(q * p), std::vector<double>(n * r)};
}

QuadraticTerms quadratic_terms_plain(const double* X, const Mat& M, const Mat* S,
                                     const Precision& row, const Precision& col,
                                     QuadraticScratch& scratch) {
  return any_terms(X, operands(M, S, row, col), scratch);
}

QuadraticTerms quadratic_terms(const double* X, const Mat& M, const Mat* S,
                               const Precision& row, const Precision& col,
                               QuadraticScratch& scratch) {
  return simd::dispatch([&] { return wide_terms(X, operands(M, S, row, col), scratch); },
                        [&] { return quadratic_terms_plain(X, M, S, row, col, scratch); });
}

QuadraticBatchScratch quadratic_batch_scratch(const Precision& row, const Precision& col,
                                              simd::Tier tier) {
  const std::size_t n = row.inverse_diagonal.size(), p = col.inverse_diagonal.size();
  const std::size_t q = row.correction.rows, r = col.correction.rows;
  const simd::Tier runs = simd::runnable(tier);
  const std::size_t lanes = simd::lanes(runs);
  return {runs, std::vector<double>(n * p * lanes), std::vector<double>(q * r * lanes)};
}

QuadraticBatchScratch quadratic_batch_scratch(const Precision& row, const Precision& col) {
  return quadratic_batch_scratch(row, col, simd::tier());
}

void quadratic_terms_batch(const double* const* X, int count, const Mat& M, const Mat* S,
                           const Precision& row, const Precision& col,
                           QuadraticBatchScratch& scratch, QuadraticTerms* out) {
  const BatchOperands o = batch_operands(M, S, row, col);
  simd::dispatch(
      scratch.tier, [&] { widest_batches(X, count, o, scratch, out); },
      [&] { wide_batches(X, count, o, scratch, out); },
      [&] { any_batches<simd::lanes(simd::Tier::plain)>(X, count, o, scratch, out); });
}

double exact_distance(const double* X, const Mat& M, const Precision& row,
                      const Precision& col) {
  Mat R(M.rows, M.cols);
  for (std::size_t t = 0; t < R.data.size(); ++t) R.data[t] = X[t] - M.data[t];
  return dot(R.data, col.right(row.left(R)).data);
}

}  // namespace vor
