// The registration table and the .Call wrappers. Each wrapper opens
// R's random-number scope, converts its arguments with Rcpp, calls one entry
// function and turns any exception into an R condition (interrupts are
// handed back to R, R errors caught on the way resume as themselves; a
// failed allocation becomes one sentence like every other failure).
#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include "boundary/entry_points.h"
#include "boundary/boundary.h"
#include "kernels/threads.h"

#include <new>
#include <stdexcept>
#include <utility>

using Rcpp::traits::input_parameter;

// BEGIN_RCPP and END_RCPP with an allocation failure (or a size beyond what
// a vector can hold) turned into a sentence before Rcpp translates it.
#define BEGIN_ENTRY BEGIN_RCPP try {
#define END_ENTRY                                                                   \
  }                                                                                 \
  catch (const std::bad_alloc&) {                                                   \
    throw std::runtime_error(                                                       \
        "Not enough memory: an allocation of the library failed and the call was " \
        "abandoned.");                                                              \
  }                                                                                 \
  catch (const std::length_error&) {                                                \
    throw std::runtime_error(                                                       \
        "Not enough memory: the call asked for a vector longer than can be held.");  \
  }                                                                                 \
  END_RCPP

namespace {

// Rcpp converts a list argument by evaluating as.list(<argument>), which
// would run a call, symbol or function passed as data: every argument must
// be plain data before any conversion, and lists are converted without it.
void refuse_code(std::initializer_list<std::pair<SEXP, const char*>> arguments) {
  for (const auto& argument : arguments) vor::plain_data(argument.first, argument.second);
}

Rcpp::List list_control(SEXP control) { return vor::plain_list(control, "control"); }

Rcpp::Nullable<Rcpp::List> optional_control(SEXP control) {
  input_parameter<Rcpp::Nullable<Rcpp::List> >::type converted(control);
  return converted;
}

// The wrapper of the entry functions that take the data, a parameter list
// and a control list, converted by read_control.
template <typename Entry, typename ReadControl>
SEXP data_params_control(SEXP xSEXP, SEXP paramsSEXP, SEXP controlSEXP, Entry entry,
                         ReadControl read_control) {
  BEGIN_ENTRY
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  refuse_code({{xSEXP, "x"}, {paramsSEXP, "params"}, {controlSEXP, "control"}});
  input_parameter<const Rcpp::NumericVector&>::type x(xSEXP);
  const Rcpp::List params = vor::plain_list(paramsSEXP, "params");
  const auto control = read_control(controlSEXP);
  result = Rcpp::wrap(entry(x, params, control));
  return result;
  END_ENTRY
}

// Through void (*)(): the one function-pointer type GCC lets any other
// convert to without -Wcast-function-type.
template <typename Function>
DL_FUNC routine(Function function) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(function));
}

}  // namespace

extern "C" {

SEXP _vorbel_vorsbelEM(SEXP xSEXP, SEXP paramsSEXP, SEXP controlSEXP) {
  return data_params_control(xSEXP, paramsSEXP, controlSEXP, vorsbelEM, list_control);
}

SEXP _vorbel_vorbelEM(SEXP xSEXP, SEXP paramsSEXP, SEXP controlSEXP) {
  return data_params_control(xSEXP, paramsSEXP, controlSEXP, vorbelEM, list_control);
}

SEXP _vorbel_vorbel_evaluate(SEXP xSEXP, SEXP paramsSEXP, SEXP controlSEXP) {
  return data_params_control(xSEXP, paramsSEXP, controlSEXP, vorbel_evaluate, optional_control);
}

SEXP _vorbel_vorbel_core_version() {
  BEGIN_ENTRY
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  result = Rcpp::wrap(vorbel_core_version());
  return result;
  END_ENTRY
}

SEXP _vorbel_vorbel_defaults() {
  BEGIN_ENTRY
  Rcpp::RObject result;
  result = vorbel_defaults();
  return result;
  END_ENTRY
}

SEXP _vorbel_vorbel_model_npar(SEXP nSEXP, SEXP pSEXP, SEXP GSEXP, SEXP qSEXP, SEXP rSEXP,
                               SEXP nameSEXP, SEXP familySEXP) {
  BEGIN_ENTRY
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  refuse_code({{nSEXP, "n"}, {pSEXP, "p"}, {GSEXP, "G"}, {qSEXP, "q"}, {rSEXP, "r"},
               {nameSEXP, "name"}, {familySEXP, "family"}});
  const int n = vor::scalar_int(nSEXP);
  const int p = vor::scalar_int(pSEXP);
  const int G = vor::scalar_int(GSEXP);
  const int q = vor::scalar_int(qSEXP);
  const int r = vor::scalar_int(rSEXP);
  input_parameter<std::string>::type name(nameSEXP);
  input_parameter<std::string>::type family(familySEXP);
  result = Rcpp::wrap(vorbel_model_npar(n, p, G, q, r, name, family));
  return result;
  END_ENTRY
}

SEXP _vorbel_vorbel_posterior_moments(SEXP xSEXP, SEXP paramsSEXP, SEXP controlSEXP) {
  return data_params_control(xSEXP, paramsSEXP, controlSEXP, vorbel_posterior_moments,
                             optional_control);
}

SEXP _vorbel_vorbel_initializations(SEXP xSEXP, SEXP GSEXP, SEXP qSEXP, SEXP rSEXP,
                                    SEXP familySEXP, SEXP controlSEXP, SEXP labelsSEXP) {
  BEGIN_ENTRY
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  refuse_code({{xSEXP, "x"}, {GSEXP, "G"}, {qSEXP, "q"}, {rSEXP, "r"}, {familySEXP, "family"},
               {controlSEXP, "control"}, {labelsSEXP, "labels"}});
  input_parameter<const Rcpp::NumericVector&>::type x(xSEXP);
  const int G = vor::scalar_int(GSEXP);
  const int q = vor::scalar_int(qSEXP);
  const int r = vor::scalar_int(rSEXP);
  input_parameter<std::string>::type family(familySEXP);
  Rcpp::List control = vor::plain_list(controlSEXP, "control");
  input_parameter<Rcpp::NumericVector>::type labels(labelsSEXP);
  result = Rcpp::wrap(vorbel_initializations(x, G, q, r, family, control, labels));
  return result;
  END_ENTRY
}

SEXP _vorbel_vorbel_centred_squares(SEXP xSEXP, SEXP centerSEXP, SEXP threadsSEXP) {
  BEGIN_ENTRY
  Rcpp::RObject result;
  refuse_code({{xSEXP, "x"}, {centerSEXP, "center"}, {threadsSEXP, "threads"}});
  input_parameter<const Rcpp::NumericVector&>::type x(xSEXP);
  input_parameter<const Rcpp::NumericVector&>::type center(centerSEXP);
  input_parameter<double>::type threads(threadsSEXP);
  result = vorbel_centred_squares(x, center, threads);
  return result;
  END_ENTRY
}

SEXP _vorbel_vorbel_thread_limit() {
  BEGIN_RCPP
  return vorbel_thread_limit();
  END_RCPP
}

// The object is walked by the entry function itself, which is what it is for.
SEXP _vorbel_vorbel_check_fit(SEXP objectSEXP, SEXP whatSEXP, SEXP allowedSEXP) {
  BEGIN_ENTRY
  Rcpp::RObject result;
  refuse_code({{whatSEXP, "what"}, {allowedSEXP, "parameter_list_allowed"}});
  input_parameter<std::string>::type what(whatSEXP);
  input_parameter<int>::type allowed(allowedSEXP);
  result = vorbel_check_fit(objectSEXP, what, allowed);
  return result;
  END_ENTRY
}

static const R_CallMethodDef call_methods[] = {
    {"_vorbel_vorsbelEM", routine(&_vorbel_vorsbelEM), 3},
    {"_vorbel_vorbelEM", routine(&_vorbel_vorbelEM), 3},
    {"_vorbel_vorbel_evaluate", routine(&_vorbel_vorbel_evaluate), 3},
    {"_vorbel_vorbel_core_version", routine(&_vorbel_vorbel_core_version), 0},
    {"_vorbel_vorbel_defaults", routine(&_vorbel_vorbel_defaults), 0},
    {"_vorbel_vorbel_model_npar", routine(&_vorbel_vorbel_model_npar), 7},
    {"_vorbel_vorbel_posterior_moments", routine(&_vorbel_vorbel_posterior_moments), 3},
    {"_vorbel_vorbel_initializations", routine(&_vorbel_vorbel_initializations), 7},
    {"_vorbel_vorbel_centred_squares", routine(&_vorbel_vorbel_centred_squares), 3},
    {"_vorbel_vorbel_thread_limit", routine(&_vorbel_vorbel_thread_limit), 0},
    {"_vorbel_vorbel_check_fit", routine(&_vorbel_vorbel_check_fit), 3},
    {NULL, NULL, 0}};

void R_init_vorbel(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  vor::watch_forks();
}

}  // extern "C"
