// Writing a vor::Params back as the parameter list the reader accepts, so a
// fitted set can be returned to R and passed in again unchanged. Values go
// out exactly as held: no projection, flooring or renormalisation here.
#include "boundary/boundary.h"

#include <algorithm>

namespace vor {

Rcpp::NumericMatrix to_r(const Mat& m) {
  Rcpp::NumericMatrix out(m.rows, m.cols);
  std::copy(m.data.begin(), m.data.end(), out.begin());
  return out;
}

namespace {

// A copy of the caller's moddat with the dimensions, family, string and
// labels set; Rcpp's name proxy replaces the first element of a name in
// place and appends a missing one at the end.
Rcpp::List write_moddat(const Params& params, const Rcpp::List& given) {
  Rcpp::List moddat = Rcpp::clone(given);
  moddat["n"] = Rcpp::IntegerVector::create(params.n);
  moddat["p"] = Rcpp::IntegerVector::create(params.p);
  moddat["N"] = Rcpp::IntegerVector::create(params.N);
  moddat["G"] = Rcpp::IntegerVector::create(params.G);
  moddat["q"] = Rcpp::IntegerVector::create(params.q);
  moddat["r"] = Rcpp::IntegerVector::create(params.r);
  moddat["family"] = Rcpp::CharacterVector::create(family_name(params.family));
  moddat["name"] = Rcpp::CharacterVector::create(params.name);
  moddat["class"] = Rcpp::NumericVector(params.labels.begin(), params.labels.end());
  return moddat;
}

// Column k of the result holds field(component k).
template <typename Field>
Rcpp::NumericMatrix variance_block(const Params& params, int rows, Field field) {
  Rcpp::NumericMatrix out(rows, params.G);
  for (int k = 0; k < params.G; ++k) {
    const std::vector<double>& v = field(params.components[static_cast<std::size_t>(k)]);
    std::copy(v.begin(), v.end(), out.begin() + static_cast<R_xlen_t>(rows) * k);
  }
  return out;
}

// A (G, m, f) array, element [k, i, j] at k + G·i + G·m·j.
template <typename Field>
Rcpp::NumericVector loading_array(const Params& params, int m, int f, Field field) {
  const R_xlen_t G = params.G;
  Rcpp::NumericVector out(G * m * f);
  for (R_xlen_t k = 0; k < G; ++k) {
    const Mat& L = field(params.components[static_cast<std::size_t>(k)]);
    for (int j = 0; j < f; ++j)
      for (int i = 0; i < m; ++i) out[k + G * i + G * m * j] = L(i, j);
  }
  out.attr("dim") = Rcpp::IntegerVector::create(params.G, m, f);
  return out;
}

const std::vector<double>& sigma_of(const Component& c) { return c.Sigma; }
const std::vector<double>& psi_of(const Component& c) { return c.Psi; }
const Mat& lambda_of(const Component& c) { return c.Lambda; }
const Mat& delta_of(const Component& c) { return c.Delta; }

Rcpp::List write_gmp(const Params& params) {
  Rcpp::NumericVector pik(params.G);
  for (int k = 0; k < params.G; ++k) pik[k] = params.components[static_cast<std::size_t>(k)].pi;
  return Rcpp::List::create(
      Rcpp::Named("Sigmak") = variance_block(params, params.n, sigma_of),
      Rcpp::Named("Psik") = variance_block(params, params.p, psi_of),
      Rcpp::Named("Lambdak") = loading_array(params, params.n, params.q, lambda_of),
      Rcpp::Named("Deltak") = loading_array(params, params.p, params.r, delta_of),
      Rcpp::Named("pik") = pik);
}

// "M", then "A" for the skewed families, then the family's own parameters.
Rcpp::List write_component(const Component& c, Family family) {
  Rcpp::List out = Rcpp::List::create(Rcpp::Named("M") = to_r(c.M));
  if (family == Family::normal) return out;
  out["A"] = to_r(c.A);
  if (family == Family::st) {
    out["nu"] = c.nu;
  } else if (family == Family::gh) {
    out["omega"] = c.omega;
    out["lambda"] = c.lambda;
  } else if (family == Family::vg) {
    out["gamma"] = c.gamma;
  } else if (family == Family::nig) {
    out["gam"] = c.gam;
  }
  return out;
}

}  // namespace

Rcpp::List serialize(const Params& params, const Rcpp::List& moddat) {
  Rcpp::List args(params.G);
  for (int k = 0; k < params.G; ++k)
    args[k] = write_component(params.components[static_cast<std::size_t>(k)], params.family);
  return Rcpp::List::create(Rcpp::Named("moddat") = write_moddat(params, moddat),
                            Rcpp::Named("gmp") = write_gmp(params),
                            Rcpp::Named("args") = args);
}

}  // namespace vor
