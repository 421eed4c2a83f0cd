// The initialisation engine: validated options, random and k-means starting
// partitions, starting parameter lists and candidate screening. All random
// draws come from R's uniform generator, so set.seed reproduces a call.
#ifndef VORBEL_INIT_H
#define VORBEL_INIT_H

#include <Rcpp.h>

#include <string>
#include <vector>

namespace vorbel_init {

Rcpp::List initialize(const Rcpp::NumericVector& x, int G, int q, int r, std::string family,
                      Rcpp::List control, Rcpp::NumericVector labels);
int option_int(const Rcpp::List& control, const char* name, int fallback, int minimum);
double option_positive(const Rcpp::List& control, const char* name, double fallback);

Rcpp::NumericMatrix centers(const Rcpp::NumericVector& x, int n, int p, int N, int G,
                            const std::vector<int>& partition, std::vector<int>& counts);
std::vector<int> nearest_assignment(const Rcpp::NumericVector& x, int n, int p, int N, int G,
                                    const std::vector<int>& known);
void repair_empty(std::vector<int>& partition, const std::vector<int>& known, int G);

Rcpp::List make_params(const Rcpp::NumericVector& x, int n, int p, int N, int G, int q, int r,
                       const std::string& family, const Rcpp::NumericVector& labels,
                       const std::vector<int>& partition, double variance_floor,
                       double nu_min, double shape_min);

struct Candidate {
  Rcpp::List params;
  double score;
};

double fit_score(const Rcpp::List& fit, double min_component);
void keep_candidate(std::vector<Candidate>& list, const Rcpp::List& params, double score,
                    int capacity);

}  // namespace vorbel_init

#endif
