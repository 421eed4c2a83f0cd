// The result list of a fit: parameters, trace, posterior, scores and
// diagnostics.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "boundary/boundary.h"

namespace vor {

namespace {

// Both scores start at +infinity in fit_result, where smaller is better, so a fit without a
// log-likelihood ranks last. bic is set from the trace, icl starts as its copy, and classify then
// adjusts icl alone.
struct Scores {
  double bic;
  double icl;
};

// Posterior and hard labels of the current State; all NA when no E-step
// succeeded. The first of tied maxima wins. Also lowers icl by the
// classification entropy term. Both matrices are stored by columns, so the
// posterior is copied and searched a column at a time. O(N·G).
void classify(const Outcome& run, Rcpp::NumericMatrix& posterior, Rcpp::IntegerVector& cluster,
              Scores& scores) {
  const int N = run.params.N, G = run.params.G;
  const std::vector<double>& z = run.state.z.data;
  // The size test guards the copy and the column pointers below, which assume exactly N·G values.
  // The product is taken in size_t so that it cannot overflow int. Returning here leaves icl equal
  // to bic.
  if (run.trace.empty() || z.size() != static_cast<std::size_t>(N) * G) {
    std::fill(posterior.begin(), posterior.end(), NA_REAL);
    std::fill(cluster.begin(), cluster.end(), NA_INTEGER);
    return;
  }
  std::copy(z.begin(), z.end(), posterior.begin());
  // Starting below zero lets a posterior of 0 in the first column still count as a maximum. A row
  // of NaN fails every comparison, so it keeps label 1 and a best of −1.
  std::vector<double> best(static_cast<std::size_t>(N), -1.0);
  std::fill(cluster.begin(), cluster.end(), 1);
  for (int k = 0; k < G; ++k) {
    const double* column = z.data() + static_cast<std::size_t>(k) * N;
    for (int i = 0; i < N; ++i)
      if (column[i] > best[i]) {
        best[i] = column[i];
        cluster[i] = k + 1;
      }
  }
  // The log of a probability is at most 0, so each uncertain row raises icl: a best of 0.5 adds
  // about 1.386, a best of 1 adds nothing. The guard keeps log away from zero and from the −1
  // start value.
  for (int i = 0; i < N; ++i)
    if (best[i] > 0.0) scores.icl -= 2.0 * std::log(best[i]);
}

// The control's criterion takes precedence; the icl flag in moddat only picks the default.
std::string criterion_of(const Rcpp::List& moddat, const Rcpp::List& control) {
  const std::string fallback = option(moddat, "icl", false) ? "ICL" : "BIC";
  return option(control, "criterion", fallback);
}

Rcpp::NumericVector timing_of(const Outcome& run) {
  Rcpp::NumericVector timing(run.timing.begin(), run.timing.end());
  // Labels pair with run.timing by position, so their order must follow the order in which the
  // phases are stored there.
  timing.attr("names") = Rcpp::CharacterVector::create(
      "initial_expectation", "location", "family", "row", "column", "expectation",
      "backtracking");
  return timing;
}

// One row per parameter on a bound: component (1-based), parameter, the
// control that sets the bound ("fixed" for a fixed range), value and bound.
Rcpp::List bounds_of(const Outcome& run) {
  const int rows = static_cast<int>(run.bounds.size());
  Rcpp::IntegerVector component(rows);
  Rcpp::CharacterVector parameter(rows), bound(rows);
  Rcpp::NumericVector value(rows), limit(rows);
  for (int i = 0; i < rows; ++i) {
    const BoundHit& hit = run.bounds[i];
    component[i] = hit.component + 1;
    parameter[i] = hit.parameter;
    bound[i] = hit.bound;
    value[i] = hit.value;
    limit[i] = hit.limit;
  }
  Rcpp::List table = Rcpp::List::create(
      Rcpp::Named("component") = component, Rcpp::Named("parameter") = parameter,
      Rcpp::Named("bound") = bound, Rcpp::Named("value") = value,
      Rcpp::Named("limit") = limit);
  // R's compact form of automatic row names: c(NA, -3) stands for rows 1 to 3. Set by hand, as the
  // list becomes a data frame only through its attributes.
  table.attr("row.names") = Rcpp::IntegerVector::create(NA_INTEGER, -rows);
  table.attr("class") = "data.frame";
  return table;
}

Rcpp::List diagnostics_of(const Outcome& run) {
  Rcpp::List diagnostics = Rcpp::List::create(
      Rcpp::Named("tolerance") = run.tolerance,
      Rcpp::Named("stopping") = run.aitken ? "aitken" : "increment",
      Rcpp::Named("pcg_iterations") = run.pcg_iterations,
      Rcpp::Named("shape_updates_retained") = run.shape_retained,
      Rcpp::Named("backtracking_evaluations") = run.backtracking,
      Rcpp::Named("effective_sizes") = Rcpp::NumericVector(run.state.ng.begin(),
                                                           run.state.ng.end()),
      Rcpp::Named("rejected_effective_sizes") =
          Rcpp::NumericVector(run.rejected_sizes.begin(), run.rejected_sizes.end()),
      Rcpp::Named("on_bound") = !run.bounds.empty(), Rcpp::Named("bounds") = bounds_of(run));
  return diagnostics;
}

// Timings are appended last so that the total covers the assembly of the result.
Rcpp::List with_profile(Rcpp::List diagnostics, const Outcome& run) {
  // push_back builds a new, longer list behind this handle, so the caller must store the returned
  // list to see the additions.
  diagnostics.push_back(timing_of(run), "timing");
  diagnostics.push_back(Rcpp::NumericVector(run.pcg_by_cycle.begin(), run.pcg_by_cycle.end()),
                        "pcg_iterations_by_cycle");
  diagnostics.push_back(seconds_since(run.start), "total_native_seconds");
  return diagnostics;
}

}  // namespace

Rcpp::List fit_result(const Outcome& run, const Rcpp::List& control, const Rcpp::List& moddat) {
  const Params& params = run.params;
  const double npar = count(params);
  const double infinity = std::numeric_limits<double>::infinity();
  Scores scores{infinity, infinity};
  // With npar = 10, N = 100 and a last log-likelihood of −500 this gives 10·4.605 + 1000, about
  // 1046.05.
  if (!run.trace.empty()) scores.bic = npar * std::log(static_cast<double>(params.N)) -
                                       2.0 * run.trace.back();
  // Must precede classify, which subtracts its terms from the value already in icl.
  scores.icl = scores.bic;
  // The storage is uninitialised; classify fills every cell on both of its paths.
  Rcpp::NumericMatrix posterior(Rcpp::no_init(params.N, params.G));
  Rcpp::IntegerVector cluster(Rcpp::no_init(params.N));
  classify(run, posterior, cluster, scores);
  const std::string criterion = criterion_of(moddat, control);
  double score = infinity;
  // A fit that did not converge keeps an infinite score, though its bic and icl are still
  // reported. Any criterion other than "ICL" selects bic.
  if (run.converged) score = criterion == "ICL" ? scores.icl : scores.bic;
  // The control list is cloned so that later in-place changes to the caller's list cannot reach
  // the stored result.
  Rcpp::List result = Rcpp::List::create(
      Rcpp::Named("params") = serialize(params, moddat),
      Rcpp::Named("loglik") = Rcpp::NumericVector(run.trace.begin(), run.trace.end()),
      Rcpp::Named("iter") = run.iter, Rcpp::Named("converged") = run.converged,
      Rcpp::Named("status") = status_name(run.status), Rcpp::Named("message") = run.message,
      Rcpp::Named("posterior") = posterior, Rcpp::Named("cluster") = cluster,
      Rcpp::Named("npar") = npar, Rcpp::Named("bic") = scores.bic,
      Rcpp::Named("icl") = scores.icl, Rcpp::Named("BIC") = scores.bic,
      Rcpp::Named("ICL") = scores.icl, Rcpp::Named("criterion") = criterion,
      Rcpp::Named("score") = score, Rcpp::Named("control") = Rcpp::clone(control),
      Rcpp::Named("diagnostics") = diagnostics_of(run));
  if (run.profile) result["diagnostics"] = with_profile(result["diagnostics"], run);
  // S3 dispatch tries the classes in order, so a non-normal fit uses "vorsbel" methods first and
  // falls back to those of "vorbel".
  if (params.family == Family::normal)
    result.attr("class") = "vorbel";
  else
    result.attr("class") = Rcpp::CharacterVector::create("vorsbel", "vorbel");
  return result;
}

}  // namespace vor
