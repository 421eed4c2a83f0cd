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

// The batched kernel: the same sums with a pack of observations in place
// of each scalar, so that no sum runs across lanes. S2 and U·R·V are
// accumulated column by column from (U·R)(:, s), which is never stored.
// The side with more factors is taken as the rows (the form is the same for
// R' under Ψ⁻¹ and Σ⁻¹): its factors are summed in registers, while each
// factor of the other costs a load and a store of R·V per entry.
static_assert(quadratic_batch == width, "one observation per lane");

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
// fewer columns, less work per column.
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

struct BatchSums {
  Pack diagonal;  // S1
  Pack skew;      // ⟨R, S⟩
  Pack row;       // S2
};

// ua = (U·R)(a, s): its square to `squares` and ua·V(s, :) to row a of
// U·R·V (pack a + c·q of `cross`).
template <int C>
VOR_INLINE void add_factor(const BatchOperands& o, int s, int a, const Pack& ua, const Pack* vs,
                           QuadraticBatchScratch& w, Pack& squares) {
  double* cross = w.cross.data();
  squares += ua * ua;
  VOR_UNROLL for (int c = 0; c < C; ++c)
    add_product(pack_at(cross, a + static_cast<std::size_t>(c) * o.q), ua, vs[c]);
  for (int c = C; C == fused_factors && c < o.r; ++c)
    add_product(pack_at(cross, a + static_cast<std::size_t>(c) * o.q), ua,
                o.V[s + static_cast<std::size_t>(c) * o.p]);
}

// R = X − M for every lane into `res`, pack t for entry t of X, in blocks of
// four entries turned into four packs; and ⟨R, S⟩.
template <bool Skew>
VOR_INLINE void interleave(const BatchOperands& o, const double* const* X, double* res,
                           Pack& skew) {
  const std::size_t size = static_cast<std::size_t>(o.n) * static_cast<std::size_t>(o.p);
  const std::size_t end = size - size % width;
  Pack x[width], m, sk, part[width];
  VOR_UNROLL for (int j = 0; j < width; ++j) simd::zero(part[j]);
  for (std::size_t t = 0; t < end; t += width) {
    simd::load(m, o.M + t);
    if (Skew) simd::load(sk, o.S + t);
    VOR_UNROLL for (int j = 0; j < width; ++j) {
      simd::load(x[j], X[j] + t);
      x[j] -= m;
      if (Skew) part[j] += x[j] * sk;
    }
    simd::transpose(x[0], x[1], x[2], x[3]);
    VOR_UNROLL for (int j = 0; j < width; ++j) simd::store(pack_at(res, t + j), x[j]);
  }
  if (Skew) {
    VOR_UNROLL for (int j = 0; j < width; ++j) skew[j] = simd::sum(part[j]);
  }
  for (std::size_t t = end; t < size; ++t) {
    const Pack rv = Pack{X[0][t], X[1][t], X[2][t], X[3][t]} - o.M[t];
    if (Skew) skew += o.S[t] * rv;
    simd::store(pack_at(res, t), rv);
  }
}

// Column s of R for every lane: its shares of S1 and S2, R(:, s)·V(s, :)
// added to R·V and (U·R)(:, s)·V(s, :) to U·R·V. The first F factors of U
// and C of V are held in registers.
template <int F, int C>
VOR_INLINE void batch_column(const BatchOperands& o, int s, QuadraticBatchScratch& w,
                             BatchSums& sums) {
  const int n = o.n, p = o.p, q = o.q, r = o.r;
  const double* res = w.residual.data() + s * o.step_s * width;
  const std::size_t step = o.step_i * width;
  double* col_part = w.col_part.data();
  Pack dg, u[F > 0 ? F : 1], vs[C > 0 ? C : 1], rv, t;
  simd::zero(dg);
  VOR_UNROLL for (int a = 0; a < F; ++a) simd::zero(u[a]);
  VOR_UNROLL for (int c = 0; c < C; ++c)
    simd::broadcast(vs[c], o.V[s + static_cast<std::size_t>(c) * p]);
  for (int i = 0; i < n; ++i) {
    simd::load(rv, res + i * step);
    dg += (o.d[i] * rv) * rv;
    VOR_UNROLL for (int a = 0; a < F; ++a) u[a] += o.Ut[static_cast<std::size_t>(a) * n + i] * rv;
    VOR_UNROLL for (int c = 0; c < C; ++c)
      add_product(pack_at(col_part, static_cast<std::size_t>(c) * n + i), rv, vs[c]);
    // Factors past the registers, only where r > fused_factors.
    for (int c = C; C == fused_factors && c < r; ++c)
      add_product(pack_at(col_part, static_cast<std::size_t>(c) * n + i), rv,
                  o.V[s + static_cast<std::size_t>(c) * p]);
  }
  sums.diagonal += o.e[s] * dg;
  Pack squares;
  simd::zero(squares);
  VOR_UNROLL for (int a = 0; a < F; ++a) add_factor<C>(o, s, a, u[a], vs, w, squares);
  for (int a = F; F == fused_factors && a < q; ++a) {
    const double* factor = o.Ut + static_cast<std::size_t>(a) * n;
    Pack ua;
    simd::zero(ua);
    for (int i = 0; i < n; ++i) {
      simd::load(t, res + i * step);
      ua += factor[i] * t;
    }
    add_factor<C>(o, s, a, ua, vs, w, squares);
  }
  sums.row += o.e[s] * squares;
}

template <int F, int C>
VOR_INLINE void batch_body(const double* const* X, int count, const BatchOperands& o,
                           QuadraticBatchScratch& w, QuadraticTerms* out) {
  simd::zero_packs(w.col_part.data(), w.col_part.size() / width);
  simd::zero_packs(w.cross.data(), w.cross.size() / width);
  BatchSums sums;
  simd::zero(sums.diagonal);
  simd::zero(sums.skew);
  simd::zero(sums.row);
  if (o.S != nullptr) interleave<true>(o, X, w.residual.data(), sums.skew);
  else interleave<false>(o, X, w.residual.data(), sums.skew);
  for (int s = 0; s < o.p; ++s) batch_column<F, C>(o, s, w, sums);
  // S3 and S4 from the finished R·V and U·R·V.
  Pack s3, s4, y, t;
  simd::zero(s3);
  simd::zero(s4);
  for (int i = 0; i < o.n; ++i) {
    simd::zero(t);
    for (int c = 0; c < o.r; ++c) {
      simd::load(y, pack_at(w.col_part.data(), i + static_cast<std::size_t>(c) * o.n));
      t += y * y;
    }
    s3 += o.d[i] * t;
  }
  for (std::size_t e = 0; e < w.cross.size() / width; ++e) {
    simd::load(y, pack_at(w.cross.data(), e));
    s4 += y * y;
  }
  const Pack distance = sums.diagonal + (s4 - sums.row - s3);
  for (int j = 0; j < count; ++j) out[j] = {distance[j], sums.diagonal[j], sums.skew[j]};
}

// The factors of V held in registers, never more than those of U (r ≤ q in
// the orientation chosen).
template <int F>
VOR_INLINE void batch_by_col(const double* const* X, int count, const BatchOperands& o,
                             QuadraticBatchScratch& w, QuadraticTerms* out) {
  simd::with_factors<F>(o.r, [&](auto g) VOR_ALWAYS_INLINE {
    batch_body<F, decltype(g)::value>(X, count, o, w, out);
  });
}

VOR_INLINE void any_batch(const double* const* X, int count, const BatchOperands& o,
                          QuadraticBatchScratch& w, QuadraticTerms* out) {
  // Lanes past `count` repeat the first observation; their results are dropped.
  const double* lanes[width];
  for (int j = 0; j < width; ++j) lanes[j] = X[j < count ? j : 0];
  simd::with_factors<fused_factors>(o.q, [&](auto f) VOR_ALWAYS_INLINE {
    batch_by_col<decltype(f)::value>(lanes, count, o, w, out);
  });
}

// Any number of observations, a batch at a time, the operands formed once.
VOR_INLINE void any_batches(const double* const* X, int count, const BatchOperands& o,
                            QuadraticBatchScratch& w, QuadraticTerms* out) {
  for (int first = 0; first < count; first += width)
    any_batch(X + first, std::min(width, count - first), o, w, out + first);
}

VOR_WIDE void wide_batches(const double* const* X, int count, const BatchOperands& o,
                           QuadraticBatchScratch& w, QuadraticTerms* out) {
  any_batches(X, count, o, w, out);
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

QuadraticBatchScratch quadratic_batch_scratch(const Precision& row, const Precision& col) {
  const bool t = batch_transposes(row, col);
  const std::size_t n = row.inverse_diagonal.size(), p = col.inverse_diagonal.size();
  const std::size_t q = row.correction.rows, r = col.correction.rows;
  return {std::vector<double>(n * p * width), std::vector<double>((t ? p * q : n * r) * width),
          std::vector<double>(q * r * width)};
}

void quadratic_terms_batch_plain(const double* const* X, int count, const Mat& M, const Mat* S,
                                 const Precision& row, const Precision& col,
                                 QuadraticBatchScratch& scratch, QuadraticTerms* out) {
  any_batches(X, count, batch_operands(M, S, row, col), scratch, out);
}

void quadratic_terms_batch(const double* const* X, int count, const Mat& M, const Mat* S,
                           const Precision& row, const Precision& col,
                           QuadraticBatchScratch& scratch, QuadraticTerms* out) {
  simd::dispatch(
      [&] { wide_batches(X, count, batch_operands(M, S, row, col), scratch, out); },
      [&] { quadratic_terms_batch_plain(X, count, M, S, row, col, scratch, out); });
}

double exact_distance(const double* X, const Mat& M, const Precision& row,
                      const Precision& col) {
  Mat R(M.rows, M.cols);
  for (std::size_t t = 0; t < R.data.size(); ++t) R.data[t] = X[t] - M.data[t];
  return dot(R.data, col.right(row.left(R)).data);
}

}  // namespace vor
