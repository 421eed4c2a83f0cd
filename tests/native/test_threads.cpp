// Fixed blocks on several threads: every block once, polls on the calling thread,
// failures in serial order, and E-step and scale statistics that are the
// same bit for bit on one and on two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <thread>

#include "cm_fixture.h"
#include "kernels/blocks.h"
#include "kernels/threads.h"

#ifdef __linux__
#include <sched.h>
#endif
#ifndef _WIN32
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#endif

using vor::Mat;

namespace {

struct Fixture {
  vor::Params params;
  Array x;
  vor::State state;
};

// 101 observations: four blocks, the last one short.
Fixture fixture(const std::string& family, unsigned seed) {
  const std::string name = family == "Normal" ? "UUU-UUU" : "UUU-UUU-U-U";
  Fixture f{cmfix::make_params(family, name, 5, 6, 101, 3, 2, 2, seed), {}, {}};
  f.x = cmfix::make_data(f.params, seed + 1);
  f.state = cmfix::make_state(f.params.N, f.params.G, family != "Normal", seed + 2);
  return f;
}

vor::State estep(const Fixture& f, int threads) {
  vor::BesselWorkspace workspace;
  return vor::expectation(view(f.x), f.params, true, workspace, threads);
}

}  // namespace

TEST(Blocks, EveryBlockOnceWithPollsOnTheCallingThread) {
  for (int threads : {1, 2}) {
    const int count = 37;
    std::vector<int> runs(count, 0);
    int polls = 0;
    bool elsewhere = false;
    const std::thread::id caller = std::this_thread::get_id();
    vor::for_blocks(count, threads, [&](int b) { runs[b] += 1; }, [&] {
      polls += 1;
      elsewhere = elsewhere || std::this_thread::get_id() != caller;
    });
    EXPECT_EQ(runs, std::vector<int>(count, 1));
    EXPECT_FALSE(elsewhere);
    const int serial = (count + vor::blocks_per_poll - 1) / vor::blocks_per_poll;
    if (threads == 1) EXPECT_EQ(polls, serial);
    else EXPECT_TRUE(polls >= 1 && polls <= serial) << polls;
  }
  EXPECT_EQ(vor::block_count(101), 4);
  EXPECT_EQ(vor::block_range(3, 101).first, 96);
  EXPECT_EQ(vor::block_range(3, 101).last, 101);
}

// A body that takes a worker's slot gets one below worker_count, never
// shared by two blocks at the same time, so per-thread work arrays are safe.
TEST(Blocks, WorkerSlotsAreInRangeAndNeverShared) {
  for (int threads : {1, 2}) {
    const int count = 37, workers = vor::worker_count(count, threads);
    EXPECT_EQ(workers, threads);
    std::vector<std::atomic<bool>> busy(static_cast<std::size_t>(workers));
    std::vector<int> runs(count, 0);
    std::atomic<int> out_of_range{0}, shared{0};
    vor::for_blocks(count, threads, [&](int b, int worker) {
      if (worker < 0 || worker >= workers) {
        out_of_range += 1;
        return;
      }
      if (busy[worker].exchange(true)) shared += 1;
      runs[b] += 1;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      busy[worker].store(false);
    }, [] {});
    EXPECT_EQ(runs, std::vector<int>(count, 1));
    EXPECT_EQ(out_of_range.load(), 0);
    EXPECT_EQ(shared.load(), 0);
  }
  EXPECT_EQ(vor::worker_count(1, 8), 1);
  EXPECT_EQ(vor::worker_count(5, 8), 5);
}

TEST(Blocks, LowestFailingBlockIsRethrownAndPollsStopTheLoop) {
  for (int threads : {1, 2}) {
    EXPECT_EQ(error_of([&] {
      vor::for_blocks(6, threads, [](int b) {
        if (b == 4) throw std::runtime_error("Four.");
        if (b == 2) throw std::runtime_error("Two.");
      }, [] {});
    }), "Two.");
    int ran = 0;
    EXPECT_EQ(error_of([&] {
      vor::for_blocks(100, threads, [&](int) { ran += threads == 1; },
                      [] { throw std::runtime_error("Stop."); });
    }), "Stop.");
    EXPECT_EQ(ran, 0);
  }
}

TEST(Threads, ExpectationIsTheSameOnTwoThreads) {
  for (const char* family : {"Normal", "ST", "VG"}) {
    const Fixture f = fixture(family, 5);
    const vor::State one = estep(f, 1), two = estep(f, 2);
    for (const Mat* m : {&one.z, &one.a, &one.b, &one.c}) {
      const Mat& other = m == &one.z ? two.z : m == &one.a ? two.a : m == &one.b ? two.b : two.c;
      EXPECT_EQ(m->data, other.data) << family;
    }
    EXPECT_EQ(one.ng, two.ng);
    EXPECT_EQ(one.sa, two.sa);
    EXPECT_EQ(one.ll, two.ll) << family;
  }
}

TEST(Threads, ScaleStatisticsAreTheSameOnTwoThreads) {
  for (const char* family : {"Normal", "ST"}) {
    const Fixture f = fixture(family, 9);
    for (bool columns : {false, true}) {
      const std::vector<vor::Sufficient> one = vor::sufficient(view(f.x), f.params, f.state, columns, 1);
      const std::vector<vor::Sufficient> two = vor::sufficient(view(f.x), f.params, f.state, columns, 2);
      ASSERT_EQ(one.size(), static_cast<std::size_t>(f.params.G));
      ASSERT_EQ(two.size(), one.size());
      for (int k = 0; k < f.params.G; ++k) {
        EXPECT_EQ(one[k].diagonal, two[k].diagonal);
        EXPECT_EQ(one[k].cross.data, two[k].cross.data);
        EXPECT_EQ(one[k].second.data, two[k].second.data);
      }
    }
  }
}

TEST(Threads, FailuresComeInTheOrderOfComponentsThenObservations) {
  // Observation 50 (second block) has no finite distance to any component;
  // component 1 has weight 0, so its density fails from observation 0 (first
  // block) on; component 2 cannot even be prepared. Component 0 comes first.
  Fixture f = fixture("Normal", 3);
  f.x[vor::observation_offset(50, f.params.n, f.params.p)] =
      std::numeric_limits<double>::quiet_NaN();
  f.params.components[1].pi = 0.0;
  f.params.components[2].Sigma[0] = -1.0;
  for (int threads : {1, 2})
    EXPECT_EQ(error_of([&] { estep(f, threads); }), "Invalid Mahalanobis distance.");
  Fixture g = fixture("Normal", 3);
  g.params.components[1].pi = 0.0;
  g.params.components[2].Sigma[0] = -1.0;
  for (int threads : {1, 2})
    EXPECT_EQ(error_of([&] { estep(g, threads); }), "Observed component density is nonfinite.");
  g.params.components[1].pi = 0.5;
  for (int threads : {1, 2})
    EXPECT_EQ(error_of([&] { estep(g, threads); }), "Nonpositive diagonal variance.");
  // Skewed: the mixing integral of "VG" is unbounded at an observation equal
  // to the location; it fails before a distance failure later in the order
  // and not after one earlier in it.
  for (int at : {10, 60}) {
    Fixture s = fixture("VG", 4);
    const std::size_t offset = vor::observation_offset(at, s.params.n, s.params.p);
    const Mat& M = s.params.components[0].M;
    std::copy(M.data.begin(), M.data.end(), s.x.begin() + offset);
    s.x[vor::observation_offset(50, s.params.n, s.params.p)] =
        std::numeric_limits<double>::quiet_NaN();
    for (int threads : {1, 2})
      EXPECT_EQ(error_of([&] { estep(s, threads); }),
                at < 50 ? "Unbounded variance-gamma density at an observation."
                        : "Invalid Mahalanobis distance.");
  }
}

TEST(Threads, MomentInequalityFailsOnTheFirstObservationOnAnyThreads) {
  Fixture f = fixture("ST", 11);
  f.state.a(70, 0) = 0.5 / f.state.b(70, 0);
  for (int threads : {1, 2})
    EXPECT_EQ(error_of([&] {
      vor::sufficient(view(f.x), f.params, f.state, false, threads);
    }), "Conditional GIG moments violate the moment inequality.");
}

TEST(ThreadCap, RequestsOfAnySizeAreCappedAndFractionsTruncated) {
  struct Case {
    double requested;
    int cap, expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case& c : {Case{1, 3, 1}, Case{2, 3, 2}, Case{2.9, 3, 2}, Case{3, 3, 3},
                        Case{1e5, 3, 3}, Case{1e6, 3, 3}, Case{2147483647.0, 3, 3},
                        Case{1e300, 7, 7}, Case{inf, 2, 2}, Case{0.5, 3, 1}, Case{nan, 3, 1},
                        Case{-1e9, 3, 1}, Case{5, 0, 1}})
    EXPECT_EQ(vor::capped_threads(c.requested, c.cap), c.expected) << c.requested << " " << c.cap;
}

// VORBEL_THREADS lowers the cap when it holds a whole number >= 1 and is
// ignored otherwise; it never raises the cap.
TEST(ThreadCap, EnvironmentVariableLowersTheCap) {
  const char* saved = std::getenv("VORBEL_THREADS");
  const std::string kept = saved == nullptr ? "" : saved;
  unsetenv("VORBEL_THREADS");
  const vor::ThreadCap own = vor::thread_cap();
  if (own.bound == vor::ThreadBound::serial_build) GTEST_SKIP() << "built without OpenMP";
  EXPECT_GE(own.threads, 1);
  EXPECT_NE(own.bound, vor::ThreadBound::environment);
  EXPECT_LE(own.threads, std::max(1, static_cast<int>(std::thread::hardware_concurrency())));
  struct Case {
    const char* value;
    bool lowers;
  };
  for (const Case& c : {Case{"1", true}, Case{" 1", true}, Case{"1 ", true}, Case{"0", false},
                        Case{"-2", false}, Case{"two", false}, Case{"1.5", false},
                        Case{"", false}, Case{"99999999999999999999", false},
                        Case{"100000", false}}) {
    setenv("VORBEL_THREADS", c.value, 1);
    const vor::ThreadCap cap = vor::thread_cap();
    if (c.lowers && own.threads > 1) {
      EXPECT_EQ(cap.threads, 1) << c.value;
      EXPECT_EQ(cap.bound, vor::ThreadBound::environment) << c.value;
    } else {
      EXPECT_EQ(cap.threads, own.threads) << c.value;
      EXPECT_EQ(cap.bound, own.bound) << c.value;
    }
  }
  if (saved == nullptr) unsetenv("VORBEL_THREADS");
  else setenv("VORBEL_THREADS", kept.c_str(), 1);
}

#ifdef __linux__
// The cap follows the affinity mask, as taskset or a container sets it.
TEST(ThreadCap, AffinityMaskBoundsTheCap) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
  if (CPU_COUNT(&saved) < 2 || std::getenv("VORBEL_THREADS") != nullptr ||
      std::getenv("OMP_THREAD_LIMIT") != nullptr ||
      vor::thread_cap().bound == vor::ThreadBound::serial_build)
    GTEST_SKIP() << "needs two cores and no other bound";
  EXPECT_EQ(vor::thread_cap().threads, CPU_COUNT(&saved));
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
    if (CPU_ISSET(cpu, &saved)) CPU_SET(cpu, &two), kept += 1;
  ASSERT_EQ(sched_setaffinity(0, sizeof(two), &two), 0);
  const vor::ThreadCap cap = vor::thread_cap();
  ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
  EXPECT_EQ(cap.threads, 2);
  EXPECT_EQ(cap.bound, vor::ThreadBound::cores);
}
#endif

#ifndef _WIN32
// A child forked after this process ran parallel regions runs every region
// on its calling thread, in block order, and finishes; the parent's threads
// are unaffected. The child reports by its exit status within a time limit.
TEST(ThreadCap, ForkedChildRunsOnItsCallingThread) {
  vor::watch_forks();
  std::atomic<int> parent_blocks{0};
  vor::for_blocks(64, 2, [&](int) { parent_blocks += 1; }, [] {});
  ASSERT_EQ(parent_blocks.load(), 64);
  ASSERT_FALSE(vor::forked());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> order;
    bool elsewhere = false;
    vor::for_blocks(64, 2, [&](int b) {
      order.push_back(b);
      elsewhere = elsewhere || std::this_thread::get_id() != caller;
    }, [] {});
    std::vector<int> expected(64);
    for (int b = 0; b < 64; ++b) expected[b] = b;
    const vor::ThreadCap cap = vor::thread_cap();
    const bool ok = vor::forked() && !elsewhere && order == expected && cap.threads == 1 &&
                    cap.bound == vor::ThreadBound::forked;
    _exit(ok ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_FALSE(vor::forked());
  vor::for_blocks(64, 2, [&](int) { parent_blocks += 1; }, [] {});
  EXPECT_EQ(parent_blocks.load(), 128);
}
#endif

// The pace of a call site, driven by chosen timings: it keeps several
// threads while they pay, turns to one when they stop paying, tries several
// again after a number of calls that doubles while one stays faster, and
// keeps regions too short for threads on one.
TEST(RegionPace, FollowsTheMeasuredTimesAndBacksOff) {
  // Runs the next call with `parallel_seconds` or `serial_seconds` for 100
  // blocks on 4 threads; returns whether it ran on several.
  auto call = [](vor::RegionPace& pace, double parallel_seconds, double serial_seconds) {
    const bool parallel = vor::parallel_next(pace, 100, 4);
    vor::record_region(pace, parallel, parallel ? parallel_seconds : serial_seconds, 100);
    return parallel;
  };
  vor::RegionPace pace;
  std::vector<bool> ways;
  for (int i = 0; i < 10; ++i) ways.push_back(call(pace, 0.01, 0.04));
  // Eight calls on several threads, a try on one that loses, several again.
  EXPECT_EQ(ways, std::vector<bool>({true, true, true, true, true, true, true, true, false,
                                     true}));
  EXPECT_FALSE(pace.serial);
  // The machine turns busy: several threads now take longer than one.
  int calls = 0;
  while (!pace.serial && calls < 40) call(pace, 0.08, 0.04), calls += 1;
  EXPECT_TRUE(pace.serial);
  EXPECT_LE(calls, 3);
  // While one thread stays faster, the tries of several come ever rarer.
  std::vector<int> gaps;
  int since = 0;
  for (int i = 0; i < 200; ++i) {
    if (call(pace, 0.08, 0.04)) gaps.push_back(since), since = 0;
    else since += 1;
  }
  ASSERT_GE(gaps.size(), 3u);
  for (std::size_t g = 1; g < gaps.size(); ++g) EXPECT_GT(gaps[g], gaps[g - 1]);
  EXPECT_TRUE(pace.serial);
  // Quiet again: the next try pays and the site keeps several threads.
  for (int i = 0; i < 300 && pace.serial; ++i) call(pace, 0.01, 0.04);
  EXPECT_FALSE(pace.serial);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(call(pace, 0.01, 0.04));

  // A site of few blocks starts on one thread; one too short for threads
  // stays there, one long enough tries several and keeps them if they pay.
  vor::RegionPace small, long_enough;
  EXPECT_FALSE(vor::parallel_next(small, 8, 4));
  vor::record_region(small, false, 1e-5, 8);
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE(vor::parallel_next(small, 8, 4));
    vor::record_region(small, false, 1e-5, 8);
  }
  EXPECT_FALSE(vor::parallel_next(long_enough, 8, 4));
  vor::record_region(long_enough, false, 0.04, 8);
  EXPECT_TRUE(vor::parallel_next(long_enough, 8, 4));
  vor::record_region(long_enough, true, 0.01, 8);
  EXPECT_FALSE(long_enough.serial);
}
