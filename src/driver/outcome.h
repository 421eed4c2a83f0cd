// Run state of one fit, handed from the AECM loop to the result builder.
#ifndef VORBEL_DRIVER_OUTCOME_H
#define VORBEL_DRIVER_OUTCOME_H

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "estep/estep.h"
#include "model/model.h"

namespace vor {

using Clock = std::chrono::steady_clock;

// Seconds between two readings of the monotonic clock, at its nanosecond resolution.
inline double seconds_since(Clock::time_point start) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  return static_cast<double>(ns.count()) / 1e9;
}

// Indices of the timing accumulators, in their reporting order.
enum Phase {
  initial_phase = 0, location_phase, family_phase, row_phase, column_phase,
  expectation_phase, backtracking_phase, phase_count
};

// Adds the time of a scope to one accumulator, also when the scope is left
// by an exception.
struct Stopwatch {
  double& total;
  Clock::time_point start;
  explicit Stopwatch(double& total_) : total(total_), start(Clock::now()) {}
  ~Stopwatch() { total += seconds_since(start); }
  Stopwatch(const Stopwatch&) = delete;
  Stopwatch& operator=(const Stopwatch&) = delete;
};

// A parameter of one component at the edge of the parameter space, where
// the fit's likelihood depends on the bound rather than on the data alone.
struct BoundHit {
  int component;          // 0-based
  std::string parameter;  // "nu", "gamma", "gam", "lambda", "omega", "scales" or "weight"
  std::string bound;      // the control that sets the bound, or "fixed"
  double value;           // the parameter's value
  double limit;           // the bound's value
};

// How a run ended.
enum class Status {
  converged,                    // the stopping rule held
  max_iter,                     // max.iter cycles without it
  evaluated,                    // no cycle asked for: the start evaluated
  nonmonotone,                  // the likelihood fell and backtracking could not mend it
  numerical_error,              // a failure inside the iterations
  insufficient_component_size,  // a component too small to fit
  initialization_failed,        // the first E-step failed
};

// The status as the result lists spell it.
const char* status_name(Status status);

struct Outcome {
  Params params;               // last accepted parameters
  State state;                 // their E-step state; empty if the first E-step failed
  std::vector<double> trace;   // ℓ0, then ℓ of every accepted cycle
  int iter = 0;                // accepted cycles
  bool converged = false;
  Status status = Status::initialization_failed;
  std::string message;
  double tolerance = 0.0;
  bool aitken = false;
  bool profile = false;
  int pcg_iterations = 0;
  int shape_retained = 0;
  int backtracking = 0;
  std::vector<BoundHit> bounds;  // of the last accepted parameters
  std::vector<double> pcg_by_cycle;
  std::vector<double> rejected_sizes;
  std::array<double, phase_count> timing{};
  Clock::time_point start;
};

}  // namespace vor

#endif
