// The initialisation engine: validated options, random and k-means starting
// partitions, starting parameter sets and candidate screening. All random
// draws come from R's uniform generator, so set.seed reproduces a call.
// Candidates pass between fits as typed parameter sets; only the returned
// ones become R lists. Uses the fit driver and the boundary's list writer.
#ifndef VORBEL_INIT_H
#define VORBEL_INIT_H

#include <Rcpp.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "model/data.h"
#include "model/model.h"

namespace vorbel_init {

// ------------------------------------------------------------ entry, options
Rcpp::List initialize(const Rcpp::NumericVector& x, int G, int q, int r, std::string family,
                      Rcpp::List control, Rcpp::NumericVector labels);
int option_int(const Rcpp::List& control, const char* name, int fallback, int minimum);
double option_positive(const Rcpp::List& control, const char* name, double fallback);

// A validated initialisation request: everything the candidate pipeline reads.
struct Request {
  Rcpp::NumericVector x;  // keeps the array that `data` views alive
  vor::Data data{nullptr, 0, 0, 0};
  int n = 0, p = 0, N = 0, G = 0, q = 0, r = 0;
  std::string family;
  std::vector<int> known;      // −1 unlabelled, else label − 1
  Rcpp::NumericVector labels;  // label values, 0 for unlabelled
  Rcpp::List control;          // the caller's list (never changed), holding the map of `data`
  int ncandid = 200, nstart = 20, nrep = 1, init_iter = 5;
  double variance_floor = 0.1, nu_min = 4.1, shape_min = 0.5, min_component = 6.0;
  std::string method = "nearest";
};

// ------------------------------------------------------------ partitions
Rcpp::NumericMatrix centers(const vor::Data& x, int G, const std::vector<int>& partition,
                            std::vector<int>& counts);
// Cluster sizes for the U = `unknown` unlabelled observations, given the
// label counts per cluster (all 0 without labels).
std::vector<int> quotas(const std::vector<int>& counts, int N, int G, int unknown);
std::vector<int> nearest_assignment(const vor::Data& x, int G, const std::vector<int>& known);
void repair_empty(std::vector<int>& partition, const std::vector<int>& known, int G);

// The N × n·p matrix whose row i is observation i, built once per call.
Rcpp::NumericMatrix kmeans_data(const vor::Data& x);
// Improves `partition` by R's k-means routine. Returns false, leaving the
// partition as it was, when the step fails; an R error or interrupt inside
// the routine propagates (as Rcpp::LongjumpException) instead.
bool kmeans_partition(std::vector<int>& partition, const Rcpp::NumericMatrix& data,
                      const vor::Data& x, int G, const std::vector<int>& known);

// ------------------------------------------------------------ parameters
// The starting set of a partition, before a fit floors or normalises it.
vor::Params make_params(const vor::Data& x, int G, int q, int r,
                        const std::string& family, const Rcpp::NumericVector& labels,
                        const std::vector<int>& partition, double variance_floor,
                        double nu_min, double shape_min);
// The "moddat" the returned lists carry: dimensions, name, family and labels.
Rcpp::List start_moddat(const vor::Params& params);

// ------------------------------------------------------------ candidates
struct Candidate {
  vor::Params params;
  double score;
};

// −Inf unless the fit ranks: see the definition.
double fit_score(const vor::Outcome& fit, double min_component);
void keep_candidate(std::vector<Candidate>& list, const vor::Params& params, double score,
                    int capacity);
void sort_candidates(std::vector<Candidate>& list);  // stable, score descending

// The fitting routine the pipeline runs on every admitted candidate:
// vor::run_fit in the library, a stand-in in unit tests.
using FitFunction =
    std::function<vor::Outcome(const vor::Data&, vor::Params, const vor::Controls&)>;
// Screening, refinement, fallbacks and the ranked result list.
Rcpp::List select_candidates(const Request& request, const FitFunction& fit);

}  // namespace vorbel_init

#endif
