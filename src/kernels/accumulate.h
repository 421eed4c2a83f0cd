// Weighted sums of whole observations into running totals, the location
// sums and the cluster centres, and the squared distances of observations
// to cluster centres. R-free.
#ifndef VORBEL_KERNELS_ACCUMULATE_H
#define VORBEL_KERNELS_ACCUMULATE_H

#include <cstddef>

namespace vor {

// y += a·x over `count` entries, each entry rounded as the plain loop
// rounds it (a product, then a sum), so the result is the same on every
// processor. O(count); AVX2 packs where the processor has them.
void add_scaled(double* y, double a, const double* x, std::size_t count);

// y[s] += x over `count` entries for each of the `targets` arrays y[s], in
// turn: what add_scaled(y[s], 1, x, count) gives for each, in one call.
// O(targets·count).
void add_to_each(double* const* y, std::size_t targets, const double* x, std::size_t count);

// out[a] = ∑_t (x[t] − centres[a][t])² over d cells for a < count: four
// partial sums, cell t into sum t mod 4, the cells past the last multiple of
// four into the first, added as (s0 + s1) + (s2 + s3); each term rounded as
// the plain loop rounds it (a difference, a product, then a sum), so the
// result is the same on every processor. O(count·d); AVX2 packs where the
// processor has them, four centres at a time.
void squared_distances(const double* x, const double* const* centres, std::size_t count,
                       std::size_t d, double* out);

}  // namespace vor

#endif
