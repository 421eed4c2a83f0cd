// The initialisation entry point: checks of the data, dimensions, family,
// labels and controls in a fixed order, all before the first random draw,
// then the core's candidate pipeline and the list of its starts.
#include "boundary/boundary.h"
#include "boundary/entry_points.h"
#include "init/init.h"

#include <cmath>
#include <utility>

#include <unistd.h>

namespace vor {

namespace {

// Infinity equals its own floor and passes here, so callers test is_finite first.
bool whole(double v) { return std::floor(v) == v; }

// Reads the option as a double, so that 2.5 is refused rather than cut to 2 and an R numeric such
// as 5 is accepted. The upper bound, the largest 32-bit int, keeps the final cast defined. A
// missing option returns the fallback without testing it against the minimum.
int option_int(const Rcpp::List& control, const char* name, int fallback, int minimum) {
  SEXP element = find_element(control, name);
  if (Rf_isNull(element)) return fallback;
  const double v = Rcpp::as<double>(element);
  if (!is_finite(v) || v < minimum || v > 2147483647.0 || !whole(v))
    Rcpp::stop("%s must be an integer >= %d.", name, minimum);
  return static_cast<int>(v);
}

double option_positive(const Rcpp::List& control, const char* name, double fallback) {
  SEXP element = find_element(control, name);
  if (Rf_isNull(element)) return fallback;
  const double v = Rcpp::as<double>(element);
  if (!is_finite(v) || !(v > 0)) Rcpp::stop("%s must be positive and finite.", name);
  return v;
}

// The sizes (n, p, N) of x.
std::vector<int> dimensions(const Rcpp::NumericVector& x) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  const Rcpp::IntegerVector dims =
      Rf_isNull(dim) ? Rcpp::IntegerVector(0) : Rcpp::as<Rcpp::IntegerVector>(dim);
  // An array without a dim attribute gave an empty vector, which fails here. NA_INTEGER is the
  // smallest int, so an NA dimension fails the >= 1 test.
  bool valid = dims.size() == 3;
  for (R_xlen_t i = 0; valid && i < dims.size(); ++i) valid = dims[i] >= 1;
  if (!valid) Rcpp::stop("x must be a nonempty numeric array with dimensions (n, p, N).");
  return std::vector<int>(dims.begin(), dims.end());
}

// The data in the units of the fit, through the map that `control` may hold.
Data checked_data(const Rcpp::NumericVector& x, const Rcpp::List& control,
                  const std::vector<int>& dims) {
  // Index N is one past the last observation, so its offset is the number of values the array must
  // hold. The length is tested before the view is built and read.
  const std::size_t size = observation_offset(dims[2], dims[0], dims[1]);
  if (static_cast<std::size_t>(x.size()) < size)
    Rcpp::stop("x must be a nonempty numeric array with dimensions (n, p, N).");
  // Finiteness is tested on the view, that is, on the values the fit will work with.
  const Data data = data_view(x, control);
  if (!all_finite(data)) Rcpp::stop("x must contain finite values.");
  return data;
}

void read_labels(const Rcpp::NumericVector& given, InitRequest& request) {
  const int N = request.data.N;
  if (given.size() != 0 && given.size() != N)
    Rcpp::stop("labels must be empty or have length N.");
  // Filled before the early return, so that empty input still leaves both vectors with length N
  // and all memberships unknown.
  request.labels.assign(N, 0.0);
  request.known.assign(N, -1);
  if (given.size() == 0) return;
  for (int i = 0; i < N; ++i) {
    const double v = given[i];
    if (!is_finite(v) || v < 0 || v > request.G || !whole(v))
      Rcpp::stop("labels must be integers in 0:G, with 0 denoting unknown membership.");
    request.labels[i] = v;
    if (v > 0) request.known[i] = static_cast<int>(v) - 1;
  }
}

// The members of a fresh InitOptions serve as the fallbacks, so the defaults are not repeated
// here.
InitOptions read_options(const Rcpp::List& control) {
  InitOptions o;
  o.ncandid = option_int(control, "ncandid", o.ncandid, 1);
  o.nstart = option_int(control, "nstart", o.nstart, 1);
  o.nrep = option_int(control, "nrep", o.nrep, 1);
  o.init_iter = option_int(control, "init.iter", o.init_iter, 0);
  o.subsample = option_int(control, "subsample", o.subsample, 0);
  o.kmeans_starts = option_int(control, "kmeans_starts", o.kmeans_starts, 0);
  // Tested once all three are read, because defaults take part: raising nstart alone above the
  // default ncandid is refused.
  if (!(o.nrep <= o.nstart && o.nstart <= o.ncandid))
    Rcpp::stop("Require nrep <= nstart <= ncandid.");
  o.variance_floor = option_positive(control, "variance.floor", o.variance_floor);
  o.nu_min = option_positive(control, "nu.min", o.nu_min);
  o.shape_min = option_positive(control, "shape.min", o.shape_min);
  // Zero is allowed here, unlike for the three floors above, hence the separate test.
  o.min_component = option<double>(control, "min.component", o.min_component);
  if (!is_finite(o.min_component) || o.min_component < 0)
    Rcpp::stop("min.component must be finite and nonnegative.");
  const std::string method = option<std::string>(control, "init_method", "nearest");
  if (method != "nearest" && method != "kmeans")
    Rcpp::stop("init_method must be 'nearest' or 'kmeans'.");
  o.kmeans = method == "kmeans";
  return o;
}

// The machine's memory, 0 where the system does not say.
double physical_memory() {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
  // sysconf returns -1 when it cannot answer, so both values must be positive. The product is
  // formed in double, where it cannot overflow a long.
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) return static_cast<double>(pages) * static_cast<double>(page);
#endif
  return 0.0;
}

// The starts of all candidates are held at once, so a count whose starts
// could not fit in the machine's memory is refused before anything is drawn.
void check_start_memory(const InitRequest& s) {
  const Data& d = s.data;
  // Counts the doubles held per component. The leading 2.0 and 1.0 factors make the products
  // double, so large dimensions do not overflow int. For n = 10, p = 5, q = 2, r = 1 this is 100 +
  // 20 + 5 + 10 + 5 = 140.
  const double cells = 2.0 * d.n * d.p + 1.0 * d.n * s.q + 1.0 * d.p * s.r + d.n + d.p;
  // At 8 bytes a double, 140 cells with G = 3 and N = 100 take 800 + 3 * 1120 = 4160 bytes, plus
  // the structs themselves.
  const double per_start = sizeof(Params) + 8.0 * d.N + s.G * (sizeof(Component) + 8.0 * cells);
  const double need = per_start * s.options.ncandid;
  const double memory = physical_memory();
  // A memory of 0 means unknown, and the check is then skipped.
  if (memory > 0 && need > memory)
    Rcpp::stop("ncandid = %d starts would take about %.4g GB at once, more than the %.3g GB of "
               "memory of this machine.",
               s.options.ncandid, need / 1e9, memory / 1e9);
}

// The caller's controls with no cycles and no printing, read from a deep
// copy, so that the caller's list never changes; a refusal leaves
// `controls_valid` false.
void read_short_fit_controls(const Rcpp::List& control, InitRequest& request) {
  Rcpp::List copy = Rcpp::clone(control);
  set_element(copy, "max.iter", Rcpp::IntegerVector::create(0));
  set_element(copy, "track_likelihood", Rcpp::LogicalVector::create(false));
  try {
    request.controls = read_controls(copy);
  } catch (const std::exception&) {
    // Rcpp::stop throws a class derived from std::exception, so a refused control ends here
    // instead of as an R error. The assignment did not happen, so request.controls keeps its
    // earlier value.
    request.controls_valid = false;
  }
}

// The starts as parameter lists, with the report as attribute
// "initialization"; an unscored start has score NA.
Rcpp::List starts_list(const Initialisation& result, const InitOptions& options) {
  const std::size_t count = result.starts.size();
  Rcpp::List list(count);
  Rcpp::NumericVector scores(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Candidate& start = result.starts[i];
    list[i] = serialize(start.params, start_moddat(start.params));
    // Scores share the order of the list, so scores[i] belongs to start i.
    scores[i] = is_finite(start.score) ? start.score : NA_REAL;
  }
  const InitReport& r = result.report;
  list.attr("initialization") = Rcpp::List::create(
      Rcpp::Named("method") = options.kmeans ? "kmeans" : "nearest",
      Rcpp::Named("ncandid") = options.ncandid, Rcpp::Named("screened") = r.screened,
      Rcpp::Named("failed_screening") = r.failed_screening,
      Rcpp::Named("failed_refinement") = r.failed_refinement,
      Rcpp::Named("kmeans_failures") = r.kmeans_failures,
      Rcpp::Named("unscored_fallback") = r.unscored_fallback,
      Rcpp::Named("raw_fallback") = r.raw_fallback, Rcpp::Named("scores") = scores);
  return list;
}

}  // namespace

Rcpp::List start_moddat(const Params& params) {
  return Rcpp::List::create(
      Rcpp::Named("N") = params.N, Rcpp::Named("G") = params.G, Rcpp::Named("n") = params.n,
      Rcpp::Named("p") = params.p, Rcpp::Named("q") = params.q, Rcpp::Named("r") = params.r,
      Rcpp::Named("name") = params.name, Rcpp::Named("family") = family_name(params.family),
      Rcpp::Named("class") = Rcpp::NumericVector(params.labels.begin(), params.labels.end()));
}

}  // namespace vor

// Fills one InitRequest step by step, then hands it to the core. The order matters: the label and
// memory checks read request.data, and the memory check also needs the ncandid that read_options
// sets.
Rcpp::List vorbel_initializations(const Rcpp::NumericVector& x, int G, int q, int r,
                                  std::string family, Rcpp::List control,
                                  Rcpp::NumericVector labels) {
  if (Rf_isNull(control)) control = Rcpp::List(0);
  const std::vector<int> dims = vor::dimensions(x);
  // dims holds (n, p, N). The ranks must stay strictly below their dimensions, so n = 4 allows q
  // from 1 to 3 and n = 1 is always refused.
  if (!(1 <= G && G <= dims[2] && 1 <= q && q < dims[0] && 1 <= r && r < dims[1]))
    Rcpp::stop("Require 1 <= G <= N, 1 <= q < n, and 1 <= r < p.");
  vor::InitRequest request;
  request.G = G;
  request.q = q;
  request.r = r;
  if (!vor::parse_family(family, request.family)) Rcpp::stop("Unknown distribution family.");
  request.data = vor::checked_data(x, control, dims);
  vor::read_labels(labels, request);
  request.options = vor::read_options(control);
  vor::check_start_memory(request);
  vor::read_short_fit_controls(control, request);
  // The core receives the fit as a function argument. Params come by value and are moved on, which
  // spares a second copy per fit.
  const vor::FitFunction fit = [](const vor::Data& data, vor::Params params,
                                  const vor::Controls& controls) {
    return vor::run_fit(data, std::move(params), controls);
  };
  return vor::starts_list(vor::select_candidates(request, fit), request.options);
}
