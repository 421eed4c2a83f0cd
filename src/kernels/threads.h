// How many threads this process may run. The OpenMP runtime keeps its pool
// of threads across parallel regions, and a child forked from a process that
// has one inherits the pool's state but not its threads: a region there with
// more than one thread waits for ever. A forked child therefore runs on one
// thread, whoever forked it and whatever ran before. R-free.
#ifndef VORBEL_KERNELS_THREADS_H
#define VORBEL_KERNELS_THREADS_H

namespace vor {

// What bounds the threads of this process.
enum class ThreadBound {
  cores,        // the processors its affinity mask allows (or all online ones)
  omp_limit,    // OMP_THREAD_LIMIT
  environment,  // VORBEL_THREADS
  forked,       // a forked child: one thread
  serial_build  // built without OpenMP: one thread
};

struct ThreadCap {
  int threads;  // >= 1
  ThreadBound bound;
};

// The most threads this process may use: the smallest of its processors,
// OMP_THREAD_LIMIT and VORBEL_THREADS (a whole number >= 1; other values are
// ignored), and one in a forked child. Call on the main thread only (it reads
// the environment).
ThreadCap thread_cap();

// `requested` (a whole number >= 1 of any size, as R holds it in a double)
// lowered to `cap`.
int capped_threads(double requested, int cap);

// Whether this process was forked after the library was loaded.
bool forked();

// Makes every child forked from now on run on one thread; called once when
// the library is loaded.
void watch_forks();

}  // namespace vor

#endif
