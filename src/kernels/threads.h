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

// Whether the parallel regions of one call site pay: a site runs on several
// threads while their time per block stays clearly below that of one
// thread, both measured at the site itself, each a running mean of the calls
// made that way, and now and then tries the other way (after a number of
// calls that doubles while the way stays); a region too short to be worth
// waking threads for stays on one. On a machine whose cores are
// busy with other work the threads of a region wait for each other far
// longer than the work takes, and so do those of a region too small for
// them; such a site then runs on one thread. What is computed never depends
// on this, only how fast.
struct RegionPace {
  bool fresh = true;   // the first call runs on several threads when it has
                       // four blocks a thread, and the other way is tried
                       // after eight calls (on one thread: after one)
  bool serial = true;
  bool trying = false; // the call under way tries the other way
  int skip = 0;        // calls the usual way before the next try of the other
  int backoff = 0;
  double one = 0;    // seconds per block on one thread, 0 until measured
  double many = 0;   // on several
};

// Whether the next region of the site, of `count` blocks, runs on
// `threads` threads rather than one.
bool parallel_next(RegionPace& pace, int count, int threads);

// Records a region of `count` blocks that took `seconds`, on several threads
// or on one.
void record_region(RegionPace& pace, bool parallel, double seconds, int count);

}  // namespace vor

#endif
