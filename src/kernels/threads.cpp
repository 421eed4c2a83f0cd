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

void watch_forks() {
#ifndef _WIN32
  static std::atomic<bool> registered{false};
  if (!registered.exchange(true)) pthread_atfork(nullptr, nullptr, on_fork_child);
#endif
}

}  // namespace vor
