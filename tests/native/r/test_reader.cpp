// The parameter-list reader: the values it reads, its defaults, floors and
// clamps, and the checks only a native caller can reach.
#include <gtest/gtest.h>

#include <string>

#include "r_fixture.h"
#include "boundary/boundary.h"
#include "cm/cm.h"
#include "driver/degenerate.h"
#include "estep/estep.h"
#include "kernels/bessel.h"
#include "kernels/special.h"

using fixture::error_of;
using fixture::r;

namespace {

// The defaults describe the usual fixture call: 4 × 3 observations, 12 of them, with no controls
// set. The controls are read first because parsing needs their floors and bounds.
vor::Params read(const std::string& params_code, const std::string& control_code = "list()",
                 bool normal_only = false, const std::string& x_code = "fixture_x()") {
  const vor::Controls controls = vor::read_controls(Rcpp::List(r(control_code)));
  return vor::parse(Rcpp::NumericVector(r(x_code)), Rcpp::List(r(params_code)), controls,
                    normal_only);
}

// Lets R do the indexing for an expected number, so the C++ layout is checked against R's own and
// not against a second copy of the same arithmetic.
double value(const std::string& code) { return Rcpp::as<double>(r(code)); }

}  // namespace

TEST(Reader, CopiesMatricesAndSlicesLoadingArraysByComponent) {
  // Assigning p in R lets the reader and the element lookups below use the same object.
  r("p <- fixture_params(n = 5, p = 5, G = 3, q = 2, r = 2, family = 'ST')");
  const vor::Params params = read("p", "list()", false, "fixture_x(5, 5)");
  EXPECT_EQ(params.n, 5);
  EXPECT_EQ(params.p, 5);
  EXPECT_EQ(params.N, 12);
  EXPECT_EQ(params.G, 3);
  EXPECT_EQ(params.family, vor::Family::st);
  ASSERT_EQ(params.components.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    const vor::Component& c = params.components[k];
    const std::string K = std::to_string(k + 1);
    for (int i = 0; i < 5; ++i) {
      const std::string I = std::to_string(i + 1);
      EXPECT_EQ(c.Sigma[i], value("p$gmp$Sigmak[" + I + ", " + K + "]"));
      // In R the component is the first index of the loading arrays, so the entries of one
      // component are not adjacent: with G = 3 they are three apart. Sigmak and Psik have the
      // component as their last index instead.
      for (int j = 0; j < 2; ++j)
        EXPECT_EQ(c.Lambda(i, j), value("p$gmp$Lambdak[" + K + ", " + I + ", " + std::to_string(j + 1) + "]"));
      for (int s = 0; s < 5; ++s) {
        const std::string S = std::to_string(s + 1);
        EXPECT_EQ(c.M(i, s), value("p$args[[" + K + "]]$M[" + I + ", " + S + "]"));
        EXPECT_EQ(c.A(i, s), value("p$args[[" + K + "]]$A[" + I + ", " + S + "]"));
      }
    }
    for (int i = 0; i < 5; ++i) {
      const std::string I = std::to_string(i + 1);
      EXPECT_EQ(c.Psi[i], value("p$gmp$Psik[" + I + ", " + K + "]"));
      for (int j = 0; j < 2; ++j)
        EXPECT_EQ(c.Delta(i, j), value("p$gmp$Deltak[" + K + ", " + I + ", " + std::to_string(j + 1) + "]"));
    }
    EXPECT_EQ(c.nu, 7.0 + k);
  }
}

TEST(Reader, NormalisesWeightsAndReadsLabels) {
  const vor::Params params = read(
      "within(fixture_params(G = 3), { gmp$pik <- c(2, 2, 4); moddat$class <- c(3, 0, 1, 2, rep(0, 8)) })");
  // The weights are divided by their sum: 2/8, 2/8 and 4/8.
  EXPECT_DOUBLE_EQ(params.components[0].pi, 0.25);
  EXPECT_DOUBLE_EQ(params.components[1].pi, 0.25);
  EXPECT_DOUBLE_EQ(params.components[2].pi, 0.5);
  ASSERT_EQ(params.labels.size(), 12u);
  // Labels stay as R gives them, counted from 1 with 0 for unlabelled. The partition functions
  // count from 0 and use -1, so the two must not be mixed without a conversion.
  EXPECT_EQ(params.labels[0], 3.0);
  EXPECT_EQ(params.labels[3], 2.0);
  EXPECT_EQ(params.labels[11], 0.0);
  const vor::Params unlabelled = read("within(fixture_params(), moddat$class <- NULL)");
  // A missing class vector means that no observation is labelled, and it still yields one entry
  // for each of the 12 observations.
  EXPECT_EQ(unlabelled.labels, std::vector<double>(12, 0.0));
}

TEST(Reader, RaisesVariancesToTheFloor) {
  const std::string code =
      "within(fixture_params(), { gmp$Sigmak[1, 1] <- -1; gmp$Sigmak[2, 2] <- 0.05; gmp$Psik[3, 1] <- 0.3 })";
  const vor::Params standard = read(code);
  // A negative variance is raised like a small one and is not an error: both -1 and 0.05 become
  // 0.1, while 0.3 lies above the floor and is kept.
  EXPECT_EQ(standard.components[0].Sigma[0], 0.1);
  EXPECT_EQ(standard.components[1].Sigma[1], 0.1);
  EXPECT_EQ(standard.components[0].Psi[2], 0.3);
  // The floor comes from the controls and applies to Sigma and Psi alike, so 0.3 now becomes 0.5.
  const vor::Params raised = read(code, "list(variance.floor = 0.5)");
  EXPECT_EQ(raised.components[0].Sigma[0], 0.5);
  EXPECT_EQ(raised.components[0].Psi[2], 0.5);
  EXPECT_EQ(raised.components[0].Psi[0], value("fixture_params()$gmp$Psik[1, 1]"));
}

TEST(Reader, FamilyDefaultsAndClamps) {
  // No family keys at all: 10, 50, 2, 1, 1, and nu already within its bounds.
  const vor::Component plain = read("fixture_params()").components[0];
  EXPECT_EQ(plain.nu, 10.0);
  EXPECT_EQ(plain.omega, 50.0);
  EXPECT_EQ(plain.lambda, 2.0);
  EXPECT_EQ(plain.gam, 1.0);
  EXPECT_EQ(plain.gamma, 1.0);
  const std::string code =
      "within(fixture_params(family = 'VG'), { args[[1]][c('nu', 'gamma', 'gam', 'omega', 'lambda')] <- "
      "list(2, 0.1, 0.2, 0, -3); args[[2]]$nu <- 1e13 })";
  // The family is VG, yet nu and gam are clamped along with gamma, so the bounds apply to stored
  // values that this family's own shape update does not use.
  const vor::Params clamped = read(code);
  EXPECT_EQ(clamped.components[0].nu, 4.1);
  EXPECT_EQ(clamped.components[0].gamma, 0.5);
  EXPECT_EQ(clamped.components[0].gam, 0.5);
  // omega and lambda have no such bounds: 0 and -3 pass through as given.
  EXPECT_EQ(clamped.components[0].omega, 0.0);
  EXPECT_EQ(clamped.components[0].lambda, -3.0);
  EXPECT_EQ(clamped.components[1].nu, 1e12);
  // Lowering shape.min to 0.05 lets 0.1 and 0.2 through unchanged, while nu is held at 6 from
  // below and at 20 from above.
  const vor::Params bounds = read(code, "list(nu.min = 6, nu.max = 20, shape.min = 0.05)");
  EXPECT_EQ(bounds.components[0].nu, 6.0);
  EXPECT_EQ(bounds.components[1].nu, 20.0);
  EXPECT_EQ(bounds.components[0].gamma, 0.1);
  EXPECT_EQ(bounds.components[0].gam, 0.2);
}

TEST(Reader, FamilyAndNameDefaultsDependOnTheCaller) {
  // Both keys are removed although the fixture was built for ST, so the result depends on the
  // reader's defaults alone.
  const std::string bare = "within(fixture_params(family = 'ST'), { moddat$family <- NULL; moddat$name <- NULL })";
  const vor::Params skewed = read(bare);
  EXPECT_EQ(skewed.family, vor::Family::st);
  EXPECT_EQ(skewed.name, "UUU-UUU-U-U");
  // With normal_only set, a missing family means "Normal" and the default name has just the two
  // covariance parts, without the two letters for the family parameters.
  const vor::Params normal = read(bare, "list()", true);
  EXPECT_EQ(normal.family, vor::Family::normal);
  EXPECT_EQ(normal.name, "UUU-UUU");
  // "Normal" ignores any "A" and holds a zero skewness.
  for (double v : normal.components[1].A.data) EXPECT_EQ(v, 0.0);
  // The zero skewness still has its full number of rows, so code that uses A needs no special case
  // for an empty matrix.
  EXPECT_EQ(normal.components[1].A.rows, 4);
  EXPECT_EQ(error_of([] { read("fixture_params(family = 'ST')", "list()", true); }),
            "vorbelEM requires family='Normal'.");
  // G = 0 is invalid too, but the family is refused first. The order of the checks decides which
  // message the caller sees.
  EXPECT_EQ(error_of([] { read("within(fixture_params(family = 'GH'), moddat$G <- 0)", "list()", true); }),
            "vorbelEM requires family='Normal'.");
  EXPECT_EQ(read("fixture_params()", "list()", true).family, vor::Family::normal);
}

TEST(Reader, AcceptsBoundaryShapesAndIntegerStorage) {
  // As many components as observations, 12 of each, is still accepted.
  const vor::Params full = read("fixture_params(G = 12)");
  EXPECT_EQ(full.G, 12);
  const vor::Params tiny =
      read("fixture_params(n = 2, p = 2, name = 'UUC-UUC')", "list()", false, "fixture_x(2, 2, 11)");
  EXPECT_EQ(tiny.N, 11);
  // R fills the matrix by column, so the second component holds 5 to 8. The integers are converted
  // to double on reading.
  const vor::Params integer = read("within(fixture_params(), gmp$Sigmak <- matrix(1:8, 4, 2))");
  EXPECT_EQ(integer.components[1].Sigma[3], 8.0);
}

TEST(Reader, WritesADeepCopyOfTheCallersModdat) {
  r("p <- within(fixture_params(), moddat$extra <- list(label = 'kept'))");
  const Rcpp::List list(r("p"));
  const Rcpp::List given = list["moddat"];
  // 16 is the flag value that R's own identical() uses by default.
  EXPECT_TRUE(R_compute_identical(vor::moddat_of(list), given, 16));
  Rcpp::List written = vor::serialize(read("p"), vor::moddat_of(list))["moddat"];
  // Equal content is not enough: assigning through Rcpp changes the list in place, without R's
  // usual copy on modification. If both were one object, the new G would appear in the caller's p.
  EXPECT_NE(static_cast<SEXP>(written), static_cast<SEXP>(given));
  EXPECT_TRUE(R_compute_identical(written["extra"], given["extra"], 16));
  written["G"] = 99;
  EXPECT_EQ(value("p$moddat$G"), 2.0);
}

namespace {

// Returns the error text, or an empty string if the copy succeeds. "x" is the name from which the
// reported paths start.
std::string copy_error(const std::string& code) {
  return error_of([&] { vor::plain_copy(r(code), "x"); });
}

}  // namespace

TEST(PlainCopy, RefusesCodeAnywhereByItsPath) {
  // The path is written as R code that would reach the element: $ for ordinary names, [[i]]
  // counted from 1 for unnamed ones, a quoted name where $ would not parse, and attr() for
  // attributes.
  EXPECT_EQ(copy_error("list(a = list(b = new.env()))"), "x$a$b must hold plain data, not R code.");
  EXPECT_EQ(copy_error("list(1, list(2, quote(f())))"),
            "x[[2]][[2]] must hold plain data, not R code.");
  EXPECT_EQ(copy_error("list(`a b` = sum)"), "x[[\"a b\"]] must hold plain data, not R code.");
  EXPECT_EQ(copy_error("structure(1:3, tag = list(function() 1))"),
            "attr(x, \"tag\")[[1]] must hold plain data, not R code.");
  EXPECT_EQ(copy_error("as.pairlist(list(a = 1, b = as.name('v')))"),
            "x$b must hold plain data, not R code.");
  // Each Reduce step wraps the value in one more list. 150 levels are refused and 90 accepted, so
  // the limit on the recursion lies between them.
  EXPECT_NE(copy_error("Reduce(function(a, b) list(a), 1:150, 1)").find("is nested too deeply"),
            std::string::npos);
  EXPECT_EQ(copy_error("Reduce(function(a, b) list(a), 1:90, 1)"), "");
}

TEST(PlainCopy, MakesListsOfPairlistsAndKeepsOnlyShapes) {
  Rcpp::List copy(vor::plain_copy(
      r("as.pairlist(list(a = structure(1:2, class = 'foo', extra = 'x'), "
        "m = matrix(1:4, 2, dimnames = list(c('r', 's'), NULL)), "
        "d = data.frame(u = 1:2, v = c('p', 'q')), "
        "n = c(first = 1, second = 2)))"),
      "x"));
  // A pairlist becomes an ordinary list, so later code needs to handle one list type only. Names
  // and order are kept.
  EXPECT_EQ(TYPEOF(copy), VECSXP);
  EXPECT_EQ(Rcpp::as<std::vector<std::string>>(copy.names()),
            (std::vector<std::string>{"a", "m", "d", "n"}));
  // The class 'foo' and the extra attribute are dropped without an error, because they hold plain
  // data; only code is refused.
  EXPECT_EQ(ATTRIB(VECTOR_ELT(copy, 0)), R_NilValue);
  // Dimnames, names and the class and row names of a plain data frame survive, since the data
  // could not be read the same way without them.
  EXPECT_FALSE(Rf_isNull(Rf_getAttrib(VECTOR_ELT(copy, 1), R_DimNamesSymbol)));
  EXPECT_TRUE(Rf_inherits(VECTOR_ELT(copy, 2), "data.frame"));
  EXPECT_EQ(Rf_xlength(Rf_getAttrib(VECTOR_ELT(copy, 2), R_RowNamesSymbol)), 2);
  EXPECT_FALSE(Rf_isNull(Rf_getAttrib(VECTOR_ELT(copy, 3), R_NamesSymbol)));
  // A table whose class says more than "data.frame" is a plain list.
  SEXP classed = vor::plain_copy(r("structure(data.frame(u = 1), class = c('t', 'data.frame'))"), "x");
  EXPECT_EQ(Rf_getAttrib(classed, R_ClassSymbol), R_NilValue);
}

TEST(PlainCopy, UsesBareAtomicVectorsAsTheyAre) {
  Rcpp::RObject matrix = r("matrix(as.numeric(1:6), 2, dimnames = list(NULL, c('a', 'b', 'c')))");
  // The same pointer comes back, so nothing is copied and the result shares its memory with the
  // caller's object. It must be treated as read-only. Dimensions and dimnames do not prevent this.
  EXPECT_EQ(vor::plain_copy(matrix, "x"), static_cast<SEXP>(matrix));
  Rcpp::RObject tagged = r("structure(as.numeric(1:6), tag = 1)");
  // An attribute that has to be dropped forces a new vector, because removing it from the original
  // would change the caller's object.
  EXPECT_NE(vor::plain_copy(tagged, "x"), static_cast<SEXP>(tagged));
}

TEST(ReadStored, KeepsValuesAsStored) {
  // Each value is one that the ordinary reader would change: 0.01 is below the variance floor, nu
  // = 2 is below 4.1, and the weights 2 and 6 do not add up to 1.
  r("s <- fixture_params(family = 'ST'); s$gmp$Sigmak[1, 1] <- 0.01; "
    "s$args[[1]]$nu <- 2; s$gmp$pik <- c(2, 6)");
  const vor::Params read = vor::read_stored(Rcpp::List(r("s")), 4, 3, 12);
  EXPECT_EQ(read.components[0].Sigma[0], 0.01);
  EXPECT_EQ(read.components[0].nu, 2.0);
  EXPECT_EQ(read.components[0].pi, 2.0);
  EXPECT_EQ(read.components[1].pi, 6.0);
  // Dimensions are still checked against the sizes passed in: Sigmak has 4 rows here, and 5 are
  // asked for.
  EXPECT_EQ(error_of([] { vor::read_stored(Rcpp::List(r("s")), 5, 3, 12); }),
            "Sigmak has incorrect dimensions.");
}
