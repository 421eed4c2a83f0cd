// Reading the data array and the parameter list into a vor::Params. The
// checks run in a fixed order and the first failure ends the call, so the
// caller always learns the earliest problem of its list.
#include "boundary/boundary.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstring>
#include <string>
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

namespace {

bool is_plain_type(SEXP value) {
  if (Rf_isS4(value)) return false;
  switch (TYPEOF(value)) {
    case NILSXP:
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case STRSXP:
    case RAWSXP:
    case VECSXP:
    case LISTSXP:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void refuse(const std::string& what) {
  Rcpp::stop("%s must hold plain data, not R code.", what);
}

}  // namespace

SEXP plain_data(SEXP value, const char* what) {
  if (!is_plain_type(value)) refuse(what);
  return value;
}

int scalar_int(SEXP value) {
  if (Rf_xlength(value) == 1 && (TYPEOF(value) == REALSXP || TYPEOF(value) == CPLXSXP)) {
    const double v = TYPEOF(value) == REALSXP ? REAL(value)[0] : COMPLEX(value)[0].r;
    // Comparisons are false for NaN, which becomes NA too.
    return v > -2147483648.0 && v < 2147483648.0 ? static_cast<int>(v) : NA_INTEGER;
  }
  return Rcpp::as<int>(value);
}

// A pairlist becomes a list with its tags as names; R's coercion reads
// neither the class nor any method, unlike as.list.
Rcpp::List plain_list(SEXP value, const char* what) {
  plain_data(value, what);
  if (TYPEOF(value) == VECSXP) return Rcpp::List(value);
  // Nothing allocates between the coercion and the handle that protects it.
  return Rcpp::List(Rf_coerceVector(value, VECSXP));
}

namespace {

// Deeper than any list the package writes; a bound keeps the walk off the
// end of the C stack.
constexpr int deepest_plain = 100;

bool is_syntactic(const char* name) {
  if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '.') return false;
  for (const char* c = name; *c; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '.' && *c != '_') return false;
  return true;
}

std::string element_path(const std::string& path, SEXP names, R_xlen_t i) {
  if (TYPEOF(names) == STRSXP && i < Rf_xlength(names) && STRING_ELT(names, i) != NA_STRING) {
    const char* name = CHAR(STRING_ELT(names, i));
    if (*name) return path + (is_syntactic(name) ? "$" + std::string(name)
                                                 : "[[\"" + std::string(name) + "\"]]");
  }
  return path + "[[" + std::to_string(i + 1) + "]]";
}

// Names from the tags of a pairlist; R NULL when it has none.
SEXP tag_names(SEXP pairlist) {
  bool tagged = false;
  for (SEXP cell = pairlist; cell != R_NilValue; cell = CDR(cell))
    tagged = tagged || TAG(cell) != R_NilValue;
  if (!tagged) return R_NilValue;
  Rcpp::Shield<SEXP> names(Rf_allocVector(STRSXP, Rf_xlength(pairlist)));
  R_xlen_t i = 0;
  for (SEXP cell = pairlist; cell != R_NilValue; cell = CDR(cell), ++i)
    SET_STRING_ELT(names, i, TAG(cell) == R_NilValue ? R_BlankString : PRINTNAME(TAG(cell)));
  return names;
}

SEXP copy_plain(SEXP value, const std::string& path, int depth);

SEXP copy_atomic(SEXP value) {
  const R_xlen_t size = Rf_xlength(value);
  Rcpp::Shield<SEXP> out(Rf_allocVector(TYPEOF(value), size));
  switch (TYPEOF(value)) {
    case LGLSXP: std::copy(LOGICAL(value), LOGICAL(value) + size, LOGICAL(out)); break;
    case INTSXP: std::copy(INTEGER(value), INTEGER(value) + size, INTEGER(out)); break;
    case REALSXP: std::copy(REAL(value), REAL(value) + size, REAL(out)); break;
    case CPLXSXP: std::copy(COMPLEX(value), COMPLEX(value) + size, COMPLEX(out)); break;
    case RAWSXP: std::copy(RAW(value), RAW(value) + size, RAW(out)); break;
    default:
      for (R_xlen_t i = 0; i < size; ++i) SET_STRING_ELT(out, i, STRING_ELT(value, i));
  }
  return out;
}

SEXP copy_elements(SEXP value, const std::string& path, int depth) {
  const bool pairlist = TYPEOF(value) == LISTSXP;
  Rcpp::Shield<SEXP> names(pairlist ? tag_names(value) : Rf_getAttrib(value, R_NamesSymbol));
  const R_xlen_t size = Rf_xlength(value);
  Rcpp::Shield<SEXP> out(Rf_allocVector(VECSXP, size));
  SEXP cell = value;
  for (R_xlen_t i = 0; i < size; ++i) {
    SEXP element = pairlist ? CAR(cell) : VECTOR_ELT(value, i);
    if (pairlist) cell = CDR(cell);
    SET_VECTOR_ELT(out, i, copy_plain(element, element_path(path, names, i), depth + 1));
  }
  if (pairlist && !Rf_isNull(names)) Rf_setAttrib(out, R_NamesSymbol, names);
  return out;
}

bool whole_dim(SEXP dim, R_xlen_t size) {
  if (TYPEOF(dim) != INTSXP || Rf_xlength(dim) == 0) return false;
  double cells = 1;
  for (R_xlen_t i = 0; i < Rf_xlength(dim); ++i) {
    if (INTEGER(dim)[i] == NA_INTEGER || INTEGER(dim)[i] < 0) return false;
    cells *= INTEGER(dim)[i];
  }
  return cells == static_cast<double>(size);
}

bool fitting_dimnames(SEXP dimnames, SEXP dim) {
  if (TYPEOF(dimnames) != VECSXP || Rf_xlength(dimnames) != Rf_xlength(dim)) return false;
  for (R_xlen_t i = 0; i < Rf_xlength(dimnames); ++i) {
    SEXP names = VECTOR_ELT(dimnames, i);
    if (!Rf_isNull(names) && (TYPEOF(names) != STRSXP || Rf_xlength(names) != INTEGER(dim)[i]))
      return false;
  }
  return true;
}

// Exactly "data.frame": the class of tables, whose methods are R's own.
bool is_data_frame_class(SEXP cls) {
  return TYPEOF(cls) == STRSXP && Rf_xlength(cls) == 1 &&
         std::strcmp(CHAR(STRING_ELT(cls, 0)), "data.frame") == 0;
}

// Atomic columns of one length: a table R's methods can read.
bool regular_columns(SEXP list) {
  if (TYPEOF(list) != VECSXP) return false;
  for (R_xlen_t j = 0; j < Rf_xlength(list); ++j)
    if (!Rf_isVectorAtomic(VECTOR_ELT(list, j)) ||
        Rf_xlength(VECTOR_ELT(list, j)) != Rf_xlength(VECTOR_ELT(list, 0)))
      return false;
  return true;
}

// Every attribute is walked; only names, dim, dimnames and row.names are
// kept, and the class of a table of atomic columns (exactly "data.frame"),
// so that nothing computed on the copy dispatches on a class of its own or
// carries a stray attribute. Their shapes are checked first, as R's setters
// would otherwise raise an error of their own.
void copy_attributes(SEXP from, SEXP to, const std::string& path, int depth) {
  Rcpp::Shield<SEXP> copies(Rf_allocVector(VECSXP, Rf_xlength(ATTRIB(from))));
  SEXP dim = R_NilValue, names = R_NilValue, dimnames = R_NilValue, row_names = R_NilValue;
  R_xlen_t i = 0;
  for (SEXP cell = ATTRIB(from); cell != R_NilValue; cell = CDR(cell), ++i) {
    SEXP tag = TAG(cell);
    const std::string name = TYPEOF(tag) == SYMSXP ? CHAR(PRINTNAME(tag)) : "";
    SEXP copy = copy_plain(CAR(cell), "attr(" + path + ", \"" + name + "\")", depth + 1);
    SET_VECTOR_ELT(copies, i, copy);
    if (tag == R_DimSymbol) dim = copy;
    else if (tag == R_NamesSymbol) names = copy;
    else if (tag == R_DimNamesSymbol) dimnames = copy;
    else if (tag == R_RowNamesSymbol) row_names = copy;
  }
  const R_xlen_t size = Rf_xlength(to);
  if (!Rf_isNull(dim) && whole_dim(dim, size)) {
    Rf_setAttrib(to, R_DimSymbol, dim);
    if (!Rf_isNull(dimnames) && fitting_dimnames(dimnames, dim))
      Rf_setAttrib(to, R_DimNamesSymbol, dimnames);
  } else if (TYPEOF(names) == STRSXP && Rf_xlength(names) == size) {
    Rf_setAttrib(to, R_NamesSymbol, names);
  }
  if (TYPEOF(row_names) == INTSXP || TYPEOF(row_names) == STRSXP) {
    Rf_setAttrib(to, R_RowNamesSymbol, row_names);
    if (is_data_frame_class(Rf_getAttrib(from, R_ClassSymbol)) && regular_columns(to))
      Rf_setAttrib(to, R_ClassSymbol, Rf_mkString("data.frame"));
  }
}

bool bare_strings(SEXP v, R_xlen_t size) {
  return TYPEOF(v) == STRSXP && Rf_xlength(v) == size && ATTRIB(v) == R_NilValue;
}

// Dimension names as a copy would keep them, with no attributes of their own
// besides names.
bool bare_dimnames(SEXP dimnames, SEXP dim) {
  if (Rf_isNull(dim) || !fitting_dimnames(dimnames, dim)) return false;
  for (R_xlen_t i = 0; i < Rf_xlength(dimnames); ++i)
    if (ATTRIB(VECTOR_ELT(dimnames, i)) != R_NilValue) return false;
  for (SEXP cell = ATTRIB(dimnames); cell != R_NilValue; cell = CDR(cell))
    if (TAG(cell) != R_NamesSymbol || !bare_strings(CAR(cell), Rf_xlength(dimnames))) return false;
  return true;
}

// An atomic vector without a class whose attributes are only those a copy
// keeps, in their shapes, is already its own plain copy: its data cannot
// hold code, so it is used as it is (the data a fit holds may be large).
bool reusable_atomic(SEXP value) {
  if (OBJECT(value)) return false;
  const R_xlen_t size = Rf_xlength(value);
  SEXP dim = Rf_getAttrib(value, R_DimSymbol);
  bool names = false;
  for (SEXP cell = ATTRIB(value); cell != R_NilValue; cell = CDR(cell)) {
    SEXP tag = TAG(cell), v = CAR(cell);
    if (tag == R_DimSymbol) {
      if (ATTRIB(v) != R_NilValue || !whole_dim(v, size)) return false;
    } else if (tag == R_NamesSymbol) {
      if (!bare_strings(v, size)) return false;
      names = true;
    } else if (tag != R_DimNamesSymbol || !bare_dimnames(v, dim)) {
      return false;
    }
  }
  return !(names && !Rf_isNull(dim));
}

SEXP copy_plain(SEXP value, const std::string& path, int depth) {
  if (depth > deepest_plain) Rcpp::stop("%s is nested too deeply to be plain data.", path);
  if (!is_plain_type(value)) refuse(path);
  if (TYPEOF(value) == NILSXP) return R_NilValue;
  const bool list = TYPEOF(value) == VECSXP || TYPEOF(value) == LISTSXP;
  if (!list && reusable_atomic(value)) return value;
  Rcpp::Shield<SEXP> out(list ? copy_elements(value, path, depth) : copy_atomic(value));
  copy_attributes(value, out, path, depth);
  return out;
}

}  // namespace

SEXP plain_copy(SEXP value, const std::string& what) { return copy_plain(value, what, 0); }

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
  if (Rf_length(dim) != 3 || d[0] < 2 || d[1] < 2 || d[2] < fewest_observations)
    Rcpp::stop("x must have matrix dimensions >=2 and N > %d.", fewest_observations - 1);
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

namespace {

void require_parts(const Rcpp::List& params) {
  if (!has_element(params, "moddat") || !has_element(params, "gmp") ||
      !has_element(params, "args"))
    Rcpp::stop("params must contain moddat, gmp and args.");
}

// The checks of the model description, then `between`, then the blocks,
// labels and components, all against the dimensions already in `out`.
template <typename Between>
void read_lists(const Rcpp::List& params, bool normal_only, Params& out, Between between) {
  const Rcpp::List moddat = element_list(params, "moddat");
  const Rcpp::List gmp = element_list(params, "gmp");
  const Rcpp::List args = element_list(params, "args");
  read_model(moddat, args.size(), normal_only, out);
  between();
  const Blocks blocks = read_gmp(gmp, out);
  out.labels = read_labels(moddat, out.N, out.G);
  for (int k = 0; k < out.G; ++k)
    out.components.push_back(read_component(args[k], k, out, blocks));
}

}  // namespace

Params parse(const Rcpp::NumericVector& x, const Rcpp::List& params, const Controls& controls,
             bool normal_only, const Rcpp::List& control) {
  require_parts(params);
  Params out;
  read_dimensions(x, out);
  read_lists(params, normal_only, out,
             [&] { check_data(data_view(x, control), controls.threads); });
  admit(out, controls);
  return out;
}

Params read_stored(const Rcpp::List& params, int n, int p, int N) {
  require_parts(params);
  Params out;
  out.n = n;
  out.p = p;
  out.N = N;
  read_lists(params, false, out, [] {});
  return out;
}

Rcpp::List moddat_of(const Rcpp::List& params) { return element_list(params, "moddat"); }

}  // namespace vor
