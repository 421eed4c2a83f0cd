// The factor-analysis M-step of one covariance side, under the loading,
// variance and isotropy letters of the model string.
#include "cm/cm.h"

#include <algorithm>
#include <stdexcept>

namespace vor {

namespace {

struct Letters {
  bool loadings, variances, isotropic;  // true = 'C'
};

Letters side_letters(const std::string& name, bool columns) {
  return columns ? Letters{constrained(name, col_loadings), constrained(name, col_variances),
                           constrained(name, col_isotropic)}
                 : Letters{constrained(name, row_loadings), constrained(name, row_variances),
                           constrained(name, row_isotropic)};
}

// cross·second⁻¹ through the symmetric positive definite solve.
Mat regress(const Mat& cross, const Mat& second) {
  return transpose(solve(second, transpose(cross)));
}

// Shared loadings when the variances do not vary by row within a component:
// each component's statistics weighted by one scalar.
Mat pooled_loadings(const std::vector<Sufficient>& suff, const std::vector<double>& weights) {
  Mat cross(suff[0].cross.rows, suff[0].cross.cols), second(suff[0].second.rows, suff[0].second.cols);
  for (std::size_t k = 0; k < suff.size(); ++k) {
    for (std::size_t t = 0; t < cross.data.size(); ++t)
      cross.data[t] += weights[k] * suff[k].cross.data[t];
    for (std::size_t t = 0; t < second.data.size(); ++t)
      second.data[t] += weights[k] * suff[k].second.data[t];
  }
  return regress(cross, second);
}

// Shared loadings under per-row, per-component variances: one f × f system
// per row j, weighted by 1/d_k[j]. O(m·(G·f² + f³)).
Mat rowwise_loadings(const std::vector<Sufficient>& suff,
                     const std::vector<const std::vector<double>*>& variances) {
  const int m = suff[0].cross.rows, f = suff[0].cross.cols;
  Mat L(m, f);
  for (int j = 0; j < m; ++j) {
    Mat lhs(f, f), rhs(f, 1);
    for (std::size_t k = 0; k < suff.size(); ++k) {
      const double w = 1 / (*variances[k])[j];
      for (std::size_t t = 0; t < lhs.data.size(); ++t) lhs.data[t] += suff[k].second.data[t] * w;
      for (int l = 0; l < f; ++l) rhs(l, 0) += suff[k].cross(j, l) * w;
    }
    const Mat ell = solve(lhs, rhs);
    for (int l = 0; l < f; ++l) L(j, l) = ell(l, 0);
  }
  return L;
}

// t_kj = Y + ∑_c ((L·second)(j, c) − 2·cross(j, c))·L(j, c), checked and
// clipped at zero.
std::vector<double> numerators(const Sufficient& suff, const Mat& L) {
  const Mat LS = multiply(L, suff.second);
  std::vector<double> t(L.rows);
  for (int j = 0; j < L.rows; ++j) {
    const double Y = suff.diagonal[j];
    double value = Y;
    for (int c = 0; c < L.cols; ++c) value += (LS(j, c) - 2 * suff.cross(j, c)) * L(j, c);
    const double tolerance = Y > 1 ? -1e-6 * Y : -1e-6;
    if (!is_finite(value) || value < tolerance)
      throw std::runtime_error("Negative residual variance numerator.");
    t[j] = std::max(0.0, value);
  }
  return t;
}

// Isotropic averaging, then the floor (a NaN becomes the floor).
void finish_variances(std::vector<double>& d, bool isotropic, double floor) {
  if (isotropic) {
    double sum = 0.0;
    for (double v : d) sum += v;
    const double mean = sum / d.size();
    for (double& v : d) v = mean;
  }
  for (double& v : d)
    if (!(v >= floor)) v = floor;
}

}  // namespace

// O(G·N·n·p·(q + r)), dominated by the sufficient statistics.
void update_scale(const Data& x, Params& params, const State& state,
                  const Controls& controls, bool columns) {
  const int G = params.G, o = columns ? params.n : params.p;
  const Letters letters = side_letters(params.name, columns);
  auto loadings = [&](Component& c) -> Mat& { return columns ? c.Delta : c.Lambda; };
  auto variances = [&](Component& c) -> std::vector<double>& { return columns ? c.Psi : c.Sigma; };
  const std::vector<Sufficient> suff = sufficient(x, params, state, columns, controls.threads);
  if (!letters.loadings) {
    for (int k = 0; k < G; ++k) loadings(params.components[k]) = regress(suff[k].cross, suff[k].second);
  } else {
    Mat L;
    if (letters.variances || letters.isotropic) {
      std::vector<double> w(G, 1.0);
      if (!letters.variances)
        for (int k = 0; k < G; ++k) w[k] = 1 / variances(params.components[k])[0];
      L = pooled_loadings(suff, w);
    } else {
      std::vector<const std::vector<double>*> d;
      for (int k = 0; k < G; ++k) d.push_back(&variances(params.components[k]));
      L = rowwise_loadings(suff, d);
    }
    for (int k = 0; k < G; ++k) loadings(params.components[k]) = L;
  }
  std::vector<std::vector<double>> t;
  for (int k = 0; k < G; ++k) t.push_back(numerators(suff[k], loadings(params.components[k])));
  if (!letters.variances) {
    for (int k = 0; k < G; ++k) {
      std::vector<double> d = t[k];
      for (double& v : d) v /= state.ng[k] * o;
      finish_variances(d, letters.isotropic, controls.variance_floor);
      variances(params.components[k]) = d;
    }
  } else {
    std::vector<double> d(t[0].size(), 0.0);
    for (int k = 0; k < G; ++k)
      for (std::size_t j = 0; j < d.size(); ++j) d[j] += t[k][j] / (static_cast<double>(params.N) * o);
    finish_variances(d, letters.isotropic, controls.variance_floor);
    for (int k = 0; k < G; ++k) variances(params.components[k]) = d;
  }
  bound_scales(params, controls, columns);
}

}  // namespace vor
