// The k-means improvement of a starting partition: R's stats::kmeans from
// the partition's centres, warnings suppressed, evaluated in the global
// environment under Rcpp's unwind protection, so that an R error or an
// interrupt inside it unwinds our frames and then resumes in R unchanged.
#include "vorbel_init.h"
#include "boundary/boundary.h"

#include <stdexcept>

namespace vorbel_init {

namespace {

SEXP function_object(const Rcpp::Environment& env, const char* name) {
  SEXP value = env.get(name);
  if (!Rf_isFunction(value))
    throw std::runtime_error(std::string(name) + " is not a function.");
  return value;
}

// Row k is the mean of cluster k (or of all observations when it is empty).
Rcpp::NumericMatrix start_centres(const vor::Data& x, int G, const std::vector<int>& partition) {
  std::vector<int> counts;
  const Rcpp::NumericMatrix columns = centers(x, G, partition, counts);
  const int d = columns.nrow();
  Rcpp::NumericMatrix rows(G, d);
  for (int k = 0; k < G; ++k)
    for (int t = 0; t < d; ++t) rows(k, t) = columns(t, k);
  return rows;
}

// suppressWarnings(kmeans(x = data, centers = centres, iter.max = 20L,
// algorithm = "Lloyd")) with the function objects at the heads.
SEXP run_kmeans(const Rcpp::NumericMatrix& data, const Rcpp::NumericMatrix& centres) {
  const Rcpp::Environment stats = Rcpp::Environment::namespace_env("stats");
  const Rcpp::RObject kmeans(function_object(stats, "kmeans"));
  const Rcpp::RObject suppress(function_object(Rcpp::Environment::base_env(), "suppressWarnings"));
  const Rcpp::IntegerVector iter = Rcpp::IntegerVector::create(20);
  const Rcpp::CharacterVector algorithm = Rcpp::CharacterVector::create("Lloyd");
  Rcpp::Shield<SEXP> inner(Rf_lang5(kmeans, data, centres, iter, algorithm));
  SEXP argument = CDR(inner);
  for (const char* tag : {"x", "centers", "iter.max", "algorithm"}) {
    SET_TAG(argument, Rf_install(tag));
    argument = CDR(argument);
  }
  Rcpp::Shield<SEXP> outer(Rf_lang2(suppress, inner));
  return Rcpp::Rcpp_fast_eval(outer, R_GlobalEnv);
}

// "cluster" of the result, checked to hold N values in 1 … G.
Rcpp::IntegerVector clusters_of(SEXP value, int N, int G) {
  const Rcpp::List result(value);
  SEXP element = vor::find_element(result, "cluster");
  if (Rf_isNull(element)) throw std::runtime_error("The k-means result has no cluster element.");
  const int type = TYPEOF(element);
  if (type != INTSXP && type != REALSXP && type != LGLSXP)
    throw std::runtime_error("The k-means clusters are not numbers.");
  const Rcpp::IntegerVector cluster(element);
  bool valid = cluster.size() == N;
  for (R_xlen_t i = 0; valid && i < cluster.size(); ++i)
    valid = cluster[i] != NA_INTEGER && cluster[i] >= 1 && cluster[i] <= G;
  if (!valid) throw std::runtime_error("The k-means clusters are not N values in 1 to G.");
  return cluster;
}

}  // namespace

// O(N·d).
Rcpp::NumericMatrix kmeans_data(const vor::Data& x) {
  const int d = x.n * x.p;
  Rcpp::NumericMatrix data(x.N, d);
  std::vector<double> buffer = vor::observation_buffer(x);
  for (int i = 0; i < x.N; ++i) {
    const double* xi = vor::observation(x, i, buffer.data());
    for (int t = 0; t < d; ++t) data(i, t) = xi[t];
  }
  return data;
}

bool kmeans_partition(std::vector<int>& partition, const Rcpp::NumericMatrix& data,
                      const vor::Data& x, int G, const std::vector<int>& known) {
  const int N = x.N;
  try {
    const Rcpp::NumericMatrix centres = start_centres(x, G, partition);
    Rcpp::RObject value(run_kmeans(data, centres));
    const Rcpp::IntegerVector cluster = clusters_of(value, N, G);
    std::vector<int> improved(N);
    for (int i = 0; i < N; ++i) improved[i] = known[i] >= 0 ? known[i] : cluster[i] - 1;
    repair_empty(improved, known, G);
    partition.swap(improved);
    return true;
  } catch (const std::exception&) {
    // Rcpp::LongjumpException and the interrupt exception are no
    // std::exception: an R error or interrupt passes on untouched.
    return false;
  }
}

}  // namespace vorbel_init
