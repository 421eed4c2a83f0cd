// Candidate screening and selection: every candidate is evaluated by a fit
// without cycles, on worker threads once all starts are drawn, the best are
// refined by short fits, the best of those are
// returned ranked with an "initialization" report. A candidate whose fit
// fails costs only itself; interrupts and R errors end the whole call.
#include "vorbel_init.h"
#include "boundary/boundary.h"
#include "kernels/blocks.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace vorbel_init {

namespace {

// Replaces, in place, the first element named `key`, or returns a copy of
// the list with the element appended.
Rcpp::List set_element(Rcpp::List list, const char* key, SEXP value) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  const R_xlen_t size = list.size();
  if (!Rf_isNull(names))
    for (R_xlen_t i = 0; i < size; ++i)
      if (std::strcmp(CHAR(STRING_ELT(names, i)), key) == 0) {
        list[i] = value;
        return list;
      }
  Rcpp::List grown(size + 1);
  Rcpp::CharacterVector grown_names(size + 1);
  for (R_xlen_t i = 0; i < size; ++i) {
    grown[i] = list[i];
    if (!Rf_isNull(names)) grown_names[i] = STRING_ELT(names, i);
  }
  grown[size] = value;
  grown_names[size] = key;
  grown.names() = grown_names;
  return grown;
}

// The caller's controls with no cycles and no printing, read once; a
// deep copy, so the caller's list never changes.
vor::Controls short_fit_controls(const Rcpp::List& control) {
  Rcpp::List copy = Rcpp::clone(control);
  copy = set_element(copy, "max.iter", Rcpp::IntegerVector::create(0));
  copy = set_element(copy, "track_likelihood", Rcpp::LogicalVector::create(false));
  return vor::read_controls(copy);
}

// The fit every candidate gets, or none when the fit refuses the controls
// or the data (fewer than 11 observations): then no candidate scores.
struct ShortFit {
  const FitFunction& fit;
  vor::Controls controls;
  bool refused = false;
};

ShortFit short_fit(const Request& request, const FitFunction& fit) {
  ShortFit out{fit, vor::Controls{}, request.N < 11};
  try {
    out.controls = short_fit_controls(request.control);
  } catch (const std::exception&) {
    out.refused = true;
  }
  return out;
}

struct Counters {
  int failed_screening = 0;
  int failed_refinement = 0;
  int kmeans_failures = 0;
};

// Fits one admitted candidate; its score, −Inf when the fit failed or does
// not rank, and on success its fitted set in place of `params`. Touches no
// R, so it runs on worker threads.
double fit_candidate(const Request& request, const ShortFit& fit, const vor::Controls& controls,
                     vor::Params& params) {
  const double none = -std::numeric_limits<double>::infinity();
  if (fit.refused) return none;
  try {
    vor::Params admitted = params;
    vor::admit(admitted, controls);
    vor::Outcome outcome = fit.fit(request.data, std::move(admitted), controls);
    const double score = fit_score(outcome, request.min_component);
    if (vor::is_finite(score)) params = std::move(outcome.params);
    return score;
  } catch (const std::exception&) {
    // Interrupts and R longjumps are no std::exception and pass on.
    return none;
  }
}

// The starts of all candidates, drawn in candidate order on this thread:
// the draws and the k-means step call R.
std::vector<vor::Params> draw_starts(const Request& s, Counters& counters) {
  std::vector<vor::Params> starts;
  starts.reserve(static_cast<std::size_t>(s.ncandid));
  Rcpp::NumericMatrix data;
  if (s.method == "kmeans") data = kmeans_data(s.data);
  for (int c = 0; c < s.ncandid; ++c) {
    vor::check_interrupt();
    std::vector<int> partition = nearest_assignment(s.data, s.G, s.known);
    if (s.method == "kmeans" &&
        !kmeans_partition(partition, data, s.data, s.G, s.known))
      counters.kmeans_failures += 1;
    starts.push_back(make_params(s.data, s.G, s.q, s.r, s.family, s.labels, partition,
                                 s.variance_floor, s.nu_min, s.shape_min));
  }
  return starts;
}

// Candidates are fitted one per worker thread, each fit itself on one, and
// kept in candidate order, so the outcome does not depend on the threads.
std::vector<Candidate> screen(const Request& request, const ShortFit& fit, Counters& counters,
                              vor::Params& first_raw) {
  std::vector<vor::Params> fitted = draw_starts(request, counters);
  first_raw = fitted.front();
  vor::Controls controls = fit.controls;
  controls.threads = 1;
  std::vector<double> scores(fitted.size());
  vor::for_blocks(
      request.ncandid, fit.controls.threads,
      [&](int c) {
        const std::size_t i = static_cast<std::size_t>(c);
        scores[i] = fit_candidate(request, fit, controls, fitted[i]);
      },
      [] { vor::check_interrupt(); });
  std::vector<Candidate> screened;
  screened.reserve(static_cast<std::size_t>(request.nstart));
  for (std::size_t c = 0; c < fitted.size(); ++c) {
    if (vor::is_finite(scores[c]))
      keep_candidate(screened, fitted[c], scores[c], request.nstart);
    else
      counters.failed_screening += 1;
  }
  sort_candidates(screened);
  return screened;
}

std::vector<Candidate> refine(const Request& request, const ShortFit& fit,
                              const std::vector<Candidate>& screened, Counters& counters) {
  std::vector<Candidate> refined;
  refined.reserve(static_cast<std::size_t>(request.nrep));
  for (const Candidate& candidate : screened) {
    vor::check_interrupt();
    vor::Params params = candidate.params;
    const double score = fit_candidate(request, fit, fit.controls, params);
    if (vor::is_finite(score))
      keep_candidate(refined, params, score, request.nrep);
    else
      counters.failed_refinement += 1;
  }
  return refined;
}

Rcpp::List report(const Request& request, const Counters& counters, int screened,
                  bool raw_fallback, bool unscored_fallback, const Rcpp::NumericVector& scores) {
  return Rcpp::List::create(
      Rcpp::Named("method") = request.method, Rcpp::Named("ncandid") = request.ncandid,
      Rcpp::Named("screened") = screened,
      Rcpp::Named("failed_screening") = counters.failed_screening,
      Rcpp::Named("failed_refinement") = counters.failed_refinement,
      Rcpp::Named("kmeans_failures") = counters.kmeans_failures,
      Rcpp::Named("unscored_fallback") = unscored_fallback,
      Rcpp::Named("raw_fallback") = raw_fallback, Rcpp::Named("scores") = scores);
}

}  // namespace

// A fit stopped by a numerical failure, a degenerate fit among them, does not
// rank: its last likelihood may be that of a spike on an observation. Nor
// does one with a component of effective size at most min.component.
double fit_score(const vor::Outcome& fit, double min_component) {
  const double none = -std::numeric_limits<double>::infinity();
  if (fit.status == "numerical_error" || fit.trace.empty()) return none;
  const double v = fit.trace.back();
  if (!vor::is_finite(v)) return none;
  for (double e : fit.state.ng)
    if (!vor::is_finite(e) || e <= min_component) return none;
  return v;
}

void keep_candidate(std::vector<Candidate>& list, const vor::Params& params, double score,
                    int capacity) {
  if (!vor::is_finite(score)) return;
  if (static_cast<int>(list.size()) < capacity) {
    list.push_back(Candidate{params, score});
    return;
  }
  if (list.empty()) return;
  std::size_t worst = 0;
  for (std::size_t i = 1; i < list.size(); ++i)
    if (list[i].score < list[worst].score) worst = i;
  if (score > list[worst].score) list[worst] = Candidate{params, score};
}

void sort_candidates(std::vector<Candidate>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
}

Rcpp::List select_candidates(const Request& request, const FitFunction& fit) {
  Counters counters;
  ShortFit short_fits = short_fit(request, fit);
  vor::Params first_raw;
  const std::vector<Candidate> screened = screen(request, short_fits, counters, first_raw);
  short_fits.controls.max_iter = request.init_iter;
  std::vector<Candidate> refined = refine(request, short_fits, screened, counters);
  const bool raw_fallback = refined.empty();
  if (raw_fallback)
    for (const Candidate& candidate : screened)
      keep_candidate(refined, candidate.params, candidate.score, request.nrep);
  sort_candidates(refined);
  const bool unscored_fallback = refined.empty();
  const Rcpp::List moddat = start_moddat(first_raw);
  Rcpp::List result(request.nrep);
  Rcpp::NumericVector scores(request.nrep, R_NaReal);
  const std::size_t m = refined.size();
  for (int i = 0; i < request.nrep; ++i) {
    if (m == 0) {
      result[i] = vor::serialize(first_raw, moddat);
      continue;
    }
    result[i] = vor::serialize(refined[i % m].params, moddat);
    scores[i] = refined[i % m].score;
  }
  result.attr("initialization") =
      report(request, counters, static_cast<int>(screened.size()), raw_fallback,
             unscored_fallback, scores);
  return result;
}

}  // namespace vorbel_init
