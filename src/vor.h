// The model core of vorbel: parameter set, readers and writers, numerical
// kernels, E-step, conditional maximisation steps and the AECM driver.
// Plain value types and free functions; only the CM-steps change a
// parameter set in place. Every reported failure is an exception carrying
// one English sentence.
#ifndef VORBEL_VOR_H
#define VORBEL_VOR_H

#include <Rcpp.h>

#include <functional>
#include <string>
#include <vector>

#include "kernels/bessel_k.h"
#include "kernels/mat.h"
#include "kernels/precision.h"
#include "kernels/special.h"
#include "model/data.h"

namespace vor {

// ---------------------------------------------------------------- boundary
// Polls R for a user interrupt (R_CheckUserInterrupt under R_ToplevelExec)
// and throws Rcpp::internal::InterruptedException when there is one.
void check_interrupt();

// ------------------------------------------------------------------- model
struct Component {
  Mat M;       // n × p location
  Mat A;       // n × p skewness, zero for "Normal"
  Mat Lambda;  // n × q row loadings
  Mat Delta;   // p × r column loadings
  std::vector<double> Sigma;  // n row variances
  std::vector<double> Psi;    // p column variances
  double pi = 0.0;
  double nu = 10.0;     // "ST"
  double omega = 50.0;  // "GH"
  double lambda = 2.0;  // "GH"
  double gam = 1.0;     // "NIG"
  double gamma = 1.0;   // "VG"
};

struct Params {
  int n = 0;
  int p = 0;
  int N = 0;
  int G = 0;
  int q = 0;
  int r = 0;
  std::string family;
  std::string name;
  Rcpp::List moddat;
  std::vector<double> labels;  // 0 = unknown, k = known member of component k
  std::vector<Component> components;
};

// Flag positions of the constraint model string.
enum Flag {
  row_loadings = 0, row_variances = 1, row_isotropic = 2,
  col_loadings = 4, col_variances = 5, col_isotropic = 6,
  common_skewness = 8, common_family = 10
};
inline bool constrained(const std::string& name, Flag position) {
  return name.size() > static_cast<std::size_t>(position) && name[position] == 'C';
}

bool known_family(const std::string& family);  // one of the five, exactly
void check_name(const std::string& name, bool is_normal);
bool identifiable(int n, int p, int q, int r, const std::string& name);
double count(const Params& params);
void project(Params& params);

struct Controls {
  int max_iter;
  int min_iter;
  int backtracks;
  int pcg_max_iter;
  double tol;
  double mag;
  double variance_floor;
  double nu_min;
  double nu_max;
  double shape_min;
  double min_component;
  double pcg_tol;
  double scale_max;      // ceiling of the skewed scales relative to the data; Inf: unbounded
  double scale_ceiling;  // scale_max times the data's largest cell variance, set by fit
  bool tol_given;
  bool track_likelihood;
  bool aitken;
  bool profile;
  std::string preconditioner;
  int threads;  // worker threads of the E-step and the scale statistics, >= 1

  explicit Controls(const Rcpp::List& control);
};

// `value` itself when it is plain data (NULL, an atomic vector or a list,
// attributes allowed); R code of any kind (calls, symbols, functions,
// environments, promises, S4 objects, ...) is refused, naming it `what`,
// before anything can convert, and so evaluate, it.
SEXP plain_data(SEXP value, const char* what);

// Plain data as a list: atomic vectors are split into elements as as.list
// would, but without dispatching on their class.
Rcpp::List plain_list(SEXP value, const char* what);

// First element of `list` named exactly `key`, or R NULL; R code there is
// refused under the name `key`.
SEXP find_element(const Rcpp::List& list, const char* key);

// Typed lookup of an optional element; absent or NULL gives `fallback`.
template <typename T>
T option(const Rcpp::List& list, const char* key, T fallback) {
  SEXP value = find_element(list, key);
  if (Rf_isNull(value)) return fallback;
  return Rcpp::as<T>(value);
}

Mat from_r(SEXP value, int rows, int cols, const char* what);
// A view of the (n, p, N) array `x`, valid while `x` lives; sizes from "dim".
Data data_view(const Rcpp::NumericVector& x);
Params parse(const Rcpp::NumericVector& x, const Rcpp::List& params,
             const Controls& controls, bool normal_only);
Rcpp::List serialize(const Params& params);
Rcpp::NumericMatrix to_r(const Mat& m);

// ----------------------------------------------------------------- kernels


// The last neighbour evaluation, reused for the same arguments (the E-step's
// log_integral and gig of one observation and component).
struct BesselWorkspace {
  double x = R_NaN;
  double order = R_NaN;
  BesselNeighbours neighbours{};
};

struct GigMoments {
  double mean;          // E[W]
  double inverse_mean;  // E[1/W]
  double log_mean;      // E[log W]
};

double logbk(double x, double nu, BesselWorkspace& workspace);
double dlogbk(double x, double nu, BesselWorkspace& workspace);
double log_integral(double lambda, double chi, double psi, BesselWorkspace& workspace,
                    double* log_bessel);
GigMoments gig(double lambda, double chi, double psi, BesselWorkspace& workspace,
               double log_bessel);

// ------------------------------------------------------------------ E-step
struct State {
  Mat z;  // N × G posterior probabilities
  Mat a;  // E[W | X_i, k]
  Mat b;  // E[1/W | X_i, k]
  Mat c;  // E[log W | X_i, k]
  std::vector<double> ng;
  std::vector<double> sa;
  std::vector<double> sb;
  std::vector<double> sc;
  double ll = 0.0;
};

// Observations are processed in fixed blocks on up to `threads` threads;
// the result does not depend on the thread count.
State expectation(const Data& data, const Params& params, bool moments,
                  BesselWorkspace& workspace, int threads = 1);
Mat residual(const Data& data, const Component& component, int i, bool transpose);
double quadratic_distance(const Mat& R, const Precision& row, const Precision& col);

// ---------------------------------------------------------------- CM-steps
void update_location(const Data& data, Params& params, const State& state,
                     const Controls& controls, int& pcg_iterations);
Mat weighted_operator(const Mat& X, const std::vector<Precision>& rows,
                      const std::vector<Precision>& cols, const std::vector<double>& weights);
Mat pcg(const Mat& x0, const Mat& rhs, const std::vector<Precision>& rows,
        const std::vector<Precision>& cols, const std::vector<double>& weights,
        const Controls& controls, int& iterations, const Params& params);
Mat pcg_attempt(const Mat& x0, const Mat& rhs, const std::vector<Precision>& rows,
                const std::vector<Precision>& cols, const std::vector<double>& weights,
                const Controls& controls, int& iterations, const Params& params,
                bool component);

struct Sufficient {
  std::vector<double> diagonal;  // diag(W_k), m
  Mat cross;                     // W_k·scores', m × f
  Mat second;                    // f × f, exactly symmetric
};

Sufficient sufficient(const Data& data, const Params& params,
                      const Component& component, const State& state, int k, bool columns,
                      int threads = 1);
void update_scale(const Data& data, Params& params, const State& state,
                  const Controls& controls, bool columns);
double log_typical_weight(const std::string& family, const Component& c,
                          BesselWorkspace& workspace);
void bound_scales(Params& params, const Controls& controls, bool columns);
bool on_bound(const Params& params, const Controls& controls, BesselWorkspace& workspace);
double bounded_family_value(const Params& params, const std::vector<int>& group,
                            double Component::*field, double proposed, const Controls& controls,
                            BesselWorkspace& workspace);

void update_family(Params& params, const State& state, const Controls& controls,
                   int& retained, BesselWorkspace& workspace);
double shape_root(double current, double target, double lower, double upper, double scale);
double maximize(const std::function<double(double)>& f, double start, double step,
                double lower, double upper);

// ------------------------------------------------------------------ driver
Params blend(const Params& a, const Params& b, double t);
Rcpp::List fit(const Rcpp::NumericVector& x, const Rcpp::List& params,
               const Rcpp::List& control, bool normal_only);

}  // namespace vor

#endif
