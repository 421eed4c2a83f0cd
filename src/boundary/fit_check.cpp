// The check of a fit object or a parameter list before the package's R code
// computes with it. The object is walked by type only (nothing is evaluated,
// no environment is looked into), copied as plain data, read with the
// parameter-list reader, and held to what the fitting routines and vorbel()
// write; the result adds what R would otherwise compute from unchecked
// numbers: each component's latent-weight mean E[W] from the GIG layer and
// its mean E[X] = M + E[W]·A.
#include "boundary/entry_points.h"
#include "boundary/boundary.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernels/bessel.h"

namespace {

using vor::find_element;

// The range of the GH index and concentration that the family update
// searches; outside it a fit cannot have come from the library.
constexpr double lambda_bound = 1e6;
// The relative slack of 1e-12 admits an omega that sits on a bound but was rounded just past it:
// the upper end becomes 1e8 + 1e-4.
constexpr double omega_lower = 1e-8 * (1 - 1e-12);
constexpr double omega_upper = 1e8 * (1 + 1e-12);
// Weights written by a fit sum to 1 up to the rounding of their division.
constexpr double weight_sum_tolerance = 1e-8;

// At most ten significant digits without trailing zeros, so 3.0 shows as 3. The longest results,
// such as -1.234567891e-308, take 17 characters and fit the buffer.
std::string shown(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// The sentence goes to Rcpp as one finished string, so a percent sign in an element's name is not
// read as a format directive. Being noreturn, it may end a function that returns a value.
[[noreturn]] void stop(const std::string& sentence) { Rcpp::stop(sentence); }

std::string family_of(const vor::Params& params) { return vor::family_name(params.family); }

// An element that is present but NULL counts as absent.
bool has(const Rcpp::List& list, const char* key) { return !Rf_isNull(find_element(list, key)); }

// Replaces the first element named `key`, or appends one under that name.
void set_element(Rcpp::List& list, const char* key, SEXP value) {
  // An unnamed list has NULL here, skips the search and gets the value appended.
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) == STRSXP)
    for (R_xlen_t i = 0; i < Rf_xlength(names); ++i)
      if (std::strcmp(CHAR(STRING_ELT(names, i)), key) == 0) {
        list[i] = value;
        return;
      }
  // push_back builds a list one longer and rebinds `list` to it, so the list must come in by
  // reference for the caller to see the new element.
  list.push_back(value, key);
}

// --- the walk -----------------------------------------------------------

constexpr int deepest_call = 100;

// A stored call is code as data: symbols and calls of plain constants may
// be printed or deparsed without being evaluated, while environments,
// functions, promises and pointers inside it are refused like anywhere else.
void check_call(SEXP value, const std::string& path, int depth) {
  // Depth grows only on entering an argument, not along the argument list: in f(g(x)) the outer
  // call is at 0, g(x) at 1 and x at 2. The bound keeps the recursion from using up the C stack.
  if (depth > deepest_call) Rcpp::stop("%s is nested too deeply to be plain data.", path);
  if (Rf_isS4(value)) Rcpp::stop("%s must hold plain data, not R code.", path);
  switch (TYPEOF(value)) {
    // A symbol is a leaf: its name is data, and its value is not looked up.
    case SYMSXP:
      return;
    // Pairlists occur inside calls as well, for example as the formals of a stored `function(x)
    // x`.
    case LANGSXP:
    case LISTSXP:
      for (SEXP cell = value; cell != R_NilValue; cell = CDR(cell))
        check_call(CAR(cell), path, depth + 1);
      // Attributes go through the stricter plain_copy, so a call that would pass as an argument is
      // refused as an attribute. The copy is thrown away; only the refusal matters.
      for (SEXP cell = ATTRIB(value); cell != R_NilValue; cell = CDR(cell))
        vor::plain_copy(CAR(cell), path);
      return;
    default:
      // Constants pass, and anything that is not plain data is refused here under the path of the
      // whole call.
      vor::plain_copy(value, path);
  }
}

// A copy of the object's elements; the element "call" of a fit may hold a
// call. The object's own attributes are walked and dropped.
Rcpp::List top_copy(SEXP object, const std::string& what) {
  // NULL has a type of its own and so ends here as well.
  if (TYPEOF(object) != VECSXP && TYPEOF(object) != LISTSXP)
    Rcpp::stop("%s must be a vorbel fit or a parameter list with moddat, gmp and args.", what);
  if (Rf_isS4(object)) Rcpp::stop("%s must hold plain data, not R code.", what);
  // A pairlist becomes an ordinary list here, so that the elements and their names share one index
  // in the loop below.
  const Rcpp::List list = vor::plain_list(object, what.c_str());
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  const R_xlen_t size = list.size();
  Rcpp::List out(size);
  for (R_xlen_t i = 0; i < size; ++i) {
    // An NA name is treated as empty, since CHAR would turn it into the text "NA". The path is
    // then positional and counts from 1, as R does: what[[3]] for index 2.
    const bool named = TYPEOF(names) == STRSXP && STRING_ELT(names, i) != NA_STRING;
    const std::string name = named ? CHAR(STRING_ELT(names, i)) : "";
    const std::string path = name.empty() ? what + "[[" + std::to_string(i + 1) + "]]"
                                          : what + "$" + name;
    SEXP element = list[i];
    // Both conditions are needed: a call under another name is refused by plain_copy, and an
    // element named "call" that holds, say, a string is copied like the rest.
    if (name == "call" && TYPEOF(element) == LANGSXP) {
      check_call(element, path, 0);
      // A deep copy, so that the result shares no cells with the caller's object.
      out[i] = Rf_duplicate(element);
    } else {
      out[i] = vor::plain_copy(element, path);
    }
  }
  // The class is lost here, so check_class has to read it from the original object instead of from
  // this copy.
  for (SEXP cell = ATTRIB(object); cell != R_NilValue; cell = CDR(cell)) {
    const std::string tag = TYPEOF(TAG(cell)) == SYMSXP ? CHAR(PRINTNAME(TAG(cell))) : "";
    vor::plain_copy(CAR(cell), "attr(" + what + ", \"" + tag + "\")");
  }
  if (TYPEOF(names) == STRSXP) out.attr("names") = vor::plain_copy(names, what);
  return out;
}

// --- simple elements ----------------------------------------------------

bool is_number(SEXP v) {
  // Logicals are let in because a bare NA in R is logical. Where TRUE must not pass as 1, the
  // caller also tests for LGLSXP.
  return (TYPEOF(v) == REALSXP || TYPEOF(v) == INTSXP || TYPEOF(v) == LGLSXP) &&
         Rf_xlength(v) == 1;
}

// Reads element 0 without a test of its own, so the caller must have established the type and a
// length of one.
double number(SEXP v) {
  if (TYPEOF(v) == REALSXP) return REAL(v)[0];
  const int i = TYPEOF(v) == INTSXP ? INTEGER(v)[0] : LOGICAL(v)[0];
  // The NA of integers and logicals is the smallest int; without this step it would turn into the
  // ordinary number -2147483648.
  return i == NA_INTEGER ? NA_REAL : i;
}

bool is_string(SEXP v) {
  return TYPEOF(v) == STRSXP && Rf_xlength(v) == 1 && STRING_ELT(v, 0) != NA_STRING;
}

// NULL fails by its type, so callers need no separate test for a missing element.
bool is_numeric(SEXP v) { return TYPEOF(v) == REALSXP || TYPEOF(v) == INTSXP; }

bool is_matrix(SEXP v, R_xlen_t rows, R_xlen_t cols) {
  // For NULL or a plain vector the dim attribute is NULL with length 0, so the length has to be
  // tested before the two entries are read.
  SEXP dim = Rf_getAttrib(v, R_DimSymbol);
  return is_numeric(v) && Rf_xlength(dim) == 2 && INTEGER(dim)[0] == rows &&
         INTEGER(dim)[1] == cols;
}

// A whole number in [low, high] read from a number of any storage.
int whole(SEXP v, double low, double high, const std::string& sentence) {
  // A missing element, a string or a vector becomes NA, and the negated test below refuses NA and
  // NaN because they fail each comparison. So 3.0 gives 3, while 2.5 and NA end in the caller's
  // sentence.
  const double d = is_number(v) ? number(v) : NA_REAL;
  if (!(d >= low && d <= high && d == std::floor(d))) stop(sentence);
  // The cast is defined only because the range was tested first; callers must keep `low` and
  // `high` inside the int range.
  return static_cast<int>(d);
}

enum Kind { number_kind, string_kind, logical_kind, numeric_kind, list_kind };

struct Required {
  const char* key;
  Kind kind;
};

// The elements of every result of the fitting routines.
const Required result_elements[] = {
    {"loglik", numeric_kind}, {"iter", number_kind},    {"converged", logical_kind},
    {"status", string_kind},  {"message", string_kind}, {"npar", number_kind},
    {"bic", number_kind},     {"icl", number_kind},     {"BIC", number_kind},
    {"ICL", number_kind},     {"criterion", string_kind}, {"score", number_kind},
    {"control", list_kind},   {"diagnostics", list_kind}};

bool of_kind(SEXP v, Kind kind) {
  switch (kind) {
    // Logicals are excluded here, so a score stored as a bare logical NA is refused while a
    // numeric NA passes.
    case number_kind: return is_number(v) && TYPEOF(v) != LGLSXP;
    case string_kind: return is_string(v);
    case logical_kind: return TYPEOF(v) == LGLSXP && Rf_xlength(v) == 1;
    // The length is free, even zero, but a vector with a dim attribute is refused, so a matrix
    // does not pass for a log-likelihood trace.
    case numeric_kind: return is_numeric(v) && Rf_isNull(Rf_getAttrib(v, R_DimSymbol));
    default: return TYPEOF(v) == VECSXP;
  }
}

const char* kind_text(Kind kind) {
  switch (kind) {
    case number_kind: return "one number";
    case string_kind: return "one string";
    case logical_kind: return "one logical value";
    case numeric_kind: return "a numeric vector";
    default: return "a list";
  }
}

// Later checks read npar, control and diagnostics without testing their types, so this one has to
// run before them. It stops at the first failing entry in the order of the table.
void check_result_elements(const Rcpp::List& fit, const std::string& what) {
  for (const Required& r : result_elements) {
    SEXP v = find_element(fit, r.key);
    if (Rf_isNull(v)) stop(what + " has no element " + r.key + ", which every fit carries.");
    if (!of_kind(v, r.kind)) stop(what + "$" + r.key + " must be " + kind_text(r.kind) + ".");
  }
  // The conversion cannot fail: the loop has shown that criterion is one string other than NA.
  const std::string criterion = Rcpp::as<std::string>(find_element(fit, "criterion"));
  if (criterion != "BIC" && criterion != "ICL")
    stop(what + "$criterion must be \"BIC\" or \"ICL\".");
}

// --- the parameters -----------------------------------------------------

// The reader's sentence after a colon: its first word in lower case unless
// it names a parameter.
std::string after_colon(std::string sentence) {
  // A capital followed by a small letter marks an ordinary word: "Invalid AECM controls." becomes
  // "invalid AECM controls.", while a sentence starting with "GH" stays as it is. The casts are
  // needed because the character functions are undefined for negative char values.
  const bool word = sentence.size() > 1 && std::isupper(static_cast<unsigned char>(sentence[0])) &&
                    std::islower(static_cast<unsigned char>(sentence[1]));
  const bool key = sentence.compare(0, 6, "Sigmak") == 0 || sentence.compare(0, 4, "Psik") == 0;
  if (word && !key) sentence[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(sentence[0])));
  return sentence;
}

// The dimensions that read_stored takes in place of data; all three are settled before anything is
// read by them.
struct Shape {
  int n, p, N;
};

vor::Params read_parameters(const Rcpp::List& params, const Shape& shape, const std::string& what) {
  // The reader reports by throwing. The exception is caught and thrown again with the name of the
  // object, so the user learns which argument was at fault.
  try {
    return vor::read_stored(params, shape.n, shape.p, shape.N);
  } catch (const std::exception& e) {
    stop(what + " is damaged: " + after_colon(e.what()));
  }
}

// The keys of a family's own parameters, as the writer gives them.
std::vector<std::string> family_keys(const std::string& family) {
  // No key belongs to two families ("gamma" is VG, "gam" is NIG), so a key by itself tells the
  // family it came from. Normal, without parameters of its own, gets an empty list.
  if (family == "ST") return {"nu"};
  if (family == "GH") return {"omega", "lambda"};
  if (family == "VG") return {"gamma"};
  if (family == "NIG") return {"gam"};
  return {};
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  // The first word is tested before the last, so one word stands alone; A, omega and lambda give
  // "A, omega and lambda".
  for (std::size_t i = 0; i < words.size(); ++i)
    out += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
  return out;
}

// A fit's components carry exactly their family's parameters: a family
// changed after the fit shows as keys of another family.
void check_family_keys(const Rcpp::List& params, const vor::Params& read, const std::string& what) {
  // The raw list is read again because the parsed Component has fields for all families and cannot
  // show which keys were really there.
  const Rcpp::List args = vor::plain_list(find_element(params, "args"), "args");
  const std::vector<std::string> own = family_keys(family_of(read));
  for (int k = 0; k < read.G; ++k) {
    const Rcpp::List entry = vor::plain_list(args[k], "Each component");
    std::vector<std::string> foreign, missing;
    for (const char* family : {"ST", "GH", "VG", "NIG"})
      for (const std::string& key : family_keys(family)) {
        const bool mine = family == family_of(read);
        if (mine && !has(entry, key.c_str())) missing.push_back(key);
        if (!mine && has(entry, key.c_str())) foreign.push_back(key);
      }
    // A belongs to every family but Normal, so it is not in family_keys; it is put in front so
    // that the sentence names it first.
    if (family_of(read) != "Normal" && !has(entry, "A")) missing.insert(missing.begin(), "A");
    if (family_of(read) == "Normal" && has(entry, "A")) foreign.insert(foreign.begin(), "A");
    if (foreign.empty() && missing.empty()) continue;
    std::string detail = "component " + std::to_string(k + 1);
    if (!foreign.empty()) detail += " carries " + joined(foreign);
    if (!foreign.empty() && !missing.empty()) detail += " and";
    if (!missing.empty()) detail += " lacks " + joined(missing);
    // For an ST fit relabelled GH this reads: family GH, but component 1 carries nu and lacks
    // omega and lambda, the parameters of GH. With nothing missing it says "another family"
    // instead, and for Normal that a Normal fit does not have them.
    stop(what + " says family " + family_of(read) + ", but " + detail +
         (own.empty() ? ", which a Normal fit does not have." : ", the parameters of " +
          (missing.empty() ? std::string("another family") : family_of(read)) + "."));
  }
}

// Values a model can be computed with: positive variances and weights, and
// family parameters inside the family's domain (for GH inside the range the
// fit searches).
void check_domain(const vor::Params& read, const std::string& what) {
  for (int k = 0; k < read.G; ++k) {
    const vor::Component& c = read.components[k];
    const std::string of = " of component " + std::to_string(k + 1) + " is ";
    // Written as a negation so that NaN is refused along with zero and negative values; the tests
    // below follow the same pattern.
    for (double v : c.Sigma)
      if (!(v > 0)) stop(what + " is damaged: the row variance (Sigmak)" + of + shown(v) +
                         "; variances must be positive.");
    for (double v : c.Psi)
      if (!(v > 0)) stop(what + " is damaged: the column variance (Psik)" + of + shown(v) +
                         "; variances must be positive.");
    // Serves the three families with a single positive parameter. Fields that belong to other
    // families are not looked at.
    const auto positive = [&](const char* key, double v) {
      if (!(v > 0)) stop(what + " is damaged: " + family_of(read) + " " + key + of + shown(v) +
                         "; it must be positive.");
    };
    if (family_of(read) == "ST") positive("nu", c.nu);
    if (family_of(read) == "VG") positive("gamma", c.gamma);
    if (family_of(read) == "NIG") positive("gam", c.gam);
    if (family_of(read) == "GH") {
      // lambda is held to the bound exactly, while omega gets the slack of its constants although
      // its message quotes the round limits.
      if (!(std::fabs(c.lambda) <= lambda_bound))
        stop(what + " is damaged: GH lambda" + of + shown(c.lambda) +
             "; it must lie in [-1e6, 1e6], the range a fit searches.");
      if (!(c.omega >= omega_lower && c.omega <= omega_upper))
        stop(what + " is damaged: GH omega" + of + shown(c.omega) +
             "; it must lie in [1e-8, 1e8], the range a fit searches.");
    }
  }
}

// E[W] of the latent weight, NA where it has no mean (ST with nu <= 2).
// ST: inverse gamma GIG(-nu/2, nu, 0); VG: gamma with shape and rate gamma,
// whose mean is 1 (the GIG layer also asks for E[1/W], which needs a shape
// above 1); NIG: GIG(-1/2, 1, gam^2); GH: GIG(lambda, omega, omega).
double weight_mean(const std::string& family, const vor::Component& c,
                   vor::BesselWorkspace& workspace) {
  if (family == "Normal" || family == "VG") return 1.0;
  // The mean is nu / (nu - 2), so nu = 4 gives 2. It grows without bound as nu falls to 2, hence
  // the test before the GIG layer is asked.
  if (family == "ST") return c.nu > 2 ? vor::gig(-c.nu / 2, c.nu, 0.0, workspace).mean : NA_REAL;
  if (family == "NIG") return vor::gig(-0.5, 1.0, c.gam * c.gam, workspace).mean;
  return vor::gig(c.lambda, c.omega, c.omega, workspace).mean;
}

Rcpp::NumericVector vector_of(const std::vector<double>& v) {
  return Rcpp::NumericVector(v.begin(), v.end());
}

Rcpp::List component_list(const vor::Params& read, int k, double pi_total,
                          vor::BesselWorkspace& workspace, const std::string& what) {
  const vor::Component& c = read.components[k];
  // Two outcomes are kept apart: a weight without a mean (ST with nu <= 2) stays NA and is
  // reported as such, while a failed computation throws and marks the object as damaged.
  double w = NA_REAL;
  try {
    w = weight_mean(family_of(read), c, workspace);
  } catch (const std::exception& e) {
    std::string why = after_colon(e.what());
    // The reason is placed inside parentheses before the sentence's own full stop, so its own is
    // removed.
    if (!why.empty() && why.back() == '.') why.pop_back();
    stop(what + " is damaged: the latent weight of component " + std::to_string(k + 1) +
         " has no computable mean (" + why + ").");
  }
  // Copied from M only to get the dimensions; every entry is overwritten below.
  vor::Mat mean = c.M;
  // NA is written explicitly because arithmetic on NA need not keep it apart from NaN. Otherwise M
  // = 1, A = 0.5 and a weight mean of 2 give 2.
  for (std::size_t i = 0; i < mean.data.size(); ++i)
    mean.data[i] = std::isnan(w) ? NA_REAL : c.M.data[i] + w * c.A.data[i];
  // Dividing by the total makes the returned weights sum to 1 even for a parameter list, whose sum
  // is not checked: weights of 2 and 2 would come out as 0.5 each.
  Rcpp::List out = Rcpp::List::create(
      Rcpp::Named("pi") = c.pi / pi_total, Rcpp::Named("M") = vor::to_r(c.M),
      Rcpp::Named("A") = vor::to_r(c.A), Rcpp::Named("Lambda") = vor::to_r(c.Lambda),
      Rcpp::Named("Delta") = vor::to_r(c.Delta), Rcpp::Named("sigma") = vector_of(c.Sigma),
      Rcpp::Named("psi") = vector_of(c.Psi));
  // The two arrays run in parallel, and the 5 in the loop is their length. A new family parameter
  // has to be added to both, to that bound and to family_keys.
  const double values[] = {c.nu, c.omega, c.lambda, c.gamma, c.gam};
  const char* keys[] = {"nu", "omega", "lambda", "gamma", "gam"};
  for (const std::string& key : family_keys(family_of(read)))
    for (int i = 0; i < 5; ++i)
      if (key == keys[i]) out.push_back(values[i], key);
  out.push_back(w, "weight_mean");
  out.push_back(vor::to_r(mean), "mean");
  return out;
}

Rcpp::List model_of(const vor::Params& read, const std::string& what) {
  // The total is needed before the first component is built, hence the separate pass. For a fit,
  // check_weights has already held it to 1 within 1e-8.
  double total = 0;
  for (const vor::Component& c : read.components) total += c.pi;
  // One workspace is handed to all components instead of being made anew for each.
  vor::BesselWorkspace workspace;
  Rcpp::List components(read.G);
  for (int k = 0; k < read.G; ++k)
    components[k] = component_list(read, k, total, workspace, what);
  return Rcpp::List::create(
      Rcpp::Named("n") = read.n, Rcpp::Named("p") = read.p, Rcpp::Named("G") = read.G,
      Rcpp::Named("q") = read.q, Rcpp::Named("r") = read.r, Rcpp::Named("family") = family_of(read),
      Rcpp::Named("name") = read.name, Rcpp::Named("components") = components);
}

// --- a fit --------------------------------------------------------------

// The reader's own sentence names the blocks only; a fit's weights are worth
// naming.
void check_weight_count(const Rcpp::List& params, const Rcpp::List& moddat,
                        const std::string& what) {
  SEXP G = find_element(moddat, "G");
  SEXP gmp = find_element(params, "gmp");
  // Without a usable G or gmp there is nothing to compare, and the reader, which runs next, gets
  // to judge the list.
  if (!is_number(G) || TYPEOF(gmp) != VECSXP) return;
  SEXP pik = find_element(Rcpp::List(gmp), "pik");
  if (is_numeric(pik) && Rf_xlength(pik) != number(G))
    stop(what + "$params$gmp$pik holds " + std::to_string(Rf_xlength(pik)) +
         " mixing weights for G = " + shown(number(G)) + " components.");
}

Shape fit_shape(const Rcpp::List& moddat, const std::string& what) {
  const std::string sentence =
      what + "$params$moddat must give the dimensions n >= 2, p >= 2 and N > 10 as whole numbers.";
  // The upper limit is the largest int, as whole requires for its cast; the lower limit of 11 is
  // the N > 10 of the sentence.
  return {whole(find_element(moddat, "n"), 2, 2147483647.0, sentence),
          whole(find_element(moddat, "p"), 2, 2147483647.0, sentence),
          whole(find_element(moddat, "N"), 11, 2147483647.0, sentence)};
}

void check_class(SEXP object, const vor::Params& read, const std::string& what) {
  // Read from the original object, because top_copy dropped the class. Only the presence of the
  // two names counts: a skewed family needs both, Normal needs "vorbel" without "vorsbel", and
  // their order or further classes do not matter.
  SEXP cls = Rf_getAttrib(object, R_ClassSymbol);
  bool vorbel = false, vorsbel = false;
  if (TYPEOF(cls) == STRSXP)
    for (R_xlen_t i = 0; i < Rf_xlength(cls); ++i) {
      if (STRING_ELT(cls, i) == NA_STRING) continue;
      const std::string c = CHAR(STRING_ELT(cls, i));
      vorbel = vorbel || c == "vorbel";
      vorsbel = vorsbel || c == "vorsbel";
    }
  const bool skewed = family_of(read) != "Normal";
  if (!vorbel || vorsbel != skewed)
    stop(what + " has family " + family_of(read) + " but not the class of such a fit (" +
         (skewed ? "c(\"vorsbel\", \"vorbel\")" : "\"vorbel\"") + ").");
}

// Posterior, clusters and uncertainty: one row or entry per observation.
void check_membership(const Rcpp::List& fit, const vor::Params& read, const std::string& what) {
  if (!is_matrix(find_element(fit, "posterior"), read.N, read.G))
    stop(what + "$posterior must be a numeric N by G matrix (" + std::to_string(read.N) + " by " +
         std::to_string(read.G) + ").");
  SEXP cluster = find_element(fit, "cluster");
  if (!is_numeric(cluster) || Rf_xlength(cluster) != read.N)
    stop(what + "$cluster must be a numeric vector with one entry per observation (" +
         std::to_string(read.N) + ").");
  // Coercion turns an integer NA into a numeric one, so that isnan finds it whatever the storage
  // was.
  const Rcpp::NumericVector z(Rf_coerceVector(find_element(fit, "posterior"), REALSXP));
  // The posterior may be entirely NA, but not partly: as soon as one entry is a number, the range
  // test applies to all of them, and NaN fails it.
  const bool unset = std::all_of(z.begin(), z.end(), [](double v) { return std::isnan(v); });
  if (!unset && !std::all_of(z.begin(), z.end(), [](double v) { return v >= 0 && v <= 1; }))
    stop(what + "$posterior must hold probabilities from 0 to 1 (or only NA, where no E-step "
                "succeeded).");
  const Rcpp::NumericVector labels(Rf_coerceVector(cluster, REALSXP));
  // An NA label is allowed; 0, 2.5 and G + 1 are not.
  for (double v : labels)
    if (!std::isnan(v) && !(v >= 1 && v <= read.G && v == std::floor(v)))
      stop(what + "$cluster must hold component numbers from 1 to " + std::to_string(read.G) + ".");
  SEXP uncertainty = find_element(fit, "uncertainty");
  // This element is optional; its type and length are tested, its values are not.
  if (!Rf_isNull(uncertainty) && (!is_numeric(uncertainty) || Rf_xlength(uncertainty) != read.N))
    stop(what + "$uncertainty must be a numeric vector with one entry per observation.");
}

void check_npar(const Rcpp::List& fit, const vor::Params& read, const std::string& what) {
  const double npar = number(find_element(fit, "npar"));
  const double expected = vor::count(read);
  // Counts are whole numbers, so half a unit separates equal from different: 41 against 42 is
  // refused. A NaN npar fails as well.
  if (!(std::fabs(npar - expected) < 0.5))
    stop(what + "$npar is " + shown(npar) + ", but the model " + family_of(read) + " " + read.name +
         " with these dimensions has " + shown(expected) + " free parameters.");
}

void check_weights(const vor::Params& read, const std::string& what) {
  double total = 0;
  for (const vor::Component& c : read.components) total += c.pi;
  // The tolerance covers rounding, not weights shortened by hand: three weights of 0.3333 sum to
  // 0.9999 and are refused.
  if (!(std::fabs(total - 1) <= weight_sum_tolerance))
    stop(what + "$params$gmp$pik must sum to 1, not " + shown(total) + ".");
}

// Infinity passes the first test, so finiteness needs its own; NaN already fails the first.
bool positive_finite(const double* v, R_xlen_t size) {
  for (R_xlen_t i = 0; i < size; ++i)
    if (!(v[i] > 0) || !vor::is_finite(v[i])) return false;
  return true;
}

bool all_finite(SEXP v) {
  // Integer storage is converted first so that its NA becomes a value the finiteness test can see.
  const Rcpp::NumericVector d(Rf_coerceVector(v, REALSXP));
  return vor::all_finite(d.begin(), static_cast<std::size_t>(d.size()));
}

// The map of the data, complete: a scaling without its factors (saved by
// an older version) is the overall one its scale gives.
Rcpp::List checked_scaling(const Rcpp::List& scaling, const vor::Params& read,
                           const std::string& what) {
  const std::string path = what + "$scaling";
  const int n = read.n, p = read.p;
  SEXP method = find_element(scaling, "method"), center = find_element(scaling, "center");
  SEXP scale = find_element(scaling, "scale");
  if (!is_string(method)) stop(path + "$method must be one string.");
  if (!is_matrix(center, n, p) || !all_finite(center))
    stop(path + "$center must be a finite n by p matrix (" + std::to_string(n) + " by " +
         std::to_string(p) + ").");
  // is_number lets logicals in, so they have to be excluded here.
  if (!is_number(scale) || TYPEOF(scale) == LGLSXP)
    stop(path + "$scale must be one number.");
  Rcpp::NumericVector row, col;
  Rcpp::NumericMatrix factor;
  if (Rf_isNull(find_element(scaling, "factor"))) {
    // Only this branch computes with the scale, so only here must it be positive and finite. Each
    // side takes its square root so that row times column gives it back: a scale of 4 gives
    // factors 2 and 2, whose product is 4.
    const double s = number(scale);
    if (!(s > 0) || !vor::is_finite(s))
      stop(path + " has no factors and its scale is not a positive finite number.");
    row = Rcpp::NumericVector(n, std::sqrt(s));
    col = Rcpp::NumericVector(p, std::sqrt(s));
    factor = Rcpp::NumericMatrix(n, p);
    std::fill(factor.begin(), factor.end(), s);
  } else {
    SEXP r = find_element(scaling, "row"), c = find_element(scaling, "col");
    SEXP f = find_element(scaling, "factor");
    if (!is_numeric(r) || Rf_xlength(r) != n || !is_numeric(c) || Rf_xlength(c) != p ||
        !is_matrix(f, n, p))
      stop(path + " must hold a row factor for each of the " + std::to_string(n) +
           " rows, a column factor for each of the " + std::to_string(p) +
           " columns and their n by p product.");
    row = Rcpp::NumericVector(Rf_coerceVector(r, REALSXP));
    col = Rcpp::NumericVector(Rf_coerceVector(c, REALSXP));
    // Coercion keeps the dim attribute, which the matrix type needs; is_matrix has already shown
    // that it is n by p.
    factor = Rcpp::NumericMatrix(Rf_coerceVector(f, REALSXP));
    if (!positive_finite(row.begin(), n) || !positive_finite(col.begin(), p))
      stop(path + " has row or column factors that are not positive and finite.");
    for (int j = 0; j < p; ++j)
      for (int i = 0; i < n; ++i) {
        const double expected = row[i] * col[j];
        // The tolerance is relative: for factors 2 and 3 the stored product may differ from 6 by
        // 6e-10. This relies on the test above, which makes `expected` positive.
        if (!(std::fabs(factor(i, j) - expected) <= 1e-10 * expected))
          stop(path + "$factor is not the product of its row and column factors.");
      }
  }
  // The list is built anew from these six elements, so anything else in the caller's scaling is
  // left out.
  return Rcpp::List::create(Rcpp::Named("method") = method, Rcpp::Named("center") = center,
                            Rcpp::Named("scale") = scale, Rcpp::Named("row") = row,
                            Rcpp::Named("col") = col, Rcpp::Named("factor") = factor);
}

// Rcpp fills a new matrix with zeros, so the centre is 0 and every factor is 1: the map that
// leaves data unchanged.
Rcpp::List identity_scaling(int n, int p) {
  Rcpp::NumericMatrix center(n, p), factor(n, p);
  std::fill(factor.begin(), factor.end(), 1.0);
  return Rcpp::List::create(Rcpp::Named("method") = "none", Rcpp::Named("center") = center,
                            Rcpp::Named("scale") = 1.0,
                            Rcpp::Named("row") = Rcpp::NumericVector(n, 1.0),
                            Rcpp::Named("col") = Rcpp::NumericVector(p, 1.0),
                            Rcpp::Named("factor") = factor);
}

// Elements that only vorbel() adds: a fit with any of them was fitted to
// data it mapped, and its scaling is needed to read it in the data's units.
bool made_by_vorbel(const Rcpp::List& fit) {
  for (const char* key : {"uncertainty", "grid", "selected", "dimnames", "call"})
    if (has(fit, key)) return true;
  return false;
}

Rcpp::List scaling_of(const Rcpp::List& fit, const vor::Params& read, const std::string& what) {
  SEXP scaling = find_element(fit, "scaling");
  if (TYPEOF(scaling) == VECSXP) return checked_scaling(scaling, read, what);
  if (!Rf_isNull(scaling)) stop(what + "$scaling must be a list.");
  // Identity is assumed only if nothing points to mapped data: no element that vorbel() adds and
  // no map in the control list. Otherwise parameters in the fit's units would pass for the data's
  // units.
  const Rcpp::List control = vor::plain_list(find_element(fit, "control"), "control");
  if (made_by_vorbel(fit) || has(control, "center") || has(control, "reciprocal"))
    stop(what + "$scaling is missing, so the fit's parameters cannot be mapped to the units "
                "of the data.");
  return identity_scaling(read.n, read.p);
}

bool is_character(SEXP v) { return TYPEOF(v) == STRSXP; }

void check_grid(const Rcpp::List& fit, SEXP original_grid, const vor::Params& read,
                const std::string& what) {
  SEXP grid = find_element(fit, "grid");
  if (Rf_isNull(grid)) return;
  const std::string path = what + "$grid";
  // The class is asked of the original, since plain_copy keeps it only if it is exactly
  // "data.frame"; a table of a derived class would look like a bare list in the copy.
  if (!Rf_inherits(original_grid, "data.frame") || TYPEOF(grid) != VECSXP)
    stop(path + " must be a data frame.");
  const Rcpp::List table(grid);
  // Minus one means that no column has been seen yet, so the first column sets the length the
  // others must match. A table without columns gets past this loop but fails on the required ones
  // below.
  R_xlen_t rows = -1;
  for (R_xlen_t j = 0; j < table.size(); ++j) {
    SEXP column = table[j];
    if (!Rf_isVectorAtomic(column)) stop(path + " must have atomic columns.");
    if (rows < 0) rows = Rf_xlength(column);
    if (Rf_xlength(column) != rows) stop(path + " must have columns of one length.");
  }
  // The test is a plain function pointer, so the message below can compare it with is_numeric to
  // choose its wording.
  struct Column {
    const char* key;
    bool (*test)(SEXP);
  };
  const Column columns[] = {{"G", is_numeric},         {"q", is_numeric},
                            {"r", is_numeric},         {"family", is_character},
                            {"model", is_character},   {"npar", is_numeric},
                            {"loglik", is_numeric},    {"BIC", is_numeric},
                            {"ICL", is_numeric},       {"status", is_character},
                            {"message", is_character}};
  for (const Column& c : columns) {
    SEXP column = find_element(table, c.key);
    if (Rf_isNull(column) || !c.test(column))
      stop(path + " must have a " + (c.test == is_numeric ? "numeric" : "character") +
           " column " + c.key + ".");
  }
  SEXP on_bound = find_element(table, "on_bound");
  if (!Rf_isNull(on_bound) && TYPEOF(on_bound) != LGLSXP)
    stop(path + "$on_bound must be logical.");
  // R counts rows from 1, so selected = 3 becomes index 2. With zero rows no number lies between 1
  // and 0, so an empty table stops here, as does a grid without `selected`.
  const int selected = whole(find_element(fit, "selected"), 1, static_cast<double>(rows),
                             what + "$selected must be the number of a row of " + path + ".") - 1;
  // These two read at `selected` without a check; that is valid only after the column types, the
  // common length and the row number have been established.
  const auto text = [&](const char* key) {
    return std::string(CHAR(STRING_ELT(find_element(table, key), selected)));
  };
  const auto value = [&](const char* key) {
    return Rcpp::NumericVector(Rf_coerceVector(find_element(table, key), REALSXP))[selected];
  };
  // An NA in the selected row counts as a mismatch: as text it reads "NA", and as a number it
  // differs from everything.
  if (text("family") != family_of(read) || text("model") != read.name || value("G") != read.G ||
      value("q") != read.q || value("r") != read.r)
    stop("The selected row of " + path + " (" + text("family") + " " + text("model") + ", G = " +
         shown(value("G")) + ", q = " + shown(value("q")) + ", r = " + shown(value("r")) +
         ") is not the model of " + what + "$params (" + family_of(read) + " " + read.name +
         ", G = " + std::to_string(read.G) + ", q = " + std::to_string(read.q) + ", r = " +
         std::to_string(read.r) + ").");
}

// The posterior-weighted data means and the data's range that vorbel()
// adds, in the data's units: one n by p mean per component, and the
// cellwise lower and upper ends of the data.
void check_data_summaries(const Rcpp::List& fit, const vor::Params& read, const std::string& what) {
  SEXP means = find_element(fit, "data_means");
  if (!Rf_isNull(means)) {
    // Only the shape is tested. With a single component the third extent must still be present, as
    // 1.
    SEXP dim = Rf_getAttrib(means, R_DimSymbol);
    if (!is_numeric(means) || Rf_xlength(dim) != 3 || INTEGER(dim)[0] != read.n ||
        INTEGER(dim)[1] != read.p || INTEGER(dim)[2] != read.G)
      stop(what + "$data_means must be a numeric n by p by G array (" + std::to_string(read.n) +
           " by " + std::to_string(read.p) + " by " + std::to_string(read.G) + ").");
  }
  SEXP range = find_element(fit, "data_range");
  if (Rf_isNull(range)) return;
  const bool list = TYPEOF(range) == VECSXP;
  // The order within the condition matters: `range` is turned into a list only once it is known to
  // be one.
  for (const char* end : {"lower", "upper"})
    if (!list || !is_matrix(find_element(Rcpp::List(range), end), read.n, read.p))
      stop(what + "$data_range must hold lower and upper, numeric n by p matrices (" +
           std::to_string(read.n) + " by " + std::to_string(read.p) + ").");
}

// The parameters on a bound that the driver lists: a table of their
// component, name, kind of bound, value and limit.
void check_bounds(const Rcpp::List& fit, const std::string& what) {
  // Relies on check_result_elements having shown that diagnostics is a list.
  SEXP diagnostics = find_element(fit, "diagnostics");
  SEXP bounds = find_element(Rcpp::List(diagnostics), "bounds");
  if (Rf_isNull(bounds)) return;
  const std::string sentence = what + "$diagnostics$bounds must be a table of component, "
                                      "parameter, bound, value and limit.";
  // Unlike the grid, this table is judged by the class of the copy, so one whose class is more
  // than "data.frame" is refused.
  if (!Rf_inherits(bounds, "data.frame")) stop(sentence);
  const Rcpp::List table(bounds);
  // True for a character column without NA, including one with no rows, so an empty table of
  // bounds passes.
  const auto text = [&](const char* key) {
    SEXP column = find_element(table, key);
    if (TYPEOF(column) != STRSXP) return false;
    for (R_xlen_t i = 0; i < Rf_xlength(column); ++i)
      if (STRING_ELT(column, i) == NA_STRING) return false;
    return true;
  };
  for (const char* key : {"component", "value", "limit"})
    if (!is_numeric(find_element(table, key))) stop(sentence);
  if (!text("parameter") || !text("bound")) stop(sentence);
}

// The controls the fit was run with, as the fitting routines read them.
void check_controls(const Rcpp::List& fit, const std::string& what) {
  try {
    // The controls read are discarded; only whether reading throws matters. A thread count above
    // what this machine grants is cut down instead of refused, so a fit from a larger machine
    // passes.
    vor::read_controls(Rcpp::List(find_element(fit, "control")));
  } catch (const std::exception& e) {
    stop(what + "$control is damaged: " + after_colon(e.what()));
  }
}

void check_dimnames(const Rcpp::List& fit, const vor::Params& read, const std::string& what) {
  SEXP dimnames = find_element(fit, "dimnames");
  if (Rf_isNull(dimnames)) return;
  const int extent[] = {read.n, read.p};
  bool ok = TYPEOF(dimnames) == VECSXP && Rf_xlength(dimnames) == 2;
  // Having `ok` in the loop condition keeps VECTOR_ELT from being reached unless `dimnames` is a
  // list of two, and ends the loop at the first bad entry.
  for (int i = 0; ok && i < 2; ++i) {
    SEXP names = VECTOR_ELT(dimnames, i);
    ok = Rf_isNull(names) || (TYPEOF(names) == STRSXP && Rf_xlength(names) == extent[i]);
  }
  if (!ok)
    stop(what + "$dimnames must be a list of the row names (" + std::to_string(read.n) +
         ") and column names (" + std::to_string(read.p) + ") of the data, each possibly NULL.");
}

Rcpp::List check_fit(SEXP object, Rcpp::List fit, const std::string& what) {
  check_result_elements(fit, what);
  SEXP params = find_element(fit, "params");
  if (TYPEOF(params) != VECSXP) stop(what + "$params must be a parameter list.");
  const Rcpp::List list(params);
  SEXP moddat = find_element(list, "moddat");
  if (TYPEOF(moddat) != VECSXP) stop(what + "$params$moddat must be a list.");
  const Shape shape = fit_shape(Rcpp::List(moddat), what);
  // Comes before the reader so that a wrong number of weights is reported by this more specific
  // sentence.
  check_weight_count(list, Rcpp::List(moddat), what);
  // Before the reader allocates anything by N: the posterior holds N rows.
  SEXP posterior = find_element(fit, "posterior");
  // Only the rows can be compared here; the number of columns waits for check_membership, when G
  // has been read.
  SEXP dim = Rf_getAttrib(posterior, R_DimSymbol);
  if (!is_numeric(posterior) || Rf_xlength(dim) != 2 || INTEGER(dim)[0] != shape.N)
    stop(what + "$posterior must be a numeric N by G matrix (" + std::to_string(shape.N) + " by " +
         (is_number(find_element(Rcpp::List(moddat), "G"))
              ? shown(number(find_element(Rcpp::List(moddat), "G"))) : std::string("G")) + ").");
  const vor::Params read = read_parameters(list, shape, what + "$params");
  // Runs before the class and count checks, so that a changed family is reported by the keys that
  // betray it and not as a wrong npar.
  check_family_keys(list, read, what + "$params");
  check_class(object, read, what);
  check_npar(fit, read, what);
  check_weights(read, what);
  // Must precede model_of below, which passes these values to the GIG layer to get the weight
  // means.
  check_domain(read, what + "$params");
  check_membership(fit, read, what);
  // Replaces the stored scaling by the completed one, or adds the identity, so that R finds all
  // six elements in any fit that passes.
  set_element(fit, "scaling", scaling_of(fit, read, what));
  SEXP original_grid = R_NilValue;
  // For a pairlist the original grid stays NULL, and check_grid then refuses a grid if there is
  // one.
  if (TYPEOF(object) == VECSXP) original_grid = find_element(Rcpp::List(object), "grid");
  check_grid(fit, original_grid, read, what);
  // Gives back the class that plain_copy drops from a derived table, as a plain data frame. It is
  // set on the copy, so the caller's object does not change.
  if (!Rf_isNull(find_element(fit, "grid")))
    Rf_setAttrib(find_element(fit, "grid"), R_ClassSymbol, Rf_mkString("data.frame"));
  check_dimnames(fit, read, what);
  check_data_summaries(fit, read, what);
  check_controls(fit, what);
  check_bounds(fit, what);
  set_element(fit, "checked", model_of(read, what));
  // The class is written from the family instead of copied, so further classes of the caller's
  // object are not carried over.
  fit.attr("class") = family_of(read) == "Normal"
                          ? Rcpp::CharacterVector::create("vorbel")
                          : Rcpp::CharacterVector::create("vorsbel", "vorbel");
  return fit;
}

// --- a parameter list ---------------------------------------------------

// Without data the dimensions come from the list itself: n and p from the
// variance blocks unless moddat gives them, N from the labels when there are
// any (nothing else here depends on it).
Shape list_shape(const Rcpp::List& params, const std::string& what) {
  const Rcpp::List moddat = vor::plain_list(find_element(params, "moddat"), "moddat");
  const Rcpp::List gmp = vor::plain_list(find_element(params, "gmp"), "gmp");
  // A dimension given in moddat takes precedence; otherwise it is the row count of the block, so a
  // Sigmak of 4 by 4 gives n = 4. A block that is no matrix gives 0, which is passed on to the
  // reader.
  const auto extent = [&](const char* key, const char* block) {
    SEXP given = find_element(moddat, key);
    if (!Rf_isNull(given))
      return whole(given, 2, 2147483647.0, what + "$moddat$" + key + " must be a whole number >= 2.");
    SEXP dim = Rf_getAttrib(find_element(gmp, block), R_DimSymbol);
    return Rf_xlength(dim) == 2 ? INTEGER(dim)[0] : 0;
  };
  const int G = whole(find_element(moddat, "G"), 0, 2147483647.0,
                      what + " is damaged: invalid G, q, r or component parameter count.");
  SEXP labels = find_element(moddat, "class");
  // Held as a double because a long vector can have more labels than an int can count; the minimum
  // below caps it before the cast. Without labels, G stands in for N.
  const double N = Rf_isNull(labels) ? G : static_cast<double>(Rf_xlength(labels));
  return {extent("n", "Sigmak"), extent("p", "Psik"), static_cast<int>(std::min(N, 2147483647.0))};
}

Rcpp::List check_parameter_list(Rcpp::List params, const std::string& what) {
  const Shape shape = list_shape(params, what);
  const vor::Params read = read_parameters(params, shape, what);
  // Weight sum, class and npar are not checked for a parameter list; only the reader and the
  // domain decide.
  check_domain(read, what);
  return Rcpp::List::create(Rcpp::Named("params") = params,
                            Rcpp::Named("checked") = model_of(read, what));
}

}  // namespace

Rcpp::List vorbel_check_fit(SEXP object, std::string what, int parameter_list_allowed) {
  Rcpp::List copy = top_copy(object, what);
  // Has to come first: NA_INTEGER is nonzero and would count as true in the tests below.
  if (parameter_list_allowed == NA_INTEGER) return copy;
  // An object with params is checked as a fit whether or not parameter lists are allowed. The
  // original goes along with the copy because the classes of the fit and of its grid can be read
  // reliably only there.
  if (!Rf_isNull(find_element(copy, "params"))) return check_fit(object, copy, what);
  const bool parameter_list = has(copy, "moddat") && has(copy, "gmp") && has(copy, "args");
  if (parameter_list_allowed && parameter_list) return check_parameter_list(copy, what);
  if (parameter_list_allowed)
    stop(what + " must be a vorbel fit or a parameter list with moddat, gmp and args.");
  stop(what + " is not a vorbel fit: it has no parameter list params.");
}
