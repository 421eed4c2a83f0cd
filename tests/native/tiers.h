// The builds of the batched kernels that this processor runs, for tests
// that go through each of them.
#ifndef VORBEL_TEST_TIERS_H
#define VORBEL_TEST_TIERS_H

#include <string>
#include <vector>

#include "kernels/simd.h"

inline std::vector<vor::simd::Tier> runnable_tiers() {
  using vor::simd::Tier;
  std::vector<Tier> tiers;
  for (Tier tier : {Tier::plain, Tier::avx2, Tier::avx512})
    if (vor::simd::runnable(tier) == tier) tiers.push_back(tier);
  return tiers;
}

inline std::string tier_name(vor::simd::Tier tier) {
  using vor::simd::Tier;
  return tier == Tier::avx512 ? "avx512" : tier == Tier::avx2 ? "avx2" : "plain";
}

#endif
