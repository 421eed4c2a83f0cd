// R as the core's host: interrupt polling and the console.
#include "boundary/boundary.h"

#include <R_ext/Utils.h>

#include <thread>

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

void print_line(const std::string& line) { Rcpp::Rcout << line; }

}  // namespace vor
