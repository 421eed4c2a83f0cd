// The conditional maximisation steps: location and skewness, family
// parameters, row and column scales, and the bounds of the skewed scales.
// Each reads the E-step State of the current parameters and changes a
// proposal in place. Uses the E-step and the kernels; R-free.
#ifndef VORBEL_CM_CM_H
#define VORBEL_CM_CM_H

#include <functional>
#include <string>
#include <vector>

#include "estep/estep.h"

namespace vor {

// The fixed ranges of the GH family update: the index lambda within
// ±gh_index_limit, the concentration omega within exp(±gh_log_omega_limit).
constexpr double gh_index_limit = 1e6;
constexpr double gh_log_omega_limit = 18.420680743952367;  // ln 1e8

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

// The statistics of every component for one side, in component order.
std::vector<Sufficient> sufficient(const Data& data, const Params& params, const State& state,
                                   bool columns, int threads = 1);
void update_scale(const Data& data, Params& params, const State& state,
                  const Controls& controls, bool columns);
double log_typical_weight(Family family, const Component& c,
                          BesselWorkspace& workspace);
double log_weight_floor(const Controls& controls);
double largest_scale(const Component& c);
void bound_scales(Params& params, const Controls& controls, bool columns);
double bounded_family_value(const Params& params, const std::vector<int>& group,
                            double Component::*field, double proposed, const Controls& controls,
                            BesselWorkspace& workspace);

void update_family(Params& params, const State& state, const Controls& controls,
                   int& retained, BesselWorkspace& workspace);
double shape_root(double current, double target, double lower, double upper, double scale);
double maximize(const std::function<double(double)>& f, double start, double step,
                double lower, double upper);

}  // namespace vor

#endif
