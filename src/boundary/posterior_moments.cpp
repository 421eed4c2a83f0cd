// One E-step with conditional moments on supplied parameters, returned to R
// field by field. Bad arguments are R errors; a numerical failure of the
// E-step is data: a "numerical_error" status with the failure's sentence.
#include "boundary/entry_points.h"
#include "boundary/boundary.h"

#include <algorithm>

namespace {

Rcpp::NumericVector plain(const std::vector<double>& v) {
  return Rcpp::NumericVector(v.begin(), v.end());
}

// A latent-weight moment, or the constant it is when the family has no
// latent weight and the E-step keeps no array of it.
Rcpp::NumericMatrix latent(const vor::Mat& moment, const vor::Mat& z, double constant) {
  if (!moment.data.empty()) return vor::to_r(moment);
  Rcpp::NumericMatrix out(z.rows, z.cols);
  std::fill(out.begin(), out.end(), constant);
  return out;
}

Rcpp::List moments_list(const vor::State& state) {
  return Rcpp::List::create(
      Rcpp::Named("z") = vor::to_r(state.z), Rcpp::Named("a") = latent(state.a, state.z, 1.0),
      Rcpp::Named("b") = latent(state.b, state.z, 1.0),
      Rcpp::Named("c") = latent(state.c, state.z, 0.0),
      Rcpp::Named("ng") = plain(state.ng), Rcpp::Named("sa") = plain(state.sa),
      Rcpp::Named("sb") = plain(state.sb), Rcpp::Named("sc") = plain(state.sc),
      Rcpp::Named("ll") = state.ll, Rcpp::Named("status") = "ok",
      Rcpp::Named("message") = "");
}

Rcpp::List failure_list(const std::exception& e) {
  const char* text = e.what();
  const Rcpp::RObject message =
      text == nullptr ? Rcpp::RObject(R_NilValue) : Rcpp::RObject(Rcpp::wrap(std::string(text)));
  return Rcpp::List::create(Rcpp::Named("status") = "numerical_error",
                            Rcpp::Named("message") = message);
}

}  // namespace

Rcpp::List vorbel_posterior_moments(const Rcpp::NumericVector& x, const Rcpp::List& params,
                                    Rcpp::Nullable<Rcpp::List> control) {
  const Rcpp::List control_list =
      control.isNull() ? Rcpp::List() : vor::plain_list(control.get(), "control");
  const vor::Controls controls = vor::read_controls(control_list);
  vor::Params parsed = vor::parse(x, params, controls, false, control_list);
  vor::project(parsed);
  // Interrupts and R longjumps do not derive from std::exception and pass.
  try {
    vor::BesselWorkspace workspace;
    const vor::State state =
        vor::expectation(vor::data_view(x, control_list), parsed, true, workspace, controls.threads);
    return moments_list(state);
  } catch (const std::exception& e) {
    return failure_list(e);
  }
}
