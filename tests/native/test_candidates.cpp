// Candidate screening and selection against a stand-in for the fit driver
// whose scores and failures each test constructs.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "boundary/boundary.h"
#include "init_helpers.h"
#include "vorbel_init.h"

using init_test::array_of;
using init_test::r_eval;
using vorbel_init::Candidate;

namespace {

std::vector<double> scores_of(const std::vector<Candidate>& list) {
  std::vector<double> s;
  for (const Candidate& c : list) s.push_back(c.score);
  return s;
}

// A set marked by its model name, the one field the fit's admission keeps.
vor::Params tagged(int tag) {
  vor::Params params;
  params.name = std::to_string(tag);
  return params;
}
int tag_of(const vor::Params& params) { return std::stoi(params.name); }
int listed_tag(SEXP list) {
  const Rcpp::List moddat = Rcpp::List(list)["moddat"];
  return std::stoi(Rcpp::as<std::string>(moddat["name"]));
}

// A request of `ncandid` candidates on small data, no labels.
vorbel_init::Request request(int ncandid, int nstart, int nrep, const std::string& family) {
  vorbel_init::Request r;
  r.x = array_of(3, 3, {0, 1, 2, 3, 10, 11, 12, 13, 14, 15, 16, 17});
  r.data = vor::data_view(r.x);
  r.n = 3, r.p = 3, r.N = 12, r.G = 2, r.q = 1, r.r = 1;
  r.family = family;
  r.known.assign(12, -1);
  r.labels = Rcpp::NumericVector(12);
  r.control = Rcpp::List::create(Rcpp::Named("tol") = 1e-3, Rcpp::Named("max.iter") = 99,
                                 Rcpp::Named("verbose") = true,
                                 Rcpp::Named("track_likelihood") = true,
                                 Rcpp::Named("variance.floor") = 2.5);
  r.ncandid = ncandid, r.nstart = nstart, r.nrep = nrep, r.init_iter = 3;
  return r;
}

// What the stand-in saw and how it answers: candidate c of the screening
// scores scores[c]; refinement fit f scores refined[f] (NaN: no rank,
// with "throw" the fit raises a standard exception).
struct Driver {
  std::vector<double> screening;
  std::vector<double> refinement;
  bool refinement_throws = false;
  int screened_calls = 0, refined_calls = 0;
  std::vector<vor::Controls> controls;
  std::vector<vor::Params> given;

  vor::Outcome fit(vor::Params params, const vor::Controls& control) {
    controls.push_back(control);
    given.push_back(params);
    double score;
    int tag;
    if (control.max_iter == 0) {
      tag = screened_calls;
      score = screening[screened_calls++];
    } else {
      if (refinement_throws) throw std::runtime_error("The fit broke.");
      tag = 100 + tag_of(params);
      score = refinement[refined_calls++];
    }
    vor::Outcome outcome;
    outcome.params = std::move(params);
    outcome.params.name = std::to_string(tag);
    outcome.trace = {-1e9, score};
    outcome.state.ng = {7, 8};
    return outcome;
  }
  vorbel_init::FitFunction function() {
    return [this](const vor::Data&, vor::Params params, const vor::Controls& control) {
      return fit(std::move(params), control);
    };
  }
};

Rcpp::List report(const Rcpp::List& result) { return Rcpp::List(result.attr("initialization")); }
std::vector<double> reported_scores(const Rcpp::List& result) {
  const Rcpp::NumericVector s = report(result)["scores"];
  return std::vector<double>(s.begin(), s.end());
}

}  // namespace

TEST(Candidates, ScoreOfAFit) {
  struct Case {
    const char* what;
    std::vector<double> trace;
    std::string status;
    std::vector<double> sizes;
    double min_component;
    double expected;
  };
  const double none = -INFINITY;
  const Case cases[] = {
      {"no trace", {}, "initialization_failed", {}, 6, none},
      {"no trace, sizes", {}, "max_iter", {7, 8}, 6, none},
      {"NaN last", {-5, NAN}, "max_iter", {}, 6, none},
      {"Inf last", {-5, INFINITY}, "max_iter", {}, 6, none},
      {"finite last", {-5, -3}, "max_iter", {}, 6, -3},
      {"one value", {-3}, "evaluated", {}, 6, -3},
      {"sizes above", {-3}, "evaluated", {6.5, 8}, 6, -3},
      {"size at the floor", {-3}, "evaluated", {6, 8}, 6, none},
      {"NaN size", {-3}, "evaluated", {NAN, 8}, 6, none},
      {"Inf size", {-3}, "evaluated", {INFINITY, 8}, 6, none},
      {"zero size, zero floor", {-3}, "evaluated", {0, 3}, 0, none},
      {"tiny size, zero floor", {-3}, "evaluated", {1e-9, 3}, 0, -3},
      {"numerical error", {-5, 900}, "numerical_error", {}, 6, none},
      {"nonmonotone", {-5, -3}, "nonmonotone", {}, 6, -3},
      {"other status", {-5, -3}, "numerical_error_x", {}, 6, -3},
  };
  for (const Case& c : cases) {
    vor::Outcome fit;
    fit.trace = c.trace;
    fit.status = c.status;
    fit.state.ng = c.sizes;
    EXPECT_EQ(vorbel_init::fit_score(fit, c.min_component), c.expected) << c.what;
  }
}

TEST(Candidates, BoundedListKeepsTheBestAndReplacesInPlace) {
  std::vector<Candidate> list;
  vorbel_init::keep_candidate(list, tagged(1), -10, 2);
  vorbel_init::keep_candidate(list, tagged(2), -12, 2);
  vorbel_init::keep_candidate(list, tagged(3), NAN, 2);
  vorbel_init::keep_candidate(list, tagged(4), INFINITY, 2);
  vorbel_init::keep_candidate(list, tagged(5), -12, 2);  // only ties the worst
  EXPECT_EQ(scores_of(list), (std::vector<double>{-10, -12}));
  EXPECT_EQ(tag_of(list[1].params), 2);
  vorbel_init::keep_candidate(list, tagged(6), -11, 2);
  EXPECT_EQ(scores_of(list), (std::vector<double>{-10, -11}));
  EXPECT_EQ(tag_of(list[1].params), 6);
  // Among equal worst scores the first in list order is replaced.
  std::vector<Candidate> ties = {Candidate{tagged(1), -12}, Candidate{tagged(2), -10},
                                 Candidate{tagged(3), -12}};
  vorbel_init::keep_candidate(ties, tagged(4), -11, 3);
  EXPECT_EQ(tag_of(ties[0].params), 4);
  EXPECT_EQ(tag_of(ties[2].params), 3);
}

TEST(Candidates, OrderingIsStable) {
  std::vector<Candidate> list = {Candidate{tagged(1), -3}, Candidate{tagged(2), -1},
                                 Candidate{tagged(3), -3}, Candidate{tagged(4), -1}};
  vorbel_init::sort_candidates(list);
  std::vector<int> tags;
  for (const Candidate& c : list) tags.push_back(tag_of(c.params));
  EXPECT_EQ(tags, (std::vector<int>{2, 4, 1, 3}));
}

TEST(Candidates, ScreensRefinesAndRanks) {
  Driver driver;
  driver.screening = {-50, -20, NAN, -30, -40};
  driver.refinement = {-5, -8};  // for screened -20 (tag 1), then -30 (tag 3)
  const vorbel_init::Request r = request(5, 2, 2, "ST");
  const Rcpp::List result = vorbel_init::select_candidates(r, driver.function());
  ASSERT_EQ(result.size(), 2);
  EXPECT_TRUE(Rf_isNull(result.names()));
  EXPECT_EQ(listed_tag(result[0]), 101);
  EXPECT_EQ(listed_tag(result[1]), 103);
  EXPECT_EQ(reported_scores(result), (std::vector<double>{-5, -8}));
  const Rcpp::List info = report(result);
  EXPECT_EQ(Rcpp::as<int>(info["screened"]), 2);
  EXPECT_EQ(Rcpp::as<int>(info["failed_screening"]), 1);
  EXPECT_EQ(Rcpp::as<int>(info["failed_refinement"]), 0);
  EXPECT_FALSE(Rcpp::as<bool>(info["raw_fallback"]));
  EXPECT_FALSE(Rcpp::as<bool>(info["unscored_fallback"]));
  for (const vor::Params& params : driver.given) EXPECT_EQ(params.family, "ST");
  EXPECT_NE(static_cast<SEXP>(result[0]), static_cast<SEXP>(result[1]));
}

TEST(Candidates, ShortFitControlsLeaveTheCallersListAlone) {
  Driver driver;
  driver.screening = {-1, -2};
  driver.refinement = {-1, -2};
  const vorbel_init::Request r = request(2, 2, 1, "Normal");
  const Rcpp::List before = Rcpp::clone(r.control);
  vorbel_init::select_candidates(r, driver.function());
  EXPECT_TRUE(R_compute_identical(before, r.control, 16));
  ASSERT_EQ(driver.controls.size(), 4u);
  for (std::size_t c = 0; c < 4; ++c) {
    const vor::Controls& control = driver.controls[c];
    EXPECT_EQ(control.max_iter, c < 2 ? 0 : 3);
    EXPECT_FALSE(control.track_likelihood);
    EXPECT_EQ(control.tol, 1e-3);
    EXPECT_TRUE(control.tol_given);
    EXPECT_EQ(driver.given[c].family, "Normal");
    // Admitted as a fit reads a list: floored variances, weights summing to one.
    for (const vor::Component& component : driver.given[c].components) {
      for (double v : component.Sigma) EXPECT_GE(v, 2.5);
      for (double v : component.Psi) EXPECT_GE(v, 2.5);
    }
    double total = 0.0;
    for (const vor::Component& component : driver.given[c].components) total += component.pi;
    EXPECT_NEAR(total, 1.0, 1e-15);
  }
}

TEST(Candidates, RefusedControlsOrTooFewObservationsScoreNothing) {
  struct Case {
    const char* what;
    int N;
    double tol;
  };
  const Case cases[] = {{"invalid tol", 12, -1}, {"N = 10", 10, 1e-3}, {"N = 11", 11, 1e-3}};
  for (const Case& c : cases) {
    Driver driver;
    driver.screening = {-1, -2, -3};
    driver.refinement = {-1, -2};
    vorbel_init::Request r = request(3, 2, 1, "Normal");
    r.control["tol"] = c.tol;
    r.N = c.N;
    r.x = array_of(3, 3, std::vector<double>(static_cast<std::size_t>(c.N), 1.0));
    r.data = vor::data_view(r.x);
    r.known.assign(static_cast<std::size_t>(c.N), -1);
    r.labels = Rcpp::NumericVector(c.N);
    const Rcpp::List result = vorbel_init::select_candidates(r, driver.function());
    const bool refused = c.N < 11 || c.tol < 0;
    EXPECT_EQ(driver.screened_calls, refused ? 0 : 3) << c.what;
    const Rcpp::List info = report(result);
    EXPECT_EQ(Rcpp::as<int>(info["failed_screening"]), refused ? 3 : 0) << c.what;
    EXPECT_EQ(Rcpp::as<bool>(info["unscored_fallback"]), refused) << c.what;
  }
}

TEST(Candidates, FewerSurvivorsThanRequestedRepeatInOrder) {
  Driver driver;
  driver.screening = {-9, -7, -8};
  driver.refinement = {-3, -1, NAN};  // tags 1, 2, 0 in screening order
  const Rcpp::List result =
      vorbel_init::select_candidates(request(3, 3, 3, "VG"), driver.function());
  ASSERT_EQ(result.size(), 3);
  EXPECT_EQ(listed_tag(result[0]), 102);
  EXPECT_EQ(listed_tag(result[1]), 101);
  EXPECT_EQ(listed_tag(result[2]), 102);
  EXPECT_NE(static_cast<SEXP>(result[0]), static_cast<SEXP>(result[2]));
  EXPECT_EQ(reported_scores(result), (std::vector<double>{-1, -3, -1}));
  EXPECT_EQ(Rcpp::as<int>(report(result)["failed_refinement"]), 1);
}

TEST(Candidates, RawFallbackWhenEveryRefinementFails) {
  Driver driver;
  driver.screening = {-9, -7, -8, -6};
  driver.refinement_throws = true;
  const Rcpp::List result =
      vorbel_init::select_candidates(request(4, 3, 2, "NIG"), driver.function());
  EXPECT_EQ(listed_tag(result[0]), 3);
  EXPECT_EQ(listed_tag(result[1]), 1);
  EXPECT_EQ(reported_scores(result), (std::vector<double>{-6, -7}));
  const Rcpp::List info = report(result);
  EXPECT_EQ(Rcpp::as<int>(info["failed_refinement"]), 3);
  EXPECT_TRUE(Rcpp::as<bool>(info["raw_fallback"]));
  EXPECT_FALSE(Rcpp::as<bool>(info["unscored_fallback"]));
}

TEST(Candidates, UnscoredFallbackReturnsTheFirstRawList) {
  Driver driver;
  driver.screening = {NAN, NAN, NAN};
  r_eval("set.seed(8)");
  GetRNGstate();
  const Rcpp::List result =
      vorbel_init::select_candidates(request(3, 2, 2, "GH"), driver.function());
  PutRNGstate();
  // The first raw list is the starting list of the first candidate.
  r_eval("set.seed(8)");
  GetRNGstate();
  const vorbel_init::Request r = request(3, 2, 2, "GH");
  const std::vector<int> partition = vorbel_init::nearest_assignment(vor::data_view(r.x), 2, r.known);
  const vor::Params start = vorbel_init::make_params(vor::data_view(r.x), 2, 1, 1, "GH",
                                                     r.labels, partition, 0.1, 4.1, 0.5);
  const Rcpp::List first = vor::serialize(start, vorbel_init::start_moddat(start));
  PutRNGstate();
  ASSERT_EQ(result.size(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(R_compute_identical(result[i], first, 16)) << i;
  EXPECT_NE(static_cast<SEXP>(result[0]), static_cast<SEXP>(result[1]));
  const std::vector<double> scores = reported_scores(result);
  for (double s : scores) EXPECT_TRUE(R_IsNA(s));
  const Rcpp::List info = report(result);
  EXPECT_EQ(Rcpp::as<int>(info["screened"]), 0);
  EXPECT_EQ(Rcpp::as<int>(info["failed_screening"]), 3);
  EXPECT_EQ(driver.refined_calls, 0);
  EXPECT_TRUE(Rcpp::as<bool>(info["raw_fallback"]));
  EXPECT_TRUE(Rcpp::as<bool>(info["unscored_fallback"]));
}

TEST(Candidates, AnInterruptInAFitEndsTheCallUncounted) {
  const vorbel_init::FitFunction interrupted = [](const vor::Data&, vor::Params,
                                                  const vor::Controls&) -> vor::Outcome {
    throw Rcpp::internal::InterruptedException();
  };
  EXPECT_THROW(vorbel_init::select_candidates(request(2, 1, 1, "Normal"), interrupted),
               Rcpp::internal::InterruptedException);
}
