// The threads a call may use: the process's own bound, lowered further by
// the option "vorbel.threads" when it holds a whole number >= 1. Every
// thread count of a control list or an argument passes through here before
// any parallel region sees it.
#include "boundary/boundary.h"

#include <cmath>

#include "kernels/threads.h"

namespace vor {

namespace {

const char* bound_name(ThreadBound bound) {
  switch (bound) {
    case ThreadBound::cores: return "cores";
    case ThreadBound::omp_limit: return "OMP_THREAD_LIMIT";
    case ThreadBound::environment: return "VORBEL_THREADS";
    case ThreadBound::forked: return "fork";
    case ThreadBound::serial_build: return "serial";
  }
  return "cores";
}

// The option as a bound, or 0 when it holds anything but one number >= 1.
int option_bound() {
  SEXP value = Rf_GetOption1(Rf_install("vorbel.threads"));
  if (Rf_length(value) != 1 || Rf_isObject(value)) return 0;
  double v = 0.0;
  if (TYPEOF(value) == INTSXP && INTEGER(value)[0] != NA_INTEGER) v = INTEGER(value)[0];
  if (TYPEOF(value) == REALSXP) v = REAL(value)[0];
  return v >= 1.0 && std::isfinite(v) ? capped_threads(v, 1 << 30) : 0;
}

}  // namespace

ThreadLimit thread_limit() {
  const ThreadCap cap = thread_cap();
  const int option = option_bound();
  if (option >= 1 && option < cap.threads) return {option, "vorbel.threads", cap.threads};
  return {cap.threads, bound_name(cap.bound), cap.threads};
}

int granted_threads(double requested) { return capped_threads(requested, thread_limit().threads); }

}  // namespace vor

Rcpp::List vorbel_thread_limit() {
  const vor::ThreadLimit limit = vor::thread_limit();
  return Rcpp::List::create(Rcpp::Named("threads") = limit.threads,
                            Rcpp::Named("bound") = limit.bound,
                            Rcpp::Named("cores") = limit.cores);
}
