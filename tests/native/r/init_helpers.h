// Shared fixtures of the initialisation tests: R evaluation, R's random
// state, and small data arrays.
#ifndef VORBEL_TESTS_INIT_HELPERS_H
#define VORBEL_TESTS_INIT_HELPERS_H

#include <Rcpp.h>
#include <R_ext/Parse.h>
#include <R_ext/Random.h>

#include <string>
#include <vector>

#include "boundary/boundary.h"
#include "init/init.h"

namespace init_test {

// Evaluates R code in the global environment; R NULL on an R error.
inline SEXP r_eval(const std::string& code) {
  Rcpp::Shield<SEXP> text(Rf_mkString(code.c_str()));
  ParseStatus status;
  Rcpp::Shield<SEXP> parsed(R_ParseVector(text, -1, &status, R_NilValue));
  if (status != PARSE_OK) return R_NilValue;
  SEXP value = R_NilValue;
  for (R_xlen_t i = 0; i < Rf_xlength(parsed); ++i) {
    int error = 0;
    value = R_tryEval(VECTOR_ELT(parsed, i), R_GlobalEnv, &error);
    if (error) return R_NilValue;
  }
  return value;
}

inline std::vector<int> random_state() {
  const Rcpp::IntegerVector seed(Rf_findVar(Rf_install(".Random.seed"), R_GlobalEnv));
  return std::vector<int>(seed.begin(), seed.end());
}

// R's random state after set.seed(seed) and `draws` uniform draws in R.
inline std::vector<int> state_after_draws(int seed, int draws) {
  r_eval("set.seed(" + std::to_string(seed) + "); invisible(runif(" + std::to_string(draws) +
         "))");
  return random_state();
}

// Runs f with R's generator seeded by set.seed(seed) and returns the state
// it leaves.
template <typename F>
std::vector<int> state_after(int seed, F f) {
  r_eval("set.seed(" + std::to_string(seed) + ")");
  GetRNGstate();
  f();
  PutRNGstate();
  return random_state();
}

// An (n, p, N) array whose observation i is filled with values[i] + t/100.
inline Rcpp::NumericVector array_of(int n, int p, const std::vector<double>& values) {
  const int N = static_cast<int>(values.size());
  Rcpp::NumericVector x(static_cast<R_xlen_t>(n) * p * N);
  for (int i = 0; i < N; ++i)
    for (int t = 0; t < n * p; ++t) x[static_cast<R_xlen_t>(i) * n * p + t] = values[i] + t / 100.0;
  x.attr("dim") = Rcpp::IntegerVector::create(n, p, N);
  return x;
}

}  // namespace init_test

#endif
