// The R-facing fit: reads the lists, runs the driver on a view of the data
// and builds the result list.
#include "boundary/boundary.h"

namespace vor {

Rcpp::List fit(const Rcpp::NumericVector& x, const Rcpp::List& params,
               const Rcpp::List& control, bool normal_only) {
  const Clock::time_point start = Clock::now();
  Controls controls = read_controls(control);
  controls.report_progress = true;
  Params parsed = parse(x, params, controls, normal_only, control);
  // Every cycle reads the data several times: small data are mapped once.
  // An evaluation reads them once, through the map.
  std::vector<double> values;
  const Data view = data_view(x, control);
  const Data data = controls.max_iter > 0 ? in_fit_units(view, values, controls.threads) : view;
  const Outcome run = run_fit(data, std::move(parsed), controls, start);
  return fit_result(run, control, moddat_of(params));
}

}  // namespace vor
