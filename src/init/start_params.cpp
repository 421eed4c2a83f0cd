// Starting parameter lists: a hard partition becomes a parameter list of the
// constrained model "CCC-CCC" (or "CCC-CCC-U-C"), with cluster means as
// locations and random loadings shared by all components.
#include "vorbel_init.h"

#include <algorithm>

#include <Rmath.h>

namespace vorbel_init {

namespace {

Rcpp::NumericMatrix filled(int rows, int cols, double value) {
  Rcpp::NumericMatrix m(rows, cols);
  std::fill(m.begin(), m.end(), value);
  return m;
}

// One Rf_runif(−1, 1) per loading, column-major, copied to every component
// of the (G, m, f) array.
Rcpp::NumericVector random_loadings(int G, int m, int f) {
  Rcpp::NumericVector loadings(static_cast<R_xlen_t>(G) * m * f);
  for (int j = 0; j < f; ++j)
    for (int i = 0; i < m; ++i) {
      const double u = Rf_runif(-1.0, 1.0);
      for (int k = 0; k < G; ++k) loadings[k + static_cast<R_xlen_t>(G) * (i + m * j)] = u;
    }
  loadings.attr("dim") = Rcpp::IntegerVector::create(G, m, f);
  return loadings;
}

Rcpp::NumericVector mixing_weights(const std::vector<int>& counts) {
  Rcpp::NumericVector pik(counts.size());
  double total = 0.0;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    pik[k] = counts[k] >= 2 ? counts[k] : 1.0;
    total += pik[k];
  }
  for (R_xlen_t k = 0; k < pik.size(); ++k) pik[k] /= total;
  return pik;
}

Rcpp::List component(const Rcpp::NumericMatrix& centres, int k, int n, int p,
                     const std::string& family, double nu_min, double shape_min) {
  Rcpp::NumericMatrix M(n, p);
  std::copy(centres.begin() + static_cast<R_xlen_t>(k) * n * p,
            centres.begin() + static_cast<R_xlen_t>(k + 1) * n * p, M.begin());
  if (family == "Normal") return Rcpp::List::create(Rcpp::Named("M") = M);
  const Rcpp::NumericMatrix A = filled(n, p, 0.1);
  const double shape = shape_min > 1 ? shape_min : 1.0;
  if (family == "ST")
    return Rcpp::List::create(Rcpp::Named("M") = M, Rcpp::Named("A") = A,
                              Rcpp::Named("nu") = nu_min > 10 ? nu_min : 10.0);
  if (family == "GH")
    return Rcpp::List::create(Rcpp::Named("M") = M, Rcpp::Named("A") = A,
                              Rcpp::Named("omega") = 50.0, Rcpp::Named("lambda") = 2.0);
  if (family == "VG")
    return Rcpp::List::create(Rcpp::Named("M") = M, Rcpp::Named("A") = A,
                              Rcpp::Named("gamma") = shape);
  return Rcpp::List::create(Rcpp::Named("M") = M, Rcpp::Named("A") = A,
                            Rcpp::Named("gam") = shape);
}

}  // namespace

// O(N·n·p) for the centres; exactly n·q + p·r uniform draws, rows first.
Rcpp::List make_params(const vor::Data& x, int G, int q, int r,
                       const std::string& family, const Rcpp::NumericVector& labels,
                       const std::vector<int>& partition, double variance_floor,
                       double nu_min, double shape_min) {
  const int n = x.n, p = x.p, N = x.N;
  std::vector<int> counts;
  const Rcpp::NumericMatrix centres = centers(x, G, partition, counts);
  const double s0 = variance_floor > 1 ? variance_floor : 1.0;
  const Rcpp::NumericVector Lambdak = random_loadings(G, n, q);
  const Rcpp::NumericVector Deltak = random_loadings(G, p, r);
  Rcpp::List gmp = Rcpp::List::create(
      Rcpp::Named("Sigmak") = filled(n, G, s0), Rcpp::Named("Psik") = filled(p, G, s0),
      Rcpp::Named("Lambdak") = Lambdak, Rcpp::Named("Deltak") = Deltak,
      Rcpp::Named("pik") = mixing_weights(counts));
  Rcpp::List args(G);
  for (int k = 0; k < G; ++k) args[k] = component(centres, k, n, p, family, nu_min, shape_min);
  const Rcpp::NumericVector labels_copy(labels.begin(), labels.end());
  Rcpp::List moddat = Rcpp::List::create(
      Rcpp::Named("N") = N, Rcpp::Named("G") = G, Rcpp::Named("n") = n, Rcpp::Named("p") = p,
      Rcpp::Named("q") = q, Rcpp::Named("r") = r,
      Rcpp::Named("name") = family == "Normal" ? "CCC-CCC" : "CCC-CCC-U-C",
      Rcpp::Named("family") = family, Rcpp::Named("class") = labels_copy);
  return Rcpp::List::create(Rcpp::Named("moddat") = moddat, Rcpp::Named("gmp") = gmp,
                            Rcpp::Named("args") = args);
}

}  // namespace vorbel_init
