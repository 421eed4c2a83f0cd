// R's special functions behind unwind protection. R's Bessel routine warns
// on loss of precision, and under options(warn = 2) that warning is an R
// error whose longjmp would skip C++ destructors; unwindProtect turns the
// jump into Rcpp::LongjumpException, which unwinds the C++ frames and is
// resumed as the R error by the entry frame.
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

struct BesselCall {
  double x;
  double nu;
  double* work;
  double result;
};

SEXP call_bessel(void* data) {
  BesselCall* call = static_cast<BesselCall*>(data);
  call->result = Rf_bessel_k_ex(call->x, call->nu, 2.0, call->work);
  return R_NilValue;
}

}  // namespace

double r_lgamma(double x) { return protected_call(Rf_lgammafn, x); }
double r_digamma(double x) { return protected_call(Rf_digamma, x); }
double r_trigamma(double x) { return protected_call(Rf_trigamma, x); }

// expo = 2 selects the exponentially scaled value; `work` holds at least
// floor(|nu|) + 1 doubles.
double r_bessel_k_scaled(double x, double nu, double* work) {
  BesselCall call{x, nu, work, 0.0};
  Rcpp::unwindProtect(call_bessel, &call);
  return call.result;
}

}  // namespace vor
