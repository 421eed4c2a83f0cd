// Preconditioned conjugate gradients for the common-skewness system
// ∑_k c_k·Σ_k⁻¹·A·Ψ_k⁻¹ = B, applied matrix-free through the precisions.
#include "cm/cm.h"
#include "model/host.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vor {

namespace {

double norm(const Mat& X) { return std::sqrt(dot(X.data, X.data)); }

// Y ← Y + alpha·X, entrywise.
void add_scaled(Mat& Y, double alpha, const Mat& X) {
  for (std::size_t t = 0; t < Y.data.size(); ++t) Y.data[t] += alpha * X.data[t];
}

Mat difference(const Mat& A, const Mat& B) {
  Mat D = A;
  add_scaled(D, -1.0, B);
  return D;
}

// Diagonal of S⁻¹ from the precision fields: 1/d_i − ∑_j correction(j, i)².
// O(m·k).
std::vector<double> inverse_diagonal_of(const Precision& P) {
  std::vector<double> diag = P.inverse_diagonal;
  for (std::size_t i = 0; i < diag.size(); ++i)
    for (int j = 0; j < P.correction.rows; ++j)
      diag[i] -= P.correction(j, i) * P.correction(j, i);
  return diag;
}

// Jacobi diagonal of the operator, ∑_k w_k·diag(Σ_k⁻¹)·diag(Ψ_k⁻¹)'. O(G·n·p).
Mat jacobi_diagonal(int n, int p, const std::vector<Precision>& rows,
                    const std::vector<Precision>& cols, const std::vector<double>& weights) {
  Mat D(n, p);
  for (std::size_t k = 0; k < weights.size(); ++k) {
    const std::vector<double> delta = inverse_diagonal_of(rows[k]);
    const std::vector<double> eps = inverse_diagonal_of(cols[k]);
    for (int s = 0; s < p; ++s)
      for (int r = 0; r < n; ++r) D(r, s) += weights[k] * delta[r] * eps[s];
  }
  for (double v : D.data)
    if (!(v > 0) || !is_finite(v))
      throw std::runtime_error("Invalid common-skewness preconditioner.");
  return D;
}

// Σ_k·R·Ψ_k / w_sum for the heaviest component: the inverse of its own term
// of the operator, scaled by the total weight. O(n·p·(q + r)).
Mat component_preconditioner(const Mat& R, const Component& comp, double w_sum) {
  Mat Y = multiply(comp.Lambda, multiply(transpose(comp.Lambda), R));
  for (int s = 0; s < R.cols; ++s)
    for (int r = 0; r < R.rows; ++r) Y(r, s) += comp.Sigma[r] * R(r, s);
  Mat Z = multiply(multiply(Y, comp.Delta), transpose(comp.Delta));
  for (int s = 0; s < R.cols; ++s)
    for (int r = 0; r < R.rows; ++r) Z(r, s) += Y(r, s) * comp.Psi[s];
  for (double& v : Z.data) v /= w_sum;
  return Z;
}

Mat divided(const Mat& R, const Mat& D) {
  Mat Z = R;
  for (std::size_t t = 0; t < Z.data.size(); ++t) Z.data[t] /= D.data[t];
  return Z;
}

}  // namespace

Mat pcg_attempt(const Mat& x0, const Mat& rhs, const std::vector<Precision>& rows,
                const std::vector<Precision>& cols, const std::vector<double>& weights,
                const Controls& controls, int& iterations, const Params& params,
                bool component) {
  std::size_t heaviest = 0;
  double w_sum = 0.0;
  for (std::size_t k = 0; k < weights.size(); ++k) {
    if (weights[k] > weights[heaviest]) heaviest = k;
    w_sum += weights[k];
  }
  Mat X = x0;
  Mat R = difference(rhs, weighted_operator(X, rows, cols, weights));
  const Mat D = jacobi_diagonal(rhs.rows, rhs.cols, rows, cols, weights);
  const Component& comp = params.components[heaviest];
  auto precondition = [&](const Mat& V) {
    return component ? component_preconditioner(V, comp, w_sum) : divided(V, D);
  };
  Mat Z = precondition(R);
  Mat P = Z;
  double rho = dot(R.data, Z.data);
  const double tau = controls.pcg_tol * std::max(1.0, norm(rhs));
  if (norm(R) <= tau) return X;
  const long long limit = controls.pcg_max_iter >= 1
                              ? controls.pcg_max_iter
                              : static_cast<long long>(X.data.size());
  if (limit <= 0) throw std::runtime_error("Common-skewness conjugate gradient did not converge.");
  for (long long i = 0;; ++i) {
    if (i % 32 == 0) check_interrupt();
    const Mat Q = weighted_operator(P, rows, cols, weights);
    const double pq = dot(P.data, Q.data);
    if (!(pq > 0) || !is_finite(pq) || !(rho > 0))
      throw std::runtime_error("Common-skewness conjugate gradient broke down.");
    const double alpha = rho / pq;
    add_scaled(X, alpha, P);
    add_scaled(R, -alpha, Q);
    ++iterations;
    // The recurrence residual drifts; convergence is confirmed on the true one.
    if (norm(R) <= tau &&
        norm(difference(rhs, weighted_operator(X, rows, cols, weights))) <= 2 * tau)
      return X;
    Z = precondition(R);
    const double rho_next = dot(R.data, Z.data);
    for (std::size_t t = 0; t < P.data.size(); ++t)
      P.data[t] = (rho_next / rho) * P.data[t] + Z.data[t];
    if (i + 1 == limit)
      throw std::runtime_error("Common-skewness conjugate gradient did not converge.");
    rho = rho_next;
  }
}

// The component preconditioner is tried first when asked for; any numerical
// failure of it falls back to Jacobi from the same start. Interrupts and R
// unwinds do not derive from std::exception and pass through untouched.
Mat pcg(const Mat& x0, const Mat& rhs, const std::vector<Precision>& rows,
        const std::vector<Precision>& cols, const std::vector<double>& weights,
        const Controls& controls, int& iterations, const Params& params) {
  if (controls.preconditioner == Preconditioner::diagonal)
    return pcg_attempt(x0, rhs, rows, cols, weights, controls, iterations, params, false);
  try {
    return pcg_attempt(x0, rhs, rows, cols, weights, controls, iterations, params, true);
  } catch (const std::exception&) {
    return pcg_attempt(x0, rhs, rows, cols, weights, controls, iterations, params, false);
  }
}

}  // namespace vor
