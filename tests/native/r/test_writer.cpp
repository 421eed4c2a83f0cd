// The parameter-list writer: written lists read back to the same parameter
// set, keep the caller's moddat keys in place and follow the list layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "r_fixture.h"
#include "boundary/boundary.h"
#include "cm/cm.h"
#include "driver/degenerate.h"
#include "estep/estep.h"
#include "kernels/bessel.h"
#include "kernels/special.h"

using fixture::r;

namespace {

// Parses a list as a caller's would be, with the controls an empty list gives. The array built by
// x_code has to match the dimensions in params, so tests that ask for n = 5 and p = 5 also pass
// fixture_x(5, 5).
vor::Params read(const Rcpp::List& params, const std::string& x_code = "fixture_x()") {
  const vor::Controls controls = vor::read_controls(Rcpp::List());
  return vor::parse(Rcpp::NumericVector(r(x_code)), params, controls, false);
}

// `params` written with the moddat of the list `given` it was read from.
Rcpp::List write(const vor::Params& params, const Rcpp::List& given) {
  return vor::serialize(params, vor::moddat_of(given));
}

std::vector<std::string> names_of(const Rcpp::List& list) {
  // A list without names gives an empty vector, while one whose names are blank gives that many
  // empty strings. The tests below rely on telling the two apart.
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (Rf_isNull(names)) return {};
  return Rcpp::as<std::vector<std::string>>(names);
}

Rcpp::List element(const Rcpp::List& list, const char* key) {
  return Rcpp::List(vor::find_element(list, key));
}

// Everything but the weight must match bit for bit. The column counts are compared as well because
// equal data alone would not tell a 5 × 2 matrix from a 10 × 1 one.
void expect_same_component(const vor::Component& a, const vor::Component& b) {
  EXPECT_EQ(a.M.data, b.M.data);
  EXPECT_EQ(a.A.data, b.A.data);
  EXPECT_EQ(a.Lambda.data, b.Lambda.data);
  EXPECT_EQ(a.Delta.data, b.Delta.data);
  EXPECT_EQ(a.Lambda.cols, b.Lambda.cols);
  EXPECT_EQ(a.Delta.cols, b.Delta.cols);
  EXPECT_EQ(a.Sigma, b.Sigma);
  EXPECT_EQ(a.Psi, b.Psi);
  // The weight alone may differ by rounding; the round trip starts from 1, 3, 7, which sum to 11
  // and not to 1.
  EXPECT_NEAR(a.pi, b.pi, 1e-15);
  EXPECT_EQ(a.nu, b.nu);
  EXPECT_EQ(a.omega, b.omega);
  EXPECT_EQ(a.lambda, b.lambda);
  EXPECT_EQ(a.gam, b.gam);
  EXPECT_EQ(a.gamma, b.gamma);
}

}  // namespace

TEST(Writer, WrittenListsReadBackToTheSameParameters) {
  for (const char* family : {"Normal", "ST", "GH", "VG", "NIG"}) {
    SCOPED_TRACE(family);
    // Three labelled observations and nine zeros make up the twelve entries of class, with labels
    // that differ so that a shift or reordering shows.
    const Rcpp::List given(r(
        std::string("within(fixture_params(n = 5, p = 5, G = 3, q = 2, r = 2, family = '") + family +
        "'), { gmp$pik <- c(1, 3, 7); moddat$class <- c(0, 2, 3, rep(0, 9)) })"));
    const vor::Params first = read(given, "fixture_x(5, 5)");
    // The second read is compared with the first and not with the given list, so only what is lost
    // between writing and reading counts, not what the first read itself may adjust.
    const vor::Params second = read(write(first, given), "fixture_x(5, 5)");
    EXPECT_EQ(second.n, first.n);
    EXPECT_EQ(second.G, first.G);
    EXPECT_EQ(second.q, first.q);
    EXPECT_EQ(second.r, first.r);
    EXPECT_EQ(second.family, first.family);
    EXPECT_EQ(second.name, first.name);
    EXPECT_EQ(second.labels, first.labels);
    for (int k = 0; k < 3; ++k) expect_same_component(first.components[k], second.components[k]);
  }
}

TEST(Writer, ModdatKeepsItsKeysInPlaceAndAppendsTheRest) {
  // n, p and N are left out, so reading has to manage without them and writing has to add them.
  // icl and label are keys the writer has no value for.
  const Rcpp::List given(r(
      "within(fixture_params(), moddat <- list(icl = TRUE, G = 2, label = 'R code', q = 1, r = 1, "
      "family = 'Normal', name = 'UUU-UUU', class = c(1, rep(0, 11))))"));
  const vor::Params params = read(given);
  const Rcpp::List moddat = element(write(params, given), "moddat");
  // The eight given keys keep positions 0 to 7, and the three missing ones follow at 8 to 10.
  const std::vector<std::string> expected = {"icl", "G", "label", "q", "r", "family", "name",
                                             "class", "n", "p", "N"};
  EXPECT_EQ(names_of(moddat), expected);
  // The caller's G was the double 2; the writer replaces it in its place with an integer.
  EXPECT_EQ(TYPEOF(moddat[1]), INTSXP);
  EXPECT_EQ(Rcpp::as<int>(moddat[1]), 2);
  EXPECT_TRUE(Rcpp::as<bool>(moddat[0]));
  EXPECT_EQ(Rcpp::as<std::string>(moddat[2]), "R code");
  EXPECT_EQ(TYPEOF(moddat[8]), INTSXP);
  EXPECT_EQ(Rcpp::as<int>(moddat[10]), 12);
  const Rcpp::NumericVector labels(moddat[7]);
  EXPECT_EQ(labels.size(), 12);
  EXPECT_EQ(labels[0], 1.0);
  EXPECT_EQ(labels[1], 0.0);
  // The caller's moddat is not touched by writing.
  EXPECT_EQ(names_of(vor::moddat_of(given)).size(), 8u);
}

TEST(Writer, UnnamedModdatGetsEmptyNames) {
  const vor::Params params = read(Rcpp::List(r("fixture_params()")));
  // Passed straight to serialize, as this moddat belongs to no parameter list.
  const Rcpp::List unnamed(r("list(1, 'a')"));
  // R names a list as a whole, so once the nine appended elements have names the two original ones
  // need blank names. With nothing to match, all nine keys are appended, which shows their full
  // order.
  const std::vector<std::string> expected = {"", "", "n", "p", "N", "G", "q", "r",
                                             "family", "name", "class"};
  EXPECT_EQ(names_of(element(vor::serialize(params, unnamed), "moddat")), expected);
}

TEST(Writer, ComponentsCarryOnlyTheirFamilyKeys) {
  // The match is exact, so a key of another family fails too; VG's gamma and NIG's gam are
  // separate keys.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Normal", {"M"}}, {"ST", {"M", "A", "nu"}}, {"GH", {"M", "A", "omega", "lambda"}},
      {"VG", {"M", "A", "gamma"}}, {"NIG", {"M", "A", "gam"}}};
  for (const auto& c : cases) {
    const Rcpp::List given(r("fixture_params(family = '" + c.first + "')"));
    const Rcpp::List written = write(read(given), given);
    const Rcpp::List args = element(written, "args");
    EXPECT_TRUE(names_of(args).empty());
    // Stops here if the count is wrong, before args is indexed.
    ASSERT_EQ(args.size(), 2);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(names_of(args[k]), c.second) << c.first;
    const std::vector<std::string> top = {"moddat", "gmp", "args"};
    const std::vector<std::string> gmp = {"Sigmak", "Psik", "Lambdak", "Deltak", "pik"};
    EXPECT_EQ(names_of(written), top);
    EXPECT_EQ(names_of(element(written, "gmp")), gmp);
  }
}

TEST(Writer, SingleComponentLoadingArrayMatchesColumnMajorLoadings) {
  const Rcpp::List given(r("fixture_params(n = 5, p = 5, G = 1, q = 2, r = 2)"));
  const vor::Params params = read(given, "fixture_x(5, 5)");
  // With G = 1 the position k + G·i + G·n·j reduces to i + n·j, the column-major order of one
  // loading matrix, so the whole array can be compared with the held data.
  const Rcpp::List gmp = element(write(params, given), "gmp");
  const Rcpp::NumericVector lambdak(vor::find_element(gmp, "Lambdak"));
  const Rcpp::IntegerVector dim(Rf_getAttrib(lambdak, R_DimSymbol));
  EXPECT_EQ(Rcpp::as<std::vector<int>>(dim), (std::vector<int>{1, 5, 2}));
  EXPECT_EQ(Rcpp::as<std::vector<double>>(lambdak), params.components[0].Lambda.data);
  const Rcpp::NumericVector deltak(vor::find_element(gmp, "Deltak"));
  EXPECT_EQ(Rcpp::as<std::vector<double>>(deltak), params.components[0].Delta.data);
}

TEST(Writer, WritesValuesExactlyAsHeld) {
  const Rcpp::List given(r("fixture_params(G = 3)"));
  // The values are changed after reading, so they reach the writer without passing through the
  // parser again. The writer must neither raise a variance to the floor, nor reject a negative
  // one, nor rescale the weights.
  vor::Params params = read(given);
  params.components[1].Sigma[2] = 0.01;  // below the floor
  params.components[2].Psi[0] = -4.0;
  params.components[0].pi = 0.7;  // weights no longer sum to one
  params.components[2].Lambda(3, 0) = 5.5;
  params.labels[4] = 3.0;
  const Rcpp::List gmp = element(write(params, given), "gmp");
  const Rcpp::NumericMatrix sigmak(vor::find_element(gmp, "Sigmak"));
  const Rcpp::NumericMatrix psik(vor::find_element(gmp, "Psik"));
  // Rows are the matrix rows and columns the components, so Sigma[2] of component 1 is at (2, 1).
  EXPECT_EQ(sigmak(2, 1), 0.01);
  EXPECT_EQ(psik(0, 2), -4.0);
  EXPECT_EQ(sigmak.nrow(), 4);
  EXPECT_EQ(psik.nrow(), 3);
  EXPECT_EQ(Rcpp::NumericVector(vor::find_element(gmp, "pik"))[0], 0.7);
  EXPECT_TRUE(Rf_isNull(Rf_getAttrib(vor::find_element(gmp, "pik"), R_NamesSymbol)));
  // [k, i, j] at k + G·i + G·n·j: component 3, row 4, factor 1.
  EXPECT_EQ(Rcpp::NumericVector(vor::find_element(gmp, "Lambdak"))[2 + 3 * 3], 5.5);
  const Rcpp::NumericVector labels(
      vor::find_element(element(write(params, given), "moddat"), "class"));
  EXPECT_EQ(labels[4], 3.0);
  // The neighbouring label is still 0, so the change landed on one observation only.
  EXPECT_EQ(labels[5], 0.0);
}

TEST(Writer, ToRCopiesColumnMajorWithoutDimnames) {
  vor::Mat m(2, 3);
  // All six values differ, so a copy in row order would fail; m(1, 2) is entry 1 + 2·2 = 5, which
  // holds 2.5.
  for (std::size_t t = 0; t < m.data.size(); ++t) m.data[t] = 0.5 * t;
  const Rcpp::NumericMatrix out = vor::to_r(m);
  EXPECT_EQ(out.nrow(), 2);
  EXPECT_EQ(out.ncol(), 3);
  EXPECT_EQ(out(1, 2), m(1, 2));
  EXPECT_EQ(Rcpp::as<std::vector<double>>(out), m.data);
  EXPECT_TRUE(Rf_isNull(Rf_getAttrib(out, R_DimNamesSymbol)));
  EXPECT_EQ(TYPEOF(out), REALSXP);
  // With no rows there is no data to infer a shape from, so the four columns must come from the
  // matrix's own dimensions.
  const Rcpp::NumericMatrix empty = vor::to_r(vor::Mat(0, 4));
  EXPECT_EQ(empty.ncol(), 4);
  EXPECT_EQ(empty.size(), 0);
}
