// Expected whitened second-moment statistics of one component for one side
// of the scale update, accumulated without forming m × m or o × o matrices.
#include "vor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vor {

namespace {

// Per-observation buffers of accumulate, allocated once per component.
struct Scratch {
  std::vector<double> s;  // m
  std::vector<double> v;  // f
  Mat T;                  // m × g
};

Scratch scratch_for(const Precision& own, const Precision& other) {
  const int m = own.scores.cols, f = own.scores.rows, g = other.correction.rows;
  return Scratch{std::vector<double>(m), std::vector<double>(f), Mat(m, g)};
}

// Adds w·diag(H·O⁻¹·H') to `diagonal` and w·H·O⁻¹·H'·scores' to `cross`,
// with O⁻¹ = diag(1/d°) − correction°'·correction°. O(m·o·(f + g)).
void accumulate(const Mat& H, double w, const Precision& own, const Precision& other,
                Scratch& scratch, Sufficient& suff) {
  const int m = H.rows, o = H.cols, f = own.scores.rows, g = other.correction.rows;
  std::vector<double>& s = scratch.s;
  std::vector<double>& v = scratch.v;
  Mat& T = scratch.T;
  std::fill(s.begin(), s.end(), 0.0);
  std::fill(T.data.begin(), T.data.end(), 0.0);
  for (int t = 0; t < o; ++t) {
    const double* h = H.data.data() + static_cast<std::size_t>(t) * m;
    const double inv = other.inverse_diagonal[t];
    for (int j = 0; j < m; ++j) s[j] += inv * h[j] * h[j];
    for (int l = 0; l < f; ++l) {
      double score = 0.0;
      for (int j = 0; j < m; ++j) score += own.scores(l, j) * h[j];
      v[l] = score;
    }
    for (int l = 0; l < f; ++l) {
      const double coef = w * v[l] * inv;
      for (int j = 0; j < m; ++j) suff.cross(j, l) += h[j] * coef;
    }
    for (int c = 0; c < g; ++c) {
      const double coef = other.correction(c, t);
      for (int j = 0; j < m; ++j) T(j, c) += h[j] * coef;
    }
  }
  const Mat Y = multiply(own.scores, T);
  for (int j = 0; j < m; ++j) {
    // The low-rank part nearly cancels s_j when the other side is strongly
    // correlated; subtract in extended precision and round once.
    long double value = s[j];
    for (int c = 0; c < g; ++c) value -= static_cast<long double>(T(j, c)) * T(j, c);
    suff.diagonal[j] += w * static_cast<double>(value);
  }
  for (int l = 0; l < f; ++l)
    for (int c = 0; c < g; ++c) {
      const double coef = w * Y(l, c);
      for (int j = 0; j < m; ++j) suff.cross(j, l) -= coef * T(j, c);
    }
}

// The oriented residual of observation i, √b·(X_i − M) − A/√b for the skewed
// families (b = 1 and no skewness term for "Normal").
void oriented_residual(const double* X, const Component& comp, double root_b, bool skewed,
                       bool columns, Mat& H) {
  const int n = comp.M.rows, p = comp.M.cols;
  for (int s = 0; s < p; ++s)
    for (int r = 0; r < n; ++r) {
      const std::size_t t = static_cast<std::size_t>(r) + static_cast<std::size_t>(s) * n;
      double value = X[t] - comp.M.data[t];
      if (skewed) value = root_b * value - comp.A.data[t] / root_b;
      if (columns) H(s, r) = value; else H(r, s) = value;
    }
}

void symmetrise(Mat& S) {
  for (int j = 0; j < S.cols; ++j)
    for (int i = 0; i < j; ++i) {
      const double mean = (S(i, j) + S(j, i)) / 2;
      S(i, j) = mean;
      S(j, i) = mean;
    }
}

}  // namespace

// O(N·n·p·(q + r)) besides the two precisions.
Sufficient sufficient(const Rcpp::NumericVector& x, const Params& params,
                      const Component& component, const State& state, int k, bool columns) {
  const Precision own = columns ? Precision(component.Psi, component.Delta)
                                : Precision(component.Sigma, component.Lambda);
  const Precision other = columns ? Precision(component.Sigma, component.Lambda)
                                  : Precision(component.Psi, component.Delta);
  const int n = params.n, p = params.p;
  const int m = columns ? p : n, o = columns ? n : p, f = own.scores.rows;
  Sufficient suff{std::vector<double>(m, 0.0), Mat(m, f), Mat(f, f)};
  const bool skewed = params.family != "Normal";
  const double* data = x.begin();
  Mat H(m, o);
  Scratch scratch = scratch_for(own, other);
  double e = 0.0;
  for (int i = 0; i < params.N; ++i) {
    if (i % 256 == 0) check_interrupt();
    const double z = state.z(i, k);
    if (z == 0.0) continue;
    double root_b = 1.0;
    if (skewed) {
      const double a = state.a(i, k), b = state.b(i, k), gap = a - 1 / b;
      if (!(gap >= -1e-7 * a))
        throw std::runtime_error("Conditional GIG moments violate the moment inequality.");
      e += z * std::max(0.0, gap);
      root_b = std::sqrt(b);
    }
    oriented_residual(data + observation_offset(i, n, p), component, root_b, skewed, columns, H);
    accumulate(H, z, own, other, scratch, suff);
  }
  if (e > 0)
    accumulate(columns ? transpose(component.A) : component.A, e, own, other, scratch, suff);
  suff.second = multiply(own.scores, suff.cross);
  const double scale = state.ng[k] * o;
  for (std::size_t t = 0; t < suff.second.data.size(); ++t)
    suff.second.data[t] += scale * own.score_covariance.data[t];
  symmetrise(suff.second);
  return suff;
}

}  // namespace vor
