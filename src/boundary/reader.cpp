// Reading the data array and the parameter list into a vor::Params. The
// checks run in a fixed order and the first failure ends the call, so the
// caller always learns the earliest problem of its list.
#include "boundary/boundary.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vor {

namespace {

// Position of the first element named exactly `key`, or −1. A list read
// back from a file may carry names that R itself would never set (not
// character, or not one per element); only the usable ones count.
R_xlen_t element_index(const Rcpp::List& list, const char* key) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return -1;
  const R_xlen_t size = std::min(Rf_xlength(names), Rf_xlength(list));
  for (R_xlen_t i = 0; i < size; ++i)
    if (std::strcmp(CHAR(STRING_ELT(names, i)), key) == 0) return i;
  return -1;
}

bool all_finite(const Mat& m) { return vor::all_finite(m.data.data(), m.data.size()); }

}  // namespace

SEXP plain_data(SEXP value, const char* what) {
  switch (Rf_isS4(value) ? S4SXP : TYPEOF(value)) {
    case NILSXP:
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case STRSXP:
    case RAWSXP:
    case VECSXP:
      return value;
    default:
      Rcpp::stop("%s must hold plain data, not R code.", what);
  }
}

int scalar_int(SEXP value) {
  if (Rf_xlength(value) == 1 && (TYPEOF(value) == REALSXP || TYPEOF(value) == CPLXSXP)) {
    const double v = TYPEOF(value) == REALSXP ? REAL(value)[0] : COMPLEX(value)[0].r;
    // Comparisons are false for NaN, which becomes NA too.
    return v > -2147483648.0 && v < 2147483648.0 ? static_cast<int>(v) : NA_INTEGER;
  }
  return Rcpp::as<int>(value);
}

Rcpp::List plain_list(SEXP value, const char* what) {
  plain_data(value, what);
  if (TYPEOF(value) == VECSXP) return Rcpp::List(value);
  // Nothing allocates between the coercion and the handle that protects it.
  return Rcpp::List(Rf_coerceVector(value, VECSXP));
}

SEXP find_element(const Rcpp::List& list, const char* key) {
  const R_xlen_t i = element_index(list, key);
  return i < 0 ? R_NilValue : plain_data(VECTOR_ELT(list, i), key);
}

Mat from_r(SEXP value, int rows, int cols, const char* what) {
  SEXP dim = Rf_getAttrib(value, R_DimSymbol);
  const int type = TYPEOF(value);
  if (Rf_length(dim) != 2 || (type != REALSXP && type != INTSXP))
    Rcpp::stop("%s must be a numeric matrix.", what);
  if (INTEGER(dim)[0] != rows || INTEGER(dim)[1] != cols)
    Rcpp::stop("%s has incorrect dimensions.", what);
  Mat m(rows, cols);
  const std::size_t size = m.data.size();
  if (type == REALSXP) {
    const double* source = REAL(value);
    for (std::size_t i = 0; i < size; ++i) m.data[i] = source[i];
  } else {
    // An integer NA would otherwise become the finite value −2^31.
    const int* source = INTEGER(value);
    for (std::size_t i = 0; i < size; ++i)
      m.data[i] = source[i] == NA_INTEGER ? R_NaReal : static_cast<double>(source[i]);
  }
  if (!all_finite(m)) Rcpp::stop("%s must be finite.", what);
  return m;
}

namespace {

// Present even when the element is NULL, unlike a find_element lookup.
bool has_element(const Rcpp::List& list, const char* key) {
  return element_index(list, key) >= 0;
}

Rcpp::List element_list(const Rcpp::List& list, const char* key) {
  return plain_list(find_element(list, key), key);
}

// n, p and N come from "dim" only, never from moddat.
void read_dimensions(const Rcpp::NumericVector& x, Params& out) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (Rf_isNull(dim)) Rcpp::stop("x must be an n by p by N numeric array.");
  const int* d = INTEGER(dim);
  if (Rf_length(dim) != 3 || d[0] < 2 || d[1] < 2 || d[2] < 11)
    Rcpp::stop("x must have matrix dimensions >=2 and N > 10.");
  out.n = d[0];
  out.p = d[1];
  out.N = d[2];
}

}  // namespace

void check_name(const std::string& name, bool is_normal) {
  if (const char* why = name_problem(name, is_normal)) Rcpp::stop(why);
}

Data data_view(const Rcpp::NumericVector& x) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (Rf_isNull(dim) || Rf_length(dim) != 3) Rcpp::stop("x must be an n by p by N numeric array.");
  const int* d = INTEGER(dim);
  return Data{x.begin(), d[0], d[1], d[2]};
}

// The map is given by the package's own R code, which never gives one part
// of it alone.
Data data_view(const Rcpp::NumericVector& x, const Rcpp::List& control) {
  Data data = data_view(x);
  SEXP center = find_element(control, "center"), reciprocal = find_element(control, "reciprocal");
  if (Rf_isNull(center) && Rf_isNull(reciprocal)) return data;
  const R_xlen_t cells = static_cast<R_xlen_t>(data.n) * data.p;
  const auto cell_values = [cells](SEXP v) {
    return TYPEOF(v) == REALSXP && Rf_xlength(v) == cells;
  };
  if (!cell_values(center) || !cell_values(reciprocal))
    Rcpp::stop("center and reciprocal must both hold one double for every cell of the data's "
               "matrices.");
  const double* c = REAL(center);
  const double* r = REAL(reciprocal);
  for (R_xlen_t t = 0; t < cells; ++t)
    if (!is_finite(c[t]) || !is_finite(r[t]) || !(r[t] > 0))
      Rcpp::stop("center must be finite and reciprocal finite and positive.");
  data.center = c;
  data.reciprocal = r;
  return data;
}

namespace {

// Model description, family, constraint string and counts, checked before
// the data so that a malformed list is reported first.
void read_model(const Rcpp::List& moddat, R_xlen_t components, bool normal_only,
                Params& out) {
  out.G = option(moddat, "G", 0);
  out.q = option(moddat, "q", 0);
  out.r = option(moddat, "r", 0);
  const std::string family = option(moddat, "family", std::string(normal_only ? "Normal" : "ST"));
  out.name = option(moddat, "name", std::string(normal_only ? "UUU-UUU" : "UUU-UUU-U-U"));
  if (normal_only && family != "Normal") Rcpp::stop("vorbelEM requires family='Normal'.");
  if (!parse_family(family, out.family)) Rcpp::stop("Unknown family.");
  check_name(out.name, out.family == Family::normal);
  if (out.G < 1 || out.G > out.N || out.q < 1 || out.q >= out.n || out.r < 1 ||
      out.r >= out.p || components != out.G)
    Rcpp::stop("Invalid G, q, r or component parameter count.");
  if (!identifiable(out.n, out.p, out.q, out.r, out.name))
    Rcpp::stop("Factor rank exceeds the identifiable diagonal factor-analysis range.");
}

// In the units of the fit, on the fit's threads.
void check_data(const Data& data, int threads) {
  if (!all_finite(data, threads)) Rcpp::stop("x must contain only finite values.");
}

// The per-component blocks of "gmp", read before the components themselves.
struct Blocks {
  Mat Sigmak;
  Mat Psik;
  Rcpp::NumericVector Lambdak;
  Rcpp::NumericVector Deltak;
  Rcpp::NumericVector pik;
};

bool has_dim(const Rcpp::NumericVector& v, int a, int b, int c) {
  SEXP dim = Rf_getAttrib(v, R_DimSymbol);
  if (Rf_length(dim) != 3) return false;
  const int* d = INTEGER(dim);
  return d[0] == a && d[1] == b && d[2] == c;
}

// All five blocks must be present before any is read or checked for shape.
Blocks read_gmp(const Rcpp::List& gmp, const Params& shape) {
  for (const char* key : {"Sigmak", "Psik", "Lambdak", "Deltak", "pik"})
    if (!has_element(gmp, key)) Rcpp::stop("gmp is missing %s.", key);
  Blocks blocks;
  blocks.Sigmak = from_r(find_element(gmp, "Sigmak"), shape.n, shape.G, "Sigmak");
  blocks.Psik = from_r(find_element(gmp, "Psik"), shape.p, shape.G, "Psik");
  blocks.Lambdak = Rcpp::as<Rcpp::NumericVector>(find_element(gmp, "Lambdak"));
  blocks.Deltak = Rcpp::as<Rcpp::NumericVector>(find_element(gmp, "Deltak"));
  blocks.pik = Rcpp::as<Rcpp::NumericVector>(find_element(gmp, "pik"));
  if (!has_dim(blocks.Lambdak, shape.G, shape.n, shape.q) ||
      !has_dim(blocks.Deltak, shape.G, shape.p, shape.r) || blocks.pik.size() != shape.G)
    Rcpp::stop("Incorrect loading array or mixing weight dimensions.");
  return blocks;
}

// 0 marks an unlabelled observation, k a known member of component k.
std::vector<double> read_labels(const Rcpp::List& moddat, int N, int G) {
  std::vector<double> labels(static_cast<std::size_t>(N), 0.0);
  SEXP value = find_element(moddat, "class");
  if (Rf_isNull(value)) return labels;
  const Rcpp::NumericVector given = Rcpp::as<Rcpp::NumericVector>(value);
  if (given.size() != N) Rcpp::stop("class must have length N.");
  for (int i = 0; i < N; ++i) {
    const double v = given[i];
    if (!is_finite(v) || v < 0 || v > G || v != std::floor(v))
      Rcpp::stop("class must use 0 for unknown labels and 1..G for known labels.");
    labels[static_cast<std::size_t>(i)] = v;
  }
  return labels;
}

// Component k's slice of a (G, m, f) loading array: element [k, i, j] sits at
// k + G·i + G·m·j.
Mat loading_slice(const Rcpp::NumericVector& array, int k, int G, int m, int f) {
  Mat out(m, f);
  for (int j = 0; j < f; ++j)
    for (int i = 0; i < m; ++i)
      out(i, j) = array[k + static_cast<R_xlen_t>(G) * i + static_cast<R_xlen_t>(G) * m * j];
  return out;
}

std::vector<double> column(const Mat& block, int k) {
  return std::vector<double>(block.data.begin() + static_cast<std::ptrdiff_t>(block.rows) * k,
                             block.data.begin() + static_cast<std::ptrdiff_t>(block.rows) * (k + 1));
}

void read_family(const Rcpp::List& entry, Family family, Component& c) {
  c.nu = option(entry, "nu", 10.0);
  c.omega = option(entry, "omega", 50.0);
  c.lambda = option(entry, "lambda", 2.0);
  c.gam = option(entry, "gam", 1.0);
  c.gamma = option(entry, "gamma", 1.0);
  if (!is_finite(c.nu) || !is_finite(c.omega) || !is_finite(c.lambda) || !is_finite(c.gam) ||
      !is_finite(c.gamma))
    Rcpp::stop("Family parameters must be finite.");
  if (family == Family::gh && !(c.omega > 0)) Rcpp::stop("GH omega must be positive.");
}

// Component k (0-based), as given.
Component read_component(SEXP value, int k, const Params& shape, const Blocks& blocks) {
  const Rcpp::List entry = plain_list(value, "Each component");
  if (!has_element(entry, "M")) Rcpp::stop("Each component must contain M.");
  Component c;
  c.M = from_r(find_element(entry, "M"), shape.n, shape.p, "M");
  // Rcpp's name lookup reports a missing "A" as an index error.
  c.A = shape.family == Family::normal ? Mat(shape.n, shape.p)
                                 : from_r(plain_data(entry["A"], "A"), shape.n, shape.p, "A");
  c.Sigma = column(blocks.Sigmak, k);
  c.Lambda = loading_slice(blocks.Lambdak, k, shape.G, shape.n, shape.q);
  c.Psi = column(blocks.Psik, k);
  c.Delta = loading_slice(blocks.Deltak, k, shape.G, shape.p, shape.r);
  if (!all_finite(c.Lambda) || !all_finite(c.Delta)) Rcpp::stop("Loadings must be finite.");
  c.pi = blocks.pik[k];
  if (!(c.pi > 0) || !is_finite(c.pi)) Rcpp::stop("Mixing weights must be positive and finite.");
  read_family(entry, shape.family, c);
  return c;
}

}  // namespace

Params parse(const Rcpp::NumericVector& x, const Rcpp::List& params, const Controls& controls,
             bool normal_only, const Rcpp::List& control) {
  if (!has_element(params, "moddat") || !has_element(params, "gmp") ||
      !has_element(params, "args"))
    Rcpp::stop("params must contain moddat, gmp and args.");
  Params out;
  read_dimensions(x, out);
  const Rcpp::List moddat = element_list(params, "moddat");
  const Rcpp::List gmp = element_list(params, "gmp");
  const Rcpp::List args = element_list(params, "args");
  read_model(moddat, args.size(), normal_only, out);
  check_data(data_view(x, control), controls.threads);
  const Blocks blocks = read_gmp(gmp, out);
  out.labels = read_labels(moddat, out.N, out.G);
  for (int k = 0; k < out.G; ++k)
    out.components.push_back(read_component(args[k], k, out, blocks));
  admit(out, controls);
  return out;
}

Rcpp::List moddat_of(const Rcpp::List& params) { return element_list(params, "moddat"); }

}  // namespace vor
