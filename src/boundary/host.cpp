// R as the core's host: interrupt polling, the console, the progress of a
// fit, R's uniform stream and R's k-means.
#include "boundary/boundary.h"

#include <R_ext/Print.h>
#include <R_ext/Utils.h>
#include <Rmath.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vor {

namespace {
void check_interrupt_callback(void*) { R_CheckUserInterrupt(); }

// The thread that loads the library is R's.
const std::thread::id r_thread = std::this_thread::get_id();
}  // namespace

// Only R's thread polls: a fit running on a worker thread leaves that to the
// thread that started the workers. R_ToplevelExec keeps the interrupt's
// longjmp inside R; it returns FALSE when R_CheckUserInterrupt did not come
// back, i.e. the user interrupted.
void check_interrupt() {
  if (std::this_thread::get_id() != r_thread) return;
  if (R_ToplevelExec(check_interrupt_callback, nullptr) == FALSE)
    throw Rcpp::internal::InterruptedException();
}

// Flushed at once, so that a line shows when its cycle ends.
void print_line(const std::string& line) {
  Rcpp::Rcout << line << std::flush;
  R_FlushConsole();
}

// Hands the figures to the package's R function cycle_progress, which passes
// them to the progress bar of the fit running, if any. An R error there is
// caught by that function; a user interrupt passes through to the entry frame.
void report_progress(const Progress& progress) {
  if (std::this_thread::get_id() != r_thread) return;
  // Only a loaded package listens (not, for instance, an embedded R).
  SEXP loaded = Rf_findVarInFrame(R_NamespaceRegistry, Rf_install("vorbel"));
  if (loaded == R_UnboundValue || TYPEOF(loaded) != ENVSXP) return;
  Rcpp::Environment package(loaded);
  if (!package.exists("cycle_progress")) return;
  Rcpp::Function listener = package.get("cycle_progress");
  listener(progress.iter, progress.loglik, progress.change, progress.seconds,
           progress.seconds_left, progress.cycles_left);
}

// R's uniform stream, inside the entry's random-number scope.
double uniform(double low, double high) { return Rf_runif(low, high); }

namespace {

SEXP function_object(const Rcpp::Environment& env, const char* name) {
  SEXP value = env.get(name);
  if (!Rf_isFunction(value))
    throw std::runtime_error(std::string(name) + " is not a function.");
  return value;
}

// The N × n·p matrix whose row i is observation i. O(N·n·p).
Rcpp::NumericMatrix observation_rows(const Data& x) {
  const int d = x.n * x.p;
  Rcpp::NumericMatrix data(x.N, d);
  std::vector<double> buffer = observation_buffer(x);
  for (int i = 0; i < x.N; ++i) {
    const double* xi = observation(x, i, buffer.data());
    for (int t = 0; t < d; ++t) data(i, t) = xi[t];
  }
  return data;
}

Rcpp::NumericMatrix centre_rows(const Mat& centres) {
  Rcpp::NumericMatrix rows(centres.cols, centres.rows);
  for (int k = 0; k < centres.cols; ++k)
    for (int t = 0; t < centres.rows; ++t) rows(k, t) = centres(t, k);
  return rows;
}

// suppressWarnings(kmeans(x = data, centers = centres, iter.max = passes,
// algorithm = "Lloyd")) with the function objects at the heads, evaluated
// in the global environment under Rcpp's unwind protection, so that an R
// error or an interrupt inside it unwinds our frames and then resumes in R
// unchanged.
SEXP run_kmeans(const Rcpp::NumericMatrix& data, const Rcpp::NumericMatrix& centres,
                int passes) {
  const Rcpp::Environment stats = Rcpp::Environment::namespace_env("stats");
  const Rcpp::RObject kmeans(function_object(stats, "kmeans"));
  const Rcpp::RObject suppress(function_object(Rcpp::Environment::base_env(), "suppressWarnings"));
  const Rcpp::IntegerVector iter = Rcpp::IntegerVector::create(passes);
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

// "cluster" of the result, checked to hold N values in 1 … G, less one.
std::vector<int> clusters_of(SEXP value, int N, int G) {
  const Rcpp::List result(value);
  SEXP element = find_element(result, "cluster");
  if (Rf_isNull(element)) throw std::runtime_error("The k-means result has no cluster element.");
  const int type = TYPEOF(element);
  if (type != INTSXP && type != REALSXP && type != LGLSXP)
    throw std::runtime_error("The k-means clusters are not numbers.");
  const Rcpp::IntegerVector cluster(element);
  bool valid = cluster.size() == N;
  for (R_xlen_t i = 0; valid && i < cluster.size(); ++i)
    valid = cluster[i] != NA_INTEGER && cluster[i] >= 1 && cluster[i] <= G;
  if (!valid) throw std::runtime_error("The k-means clusters are not N values in 1 to G.");
  std::vector<int> out(cluster.begin(), cluster.end());
  for (int& c : out) c -= 1;
  return out;
}

}  // namespace

// R's stats::kmeans, warnings suppressed.
std::vector<int> kmeans(const Data& x, const Mat& centres, int passes) {
  const Rcpp::NumericMatrix data = observation_rows(x);
  Rcpp::RObject value(run_kmeans(data, centre_rows(centres), passes));
  return clusters_of(value, x.N, centres.cols);
}

}  // namespace vor
