// Candidate screening and selection: every candidate is evaluated by a fit
// without cycles, the best are refined by short fits, the best of those are
// returned ranked with an "initialization" report. A candidate whose fit
// fails costs only itself; interrupts and R errors end the whole call.
#include "vorbel_init.h"
#include "boundary/boundary.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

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

// A deep copy of the caller's controls with the short-fit settings.
Rcpp::List short_fit_control(const Rcpp::List& control) {
  Rcpp::List copy = Rcpp::clone(control);
  copy = set_element(copy, "max.iter", Rcpp::IntegerVector::create(0));
  copy = set_element(copy, "verbose", Rcpp::LogicalVector::create(false));
  return set_element(copy, "track_likelihood", Rcpp::LogicalVector::create(false));
}

// The fitted "params" when present, otherwise the candidate's own list.
Rcpp::List fitted_params(const Rcpp::List& fit, const Rcpp::List& own) {
  SEXP fitted = vor::find_element(fit, "params");
  return Rf_isNull(fitted) ? own : Rcpp::List(fitted);
}

struct Counters {
  int failed_screening = 0;
  int failed_refinement = 0;
  int kmeans_failures = 0;
};

// Fits one candidate and keeps it when it ranks; false when it failed.
bool try_candidate(const Request& request, const FitFunction& fit, const Rcpp::List& params,
                   const Rcpp::List& control, std::vector<Candidate>& list, int capacity) {
  try {
    const Rcpp::List result = fit(request.x, params, control, request.family == "Normal");
    const double score = fit_score(result, request.min_component);
    if (!vor::is_finite(score)) return false;
    keep_candidate(list, fitted_params(result, params), score, capacity);
    return true;
  } catch (const std::exception&) {
    // Interrupts and R longjumps are no std::exception and pass on.
    return false;
  }
}

std::vector<Candidate> screen(const Request& request, const FitFunction& fit,
                              const Rcpp::List& control, Counters& counters,
                              Rcpp::List& first_raw) {
  const Request& s = request;
  std::vector<Candidate> screened;
  screened.reserve(s.nstart);
  Rcpp::NumericMatrix data;
  if (s.method == "kmeans") data = kmeans_data(s.data);
  bool have_raw = false;
  for (int c = 0; c < s.ncandid; ++c) {
    vor::check_interrupt();
    std::vector<int> partition = nearest_assignment(s.data, s.G, s.known);
    if (s.method == "kmeans" &&
        !kmeans_partition(partition, data, s.data, s.G, s.known))
      counters.kmeans_failures += 1;
    const Rcpp::List params =
        make_params(s.data, s.G, s.q, s.r, s.family, s.labels, partition,
                    s.variance_floor, s.nu_min, s.shape_min);
    if (!have_raw) {
      first_raw = params;
      have_raw = true;
    }
    if (!try_candidate(s, fit, params, control, screened, s.nstart))
      counters.failed_screening += 1;
  }
  sort_candidates(screened);
  return screened;
}

std::vector<Candidate> refine(const Request& request, const FitFunction& fit,
                              const Rcpp::List& control, const std::vector<Candidate>& screened,
                              Counters& counters) {
  std::vector<Candidate> refined;
  refined.reserve(request.nrep);
  for (const Candidate& candidate : screened) {
    vor::check_interrupt();
    if (!try_candidate(request, fit, candidate.params, control, refined, request.nrep))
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
// rank: its last likelihood may be that of a spike on an observation.
double fit_score(const Rcpp::List& fit, double min_component) {
  const double none = R_NegInf;
  SEXP status = vor::find_element(fit, "status");
  if (Rf_isString(status) && Rf_length(status) == 1 &&
      std::string(CHAR(STRING_ELT(status, 0))) == "numerical_error")
    return none;
  SEXP loglik = vor::find_element(fit, "loglik");
  if (Rf_isNull(loglik)) return none;
  const Rcpp::NumericVector trace = Rcpp::as<Rcpp::NumericVector>(loglik);
  if (trace.size() == 0) return none;
  const double v = trace[trace.size() - 1];
  if (!vor::is_finite(v)) return none;
  SEXP diagnostics = vor::find_element(fit, "diagnostics");
  if (Rf_isNull(diagnostics)) return v;
  SEXP sizes = vor::find_element(Rcpp::as<Rcpp::List>(diagnostics), "effective_sizes");
  if (Rf_isNull(sizes)) return v;
  for (double e : Rcpp::as<Rcpp::NumericVector>(sizes))
    if (!vor::is_finite(e) || e <= min_component) return none;
  return v;
}

void keep_candidate(std::vector<Candidate>& list, const Rcpp::List& params, double score,
                    int capacity) {
  if (!vor::is_finite(score)) return;
  if (static_cast<int>(list.size()) < capacity) {
    list.emplace_back(params, score);
    return;
  }
  if (list.empty()) return;
  std::size_t worst = 0;
  for (std::size_t i = 1; i < list.size(); ++i)
    if (list[i].score < list[worst].score) worst = i;
  if (score > list[worst].score) list[worst] = Candidate(params, score);
}

void sort_candidates(std::vector<Candidate>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
}

Rcpp::List select_candidates(const Request& request, const FitFunction& fit) {
  Counters counters;
  Rcpp::List control = short_fit_control(request.control);
  Rcpp::List first_raw(0);
  const std::vector<Candidate> screened = screen(request, fit, control, counters, first_raw);
  control = set_element(control, "max.iter", Rcpp::IntegerVector::create(request.init_iter));
  std::vector<Candidate> refined = refine(request, fit, control, screened, counters);
  const bool raw_fallback = refined.empty();
  if (raw_fallback)
    for (const Candidate& candidate : screened)
      keep_candidate(refined, candidate.params, candidate.score, request.nrep);
  sort_candidates(refined);
  const bool unscored_fallback = refined.empty();
  Rcpp::List result(request.nrep);
  Rcpp::NumericVector scores(request.nrep, R_NaReal);
  const std::size_t m = refined.size();
  for (int i = 0; i < request.nrep; ++i) {
    if (m == 0) {
      result[i] = Rcpp::clone(first_raw);
      continue;
    }
    result[i] = Rcpp::clone(refined[i % m].params);
    scores[i] = refined[i % m].score;
  }
  result.attr("initialization") =
      report(request, counters, static_cast<int>(screened.size()), raw_fallback,
             unscored_fallback, scores);
  return result;
}

}  // namespace vorbel_init
