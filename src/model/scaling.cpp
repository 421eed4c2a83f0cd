/*
 * Gives cell_sums the squared deviation of a value from its centre, with t indexing both value and
 * centre.
 */
#include "model/scaling.h"

#include "kernels/blocks.h"
#include "model/cell_sums.h"
#include "model/host.h"

namespace vor {

std::vector<double> centred_squares(const Data& x, const double* center, int threads) {
  return cell_sums(x, threads, [center](double v, std::size_t t) {
    const double d = v - center[t];
    return d * d;
  });
}

}  // namespace vor
