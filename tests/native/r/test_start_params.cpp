// Starting parameter sets, as the lists they are returned as: structure,
// family parameters, floors, mixing weights and the exact sequence of
// uniform draws (R's runif as oracle).
#include <gtest/gtest.h>

#include <string>

#include "boundary/boundary.h"
#include "init_helpers.h"
#include "init/init.h"
#include "test_support.h"

using init_test::array_of;
using init_test::r_eval;
using init_test::state_after;
using init_test::state_after_draws;

namespace {

// Inputs of one build. The cases below fill it by position, so the field order matters: {"ST",
// 0.1, 12} sets the family, the variance floor and nu_min, and leaves shape_min at 0.5.
struct Setting {
  std::string family;
  double variance_floor = 0.1, nu_min = 4.1, shape_min = 0.5;
};

// The list a starting set is returned as.
Rcpp::List listed(const vor::Params& params) {
  return vor::serialize(params, vor::start_moddat(params));
}

// Three 3 × 2 observations per cluster of a (0, 1, 5)-sized partition.
Rcpp::List build(const Setting& s, const std::vector<int>& partition = {1, 2, 2, 2, 2, 2}) {
  // Clusters in the partition count from 0, and none of its entries is 0. Component 0 therefore
  // starts empty, component 1 gets the first observation and component 2 the other five.
  const Rcpp::NumericVector x = array_of(3, 2, {1, 2, 3, 4, 5, 6});
  const std::vector<double> labels = {0, 3, 0, 0, 0, 0};
  return listed(vor::make_params(vor::data_view(x), 3, 1, 1, family_of(s.family), labels,
                                         partition, s.variance_floor, s.nu_min, s.shape_min));
}

std::vector<std::string> names_of(const Rcpp::List& list) {
  // Called only on lists that carry names; args has none and is checked through Rf_isNull instead.
  const Rcpp::CharacterVector names = list.names();
  return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace

TEST(StartParams, ElementsInOrder) {
  const Rcpp::List params = build({"ST"});
  // Comparing whole vectors pins the order of the elements as well as their presence.
  EXPECT_EQ(names_of(params), (std::vector<std::string>{"moddat", "gmp", "args"}));
  const Rcpp::List moddat = params["moddat"];
  EXPECT_EQ(names_of(moddat), (std::vector<std::string>{"N", "G", "n", "p", "q", "r", "name",
                                                        "family", "class"}));
  // The storage type needs its own check, because as<int> below would also accept a double and
  // convert it.
  for (const char* key : {"N", "G", "n", "p", "q", "r"})
    EXPECT_EQ(TYPEOF(moddat[key]), INTSXP) << key;
  EXPECT_EQ(Rcpp::as<int>(moddat["N"]), 6);
  EXPECT_EQ(Rcpp::as<int>(moddat["G"]), 3);
  EXPECT_EQ(Rcpp::as<std::string>(moddat["family"]), "ST");
  const Rcpp::NumericVector cls = moddat["class"];
  EXPECT_EQ(std::vector<double>(cls.begin(), cls.end()), (std::vector<double>{0, 3, 0, 0, 0, 0}));
  const Rcpp::List gmp = params["gmp"];
  EXPECT_EQ(names_of(gmp),
            (std::vector<std::string>{"Sigmak", "Psik", "Lambdak", "Deltak", "pik"}));
  const Rcpp::IntegerVector lambda_dim = Rf_getAttrib(gmp["Lambdak"], R_DimSymbol);
  const Rcpp::IntegerVector delta_dim = Rf_getAttrib(gmp["Deltak"], R_DimSymbol);
  // The dimensions are component, row, factor. G and n are both 3 here, so it is the 3, 2, 1 of
  // Deltak that shows the component index comes first.
  EXPECT_EQ(std::vector<int>(lambda_dim.begin(), lambda_dim.end()), (std::vector<int>{3, 3, 1}));
  EXPECT_EQ(std::vector<int>(delta_dim.begin(), delta_dim.end()), (std::vector<int>{3, 2, 1}));
  const Rcpp::NumericMatrix Sigmak = gmp["Sigmak"], Psik = gmp["Psik"];
  // Variances have one row per matrix row or column and one column per component: Sigmak is 3 × 3
  // and Psik 2 × 3.
  EXPECT_EQ(Sigmak.nrow(), 3);
  EXPECT_EQ(Psik.nrow(), 2);
  EXPECT_TRUE(Rf_isNull(Rf_getAttrib(Sigmak, R_DimNamesSymbol)));
  const Rcpp::List args = params["args"];
  EXPECT_EQ(args.size(), 3);
  EXPECT_TRUE(Rf_isNull(args.names()));
}

TEST(StartParams, FamilyParametersAndModelName) {
  struct Case {
    Setting setting;
    std::vector<std::string> keys;
    std::vector<double> values;  // the family parameters after "M", "A"
    std::string name;
  };
  // nu starts at 10 and the VG and NIG shapes at 1, unless the lower bound is higher: nu_min = 4.1
  // still gives 10, while nu_min = 12 gives 12, and shape_min = 3 lifts 1 to 3. The GH pair has no
  // such case. Normal has no skewness or family letters, so its name ends after the second block.
  const Case cases[] = {
      {{"Normal"}, {"M"}, {}, "CCC-CCC"},
      {{"ST"}, {"M", "A", "nu"}, {10}, "CCC-CCC-U-C"},
      {{"ST", 0.1, 12}, {"M", "A", "nu"}, {12}, "CCC-CCC-U-C"},
      {{"GH"}, {"M", "A", "omega", "lambda"}, {50, 2}, "CCC-CCC-U-C"},
      {{"VG"}, {"M", "A", "gamma"}, {1}, "CCC-CCC-U-C"},
      {{"VG", 0.1, 4.1, 3}, {"M", "A", "gamma"}, {3}, "CCC-CCC-U-C"},
      {{"NIG"}, {"M", "A", "gam"}, {1}, "CCC-CCC-U-C"},
      {{"NIG", 0.1, 4.1, 3}, {"M", "A", "gam"}, {3}, "CCC-CCC-U-C"},
  };
  for (const Case& c : cases) {
    const Rcpp::List params = build(c.setting);
    const Rcpp::List moddat = params["moddat"];
    EXPECT_EQ(Rcpp::as<std::string>(moddat["name"]), c.name) << c.setting.family;
    const Rcpp::List args = params["args"];
    for (int k = 0; k < 3; ++k) {
      const Rcpp::List component = args[k];
      // ASSERT rather than EXPECT, since the loop below reads the values by position after "M" and
      // "A" and would pick the wrong elements, or run past the end, if the keys differed.
      ASSERT_EQ(names_of(component), c.keys) << c.setting.family;
      for (std::size_t v = 0; v < c.values.size(); ++v)
        EXPECT_EQ(Rcpp::as<double>(component[2 + v]), c.values[v]) << c.setting.family;
      // Normal has the single key "M", so there is no skewness matrix to look up.
      if (c.keys.size() > 1) {
        const Rcpp::NumericMatrix A = component["A"];
        EXPECT_EQ(A.nrow(), 3);
        for (double a : A) EXPECT_EQ(a, 0.1);
      }
    }
  }
}

TEST(StartParams, StartingVariances) {
  // Pairs of floor and expected variance. The start is 1 unless the floor is larger: 0.1 gives 1
  // and 2.5 gives 2.5. The first pair spells out its type so that the element type of the braced
  // list can be deduced.
  for (const std::pair<double, double>& c : {std::pair<double, double>{0.1, 1}, {2.5, 2.5}, {1, 1}}) {
    const double floor = c.first, expected = c.second;
    const Rcpp::List gmp = build({"Normal", floor})["gmp"];
    for (const char* key : {"Sigmak", "Psik"}) {
      const Rcpp::NumericMatrix m = gmp[key];
      EXPECT_EQ(m.ncol(), 3);
      for (double v : m) EXPECT_EQ(v, expected) << key << " floor " << floor;
    }
  }
}

TEST(StartParams, WeightsAndMeansOfSmallAndEmptyClusters) {
  const Rcpp::List params = build({"Normal"});
  const Rcpp::List gmp = params["gmp"];
  const Rcpp::NumericVector pik = gmp["pik"];
  // An empty cluster counts as one observation, so sizes 0, 1, 5 become 1, 1, 5 and are divided by
  // their sum 7. No starting weight is zero, and the three still sum to one.
  EXPECT_NEAR(pik[0], 1.0 / 7, 1e-15);
  EXPECT_NEAR(pik[1], 1.0 / 7, 1e-15);
  EXPECT_NEAR(pik[2], 5.0 / 7, 1e-15);
  const Rcpp::List args = params["args"];
  auto location = [&](int k) -> Rcpp::NumericMatrix {
    const Rcpp::List component = args[k];
    return component["M"];
  };
  const Rcpp::NumericMatrix M0 = location(0), M1 = location(1), M2 = location(2);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) {
      // The offset differs in each cell, from 0 to 0.05, so a transposed or misplaced mean fails
      // even though the observations differ only by a constant.
      const double t = (i + 3 * j) / 100.0;
      EXPECT_NEAR(M0(i, j), 3.5 + t, 1e-14);  // empty: mean of all six
      EXPECT_NEAR(M1(i, j), 1 + t, 1e-14);
      EXPECT_NEAR(M2(i, j), 4 + t, 1e-14);    // mean of 2 … 6
    }
}

TEST(StartParams, DrawsRowLoadingsThenColumnLoadingsSharedByComponents) {
  // n = 3, q = 1, p = 2, r = 1, G = 2: five draws.
  const Rcpp::NumericVector x = array_of(3, 2, {1, 2, 3, 4});
  const std::vector<double> labels(4);
  Rcpp::List params;
  // The set is built inside the callback, so the returned state is the generator's after exactly
  // this work.
  const std::vector<int> state = state_after(17, [&] {
    params = listed(vor::make_params(vor::data_view(x), 2, 1, 1, vor::Family::st, labels,
                                             {0, 0, 1, 1}, 0.1, 4.1, 0.5));
  });
  // The count is n·q + p·r = 3 + 2. Separate loadings for the two components would take ten draws
  // and leave another state.
  EXPECT_EQ(state, state_after_draws(17, 5));
  const Rcpp::NumericVector u(r_eval("set.seed(17); runif(5, -1, 1)"));
  const Rcpp::List gmp = params["gmp"];
  const Rcpp::NumericVector L = gmp["Lambdak"], D = gmp["Deltak"];
  for (int k = 0; k < 2; ++k) {
    // With G = 2, entry (k, i) of the single factor sits at k + 2·i. Both components must hold the
    // same draws, bit for bit: the first three in Lambdak, the last two in Deltak.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(L[k + 2 * i], u[i]);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(D[k + 2 * i], u[3 + i]);
  }
}

TEST(StartParams, SameSeedSameList) {
  Rcpp::List a, b;
  state_after(5, [&] { a = build({"GH"}); });
  state_after(5, [&] { b = build({"GH"}); });
  EXPECT_TRUE(Rcpp::LogicalVector(Rcpp::Function("identical")(a, b))[0]);
  Rcpp::List c;
  // Another seed must change the list; otherwise the equality above would also hold for a start
  // that ignored the generator.
  state_after(6, [&] { c = build({"GH"}); });
  EXPECT_FALSE(Rcpp::LogicalVector(Rcpp::Function("identical")(a, c))[0]);
}
