// Fixed blocks of observations, processed on several threads. The blocks
// depend only on the number of observations, never on the thread count, and
// every per-block result is combined afterwards in block order, so results
// are the same bit for bit on any number of threads. Bodies run on worker
// threads and must not call R; the poll runs on the calling thread only.
// R-free.
#ifndef VORBEL_KERNELS_BLOCKS_H
#define VORBEL_KERNELS_BLOCKS_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "kernels/threads.h"

namespace vor {

// Observations per block, and blocks the calling thread runs between two
// polls.
constexpr int observation_block = 32;
constexpr int blocks_per_poll = 8;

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

// Observations per block of a sum of matrices over the data, whose partial
// sums cost as much to combine as an observation to add: at least 256 and at
// most 64 partial sums, fixed by the number of observations alone.
inline int matrix_sum_block(int count) { return std::max(256, block_count(count, 64)); }

// The threads for_blocks runs `count` blocks on: one slot of per-thread
// work arrays each.
inline int worker_count(int count, int threads) {
  return threads <= 1 || count <= 1 ? 1 : std::min(threads, count);
}

// body(b), or body(b, worker) with worker < worker_count(count, threads) the
// thread that runs the block, so that a body can reuse work arrays of its
// thread's own; what a block computes must not depend on which thread it is.
template <typename Body>
auto run_block(const Body& body, int b, int worker, int) -> decltype(body(b, worker), void()) {
  body(b, worker);
}
template <typename Body>
void run_block(const Body& body, int b, int, long) {
  body(b);
}

inline bool in_parallel_region() {
#ifdef _OPENMP
  return omp_in_parallel() != 0;
#else
  return false;
#endif
}

inline double seconds_after(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// body(b) for b = 0 … count − 1 in order on the calling thread, with poll()
// before the first and after every `poll_every` of them; an exception
// leaves at once.
template <typename Body, typename Poll>
void in_order(int count, const Body& body, const Poll& poll, int poll_every) {
  for (int b = 0; b < count; ++b) {
    if (b % poll_every == 0) poll();
    run_block(body, b, 0, 0);
  }
}

// body(b) for b = 0 … count − 1 in one parallel region of `threads`, handed
// out in order; the calling thread polls before its first and after every
// `poll_every` of its own. An exception escaping a body is rethrown once all
// are done, that of the lowest b, and a poll's exception stops the handing
// out and is rethrown first.
template <typename Body, typename Poll>
void in_parallel(int count, int threads, const Body& body, const Poll& poll, int poll_every) {
  std::vector<std::exception_ptr> failed(static_cast<std::size_t>(count));
  std::exception_ptr stopped;
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  // The team is always `threads` strong, those beyond the worker slots idle:
  // a team smaller than the last would make the runtime end the threads it
  // no longer needs and start them anew for the next region.
  const int workers = worker_count(count, threads);
#ifdef _OPENMP
#pragma omp parallel num_threads(threads)
#endif
  {
#ifdef _OPENMP
    const int worker = omp_get_thread_num();
#else
    const int worker = 0;
#endif
    const bool polls = worker == 0;
    for (int done = 0; worker < workers; ++done) {
      if (polls && done % poll_every == 0) {
        try {
          poll();
        } catch (...) {
          stopped = std::current_exception();
          stop.store(true);
        }
      }
      if (stop.load(std::memory_order_relaxed)) break;
      const int b = next.fetch_add(1, std::memory_order_relaxed);
      if (b >= count) break;
      try {
        run_block(body, b, worker, 0);
      } catch (...) {
        failed[static_cast<std::size_t>(b)] = std::current_exception();
      }
    }
  }
  if (stopped) std::rethrow_exception(stopped);
  for (const std::exception_ptr& error : failed)
    if (error) std::rethrow_exception(error);
}

// A forked child runs on its calling thread alone: the runtime's pool
// belongs to the parent.
inline bool one_thread_only(int count, int threads) {
  return threads <= 1 || count <= 1 || forked() || in_parallel_region();
}

// Runs body(b) for b = 0 … count − 1 on up to `threads` threads, with poll()
// on the calling thread before its first block and after every
// blocks_per_poll of its blocks: in order on one thread, else as
// in_parallel. Each call site (each body type) keeps its RegionPace, which
// runs it on one thread where several do not pay.
template <typename Body, typename Poll>
void for_blocks(int count, int threads, const Body& body, const Poll& poll) {
  static RegionPace pace;
  // The pace is read and written on the calling thread of an outermost
  // region only.
  if (one_thread_only(count, threads)) return in_order(count, body, poll, blocks_per_poll);
  const auto start = std::chrono::steady_clock::now();
  const bool parallel = parallel_next(pace, count, threads);
  if (parallel) in_parallel(count, threads, body, poll, blocks_per_poll);
  else in_order(count, body, poll, blocks_per_poll);
  record_region(pace, parallel, seconds_after(start), count);
}

// As for_blocks for a few long tasks, each worth a thread of its own: always
// on up to `threads` threads, with a poll before each task of the calling
// thread.
template <typename Body, typename Poll>
void for_tasks(int count, int threads, const Body& body, const Poll& poll) {
  if (one_thread_only(count, threads)) return in_order(count, body, poll, 1);
  in_parallel(count, threads, body, poll, 1);
}

}  // namespace vor

#endif
