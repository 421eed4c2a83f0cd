// Small random problems for the CM-step tests, and dense oracles built from
// full covariance matrices and Kronecker products.
#ifndef VORBEL_TESTS_CM_FIXTURE_H
#define VORBEL_TESTS_CM_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_rng.h"
#include "cm/cm.h"
#include "driver/degenerate.h"
#include "driver/driver.h"
#include "estep/estep.h"
#include "kernels/bessel.h"
#include "kernels/mat.h"
#include "kernels/precision.h"
#include "kernels/special.h"
#include "model/data.h"
#include "model/host.h"
#include "model/model.h"
#include "test_support.h"

namespace cmfix {

using vor::Mat;

using testrng::Rng;
using testrng::random_mat;
using testrng::random_vec;

// One generator serves every draw in a fixed sequence, so the seed fixes the whole set and
// reordering the draws changes it. The result is not yet fitted to its model string; make_problem
// does that.
inline vor::Params make_params(const std::string& family, const std::string& name, int n, int p,
                               int N, int G, int q, int r, unsigned seed) {
  Rng rng{seed};
  vor::Params params;
  params.n = n;
  params.p = p;
  params.N = N;
  params.G = G;
  params.q = q;
  params.r = r;
  params.family = family_of(family);
  params.name = name;
  params.labels.assign(N, 0.0);
  for (int k = 0; k < G; ++k) {
    vor::Component c;
    c.M = random_mat(rng, n, p, -1, 1);
    // The Normal branch draws nothing, so from here on the same seed gives other values than for a
    // skewed family.
    c.A = family == "Normal" ? Mat(n, p) : random_mat(rng, n, p, -0.5, 0.5);
    c.Lambda = random_mat(rng, n, q, -1, 1);
    c.Delta = random_mat(rng, p, r, -1, 1);
    c.Sigma = random_vec(rng, n, 0.5, 1.5);
    c.Psi = random_vec(rng, p, 0.5, 1.5);
    c.pi = 1.0 / G;
    params.components.push_back(c);
  }
  return params;
}

// Observations scattered around the component locations.
inline Array make_data(const vor::Params& params, unsigned seed) {
  Rng rng{seed};
  const int n = params.n, p = params.p, N = params.N;
  // The offset one past the last observation doubles as the length of the whole array.
  Array x = array_of(n, p, N, std::vector<double>(vor::observation_offset(N, n, p)));
  for (int i = 0; i < N; ++i) {
    // Components take turns: with G = 3, observations 0, 3, 6 and so on surround the first
    // location. Only M enters, not the skewness or the scales.
    const Mat& M = params.components[i % params.G].M;
    for (int t = 0; t < n * p; ++t)
      x[vor::observation_offset(i, n, p) + t] = M.data[t] + rng.between(-2, 2);
  }
  return x;
}

// Resets the sums before adding, so it can be called again after a test edits z, a, b or c.
inline void add_sums(vor::State& s, int N, int G) {
  s.ng.assign(G, 0.0);
  s.sa.assign(G, 0.0);
  s.sb.assign(G, 0.0);
  s.sc.assign(G, 0.0);
  for (int k = 0; k < G; ++k)
    for (int i = 0; i < N; ++i) {
      s.ng[k] += s.z(i, k);
      s.sa[k] += s.z(i, k) * s.a(i, k);
      s.sb[k] += s.z(i, k) * s.b(i, k);
      s.sc[k] += s.z(i, k) * s.c(i, k);
    }
}

// Random memberships; for a skewed family moments with E[W]·E[1/W] >= 1,
// some of them exactly 1 and some a hair below it (within tolerance).
inline vor::State make_state(int N, int G, bool skewed, unsigned seed) {
  Rng rng{seed};
  vor::State s{Mat(N, G), Mat(N, G), Mat(N, G), Mat(N, G), {}, {}, {}, {}, 0.0};
  for (int i = 0; i < N; ++i) {
    double total = 0;
    // The row total is gathered while drawing, then divides the row: draws 0.2 and 0.6 become 0.25
    // and 0.75.
    for (int k = 0; k < G; ++k) total += (s.z(i, k) = rng.between(0.1, 1.0));
    for (int k = 0; k < G; ++k) {
      s.z(i, k) /= total;
      const double b = skewed ? rng.between(0.5, 2.0) : 1.0;
      double a = 1.0;
      // Multiples of 5 give a·b = 1, the other multiples of 7 give 1 − 1e-9, and the rest 1 + b·u:
      // b = 2 with u = 0.25 gives a = 0.75 and a product of 1.5.
      if (skewed) a = i % 5 == 0 ? 1 / b : (i % 7 == 0 ? (1 / b) * (1 - 1e-9) : 1 / b + rng.uniform());
      s.a(i, k) = a;
      s.b(i, k) = b;
      s.c(i, k) = skewed ? rng.between(-1, 1) : 0.0;
    }
  }
  add_sums(s, N, G);
  return s;
}

struct Problem {
  vor::Params params;
  Array x;
  vor::State state;
};

// Parameters made to obey their model string, data and memberships.
inline Problem make_problem(const std::string& family, const std::string& name, int n, int p,
                            int G, int q, int r, unsigned seed) {
  Problem pr{make_params(family, name, n, p, 24, G, q, r, seed), {}, {}};
  // Must precede make_data, which scatters the observations around the projected locations.
  vor::project(pr.params);
  pr.x = make_data(pr.params, seed + 1);
  pr.state = make_state(pr.params.N, G, family != "Normal", seed + 2);
  return pr;
}

inline Mat observation(const Array& x, int i, int n, int p) {
  Mat X(n, p);
  for (int t = 0; t < n * p; ++t) X.data[t] = x[vor::observation_offset(i, n, p) + t];
  return X;
}

// Dense L·Lᵀ + diag(d); d needs one entry per row of L.
inline Mat covariance(const std::vector<double>& d, const Mat& L) {
  Mat S = vor::multiply(L, vor::transpose(L));
  for (std::size_t i = 0; i < d.size(); ++i) S(i, i) += d[i];
  return S;
}

inline Mat inverse(const Mat& S) { return vor::solve(S, vor::identity(S.rows)); }

// Twice the summed logs of the Cholesky diagonal, so S must be positive definite: diag(4, 9) has
// factor diagonal 2, 3 and gives log 36.
inline double log_det(const Mat& S) {
  const Mat C = vor::chol(S);
  double v = 0;
  for (int i = 0; i < S.rows; ++i) v += 2 * std::log(C(i, i));
  return v;
}

// B ⊗ A, B of order p and A of order n: the operator of vec(A·X·B).
inline Mat kron(const Mat& B, const Mat& A) {
  // A's indices run fastest, matching a column-stacked vec: with A 2 × 2, B(1, 2)·A(0, 1) lands at
  // K(2, 5).
  Mat K(A.rows * B.rows, A.cols * B.cols);
  for (int bj = 0; bj < B.cols; ++bj)
    for (int bi = 0; bi < B.rows; ++bi)
      for (int aj = 0; aj < A.cols; ++aj)
        for (int ai = 0; ai < A.rows; ++ai)
          K(bi * A.rows + ai, bj * A.cols + aj) = B(bi, bj) * A(ai, aj);
  return K;
}

// A scale of −1 gives the difference a − b; both need the same shape.
inline Mat add(const Mat& a, const Mat& b, double scale = 1.0) {
  Mat c = a;
  for (std::size_t t = 0; t < c.data.size(); ++t) c.data[t] += scale * b.data[t];
  return c;
}

inline Mat scaled(const Mat& a, double s) {
  Mat c = a;
  for (double& v : c.data) v *= s;
  return c;
}

inline double max_abs(const Mat& a) {
  double m = 0;
  for (double v : a.data) m = std::max(m, std::fabs(v));
  return m;
}

// The tolerance is absolute near zero and relative for large references: tol 1e-8 at b = 99 allows
// 1e-6. The shape assertions return from this helper before mismatched entries are read, but the
// calling test goes on.
inline void expect_close(const Mat& a, const Mat& b, double tol) {
  ASSERT_EQ(a.rows, b.rows);
  ASSERT_EQ(a.cols, b.cols);
  for (std::size_t t = 0; t < a.data.size(); ++t)
    EXPECT_NEAR(a.data[t], b.data[t], tol * (1 + std::fabs(b.data[t]))) << "entry " << t;
}

// Builds a fresh default set per call, so a test can alter its own copy.
inline vor::Controls controls() { return vor::Controls{}; }

}  // namespace cmfix

#endif
