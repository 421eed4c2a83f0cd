// Runs the native tests inside an embedded R, so that kernels that call R's
// special functions or hold Rcpp objects can be tested directly.
#include <gtest/gtest.h>

#include <string>

#define R_NO_REMAP
#include <Rembedded.h>
#include <Rinternals.h>
#include <R_ext/Parse.h>

namespace {
bool evaluate(const std::string& code) {
  SEXP text = PROTECT(Rf_mkString(code.c_str()));
  ParseStatus status;
  SEXP parsed = PROTECT(R_ParseVector(text, -1, &status, R_NilValue));
  int error = 1;
  if (status == PARSE_OK) R_tryEval(VECTOR_ELT(parsed, 0), R_GlobalEnv, &error);
  UNPROTECT(2);
  return error == 0;
}
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  char name[] = "R", quiet[] = "--silent", vanilla[] = "--vanilla", gui[] = "--gui=none";
  char* r_argv[] = {name, quiet, vanilla, gui};
  Rf_initEmbeddedR(4, r_argv);
  if (!evaluate("suppressPackageStartupMessages(library(Rcpp))")) return 2;
  const int status = RUN_ALL_TESTS();
  Rf_endEmbeddedR(0);
  return status;
}
