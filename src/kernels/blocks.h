// Fixed blocks of observations, processed on several threads. The blocks
// depend only on the number of observations, never on the thread count, and
// every per-block result is combined afterwards in block order, so results
// are the same bit for bit on any number of threads. Bodies run on worker
// threads and must not call R; the poll between rounds runs on the calling
// thread. R-free.
#ifndef VORBEL_KERNELS_BLOCKS_H
#define VORBEL_KERNELS_BLOCKS_H

#include <algorithm>
#include <cstddef>
#include <exception>
#include <vector>

namespace vor {

// Observations per block, and blocks of a round per thread: a round covers
// 256 observations per thread between two polls.
constexpr int observation_block = 32;
constexpr int blocks_per_round = 8;

struct BlockRange {
  int first;
  int last;  // one past the end
};

inline int block_count(int count, int size = observation_block) {
  return static_cast<int>((static_cast<long long>(count) + size - 1) / size);
}

inline BlockRange block_range(int block, int count, int size = observation_block) {
  const long long first = static_cast<long long>(block) * size;
  return {static_cast<int>(first), static_cast<int>(std::min<long long>(count, first + size))};
}

// Runs body(b) for b = 0 … count − 1 on up to `threads` threads, in rounds
// of blocks_per_round·threads blocks with poll() before each round. On one
// thread the blocks run in order on the calling thread and an exception
// leaves at once; on more, an exception escaping a body is rethrown after
// its round, that of the lowest block. A poll's exception ends the loop.
template <typename Body, typename Poll>
void for_blocks(int count, int threads, const Body& body, const Poll& poll) {
  const int round = blocks_per_round * std::max(threads, 1);
  std::vector<std::exception_ptr> failed;
  if (threads > 1) failed.resize(static_cast<std::size_t>(std::max(count, 0)));
  for (int start = 0; start < count; start += std::min(round, count - start)) {
    poll();
    const int end = start + std::min(round, count - start);
    if (threads <= 1) {
      for (int b = start; b < end; ++b) body(b);
      continue;
    }
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) schedule(dynamic)
#endif
    for (int b = start; b < end; ++b) {
      try {
        body(b);
      } catch (...) {
        failed[static_cast<std::size_t>(b)] = std::current_exception();
      }
    }
    for (int b = start; b < end; ++b) {
      const std::exception_ptr& error = failed[static_cast<std::size_t>(b)];
      if (error) std::rethrow_exception(error);
    }
  }
}

}  // namespace vor

#endif
