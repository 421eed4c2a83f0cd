// Candidate screening and selection against a stand-in for the fit driver
// whose scores and failures each test constructs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "init/init.h"
#include "stub_host.h"
#include "test_support.h"

using vor::Candidate;

namespace {

// Drives vor::select_candidates with scripted fits, so that screening, refinement and the
// fallbacks can be checked without real fitting. request builds small data and options, and Driver
// hands out a function that answers screening fits (max_iter 0) from one list of scores and
// refinement fits from another. The model name carries a tag through the call: the screening
// position, plus 100 once refined. The tests read tags, scores and report counts from the result,
// and those that depend on random draws seed stub_host first.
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
// std::stoi throws when the name holds no number, so this suits sets marked by tagged or by
// Driver.
int tag_of(const vor::Params& params) { return std::stoi(params.name); }
std::vector<int> tags_of(const vor::Initialisation& result) {
  std::vector<int> tags;
  for (const Candidate& c : result.starts) tags.push_back(tag_of(c.params));
  return tags;
}

// Observation i of 3 × 3 filled with values[i] + t/100.
Array small_array(const std::vector<double>& values) {
  Array x = array_of(3, 3, static_cast<int>(values.size()),
                     std::vector<double>(9 * values.size()));
  // An observation takes nine consecutive cells with t = 0 first, so x[9·i] equals values[i]
  // exactly; later tests identify observations by that cell.
  for (std::size_t i = 0; i < values.size(); ++i)
    for (int t = 0; t < 9; ++t) x[i * 9 + t] = values[i] + t / 100.0;
  return x;
}

// A request of `ncandid` candidates on small data, no labels, with the
// short fits' controls a caller with tol 1e-3 and variance.floor 2.5 gives.
struct Problem {
  // request.data is a view of x, so a test that replaces x has to take the view again.
  Array x;
  vor::InitRequest request;
};

Problem request(int ncandid, int nstart, int nrep, const std::string& family, int N = 12) {
  Problem s;
  // Twelve observations form two separated groups, 0 to 3 and 10 to 17, of sizes 4 and 8. Any
  // other N gives identical observations, enough for tests that only count fits.
  s.x = small_array(N == 12 ? std::vector<double>{0, 1, 2, 3, 10, 11, 12, 13, 14, 15, 16, 17}
                            : std::vector<double>(static_cast<std::size_t>(N), 1.0));
  vor::InitRequest& r = s.request;
  r.data = view(s.x);
  r.G = 2, r.q = 1, r.r = 1;
  r.family = family_of(family);
  // −1 in known and 0 in labels stand for no label. A labelled observation of the second group has
  // known = 1 and labels = 2, so the first counts from zero and the second from one.
  r.known.assign(N, -1);
  r.labels.assign(N, 0.0);
  // The short fits do not inherit this value: screening runs with 0 cycles and refinement with
  // init_iter, here 3.
  r.controls.max_iter = 0;
  r.controls.tol = 1e-3;
  r.controls.tol_given = true;
  r.controls.variance_floor = 2.5;
  // ncandid starts are screened, the best nstart are refined, and at most nrep are returned.
  r.options.ncandid = ncandid, r.options.nstart = nstart, r.options.nrep = nrep;
  r.options.init_iter = 3;
  return s;
}

// What the stand-in saw and how it answers: candidate c of the screening
// scores scores[c]; refinement fit f scores refined[f] (NaN: no rank,
// with "throw" the fit raises a standard exception).
struct Driver {
  std::vector<double> screening;
  std::vector<double> refinement;
  bool refinement_throws = false;
  // These counters index the score lists, so a list needs an entry for each call that reads it.
  // Nothing guards them or the vectors below, so the calls must come one at a time.
  int screened_calls = 0, refined_calls = 0;
  std::vector<vor::Controls> controls;
  std::vector<vor::Params> given;

  vor::Outcome fit(vor::Params params, const vor::Controls& control) {
    // Recorded before anything can throw, so that failed refinements also leave their controls and
    // parameters behind.
    controls.push_back(control);
    given.push_back(params);
    double score;
    int tag;
    if (control.max_iter == 0) {
      // The tag is read before the counter advances, so the first screened candidate has tag 0.
      tag = screened_calls;
      score = screening[screened_calls++];
    } else {
      if (refinement_throws) throw std::runtime_error("The fit broke.");
      // Adding 100 to the incoming tag keeps the screening position readable: 103 is the refined
      // form of candidate 3.
      tag = 100 + tag_of(params);
      score = refinement[refined_calls++];
    }
    vor::Outcome outcome;
    outcome.params = std::move(params);
    outcome.params.name = std::to_string(tag);
    // The score is the last trace value. The first entry is very low, so reading the wrong end of
    // the trace would upset the ranking.
    outcome.trace = {-1e9, score};
    outcome.state.ng = {7, 8};
    return outcome;
  }
  // The returned function holds a pointer to this Driver, which must therefore outlive it; calls
  // add to the Driver's records.
  vor::FitFunction function() {
    return [this](const vor::Data&, vor::Params params, const vor::Controls& control) {
      return fit(std::move(params), control);
    };
  }
};

}  // namespace

TEST(Candidates, ScoreOfAFit) {
  struct Case {
    const char* what;
    std::vector<double> trace;
    vor::Status status;
    std::vector<double> sizes;
    double min_component;
    double expected;
  };
  // Minus infinity stands for a fit that cannot be ranked, and EXPECT_EQ accepts two equal
  // infinities.
  const double none = -INFINITY;
  // Sizes must be finite and strictly above the floor: 6 fails against 6 while 6.5 passes, and an
  // empty list skips the check. A numerical error voids even a finite last value, whereas a
  // nonmonotone fit keeps its score.
  const Case cases[] = {
      {"no trace", {}, vor::Status::initialization_failed, {}, 6, none},
      {"no trace, sizes", {}, vor::Status::max_iter, {7, 8}, 6, none},
      {"NaN last", {-5, NAN}, vor::Status::max_iter, {}, 6, none},
      {"Inf last", {-5, INFINITY}, vor::Status::max_iter, {}, 6, none},
      {"finite last", {-5, -3}, vor::Status::max_iter, {}, 6, -3},
      {"one value", {-3}, vor::Status::evaluated, {}, 6, -3},
      {"sizes above", {-3}, vor::Status::evaluated, {6.5, 8}, 6, -3},
      {"size at the floor", {-3}, vor::Status::evaluated, {6, 8}, 6, none},
      {"NaN size", {-3}, vor::Status::evaluated, {NAN, 8}, 6, none},
      {"Inf size", {-3}, vor::Status::evaluated, {INFINITY, 8}, 6, none},
      {"zero size, zero floor", {-3}, vor::Status::evaluated, {0, 3}, 0, none},
      {"tiny size, zero floor", {-3}, vor::Status::evaluated, {1e-9, 3}, 0, -3},
      {"numerical error", {-5, 900}, vor::Status::numerical_error, {}, 6, none},
      {"nonmonotone", {-5, -3}, vor::Status::nonmonotone, {}, 6, -3},
      {"other status", {-5, -3}, vor::Status::insufficient_component_size, {}, 6, -3},
  };
  for (const Case& c : cases) {
    vor::Outcome fit;
    fit.trace = c.trace;
    fit.status = c.status;
    fit.state.ng = c.sizes;
    EXPECT_EQ(vor::fit_score(fit, c.min_component), c.expected) << c.what;
  }
}

TEST(Candidates, BoundedListKeepsTheBestAndReplacesInPlace) {
  std::vector<Candidate> list;
  // With room for two, −10 and −12 fill the list, the nonfinite scores are dropped and the second
  // −12 fails to displace its equal. Then −11 takes the slot of −12.
  vor::keep_candidate(list, tagged(1), -10, 2);
  vor::keep_candidate(list, tagged(2), -12, 2);
  vor::keep_candidate(list, tagged(3), NAN, 2);
  vor::keep_candidate(list, tagged(4), INFINITY, 2);
  vor::keep_candidate(list, tagged(5), -12, 2);  // only ties the worst
  EXPECT_EQ(scores_of(list), (std::vector<double>{-10, -12}));
  EXPECT_EQ(tag_of(list[1].params), 2);
  vor::keep_candidate(list, tagged(6), -11, 2);
  EXPECT_EQ(scores_of(list), (std::vector<double>{-10, -11}));
  EXPECT_EQ(tag_of(list[1].params), 6);
  // Among equal worst scores the first in list order is replaced.
  std::vector<Candidate> ties = {Candidate{tagged(1), -12}, Candidate{tagged(2), -10},
                                 Candidate{tagged(3), -12}};
  vor::keep_candidate(ties, tagged(4), -11, 3);
  EXPECT_EQ(tag_of(ties[0].params), 4);
  EXPECT_EQ(tag_of(ties[2].params), 3);
}

TEST(Candidates, OrderingIsStable) {
  std::vector<Candidate> list = {Candidate{tagged(1), -3}, Candidate{tagged(2), -1},
                                 Candidate{tagged(3), -3}, Candidate{tagged(4), -1}};
  // The two scores of −1 come first in their old order (tags 2 and 4), followed by the two of −3
  // (tags 1 and 3).
  vor::sort_candidates(list);
  std::vector<int> tags;
  for (const Candidate& c : list) tags.push_back(tag_of(c.params));
  EXPECT_EQ(tags, (std::vector<int>{2, 4, 1, 3}));
}

TEST(Candidates, ScreensRefinesAndRanks) {
  Driver driver;
  // Four of the five scores are finite, and nstart = 2 keeps −20 and −30, from positions 1 and 3.
  driver.screening = {-50, -20, NAN, -30, -40};
  driver.refinement = {-5, -8};  // for screened -20 (tag 1), then -30 (tag 3)
  const Problem s = request(5, 2, 2, "ST");
  const vor::Initialisation result = vor::select_candidates(s.request, driver.function());
  EXPECT_EQ(tags_of(result), (std::vector<int>{101, 103}));
  EXPECT_EQ(scores_of(result.starts), (std::vector<double>{-5, -8}));
  // screened counts the candidates kept for refinement, not the four that received a finite score.
  EXPECT_EQ(result.report.screened, 2);
  EXPECT_EQ(result.report.failed_screening, 1);
  EXPECT_EQ(result.report.failed_refinement, 0);
  EXPECT_FALSE(result.report.raw_fallback);
  EXPECT_FALSE(result.report.unscored_fallback);
  for (const vor::Params& params : driver.given) EXPECT_EQ(params.family, vor::Family::st);
}

TEST(Candidates, ShortFitsRunWithoutCyclesThenInitIterAdmitted) {
  Driver driver;
  driver.screening = {-1, -2};
  driver.refinement = {-1, -2};
  const Problem s = request(2, 2, 1, "Normal");
  vor::select_candidates(s.request, driver.function());
  // Two screening fits come first, then two refinements, which is why the index c tells the phases
  // apart below.
  ASSERT_EQ(driver.controls.size(), 4u);
  for (std::size_t c = 0; c < 4; ++c) {
    const vor::Controls& control = driver.controls[c];
    EXPECT_EQ(control.max_iter, c < 2 ? 0 : 3);
    EXPECT_EQ(control.tol, 1e-3);
    EXPECT_TRUE(control.tol_given);
    EXPECT_EQ(driver.given[c].family, vor::Family::normal);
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
    bool valid;
  };
  // For two groups, 11 is the smallest number of observations accepted here; 10 is refused even
  // with valid controls.
  const Case cases[] = {{"refused controls", 12, false}, {"N = 10", 10, true}, {"N = 11", 11, true}};
  for (const Case& c : cases) {
    Driver driver;
    driver.screening = {-1, -2, -3};
    driver.refinement = {-1, -2};
    Problem s = request(3, 2, 1, "Normal", c.N);
    s.request.controls_valid = c.valid;
    const vor::Initialisation result = vor::select_candidates(s.request, driver.function());
    const bool refused = c.N < 11 || !c.valid;
    // A refusal is settled before any fit runs, yet the report still counts the three candidates
    // as failed in screening.
    EXPECT_EQ(driver.screened_calls, refused ? 0 : 3) << c.what;
    EXPECT_EQ(result.report.failed_screening, refused ? 3 : 0) << c.what;
    EXPECT_EQ(result.report.unscored_fallback, refused) << c.what;
  }
}

TEST(Candidates, FewerSurvivorsThanRequestedAreReturnedOnce) {
  Driver driver;
  driver.screening = {-9, -7, -8};
  driver.refinement = {-3, -1, NAN};  // tags 1, 2, 0 in screening order
  const vor::Initialisation result =
      vor::select_candidates(request(3, 3, 3, "VG").request, driver.function());
  // Screening ranks the tags 1, 2, 0 and refinement gives them −3, −1 and NaN. The third is
  // dropped, and the result is not padded to the three starts requested.
  EXPECT_EQ(tags_of(result), (std::vector<int>{102, 101}));
  EXPECT_EQ(scores_of(result.starts), (std::vector<double>{-1, -3}));
  EXPECT_EQ(result.report.failed_refinement, 1);
}

TEST(Candidates, RawFallbackWhenEveryRefinementFails) {
  Driver driver;
  driver.screening = {-9, -7, -8, -6};
  driver.refinement_throws = true;
  const vor::Initialisation result =
      vor::select_candidates(request(4, 3, 2, "NIG").request, driver.function());
  // Tags below 100 show that the starts come from screening. Three were refined in vain, and nrep
  // = 2 returns the best two of them by screening score.
  EXPECT_EQ(tags_of(result), (std::vector<int>{3, 1}));
  EXPECT_EQ(scores_of(result.starts), (std::vector<double>{-6, -7}));
  EXPECT_EQ(result.report.failed_refinement, 3);
  EXPECT_TRUE(result.report.raw_fallback);
  EXPECT_FALSE(result.report.unscored_fallback);
}

TEST(Candidates, UnscoredFallbackReturnsTheFirstRawStartOnce) {
  Driver driver;
  driver.screening = {NAN, NAN, NAN};
  const Problem s = request(3, 2, 2, "GH");
  stub_host::seed(8);
  const vor::Initialisation result = vor::select_candidates(s.request, driver.function());
  // The first raw start is the starting set of the first candidate.
  stub_host::seed(8);
  // After reseeding, the partition and then the parameters are drawn in the order the first
  // candidate uses; another order would consume the random stream differently and give other
  // loadings.
  const std::vector<int> partition = vor::nearest_assignment(view(s.x), 2, s.request.known);
  const vor::Params start =
      vor::make_params(view(s.x), 2, 1, 1, vor::Family::gh, s.request.labels, partition, 0.1, 4.1, 0.5);
  ASSERT_EQ(result.starts.size(), 1u);
  const vor::Params& first = result.starts[0].params;
  EXPECT_EQ(first.name, start.name);
  ASSERT_EQ(first.components.size(), start.components.size());
  for (std::size_t k = 0; k < start.components.size(); ++k) {
    EXPECT_EQ(first.components[k].M.data, start.components[k].M.data) << k;
    EXPECT_EQ(first.components[k].Lambda.data, start.components[k].Lambda.data) << k;
    EXPECT_EQ(first.components[k].Delta.data, start.components[k].Delta.data) << k;
    EXPECT_EQ(first.components[k].pi, start.components[k].pi) << k;
  }
  // No score exists for this start, and NaN says so; minus infinity would look like a ranked
  // failure.
  EXPECT_TRUE(std::isnan(result.starts[0].score));
  EXPECT_EQ(result.report.screened, 0);
  EXPECT_EQ(result.report.failed_screening, 3);
  EXPECT_EQ(driver.refined_calls, 0);
  EXPECT_TRUE(result.report.raw_fallback);
  EXPECT_TRUE(result.report.unscored_fallback);
}

// With enough screened candidates for the threads, the short fits run
// several at once, each on one thread, and rank as they do one after
// another.
TEST(Candidates, RefinementOnSeveralThreadsRanksAsOnOne) {
  std::mutex guard;
  std::vector<int> refinement_threads;
  // The score depends on the parameters alone, not on the order of calls, because threads may
  // finish in any order and a scripted list would then pair scores with the wrong candidates.
  const vor::FitFunction fit = [&](const vor::Data&, vor::Params params,
                                   const vor::Controls& control) {
    // Distinct for every candidate: the loadings are random draws.
    double centre = params.components[0].Lambda.data[0];
    for (double v : params.components[0].M.data) centre += v;
    if (control.max_iter > 0) {
      // Refinement fits may run at the same time, and push_back on a shared vector needs the lock.
      const std::lock_guard<std::mutex> lock(guard);
      refinement_threads.push_back(control.threads);
    }
    vor::Outcome outcome;
    outcome.params = std::move(params);
    // Refinement reorders the screened candidates.
    outcome.trace = {-1e9, control.max_iter == 0 ? -std::fabs(centre) : -std::fabs(centre - 40.0)};
    outcome.state.ng = {7, 8};
    return outcome;
  };
  const auto run = [&](int threads) {
    Problem s = request(8, 6, 3, "Normal");
    s.request.controls.threads = threads;
    // Cleared for each run, so the check after both runs sees the thread counts of the second one
    // only.
    refinement_threads.clear();
    // The same seed gives both runs the same candidates, which makes their scores and loadings
    // comparable bit for bit.
    stub_host::seed(5);
    return vor::select_candidates(s.request, fit);
  };
  const vor::Initialisation one = run(1);
  const vor::Initialisation two = run(2);
  // Six refinements are expected, one for each of nstart = 6, and each is told to use one thread
  // although the request allows two.
  EXPECT_EQ(refinement_threads, std::vector<int>(6, 1));
  ASSERT_EQ(two.starts.size(), 3u);
  EXPECT_EQ(scores_of(two.starts), scores_of(one.starts));
  for (std::size_t c = 0; c < two.starts.size(); ++c)
    EXPECT_EQ(two.starts[c].params.components[0].Lambda.data,
              one.starts[c].params.components[0].Lambda.data) << c;
  // A strict difference shows that the ranking had something to decide and that equal scores did
  // not hide a change of order.
  EXPECT_GT(scores_of(two.starts)[0], scores_of(two.starts)[1]);
}

TEST(Candidates, AnInterruptInAFitEndsTheCallUncounted) {
  struct Interrupt {};  // as the host's: no std::exception
  const vor::FitFunction interrupted = [](const vor::Data&, vor::Params,
                                          const vor::Controls&) -> vor::Outcome {
    throw Interrupt();
  };
  // The type is not a std::exception, so the handling that counts broken fits must let it pass
  // through to the caller.
  EXPECT_THROW(vor::select_candidates(request(2, 1, 1, "Normal").request, interrupted), Interrupt);
}

TEST(Candidates, SubsamplePositionsAreEvenlySpacedAndDistinct) {
  struct Case {
    int N, count;
    std::vector<int> positions;
  };
  // Position i is floor(i·N/count): for N = 10 and count = 4 the values 0, 2.5, 5 and 7.5 become
  // 0, 2, 5 and 7. A count above N yields each observation once, and a count of zero yields none.
  const Case cases[] = {{10, 4, {0, 2, 5, 7}}, {7, 7, {0, 1, 2, 3, 4, 5, 6}},
                        {5, 9, {0, 1, 2, 3, 4}}, {6, 1, {0}}, {3, 0, {}}};
  for (const Case& c : cases)
    EXPECT_EQ(vor::subsample_positions(c.N, c.count), c.positions) << c.N << " " << c.count;
  // Positions near the 32-bit limit are computed without overflow.
  const std::vector<int> far = vor::subsample_positions(2147483647, 3);
  // The last product, 2·2147483647 = 4294967294, does not fit in 32 bits; divided by 3 it gives
  // 1431655764.
  EXPECT_EQ(far, (std::vector<int>{0, 715827882, 1431655764}));
}

// On more observations than the subsample the short fits see only the
// subsample, its labels with it, and the starts come back for all the data.
TEST(Candidates, LargeDataAreScreenedAndRefinedOnTheSubsample) {
  const int N = 40;
  std::vector<double> values(N);
  // Distinct values, so the first cell of an observation identifies its position in the full data.
  for (int i = 0; i < N; ++i) values[static_cast<std::size_t>(i)] = i % 2 == 0 ? i : 100 + i;
  Problem s = request(4, 2, 1, "Normal");
  s.x = small_array(values);
  // x was replaced above, so the request must point at the new array.
  s.request.data = view(s.x);
  s.request.known.assign(N, -1);
  s.request.labels.assign(N, 0.0);
  s.request.known[20] = 1;  // position 6 of the subsample
  s.request.labels[20] = 2;
  s.request.options.subsample = 6;  // 12 observations for G = 2
  std::vector<int> seen_N;
  std::vector<std::vector<double>> seen_labels;
  std::vector<double> first_cells;
  const vor::FitFunction fit = [&](const vor::Data& data, vor::Params params,
                                   const vor::Controls&) {
    seen_N.push_back(data.N);
    seen_labels.push_back(params.labels);
    // Restarted for each fit, so the vector holds the data of the latest one when it is compared.
    first_cells.clear();
    for (int i = 0; i < data.N; ++i) first_cells.push_back(data.values[9 * i]);
    vor::Outcome outcome;
    outcome.params = std::move(params);
    outcome.trace = {-1.0};
    outcome.state.ng = {7, 8};
    return outcome;
  };
  stub_host::seed(3);
  const vor::Initialisation result = vor::select_candidates(s.request, fit);
  // Twelve of 40 gives 0, 3, 6, 10, 13, 16, 20 and so on, so the labelled observation 20 is part
  // of the subsample.
  const std::vector<int> positions = vor::subsample_positions(N, 12);
  std::vector<double> expected_cells, expected_labels;
  for (int i : positions) {
    expected_cells.push_back(values[static_cast<std::size_t>(i)]);
    expected_labels.push_back(s.request.labels[static_cast<std::size_t>(i)]);
  }
  ASSERT_EQ(seen_N.size(), 6u);  // four screened, two refined
  for (std::size_t c = 0; c < seen_N.size(); ++c) {
    EXPECT_EQ(seen_N[c], 12) << c;
    EXPECT_EQ(seen_labels[c], expected_labels) << c;
  }
  EXPECT_EQ(first_cells, expected_cells);
  ASSERT_EQ(result.starts.size(), 1u);
  EXPECT_EQ(result.starts[0].params.N, N);
  // The fits saw 12 labels, but a returned start has to carry the 40 of the full data.
  EXPECT_EQ(result.starts[0].params.labels, s.request.labels);
  // At or below the subsample's size nothing is subsampled.
  s.request.options.subsample = N / 2;
  seen_N.clear();
  vor::select_candidates(s.request, fit);
  for (int seen : seen_N) EXPECT_EQ(seen, N);
}

// The last kmeans_starts candidates (never the first) start from the
// partition Lloyd's algorithm reaches: on groups of 4 and 8 that quotas of
// 6 cannot separate, their centres are the groups' means; the others are
// the draws without it.
TEST(Candidates, TheLastCandidatesStartFromLloydsPartitions) {
  struct Case {
    int kmeans_starts;
    std::vector<bool> improved;
  };
  // The case without Lloyd's algorithm must come first, since it records the centres that later
  // cases compare with. A request for 9 is cut to the last three of four candidates.
  const Case cases[] = {{0, {false, false, false, false}},
                        {2, {false, false, true, true}},
                        {9, {false, true, true, true}}};
  std::vector<double> plain_centres;
  for (const Case& c : cases) {
    Driver driver;
    driver.screening = {-1, -2, -3, -4};
    driver.refinement = {-1};
    Problem s = request(4, 1, 1, "Normal");
    s.request.options.kmeans_starts = c.kmeans_starts;
    // The same seed for each case keeps the draws of the unimproved candidates equal to those
    // recorded in the first case.
    stub_host::seed(21);
    vor::select_candidates(s.request, driver.function());
    // Four screening fits and one refinement; the loop below reads only the first four.
    ASSERT_EQ(driver.given.size(), 5u);
    for (int k = 0; k < 4; ++k) {
      std::vector<double> first_cells;
      for (const vor::Component& component : driver.given[k].components)
        first_cells.push_back(component.M.data[0]);
      // The order of the components depends on the draws, so the two centres are sorted before the
      // comparison.
      std::sort(first_cells.begin(), first_cells.end());
      // Cell 0 has no t/100 offset, so the group means are those of 0 to 3, which is 1.5, and of
      // 10 to 17, which is 13.5.
      const bool at_means = std::fabs(first_cells[0] - 1.5) < 1e-12 &&
                            std::fabs(first_cells[1] - 13.5) < 1e-12;
      EXPECT_EQ(at_means, c.improved[k]) << c.kmeans_starts << " " << k;
      if (c.kmeans_starts == 0) {
        plain_centres.insert(plain_centres.end(), first_cells.begin(), first_cells.end());
      } else if (!c.improved[k]) {
        // Each candidate stored two centres, so those of candidate k start at 2·k.
        EXPECT_EQ(first_cells, std::vector<double>(plain_centres.begin() + 2 * k,
                                                   plain_centres.begin() + 2 * k + 2));
      }
    }
  }
}
