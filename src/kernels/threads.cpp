// The processors come from the affinity mask where the system has one, so a
// process started under taskset, or in a container limited to some cores,
// counts those cores only.
#include "kernels/threads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif
#ifndef _WIN32
#include <pthread.h>
#endif
#ifdef _OPENMP
#include <omp.h>
#endif

namespace vor {

namespace {

std::atomic<bool> in_forked_child{false};

void on_fork_child() { in_forked_child.store(true); }

#ifdef _OPENMP
int processors() {
#ifdef __linux__
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof(mask), &mask) == 0) {
    const int allowed = CPU_COUNT(&mask);
    if (allowed >= 1) return allowed;
  }
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// A whole number >= 1 from the environment variable `name`, or 0 when it is
// unset or anything else.
int environment_limit(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  while (*end == ' ' || *end == '\t') ++end;
  if (errno != 0 || end == text || *end != '\0' || value < 1) return 0;
  return static_cast<int>(std::min<long long>(value, 1 << 30));
}
#endif

}  // namespace

ThreadCap thread_cap() {
  if (forked()) return {1, ThreadBound::forked};
#ifdef _OPENMP
  ThreadCap cap{processors(), ThreadBound::cores};
  const int limit = std::max(1, omp_get_thread_limit());
  if (limit < cap.threads) cap = {limit, ThreadBound::omp_limit};
  const int own = environment_limit("VORBEL_THREADS");
  if (own >= 1 && own < cap.threads) cap = {own, ThreadBound::environment};
  return cap;
#else
  return {1, ThreadBound::serial_build};
#endif
}

int capped_threads(double requested, int cap) {
  if (!(requested >= 1.0)) return 1;
  return requested >= static_cast<double>(cap) ? std::max(1, cap)
                                               : static_cast<int>(requested);
}

bool forked() { return in_forked_child.load(std::memory_order_relaxed); }

namespace {

// Several threads are kept while their time per block is below this share
// of one thread's; tries of the other way come after a number of calls that
// doubles, up to a limit, while the way stays. A region that takes less than
// small_region on one thread is not worth waking threads for.
constexpr double paying_share = 0.9;
constexpr int first_backoff = 4;
constexpr int longest_backoff = 256;
constexpr double small_region = 2e-4;

double mean_with(double mean, double value) { return mean > 0.0 ? 0.5 * (mean + value) : value; }

}  // namespace

bool parallel_next(RegionPace& pace, int count, int threads) {
  if (pace.fresh) {
    pace.fresh = false;
    pace.serial = count < 4 * threads;
    pace.skip = pace.serial ? 1 : 2 * first_backoff;
  }
  pace.trying = pace.skip == 0;
  if (!pace.trying) pace.skip -= 1;
  return pace.trying == pace.serial;
}

void record_region(RegionPace& pace, bool parallel, double seconds, int count) {
  // A try stands for itself; calls in the usual way by a running mean, as a
  // preempted block or two make one region's time noisy.
  double& mean = parallel ? pace.many : pace.one;
  mean = pace.trying ? seconds / count : mean_with(mean, seconds / count);
  if (!parallel && seconds < small_region) {
    pace.serial = true;
    pace.backoff = pace.skip = longest_backoff;
    return;
  }
  const bool serial = pace.one > 0.0 && pace.many > 0.0 ? pace.many >= paying_share * pace.one
                                                         : pace.serial;
  if (pace.trying || serial != pace.serial) {
    pace.backoff = serial == pace.serial && pace.backoff > 0
                       ? std::min(2 * pace.backoff, longest_backoff)
                       : first_backoff;
    pace.skip = pace.backoff;
  }
  pace.serial = serial;
}

void watch_forks() {
#ifndef _WIN32
  static std::atomic<bool> registered{false};
  if (!registered.exchange(true)) pthread_atfork(nullptr, nullptr, on_fork_child);
#endif
}

}  // namespace vor
