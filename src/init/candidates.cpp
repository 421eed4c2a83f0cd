// Candidate screening and selection: every candidate is evaluated by a fit
// without cycles, on worker threads once all starts are drawn, the best are
// refined by short fits, on worker threads too, and the best of those are
// returned ranked. A
// candidate whose fit fails costs only itself; interrupts and the host's
// errors end the whole call.
#include "init/init.h"
#include "kernels/blocks.h"
#include "model/host.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

namespace vor {

namespace {

// The fit every candidate gets, or none when the fit refuses the controls
// or the data: then no candidate scores.
struct ShortFit {
  const FitFunction& fit;
  Controls controls;
  bool refused;
};

// Fits one admitted candidate; its score, −Inf when the fit failed or does
// not rank, and on success its fitted set in place of `params`, which is
// left unspecified otherwise (no caller reads an unscored set). Touches no
// host, so it runs on worker threads.
double fit_candidate(const InitRequest& request, const ShortFit& fit, const Controls& controls,
                     Params& params) {
  const double none = -std::numeric_limits<double>::infinity();
  if (fit.refused) return none;
  try {
    Params admitted = std::move(params);
    admit(admitted, controls);
    Outcome outcome = fit.fit(request.data, std::move(admitted), controls);
    const double score = fit_score(outcome, request.options.min_component);
    if (is_finite(score)) params = std::move(outcome.params);
    return score;
  } catch (const std::exception&) {
    // Interrupts and the host's errors are no std::exception and pass on.
    return none;
  }
}

// Candidates whose partitions share one pass over the data.
constexpr int starts_per_pass = 16;

// The partitions of candidates first, first + 1, … among the last
// kmeans_starts of all, improved together by Lloyd's algorithm. The first
// candidate, the start returned when none ranks, is never among them.
void improve_last(std::vector<std::vector<int>>& partitions, int first, const InitRequest& s,
                  int threads) {
  const int from = std::max(s.options.ncandid - std::max(s.options.kmeans_starts, 0), 1);
  const int skip = std::max(from - first, 0);
  if (skip >= static_cast<int>(partitions.size())) return;
  std::vector<std::vector<int>> improved(partitions.begin() + skip, partitions.end());
  lloyd_partitions(s.data, s.G, s.known, improved, threads);
  std::move(improved.begin(), improved.end(), partitions.begin() + skip);
}

// The starts of all candidates, drawn in candidate order on this thread:
// the draws and the k-means step are the host's. The arithmetic between
// them runs on the fit's threads; without k-means, whose step and repair
// come between one candidate's draws and the next's, the draws of a group
// of candidates are made first and their partitions and centres found in
// shared passes over the data.
std::vector<Params> draw_starts(const InitRequest& s, InitReport& report) {
  const InitOptions& o = s.options;
  const int threads = s.controls.threads;
  const AssignmentSetup setup = assignment_setup(s.data, s.G, s.known, threads);
  std::vector<Params> starts;
  starts.reserve(static_cast<std::size_t>(o.ncandid));
  for (int first = 0; first < o.ncandid; first += starts_per_pass) {
    const int count = std::min(starts_per_pass, o.ncandid - first);
    if (o.kmeans) {
      for (int c = 0; c < count; ++c) {
        check_interrupt();
        std::vector<int> partition =
            std::move(nearest_assignments(s.data, setup, {draw_centre_positions(setup)}, threads).front());
        if (!kmeans_partition(partition, s.data, s.G, s.known, threads)) report.kmeans_failures += 1;
        starts.push_back(make_params(s.data, s.G, s.q, s.r, s.family, s.labels, partition,
                                     o.variance_floor, o.nu_min, o.shape_min, threads));
      }
      continue;
    }
    check_interrupt();
    std::vector<std::vector<int>> positions;
    std::vector<StartLoadings> loadings;
    for (int c = 0; c < count; ++c) {
      positions.push_back(draw_centre_positions(setup));
      loadings.push_back(draw_start_loadings(s.data.n, s.data.p, s.q, s.r));
    }
    std::vector<std::vector<int>> partitions = nearest_assignments(s.data, setup, positions, threads);
    improve_last(partitions, first, s, threads);
    std::vector<std::vector<int>> counts;
    const std::vector<Mat> centres = centers_of(s.data, s.G, partitions, counts, threads);
    for (int c = 0; c < count; ++c)
      starts.push_back(start_params(s.data, s.G, s.q, s.r, s.family, s.labels, centres[c], counts[c],
                                    loadings[c], o.variance_floor, o.nu_min, o.shape_min));
  }
  return starts;
}

// Candidates are fitted one per worker thread, each fit itself on one, and
// kept in candidate order, so the outcome does not depend on the threads.
std::vector<Candidate> screen(const InitRequest& request, const ShortFit& fit,
                              InitReport& report, Params& first_raw) {
  std::vector<Params> fitted = draw_starts(request, report);
  first_raw = fitted.front();
  Controls controls = fit.controls;
  controls.threads = 1;
  std::vector<double> scores(fitted.size());
  for_blocks(
      request.options.ncandid, fit.controls.threads,
      [&](int c) {
        const std::size_t i = static_cast<std::size_t>(c);
        scores[i] = fit_candidate(request, fit, controls, fitted[i]);
      },
      [] { check_interrupt(); });
  std::vector<Candidate> screened;
  screened.reserve(static_cast<std::size_t>(request.options.nstart));
  for (std::size_t c = 0; c < fitted.size(); ++c) {
    if (is_finite(scores[c]))
      keep_candidate(screened, std::move(fitted[c]), scores[c], request.options.nstart);
    else
      report.failed_screening += 1;
  }
  sort_candidates(screened);
  return screened;
}

// The short fits of the screened candidates, kept in candidate order. With
// enough candidates to keep the threads busy, each fit runs on one thread
// and several at once, which scales better than one fit on all threads at
// a time; a fit's outcome does not depend on its threads, so neither does
// the result.
std::vector<Candidate> refine(const InitRequest& request, const ShortFit& fit,
                              const std::vector<Candidate>& screened, InitReport& report) {
  const int count = static_cast<int>(screened.size());
  const int threads = fit.controls.threads;
  std::vector<Params> fitted(screened.size());
  std::vector<double> scores(screened.size());
  const auto refine_one = [&](int c, const Controls& controls) {
    const std::size_t i = static_cast<std::size_t>(c);
    fitted[i] = screened[i].params;
    scores[i] = fit_candidate(request, fit, controls, fitted[i]);
  };
  if (threads > 1 && 2 * count >= threads) {
    Controls single = fit.controls;
    single.threads = 1;
    for_tasks(count, threads, [&](int c) { refine_one(c, single); }, [] { check_interrupt(); });
  } else {
    for (int c = 0; c < count; ++c) {
      check_interrupt();
      refine_one(c, fit.controls);
    }
  }
  std::vector<Candidate> refined;
  refined.reserve(static_cast<std::size_t>(request.options.nrep));
  for (std::size_t c = 0; c < fitted.size(); ++c) {
    if (is_finite(scores[c]))
      keep_candidate(refined, std::move(fitted[c]), scores[c], request.options.nrep);
    else
      report.failed_refinement += 1;
  }
  return refined;
}

}  // namespace

// A fit stopped by a numerical failure, a degenerate fit among them, does not
// rank: its last likelihood may be that of a spike on an observation. Nor
// does one with a component of effective size at most min.component.
double fit_score(const Outcome& fit, double min_component) {
  const double none = -std::numeric_limits<double>::infinity();
  if (fit.status == Status::numerical_error || fit.trace.empty()) return none;
  const double v = fit.trace.back();
  if (!is_finite(v)) return none;
  for (double e : fit.state.ng)
    if (!is_finite(e) || e <= min_component) return none;
  return v;
}

void keep_candidate(std::vector<Candidate>& list, Params params, double score, int capacity) {
  if (!is_finite(score)) return;
  if (static_cast<int>(list.size()) < capacity) {
    list.push_back(Candidate{std::move(params), score});
    return;
  }
  if (list.empty()) return;
  std::size_t worst = 0;
  for (std::size_t i = 1; i < list.size(); ++i)
    if (list[i].score < list[worst].score) worst = i;
  if (score > list[worst].score) list[worst] = Candidate{std::move(params), score};
}

void sort_candidates(std::vector<Candidate>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
}

namespace {

Initialisation select_on(const InitRequest& request, const FitFunction& fit) {
  Initialisation out;
  InitReport& report = out.report;
  ShortFit short_fits{fit, request.controls,
                      !request.controls_valid || request.data.N < fewest_observations};
  Params first_raw;
  const std::vector<Candidate> screened = screen(request, short_fits, report, first_raw);
  report.screened = static_cast<int>(screened.size());
  short_fits.controls.max_iter = request.options.init_iter;
  out.starts = refine(request, short_fits, screened, report);
  report.raw_fallback = out.starts.empty();
  if (report.raw_fallback)
    for (const Candidate& candidate : screened)
      keep_candidate(out.starts, candidate.params, candidate.score, request.options.nrep);
  sort_candidates(out.starts);
  report.unscored_fallback = out.starts.empty();
  if (report.unscored_fallback)
    out.starts.push_back(Candidate{std::move(first_raw), std::numeric_limits<double>::quiet_NaN()});
  return out;
}

}  // namespace

// On more observations than the subsample, only the starts returned touch
// all of them: screening and refinement cost what they cost on the subsample.
Initialisation select_candidates(const InitRequest& request, const FitFunction& fit) {
  const std::int64_t per_component = request.options.subsample;
  const std::int64_t limit = std::max<std::int64_t>(per_component * request.G, fewest_observations);
  if (per_component <= 0 || request.data.N <= limit) {
    // Hundreds of short fits read the same data: small data are mapped once.
    std::vector<double> values;
    InitRequest in_units = request;
    in_units.data = in_fit_units(request.data, values, request.controls.threads);
    return select_on(in_units, fit);
  }
  const Subsample sub = take_subsample(request, static_cast<int>(limit));
  Initialisation out = select_on(sub.request, fit);
  for (Candidate& start : out.starts) state_for_all(start.params, request);
  return out;
}

}  // namespace vor
