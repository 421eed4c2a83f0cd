// The model: one parameter set of a mixture of matrix-variate factor
// analysers, its constraint string and the controls of a fit. Plain values;
// only the CM-steps change a parameter set in place. R-free.
#ifndef VORBEL_MODEL_MODEL_H
#define VORBEL_MODEL_MODEL_H

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "kernels/mat.h"

namespace vor {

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

// The mixing family: the matrix normal, or a normal variance-mean mixture
// with skew-t, generalized hyperbolic, variance-gamma or
// normal-inverse-Gaussian weights.
enum class Family { normal, st, gh, vg, nig };

// What each family is named and starts from.
struct FamilyTraits {
  const char* name;           // as the lists and R spell it
  const char* default_model;  // the constraint string fitted when none is given
  const char* start_model;    // the constraint string of the starting sets
};
const FamilyTraits& traits(Family family);
inline const char* family_name(Family family) { return traits(family).name; }
// The family named exactly `name`; false, leaving `family` as it was, for none.
bool parse_family(const std::string& name, Family& family);

struct Params {
  int n = 0;
  int p = 0;
  int N = 0;
  int G = 0;
  int q = 0;
  int r = 0;
  Family family = Family::normal;
  std::string name;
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

// The sentence saying why `name` is no constraint string of its kind, or nullptr.
const char* name_problem(const std::string& name, bool is_normal);
bool identifiable(int n, int p, int q, int r, const std::string& name);
double count(const Params& params);
void project(Params& params);

// The preconditioner the location step's conjugate gradients try first.
enum class Preconditioner { diagonal, component };

// The controls of one fit, defaults as documented.
struct Controls {
  int max_iter = 10000;
  int min_iter = 2;
  int backtracks = 12;
  int pcg_max_iter = 0;
  double tol = 1e-6;
  double mag = 7.0;
  double variance_floor = 0.1;
  double nu_min = 4.1;
  double nu_max = 1e12;
  double shape_min = 0.5;
  double min_component = 6.0;
  double pcg_tol = 1e-9;
  double scale_max = 1e4;  // ceiling of the skewed scales relative to the data; Inf: unbounded
  // scale_max times the data's largest cell variance, set by the driver.
  double scale_ceiling = std::numeric_limits<double>::infinity();
  bool tol_given = false;
  bool mag_given = false;
  bool track_likelihood = false;
  bool aitken = false;
  bool profile = false;
  bool accelerate = false;  // squared extrapolation between plain cycles
  // Whether the host hears of the cycles; set by the entry of a fit, never
  // read from a control list, so that the refinement fits stay silent.
  bool report_progress = false;
  Preconditioner preconditioner = Preconditioner::diagonal;
  int threads = 1;  // worker threads of the E-step and the scale statistics, >= 1
};

// A fit refuses data with fewer observations.
constexpr int fewest_observations = 11;

// Whether every control lies in its range.
bool valid(const Controls& controls);

// What a fit imposes on a parameter set as it takes it in: variances floored
// at variance.floor, nu within [nu.min, nu.max], the VG and NIG shapes at
// least shape.min, and mixing weights divided by their sum.
void admit(Params& params, const Controls& controls);

}  // namespace vor

#endif
