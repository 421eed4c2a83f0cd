// The matrix-variate quadratic form tr(Σ⁻¹·R·Ψ⁻¹·R') of one residual
// R = X − M under the structured row and column precisions, fused into one
// pass over the observation's columns. R-free and safe to call from worker
// threads (each with its own scratch).
#ifndef VORBEL_KERNELS_QUADRATIC_H
#define VORBEL_KERNELS_QUADRATIC_H

#include <vector>

#include "kernels/mat.h"
#include "kernels/precision.h"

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

// Observations of one batch of quadratic_terms_batch: one per SIMD lane.
constexpr int quadratic_batch = 4;

// Per-thread work arrays of quadratic_terms_batch; every entry is a group of
// quadratic_batch doubles, one per observation.
struct QuadraticBatchScratch {
  std::vector<double> residual;  // n × p, R
  std::vector<double> col_part;  // n × r, R·V (p × q when R' is taken)
  std::vector<double> cross;     // q × r, U·R·V
};

QuadraticBatchScratch quadratic_batch_scratch(const Precision& row, const Precision& col);

// quadratic_terms of the `count` (1 … quadratic_batch) observations X[0 …
// count − 1] against one component, out[j] for X[j]. The lanes run along the
// observations, so small matrices leave no tails and no horizontal sums.
// O(n·p·(q + r)) per observation, computed for quadratic_batch of them
// whatever the count. Runs the AVX2/FMA build where the processor has it.
void quadratic_terms_batch(const double* const* X, int count, const Mat& M, const Mat* S,
                           const Precision& row, const Precision& col,
                           QuadraticBatchScratch& scratch, QuadraticTerms* out);
// The same in the plain build, whatever the processor.
void quadratic_terms_batch_plain(const double* const* X, int count, const Mat& M, const Mat* S,
                                 const Precision& row, const Precision& col,
                                 QuadraticBatchScratch& scratch, QuadraticTerms* out);

// `terms.distance`, or the exact two-sided product ⟨R, Σ⁻¹·R·Ψ⁻¹⟩ when
// cancellation has left it too few digits (this includes distance ≤ 0).
double guarded_distance(const QuadraticTerms& terms, const double* X, const Mat& M,
                        const Precision& row, const Precision& col);

}  // namespace vor

#endif
