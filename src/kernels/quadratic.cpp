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
using simd::width;

// With double sums the error of S1 − S2 − S3 + S4 is a few units of
// 1e-16·S1; below this share of S1 the difference keeps too few digits.
constexpr double cancellation_guard = 1e-7;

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
  Pack dg, sw, u[F > 0 ? F : 1], xv, t;
  simd::zero(dg);
  simd::zero(sw);
  VOR_UNROLL for (int a = 0; a < F; ++a) simd::zero(u[a]);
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
  diagonal += o.e[s] * (simd::sum(dg) + dg_tail);
  if (Skew) skew += simd::sum(sw) + sw_tail;
  double* row_part = w.row_part.data() + s;  // (U·R)(a, s) at row_part[a·p]
  for (int a = 0; a < F; ++a)
    row_part[static_cast<std::size_t>(a) * p] = simd::sum(u[a]) + u_tail[a];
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
  switch (std::min(o.q, fused_factors)) {
    case 0: return terms_body<0, Skew>(X, o, w);
    case 1: return terms_body<1, Skew>(X, o, w);
    case 2: return terms_body<2, Skew>(X, o, w);
    case 3: return terms_body<3, Skew>(X, o, w);
    default: return terms_body<fused_factors, Skew>(X, o, w);
  }
}

VOR_INLINE QuadraticTerms any_terms(const double* X, const Operands& o, QuadraticScratch& w) {
  return o.S != nullptr ? by_factors<true>(X, o, w) : by_factors<false>(X, o, w);
}

#if VOR_HAS_WIDE
VOR_WIDE QuadraticTerms wide_terms(const double* X, const Operands& o, QuadraticScratch& w) {
  return any_terms(X, o, w);
}
#endif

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
#if VOR_HAS_WIDE
  if (simd::wide_available()) return wide_terms(X, operands(M, S, row, col), scratch);
#endif
  return quadratic_terms_plain(X, M, S, row, col, scratch);
}

double guarded_distance(const QuadraticTerms& terms, const double* X, const Mat& M,
                        const Precision& row, const Precision& col) {
  // Written so that a NaN distance is returned as it is.
  if (!(cancellation_guard * terms.diagonal >= terms.distance)) return terms.distance;
  Mat R(M.rows, M.cols);
  for (std::size_t t = 0; t < R.data.size(); ++t) R.data[t] = X[t] - M.data[t];
  return dot(R.data, col.right(row.left(R)).data);
}

}  // namespace vor
