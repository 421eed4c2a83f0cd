// The matrix-variate quadratic form tr(Σ⁻¹·R·Ψ⁻¹·R') of one residual
// R = X − M under the structured row and column precisions, fused into one
// pass over the observation's columns. R-free and safe to call from worker
// threads (each with its own scratch).
#ifndef VORBEL_KERNELS_QUADRATIC_H
#define VORBEL_KERNELS_QUADRATIC_H

#include <vector>

#include "kernels/mat.h"
#include "kernels/precision.h"
#include "kernels/simd.h"

namespace vor {

struct QuadraticTerms {
  double distance;  // the form from its diagonal and low-rank parts
  double diagonal;  // ∑ R²·d·e, the size of what cancels in `distance`
  double skew;      // ⟨R, S⟩ when a skewness matrix S is given, else 0
};

// Per-thread work arrays of quadratic_terms.
struct QuadraticScratch {
  std::vector<double> residual;  // n, one column of R
  std::vector<double> row_part;  // p × q, (U·R)'
  std::vector<double> col_part;  // n × r, R·V
};

QuadraticScratch quadratic_scratch(const Precision& row, const Precision& col);

// R = X − M is never stored; X points at the n × p observation. S (n × p)
// may be null. O(n·p·(q + r)). Runs the AVX2/FMA build where the
// processor has it.
QuadraticTerms quadratic_terms(const double* X, const Mat& M, const Mat* S,
                               const Precision& row, const Precision& col,
                               QuadraticScratch& scratch);
// The same in the plain build, whatever the processor.
QuadraticTerms quadratic_terms_plain(const double* X, const Mat& M, const Mat* S,
                                     const Precision& row, const Precision& col,
                                     QuadraticScratch& scratch);

// Per-thread work arrays of quadratic_terms_batch, laid out for the lanes of
// one build: every entry is a group of simd::lanes(tier) doubles, one per
// observation.
struct QuadraticBatchScratch {
  simd::Tier tier;               // the build that runs on these arrays
  std::vector<double> residual;  // n × p, R
  std::vector<double> cross;     // q × r, U·R·V
};

// For the build every dispatched kernel runs (simd::tier), or for that of
// `tier` where the processor has it (else the widest it has).
QuadraticBatchScratch quadratic_batch_scratch(const Precision& row, const Precision& col);
QuadraticBatchScratch quadratic_batch_scratch(const Precision& row, const Precision& col,
                                              simd::Tier tier);

// quadratic_terms of the `count` (>= 1) observations X[0 … count − 1]
// against one component, out[j] for X[j], in the build of scratch.tier,
// simd::lanes(scratch.tier) of them at a time. The lanes run along the
// observations, so small matrices leave no tails and no horizontal sums; an
// observation's terms do not depend on its lane, its companions or the
// number of lanes, beyond the fusing of products into sums where the build
// has FMA. O(n·p·(q + r)) per observation, a last partial batch computed in
// full.
void quadratic_terms_batch(const double* const* X, int count, const Mat& M, const Mat* S,
                           const Precision& row, const Precision& col,
                           QuadraticBatchScratch& scratch, QuadraticTerms* out);

// The exact two-sided product ⟨R, Σ⁻¹·R·Ψ⁻¹⟩, R = X − M. O(n·p·(n + p)).
double exact_distance(const double* X, const Mat& M, const Precision& row,
                      const Precision& col);

// With double sums the error of S1 − S2 − S3 + S4 is a few units of
// 1e-16·S1; below this share of S1 the difference keeps too few digits.
constexpr double cancellation_guard = 1e-7;

// `terms.distance`, or exact_distance when cancellation has left it too few
// digits (this includes distance ≤ 0). In line: it runs once per pair of
// observation and component, the exact product almost never.
inline double guarded_distance(const QuadraticTerms& terms, const double* X, const Mat& M,
                               const Precision& row, const Precision& col) {
  // Written so that a NaN distance is returned as it is.
  if (!(cancellation_guard * terms.diagonal >= terms.distance)) return terms.distance;
  return exact_distance(X, M, row, col);
}

}  // namespace vor

#endif
