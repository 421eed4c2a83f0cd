// R as the core's host: interrupt polling and the console.
#include "boundary/boundary.h"

#include <R_ext/Utils.h>

namespace vor {

namespace {
void check_interrupt_callback(void*) { R_CheckUserInterrupt(); }
}  // namespace

// R_ToplevelExec keeps the interrupt's longjmp inside R; it returns FALSE
// when R_CheckUserInterrupt did not come back, i.e. the user interrupted.
void check_interrupt() {
  if (R_ToplevelExec(check_interrupt_callback, nullptr) == FALSE)
    throw Rcpp::internal::InterruptedException();
}

void print_line(const std::string& line) { Rcpp::Rcout << line; }

}  // namespace vor
