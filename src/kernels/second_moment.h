// Weighted whitened second moments of one oriented residual H (m × o) under
// the other side's precision O⁻¹ = diag(1/d°) − correction°'·correction°,
// without forming m × m or o × o matrices: the per-observation kernel of
// the scale statistics. R-free and safe to call from worker threads (each
// with its own scratch).
#ifndef VORBEL_KERNELS_SECOND_MOMENT_H
#define VORBEL_KERNELS_SECOND_MOMENT_H

#include <vector>

#include "kernels/mat.h"
#include "kernels/precision.h"
#include "kernels/simd.h"

namespace vor {

struct SecondMomentScratch {
  std::vector<double> scores_t;  // m × f, own.scores transposed
  std::vector<double> squares;   // m
  std::vector<double> low_rank;  // m × g, H·correction°'
};

SecondMomentScratch second_moment_scratch(const Precision& own, const Precision& other);

// Adds w·diag(H·O⁻¹·H') to `diagonal` (m) and w·H·O⁻¹·H'·scores' to
// `cross` (m × f), with scores = own.scores. O(m·o·(f + g)). Runs the
// AVX2/FMA build where the processor has it.
void add_second_moment(const Mat& H, double w, const Precision& own, const Precision& other,
                       SecondMomentScratch& scratch, std::vector<double>& diagonal,
                       Mat& cross);
// The same in the plain build, whatever the processor.
void add_second_moment_plain(const Mat& H, double w, const Precision& own,
                             const Precision& other, SecondMomentScratch& scratch,
                             std::vector<double>& diagonal, Mat& cross);

// The same for a batch of residuals at once, one per SIMD lane, so that
// short rows cost neither tails nor horizontal sums: the kernel of choice
// when m is small. A batch holds batch_lanes(scratch) residuals R (n × p),
// stored interleaved in their own order, entry t of lane l at
// residuals[t·lanes + l]; H is R on the rows side and R' on the column side
// (`columns`). Unused lanes have weight 0. O(m·o·(2f + g + 1) + 2·m·f·g)
// per lane. The lanes' shares of a sum are added in order, four at a time,
// so that a batch of eight adds what two batches of four add, in the same
// order.
struct SecondMomentBatchScratch {
  simd::Tier tier;                // the build that runs on these arrays
  std::vector<double> residuals;  // n × p × lanes, interleaved as above
  std::vector<double> low_rank;   // m × g × lanes, H·correction°'
  std::vector<double> scores;     // o × f × lanes, D°⁻¹·H'·scores'
  std::vector<double> cross;      // f × g × lanes, scores·H·correction°'
  std::vector<double> scores_t;   // f × m, own.scores transposed
};

// For the build every dispatched kernel runs (simd::tier), or for that of
// `tier` where the processor has it (else the widest it has).
SecondMomentBatchScratch second_moment_batch_scratch(const Precision& own,
                                                     const Precision& other);
SecondMomentBatchScratch second_moment_batch_scratch(const Precision& own,
                                                     const Precision& other, simd::Tier tier);

// Residuals in one batch on `scratch`.
inline int batch_lanes(const SecondMomentBatchScratch& scratch) {
  return simd::lanes(scratch.tier);
}

// Writes the residuals root_b[l]·(X[l] − M) − A/root_b[l] of the `count`
// (1 … batch_lanes) observations X[0 … count − 1] (n × p each; X[l] − M when
// A is null) into scratch.residuals; lanes past `count` repeat lane 0. Runs
// the build of scratch.tier, as do the kernels below.
void interleave_residuals(const double* const* X, int count, const Mat& M, const Mat* A,
                          const double* root_b, SecondMomentBatchScratch& scratch);

// Adds Σ_l w_l·diag(H_l·O⁻¹·H_l') to `diagonal` and Σ_l w_l·H_l·O⁻¹·H_l'·scores'
// to `cross`, for the residuals in scratch.residuals and the weights
// w[0 … batch_lanes − 1].
void add_second_moment_batch(const double* w, const Precision& own, const Precision& other,
                             bool columns, SecondMomentBatchScratch& scratch,
                             std::vector<double>& diagonal, Mat& cross);

// interleave_residuals and add_second_moment_batch of the `count` (>= 0)
// observations X[0 … count − 1], with weights w and √b root_b, batch_lanes
// at a time in their order: the same sums, added in the same order, with
// the operands formed once.
void add_second_moments(const double* const* X, const double* w, const double* root_b,
                        int count, const Mat& M, const Mat* A, const Precision& own,
                        const Precision& other, bool columns, SecondMomentBatchScratch& scratch,
                        std::vector<double>& diagonal, Mat& cross);

}  // namespace vor

#endif
