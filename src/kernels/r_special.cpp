// R's special functions behind unwind protection. A warning they raise is
// an R error under options(warn = 2), whose longjmp would skip C++
// destructors; unwindProtect turns the jump into Rcpp::LongjumpException,
// which unwinds the C++ frames and is resumed as the R error by the entry
// frame.
#include "vor.h"

#include <Rmath.h>

namespace vor {

namespace {

struct Call {
  double (*one)(double);
  double x;
  double result;
};

SEXP call_one(void* data) {
  Call* call = static_cast<Call*>(data);
  call->result = call->one(call->x);
  return R_NilValue;
}

double protected_call(double (*one)(double), double x) {
  Call call{one, x, 0.0};
  Rcpp::unwindProtect(call_one, &call);
  return call.result;
}

}  // namespace

double r_lgamma(double x) { return protected_call(Rf_lgammafn, x); }
double r_digamma(double x) { return protected_call(Rf_digamma, x); }
double r_trigamma(double x) { return protected_call(Rf_trigamma, x); }

}  // namespace vor
