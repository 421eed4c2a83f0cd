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

}  // namespace vor

#endif
