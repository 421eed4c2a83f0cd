// R-side fixtures for the native tests: evaluates R code in the global
// environment of the embedded R, after sourcing the R tests' parameter-list
// builder once, so native and R tests share one fixture.
#ifndef VORBEL_TESTS_R_FIXTURE_H
#define VORBEL_TESTS_R_FIXTURE_H

#include <Rcpp.h>

#include "test_support.h"

#include <functional>
#include <string>

namespace fixture {

inline Rcpp::RObject r(const std::string& code) {
  static bool sourced = false;
  if (!sourced) {
    Rcpp::Function eval_text("eval");
    Rcpp::Function parse_text("parse");
    eval_text(parse_text(Rcpp::Named("text") = std::string(
        "for (f in c('tests/testthat/helper-params.R', '../testthat/helper-params.R')) "
        "if (file.exists(f)) { source(f); break }")));
    sourced = true;
  }
  Rcpp::Function eval_text("eval");
  Rcpp::Function parse_text("parse");
  return eval_text(parse_text(Rcpp::Named("text") = code), Rcpp::Environment::global_env());
}

using ::error_of;

}  // namespace fixture

#endif
