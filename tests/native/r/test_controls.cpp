// The AECM control settings: defaults and the values read from a list.
#include <gtest/gtest.h>

#include "r_fixture.h"
#include "boundary/boundary.h"
#include "cm/cm.h"
#include "driver/degenerate.h"
#include "estep/estep.h"
#include "kernels/bessel.h"
#include "kernels/special.h"

using fixture::r;

namespace {
// R evaluates the text, so values arrive with the types an R caller would pass: 50L as an integer,
// NULL as a list element.
vor::Controls controls(const std::string& code) { return vor::read_controls(Rcpp::List(r(code))); }
}  // namespace

TEST(Controls, EmptyAndUnnamedListsGiveEveryDefault) {
  // Names must match exactly: "Max.iter" differs in case and "tol." has a trailing dot, so neither
  // sets anything. Unnamed elements are ignored as well.
  for (const char* code : {"list()", "list(1, 2)", "list(Max.iter = 3, tol. = 1)"}) {
    const vor::Controls c = controls(code);
    EXPECT_EQ(c.max_iter, 10000) << code;
    EXPECT_EQ(c.min_iter, 2);
    EXPECT_EQ(c.backtracks, 12);
    EXPECT_EQ(c.pcg_max_iter, 0);
    EXPECT_EQ(c.tol, 1e-6);
    EXPECT_FALSE(c.tol_given);
    EXPECT_EQ(c.mag, 7.0);
    EXPECT_EQ(c.variance_floor, 0.1);
    EXPECT_EQ(c.nu_min, 4.1);
    EXPECT_EQ(c.nu_max, 1e12);
    EXPECT_EQ(c.shape_min, 0.5);
    EXPECT_EQ(c.min_component, 6.0);
    EXPECT_EQ(c.pcg_tol, 1e-9);
    EXPECT_FALSE(c.track_likelihood);
    EXPECT_FALSE(c.aitken);
    EXPECT_FALSE(c.profile);
    EXPECT_EQ(c.preconditioner, vor::Preconditioner::diagonal);
    EXPECT_EQ(c.threads, 1);
  }
}

TEST(Controls, TolGivenMeansANonNullTolElement) {
  EXPECT_FALSE(controls("list(tol = NULL)").tol_given);
  // 1e-6 is also the default, so the flag has to follow the presence of the element, not a
  // comparison of values.
  EXPECT_TRUE(controls("list(tol = 1e-6)").tol_given);
  // With a repeated name the first element decides: here 1e-3 counts, while the leading NULL
  // further down hides the later value.
  const vor::Controls first = controls("list(tol = 1e-3, tol = NULL)");
  EXPECT_TRUE(first.tol_given);
  EXPECT_EQ(first.tol, 1e-3);
  EXPECT_FALSE(controls("list(tol = NULL, tol = 1e-3)").tol_given);
}

TEST(Controls, ReadsGivenValuesWithRConversions) {
  // Integer fields drop the fraction, so 2.9 becomes 2. Values are not checked against each other
  // or for sign: min_iter 50 may exceed max_iter 2, and mag stays -3.
  const vor::Controls c = controls(
      "list(max.iter = 2.9, min.iter = 50L, backtracks = 0, pcg.max.iter = 7, tol = 1e-4, mag = -3, "
      "variance.floor = 0.25, nu.min = 6, nu.max = 6, shape.min = 0.75, min.component = 0, "
      "pcg.tol = 1e-12, track_likelihood = NA, profile = 1, stopping = 'aitken', "
      "pcg.preconditioner = 'component', threads = 2)");
  EXPECT_EQ(c.max_iter, 2);
  EXPECT_EQ(c.min_iter, 50);
  EXPECT_EQ(c.backtracks, 0);
  EXPECT_EQ(c.pcg_max_iter, 7);
  EXPECT_EQ(c.tol, 1e-4);
  EXPECT_EQ(c.mag, -3.0);
  EXPECT_EQ(c.variance_floor, 0.25);
  EXPECT_EQ(c.nu_min, 6.0);
  EXPECT_EQ(c.nu_max, 6.0);
  EXPECT_EQ(c.shape_min, 0.75);
  EXPECT_EQ(c.min_component, 0.0);
  EXPECT_EQ(c.pcg_tol, 1e-12);
  // A logical NA is a nonzero integer in R, so it reads as true.
  EXPECT_TRUE(c.track_likelihood);
  EXPECT_TRUE(c.profile);
  EXPECT_TRUE(c.aitken);
  EXPECT_EQ(c.preconditioner, vor::Preconditioner::component);
  EXPECT_EQ(c.threads, 2);
  EXPECT_FALSE(controls("list(stopping = 'increment')").aitken);
  // Truncation goes toward zero: -0.5 gives 0, not -1.
  EXPECT_EQ(controls("list(max.iter = -0.5)").max_iter, 0);
}
