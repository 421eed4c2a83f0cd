// The AECM driver: CM-steps on a proposal, acceptance, step-halving
// backtracking, effective-size guards and the stopping rules.
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <utility>

#include "cm/cm.h"
#include "driver/degenerate.h"
#include "driver/driver.h"
#include "model/host.h"

namespace vor {

namespace {

const char* const initial_size_message =
    "Effective component sizes must be strictly greater than min.component.";
const char* const proposed_size_message =
    "Proposed effective component size is not strictly greater than min.component; "
    "retained last accepted state.";
const char* const stationary_message =
    "Stationary within floating-point resolution; retained last accepted state.";
const char* const nonmonotone_message =
    "A proposed AECM cycle decreased likelihood; retained last accepted state.";

// What stays fixed for the whole call.
struct Context {
  const Data& x;
  const Controls& controls;
  BesselWorkspace& workspace;
  double mag;
  Spread spread;
  State& spare;  // the last replaced state, whose buffers the next E-step reuses
  Clock::time_point& reported;  // when the host last heard of the fit
};

// A NaN size fails too: the test is written as ng > floor.
bool sizes_pass(const std::vector<double>& ng, double floor) {
  for (double size : ng)
    if (!(size > floor)) return false;
  return true;
}

void finish(Outcome& run, Status status, const char* message) {
  run.status = status;
  run.message = message;
}

State timed_expectation(const Context& ctx, const Params& params, bool moments, double& total) {
  Stopwatch watch(total);
  return expectation(ctx.x, params, moments, ctx.workspace, ctx.controls.threads,
                     std::move(ctx.spare));
}

// The four CM-steps on a copy of the current parameters; every one reads the
// State of the current parameters, with no E-step in between.
Params propose(const Context& ctx, Outcome& run) {
  Params proposal = run.params;
  {
    Stopwatch watch(run.timing[location_phase]);
    update_location(ctx.x, proposal, run.state, ctx.controls, run.pcg_iterations);
  }
  {
    Stopwatch watch(run.timing[family_phase]);
    update_family(proposal, run.state, ctx.controls, run.shape_retained, ctx.workspace);
  }
  {
    Stopwatch watch(run.timing[row_phase]);
    update_scale(ctx.x, proposal, run.state, ctx.controls, false);
  }
  {
    Stopwatch watch(run.timing[column_phase]);
    update_scale(ctx.x, proposal, run.state, ctx.controls, true);
  }
  return proposal;
}

// Steps of 2^(−m) from the current parameters towards the proposal; the first
// trial that neither lowers the likelihood nor shrinks a component below the
// floor replaces the proposal.
bool backtrack(const Context& ctx, Outcome& run, Params& proposal, State& proposed,
               bool moments) {
  Stopwatch watch(run.timing[backtracking_phase]);
  for (int m = 1; m <= ctx.controls.backtracks; ++m) {
    Params trial = blend(run.params, proposal, std::ldexp(1.0, -m));
    State tried = expectation(ctx.x, trial, moments, ctx.workspace, ctx.controls.threads);
    ++run.backtracking;
    if (tried.ll >= run.state.ll && sizes_pass(tried.ng, ctx.controls.min_component)) {
      proposal = std::move(trial);
      proposed = std::move(tried);
      return true;
    }
  }
  return false;
}

// No acceptable step: a decrease within floating-point resolution after
// enough cycles is a stationary point, anything else a nonmonotone cycle.
void refuse(const Context& ctx, Outcome& run, double proposed_ll) {
  const double drop = run.state.ll - proposed_ll;
  const double resolution = std::min(run.tolerance, 1e-8 * (std::fabs(run.state.ll) + 1.0));
  if (drop <= resolution && run.iter >= ctx.controls.min_iter) {
    run.converged = true;
    finish(run, Status::converged, stationary_message);
  } else {
    finish(run, Status::nonmonotone, nonmonotone_message);
  }
}

void report_cycle(int iter, double ll, double change) {
  std::ostringstream line;
  line << "Iteration " << iter << ": log likelihood = " << std::fixed << std::setprecision(2)
       << ll << ", change = " << change << "\n";
  print_line(line.str());
}

// At most four reports a second, so that short fits never call the host;
// a traced fit reports every cycle, so that a listener that holds back the
// console (a progress bar) shows each line as its cycle ends.
void report(const Context& ctx, const Outcome& run, double change) {
  if (!ctx.controls.report_progress) return;
  const Clock::time_point now = Clock::now();
  if (!ctx.controls.track_likelihood && now - ctx.reported < std::chrono::milliseconds(250))
    return;
  ctx.reported = now;
  const double seconds = seconds_since(run.start);
  const double left = cycles_left(run.trace, run.tolerance, run.aitken,
                                  static_cast<double>(ctx.controls.max_iter - run.iter));
  report_progress(Progress{run.iter, run.state.ll, change, seconds, left * seconds / run.iter,
                           left});
}

void accept(const Context& ctx, Outcome& run, Params& proposal, State& proposed,
            int pcg_before) {
  const double change = proposed.ll - run.state.ll;
  run.params = std::move(proposal);
  ctx.spare = std::move(run.state);
  run.state = std::move(proposed);
  run.trace.push_back(run.state.ll);
  run.pcg_by_cycle.push_back(static_cast<double>(run.pcg_iterations - pcg_before));
  ++run.iter;
  if (ctx.controls.track_likelihood) report_cycle(run.iter, run.state.ll, change);
  report(ctx, run, change);
}

// One AECM cycle; false when the fit ends without accepting it.
bool cycle(const Context& ctx, Outcome& run, int l) {
  const int pcg_before = run.pcg_iterations;
  Params proposal = propose(ctx, run);
  // No CM-step follows the last permitted cycle, so its moments are skipped.
  const bool moments = l < ctx.controls.max_iter;
  State proposed = timed_expectation(ctx, proposal, moments, run.timing[expectation_phase]);
  if (const char* why = degeneracy(ctx.x, proposal, proposed, moments, ctx.controls, ctx.spread)) {
    finish(run, Status::numerical_error, why);
    return false;
  }
  if (!sizes_pass(proposed.ng, ctx.controls.min_component)) {
    run.rejected_sizes = proposed.ng;
    finish(run, Status::insufficient_component_size, proposed_size_message);
    return false;
  }
  if (!(proposed.ll >= run.state.ll)) {
    const double full_step_ll = proposed.ll;
    if (!backtrack(ctx, run, proposal, proposed, moments)) {
      refuse(ctx, run, full_step_ll);
      return false;
    }
  }
  accept(ctx, run, proposal, proposed, pcg_before);
  return true;
}

bool increment_rule(const std::vector<double>& trace, double tolerance) {
  return trace[trace.size() - 1] - trace[trace.size() - 2] <= tolerance;
}

// Aitken's estimate of the remaining gain ℓ∞ − ℓ_t from the last three values.
bool aitken_rule(const std::vector<double>& trace, double tolerance) {
  const std::size_t t = trace.size() - 1;
  if (trace.size() < 3) return false;
  const double change = trace[t] - trace[t - 1];
  if (change == 0.0) return true;
  const double previous = trace[t - 1] - trace[t - 2];
  if (!(previous > 0.0)) return false;
  const double rate = change / previous;
  if (!(rate >= 0.0 && rate < 1.0)) return false;
  const double gain = change * rate / (1.0 - rate);
  return is_finite(gain) && gain >= 0.0 && gain <= tolerance;
}

// One plain AECM cycle from the current parameters; false when the fit ends
// without accepting it.
bool plain_step(const Context& ctx, Outcome& run) {
  check_interrupt();
  if (!sizes_pass(run.state.ng, ctx.controls.min_component)) {
    run.rejected_sizes = run.state.ng;
    finish(run, Status::insufficient_component_size, initial_size_message);
    return false;
  }
  return cycle(ctx, run, run.iter + 1);
}

// The stopping rule on a sequence of log-likelihoods, with the tolerance
// `scale` times the fit's.
bool rule_fires(const Context& ctx, const Outcome& run, const std::vector<double>& sequence,
                double scale = 1.0) {
  return ctx.controls.aitken ? aitken_rule(sequence, scale * run.tolerance)
                             : increment_rule(sequence, scale * run.tolerance);
}

// Ends the fit as converged once it has run its minimum of cycles and the
// rule fired.
bool converges(const Context& ctx, Outcome& run, bool fired) {
  if (run.iter < ctx.controls.min_iter || !fired) return false;
  run.converged = true;
  run.status = Status::converged;
  return true;
}

void plain_cycles(const Context& ctx, Outcome& run) {
  while (run.iter < ctx.controls.max_iter)
    if (!plain_step(ctx, run) || converges(ctx, run, rule_fires(ctx, run, run.trace))) return;
}

// Rounds of two plain cycles θ0 → θ1 → θ2 and one squared extrapolation,
// taken only when its likelihood is not below that of θ2: the trace stays
// monotone and every status means what it means for plain cycles. A fit
// converges when the rule fires both on the round's plain cycles, as it
// would in a plain fit from θ0, and on the values that end the rounds, the
// increment rule allowing the tolerance for each step of the last round: a
// round whose extrapolation still gains much never ends the fit. The cap on
// the step length grows fourfold after a step at the cap and shrinks
// fourfold, to no less than 1, after a refused one.
void accelerated_cycles(const Context& ctx, Outcome& run) {
  const Controls& controls = ctx.controls;
  double step_cap = 1.0;
  std::vector<double> rounds{run.state.ll};
  while (run.iter < controls.max_iter) {
    const int iter_before = run.iter;
    std::vector<double> plain{run.state.ll};
    const Params first = run.params;
    if (!plain_step(ctx, run) || run.iter >= controls.max_iter) return;
    plain.push_back(run.state.ll);
    const Params second = run.params;
    if (!plain_step(ctx, run) || run.iter >= controls.max_iter) return;
    plain.push_back(run.state.ll);
    double alpha = step_length(first, second, run.params);
    const bool at_cap = alpha >= step_cap;
    alpha = std::min(alpha, step_cap);
    bool refused = false;
    if (alpha > 1.0) {
      check_interrupt();
      const bool moments = run.iter + 1 < controls.max_iter;
      Jump jumped;
      {
        Stopwatch watch(run.timing[expectation_phase]);
        jumped = jump(ctx.x, first, second, run.params, run.state, alpha, moments, controls,
                      ctx.spread, ctx.workspace, std::move(ctx.spare));
      }
      refused = !jumped.taken;
      if (refused) ctx.spare = std::move(jumped.state);
      else accept(ctx, run, jumped.params, jumped.state, run.pcg_iterations);
    }
    if (at_cap) step_cap = refused ? std::max(1.0, step_cap / 4.0) : 4.0 * step_cap;
    rounds.push_back(run.state.ll);
    const int steps = run.iter - iter_before;
    const bool fired = rule_fires(ctx, run, plain) && rule_fires(ctx, run, rounds, steps) &&
                       increment_rule(rounds, steps * run.tolerance);
    if (converges(ctx, run, fired)) return;
  }
}

void iterate(const Context& ctx, Outcome& run) {
  const Controls& controls = ctx.controls;
  run.state = timed_expectation(ctx, run.params, controls.max_iter > 0,
                                run.timing[initial_phase]);
  run.trace.push_back(run.state.ll);
  if (!controls.tol_given)
    run.tolerance = std::max(std::fabs(run.state.ll), 1.0) * std::pow(10.0, -ctx.mag);
  run.status = controls.max_iter != 0 ? Status::max_iter : Status::evaluated;
  if (controls.accelerate) accelerated_cycles(ctx, run);
  else plain_cycles(ctx, run);
}

// Digits of likelihood resolution when the caller gave no "mag".
double default_mag(const Params& params) {
  return std::log10(params.n * std::sqrt(static_cast<double>(params.N)) * params.p) + 3.0;
}

}  // namespace

const char* status_name(Status status) {
  switch (status) {
    case Status::converged: return "converged";
    case Status::max_iter: return "max_iter";
    case Status::evaluated: return "evaluated";
    case Status::nonmonotone: return "nonmonotone";
    case Status::numerical_error: return "numerical_error";
    case Status::insufficient_component_size: return "insufficient_component_size";
    case Status::initialization_failed: return "initialization_failed";
  }
  return "";
}

Outcome run_fit(const Data& data, Params params, const Controls& given,
                Clock::time_point start) {
  Outcome run;
  run.start = start;
  Controls controls = given;
  run.params = std::move(params);
  project(run.params);
  // Only the guards and the bound of the skewed families use the spread.
  const Spread spread =
      run.params.family == Family::normal ? Spread{0.0, 0.0, 0.0} : data_spread(data, controls.threads);
  controls.scale_ceiling = controls.scale_max * spread.largest_cell_variance;
  const double mag = controls.mag_given ? controls.mag : default_mag(run.params);
  run.tolerance = controls.tol;
  run.aitken = controls.aitken;
  run.profile = controls.profile;
  BesselWorkspace workspace;
  State spare;
  Clock::time_point reported = start;
  const Context ctx{data, controls, workspace, mag, spread, spare, reported};
  try {
    iterate(ctx, run);
    run.bounds = bounds_reached(run.params, controls, workspace);
  } catch (const std::exception& e) {
    // The host's interrupt and longjump exceptions are no std::exceptions
    // and pass through to the entry frame.
    run.status = run.trace.empty() ? Status::initialization_failed : Status::numerical_error;
    run.message = e.what();
  }
  return run;
}

}  // namespace vor
