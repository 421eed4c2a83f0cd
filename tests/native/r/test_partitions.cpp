// Starting partitions: cluster means, quotas, the nearest-centre assignment,
// the repair of empty clusters and the k-means step, with R's own uniform
// stream as the oracle of every random draw.
#include <gtest/gtest.h>

#include <algorithm>

#include "init_helpers.h"
#include "init/init.h"

using init_test::array_of;
using init_test::r_eval;
using init_test::state_after;
using init_test::state_after_draws;

namespace {

// A negative entry stands for an unassigned observation. It must be skipped, as it would index
// before the start of the counts.
std::vector<int> sizes(const std::vector<int>& partition, int G) {
  std::vector<int> count(G, 0);
  for (int c : partition)
    if (c >= 0) count[c] += 1;
  return count;
}

std::vector<double> r_numbers(const std::string& code) {
  const Rcpp::NumericVector v(r_eval(code));
  return std::vector<double>(v.begin(), v.end());
}

}  // namespace

TEST(Partitions, CentersAreClusterMeansAndEmptyClustersTakeTheOverallMean) {
  const int n = 2, p = 3;
  const std::vector<double> values = {1, 4, -2, 7, 0.5};
  const Rcpp::NumericVector x = array_of(n, p, values);
  const std::vector<int> partition = {0, 2, 0, -1, 2};
  // The stale entry and the wrong length show that the call resizes and overwrites the counts, so
  // callers need not prepare them.
  std::vector<int> counts = {9};
  const vor::Mat c = vor::centers(vor::data_view(x), 3, partition, counts);
  EXPECT_EQ(counts, (std::vector<int>{2, 0, 2}));
  ASSERT_EQ(c.rows, n * p);
  ASSERT_EQ(c.cols, 3);
  // The overall mean includes observation 3, which has no cluster: 10.5 / 5 = 2.1. Cluster 1 is
  // empty and receives this mean, while its count stays 0.
  const double all = (1 + 4 - 2 + 7 + 0.5) / 5;
  for (int t = 0; t < n * p; ++t) {
    EXPECT_NEAR(c(t, 0), (1 - 2) / 2.0 + t / 100.0, 1e-14);
    EXPECT_NEAR(c(t, 1), all + t / 100.0, 1e-14);
    EXPECT_NEAR(c(t, 2), (4 + 0.5) / 2.0 + t / 100.0, 1e-14);
  }
}

TEST(Partitions, QuotasWithAndWithoutLabels) {
  struct Case {
    const char* id;
    std::vector<int> counts;
    int N, unknown;
    std::vector<int> expected;
  };
  // With labels, the unknown observations are shared in proportion to the label counts and
  // leftover units go to the largest remainders; then clusters with neither a label nor a unit
  // take one from the largest quota. For {2, 1, 0} with 4 unknown the shares are 2.67 and 1.33,
  // which gives {3, 1, 0} and, after one donation, {2, 1, 1}. In the last row cluster 0 can give
  // its single unit because it has a label, but cluster 1 must then keep it, so cluster 2 gets
  // nothing.
  const Case cases[] = {
      {"no labels, remainder to the last", {0, 0, 0}, 10, 10, {3, 3, 4}},
      {"no labels, one cluster", {0}, 7, 7, {7}},
      {"proportional with one leftover unit", {2, 1, 0}, 7, 4, {2, 1, 1}},
      {"all labels in cluster 0, two donations", {3, 0, 0}, 8, 5, {3, 1, 1}},
      {"equal remainders go to the smaller index", {1, 1, 1, 0}, 7, 4, {1, 1, 1, 1}},
      {"equal donors: the smaller index gives", {1, 1, 0}, 6, 4, {1, 2, 1}},
      {"all labelled: nothing to share, no donor", {0, 3, 0}, 3, 0, {0, 0, 0}},
      {"an unlabelled cluster keeps its last unit", {1, 0, 0}, 2, 1, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    const int G = static_cast<int>(c.counts.size());
    // In each case the quotas add up to the number of unknown observations. The assignment depends
    // on this to place all of them exactly once.
    EXPECT_EQ(vor::quotas(c.counts, c.N, G, c.unknown), c.expected) << c.id;
  }
}

TEST(Partitions, NoLabelsTenObservationsThreeClusters) {
  const Rcpp::NumericVector x = array_of(2, 2, {5, 1, 9, 3, 7, 2, 8, 4, 6, 0});
  const std::vector<int> known(10, -1);
  std::vector<int> result;
  const std::vector<int> state =
      state_after(11, [&] { result = vor::nearest_assignment(vor::data_view(x), 3, known); });
  // Without labels each of the three clusters needs a random seed, so the generator must stand
  // where three uniform draws leave it. Extra or missing draws would change later results under
  // the same R seed.
  EXPECT_EQ(state, state_after_draws(11, 3));
  EXPECT_EQ(sizes(result, 3), (std::vector<int>{3, 3, 4}));
  // Cluster 0's seed is the entry floor(u) of the unknown list, u ~ U(0, 10).
  const double u = r_numbers("set.seed(11); runif(1, 0, 10)")[0];
  // Nothing is assigned yet at the first draw, so a position in the unknown list is also the
  // observation number. The cast truncates, which equals floor for a nonnegative u.
  EXPECT_EQ(result[static_cast<int>(u)], 0);
}

TEST(Partitions, OneClusterTakesEverythingAfterOneDraw) {
  const Rcpp::NumericVector x = array_of(2, 3, {1, 2, 3, 4});
  std::vector<int> result;
  const std::vector<int> state = state_after(3, [&] {
    result = vor::nearest_assignment(vor::data_view(x), 1, std::vector<int>(4, -1));
  });
  // The draw is made even though the outcome is forced; leaving it out would shift the random
  // stream for whatever runs next.
  EXPECT_EQ(state, state_after_draws(3, 1));
  EXPECT_EQ(result, std::vector<int>(4, 0));
}

TEST(Partitions, AllLabelledKeepsTheLabelsWithoutDrawing) {
  const Rcpp::NumericVector x = array_of(2, 2, {1, 2, 3, 4, 5});
  const std::vector<int> known = {2, 0, 2, 0, 0};
  std::vector<int> result;
  const std::vector<int> state =
      state_after(4, [&] { result = vor::nearest_assignment(vor::data_view(x), 3, known); });
  EXPECT_EQ(state, state_after_draws(4, 0));
  EXPECT_EQ(result, known);  // cluster 1 has no label and stays empty
}

TEST(Partitions, LabelsInOneClusterDonateToTheOthers) {
  // Three observations labelled 1; the unlabelled 1, 2, 3 are nearest to
  // their mean, 10 and 20 are left for clusters 1 (random seed) and 2.
  const Rcpp::NumericVector x = array_of(2, 2, {0, 10, 0, 2, 1, 20, 0, 3});
  // Three labels in cluster 0 and five unknown give first {5, 0, 0}, then {3, 1, 1} after two
  // donations. The labelled mean is 0, so cluster 0 takes the values 1, 2 and 3, which are
  // observations 4, 3 and 7.
  const std::vector<int> known = {0, -1, 0, -1, -1, -1, 0, -1};
  std::vector<int> result;
  const std::vector<int> state =
      state_after(7, [&] { result = vor::nearest_assignment(vor::data_view(x), 3, known); });
  // Cluster 0 is centred on its labels and needs no seed. Cluster 1 draws one, and when cluster 2
  // is filled a single observation is left, for which no draw is spent.
  EXPECT_EQ(state, state_after_draws(7, 1));
  for (int i : {0, 2, 6, 3, 4, 7}) EXPECT_EQ(result[i], 0) << i;
  const double u = r_numbers("set.seed(7); runif(1, 0, 2)")[0];
  const int seeded = u < 1 ? 1 : 5;  // the remaining unknown list is {1, 5}
  EXPECT_EQ(result[seeded], 1);
  EXPECT_EQ(result[seeded == 1 ? 5 : 1], 2);
}

TEST(Partitions, EqualDistancesGoToTheSmallerIndex) {
  const Rcpp::NumericVector x = array_of(2, 2, {0, 10, 5, 5, 5});
  // One label each and three unknown give shares of 1.5, and the leftover unit goes to the smaller
  // cluster index.
  const std::vector<int> known = {0, 1, -1, -1, -1};
  // Quotas (2, 1) for the three identical unlabelled observations: cluster
  // 0 takes the two with the smaller indices.
  std::vector<int> result;
  const std::vector<int> state =
      state_after(9, [&] { result = vor::nearest_assignment(vor::data_view(x), 2, known); });
  EXPECT_EQ(state, state_after_draws(9, 0));
  EXPECT_EQ(result, (std::vector<int>{0, 1, 0, 0, 1}));
}

TEST(Partitions, RepairMovesRandomUnlabelledMembersIntoEmptyClusters) {
  std::vector<int> partition(6, 0);
  const std::vector<int> known = {0, -1, -1, -1, -1, -1};
  const std::vector<int> state =
      state_after(21, [&] { vor::repair_empty(partition, known, 3); });
  EXPECT_EQ(state, state_after_draws(21, 2));
  // The second range is shorter because the first donor has left the candidate list. Clusters are
  // filled in increasing order, one draw each.
  const std::vector<double> u = r_numbers("set.seed(21); c(runif(1, 0, 5), runif(1, 0, 4))");
  std::vector<int> donors = {1, 2, 3, 4, 5};
  const int first = donors[static_cast<int>(u[0])];
  // Erasing keeps the others in order, so the second draw must index the shortened list. Marking
  // the donor as used or swapping in the last entry would pick different observations.
  donors.erase(donors.begin() + static_cast<int>(u[0]));
  const int second = donors[static_cast<int>(u[1])];
  std::vector<int> expected(6, 0);
  expected[first] = 1;
  expected[second] = 2;
  EXPECT_EQ(partition, expected);
}

TEST(Partitions, RepairNeverMovesLabelledOrSingleMembers) {
  std::vector<int> partition = {0, 0, 2, 1};
  const std::vector<int> known = {0, 0, -1, -1};
  // Cluster 3 is empty, but 0 holds only labels and 1, 2 one member each.
  const std::vector<int> state =
      state_after(2, [&] { vor::repair_empty(partition, known, 4); });
  // With no candidate no draw is spent and the cluster simply stays empty, so a caller cannot rely
  // on all clusters being filled afterwards.
  EXPECT_EQ(state, state_after_draws(2, 0));
  EXPECT_EQ(partition, (std::vector<int>{0, 0, 2, 1}));
}

namespace {

// Two groups of four, at 0 and at 50, started from a mixed partition.
struct KmeansFixture {
  Rcpp::NumericVector x = array_of(2, 2, {0, 50, 1, 51, 2, 52, 3, 53});
  // Observations alternate between the groups, so each starting cluster holds two from either one.
  // The first centres are near 25.5 and 27.5, and the k-means step has to do real work to separate
  // them.
  std::vector<int> start = {0, 0, 0, 0, 1, 1, 1, 1};
};

// Its destructor runs when C++ unwinds the stack but not when R jumps straight over the frame, so
// the flag tells the two apart. The flag is not owned and must outlive the object.
struct Sentinel {
  bool* destroyed;
  ~Sentinel() { *destroyed = true; }
};

// The function now in stats is saved before it is replaced, so each call needs a restore_kmeans
// before the next one. Otherwise the replacement itself would be saved as the function to restore.
void replace_kmeans(const std::string& definition) {
  r_eval(".vorbel_kmeans <- stats::kmeans; assignInNamespace('kmeans', " + definition +
         ", 'stats')");
}
void restore_kmeans() { r_eval("assignInNamespace('kmeans', .vorbel_kmeans, 'stats')"); }

}  // namespace

TEST(Kmeans, RGetsOneObservationPerRowAndTheCentresAsRows) {
  KmeansFixture f;
  // The wrapper records its arguments in R and then runs the real function, so the step still
  // succeeds while its input can be inspected.
  replace_kmeans("function(x, centers, ...) { .vorbel_seen <<- list(x, centers); "
                 ".vorbel_kmeans(x, centers, ...) }");
  std::vector<int> partition = f.start;
  const bool ok = vor::kmeans_partition(partition, vor::data_view(f.x), 2, std::vector<int>(8, -1));
  // Restoring comes before the ASSERT, which would leave the test at once on failure and keep the
  // replacement active for later tests.
  restore_kmeans();
  ASSERT_TRUE(ok);
  const Rcpp::List seen(r_eval(".vorbel_seen"));
  const Rcpp::NumericMatrix data = seen[0], centres = seen[1];
  ASSERT_EQ(data.nrow(), 8);
  ASSERT_EQ(data.ncol(), 4);
  // The array holds the 2 × 2 values of one observation next to each other, so observation i
  // starts at i * 4; in the R matrix it becomes row i.
  for (int i = 0; i < 8; ++i)
    for (int t = 0; t < 4; ++t) EXPECT_EQ(data(i, t), f.x[i * 4 + t]);
  EXPECT_TRUE(Rf_isNull(Rf_getAttrib(data, R_DimNamesSymbol)));
  std::vector<int> counts;
  // The centres are recomputed from f.start because partition was overwritten by the call. They
  // have one column per cluster here and one row per cluster in R, hence the swapped indices.
  const vor::Mat expected = vor::centers(vor::data_view(f.x), 2, f.start, counts);
  ASSERT_EQ(centres.nrow(), 2);
  for (int k = 0; k < 2; ++k)
    for (int t = 0; t < 4; ++t) EXPECT_EQ(centres(k, t), expected(t, k));
}

TEST(Kmeans, RecoversSeparatedGroupsAndKeepsKnownLabels) {
  KmeansFixture f;
  std::vector<int> known(8, -1);
  known[2] = 1;  // observation 2 sits in the group at 0 but is labelled 2
  std::vector<int> partition = f.start;
  ASSERT_TRUE(vor::kmeans_partition(partition, vor::data_view(f.x), 2, known));
  EXPECT_EQ(partition[2], 1);
  // Which number a group gets is left open, so the others are compared with observation 0.
  // Observation 2 is left out of both loops because its label overrides the k-means result.
  for (int i : {0, 4, 6}) EXPECT_EQ(partition[i], partition[0]) << i;
  for (int i : {1, 3, 5, 7}) EXPECT_NE(partition[i], partition[0]) << i;
}

TEST(Kmeans, AResultWithoutValidClustersIsAFailureThatKeepsThePartition) {
  KmeansFixture f;
  const std::vector<int> known(8, -1);
  // The replies are, in turn, a cluster number above 2, a wrong length, an NA, a missing element
  // and character labels. Each must be rejected before anything is written to the partition.
  for (const char* definition : {"function(x, ...) list(cluster = rep(3L, nrow(x)))",
                                 "function(x, ...) list(cluster = 1:2)",
                                 "function(x, ...) list(cluster = c(NA, rep(1L, nrow(x) - 1)))",
                                 "function(x, ...) list(centers = 1)",
                                 "function(x, ...) list(cluster = letters[1:nrow(x)])"}) {
    replace_kmeans(definition);
    std::vector<int> partition = f.start;
    EXPECT_FALSE(vor::kmeans_partition(partition, vor::data_view(f.x), 2, known))
        << definition;
    EXPECT_EQ(partition, f.start) << definition;
    restore_kmeans();
  }
}

TEST(Kmeans, WarningsAreSuppressedAndEmptyClustersRepaired) {
  KmeansFixture f;
  const std::vector<int> known(8, -1);
  replace_kmeans("function(x, ...) { warning('noisy.'); list(cluster = rep(1L, nrow(x))) }");
  r_eval("options(warn = 2)");  // a warning reaching us would be an error
  std::vector<int> partition = f.start;
  const bool ok = vor::kmeans_partition(partition, vor::data_view(f.x), 3, known);
  r_eval("options(warn = 0)");
  restore_kmeans();
  ASSERT_TRUE(ok);
  // All eight land in cluster 0, and the two empty clusters then take one each. Which ones move is
  // random, so only the sizes are compared.
  EXPECT_EQ(sizes(partition, 3), (std::vector<int>{6, 1, 1}));
}

namespace {
// These live outside the function because it leaves by an R jump and cannot return anything; the
// test reads them after R_ToplevelExec.
bool destroyed = false;
bool longjumped = false;
bool counted_as_failure = false;

// The R error arrives as a C++ exception, which destroys the sentinel on its way out of the try
// block. The token is kept and the jump resumed only after the handler has ended, since jumping
// out of the handler would skip the cleanup of the exception object.
void kmeans_raising_error(void*) {
  KmeansFixture f;
  SEXP token = R_NilValue;
  try {
    Sentinel sentinel{&destroyed};
    std::vector<int> partition = f.start;
    counted_as_failure =
        !vor::kmeans_partition(partition, vor::data_view(f.x), 2, std::vector<int>(8, -1));
  } catch (Rcpp::LongjumpException& e) {
    longjumped = true;
    token = e.token;
  }
  if (longjumped) Rcpp::internal::resumeJump(token);  // back into R, stopping here
}
}  // namespace

TEST(Kmeans, AnRErrorUnwindsOurFramesAndIsNotAFailure) {
  replace_kmeans("function(...) stop('kmeans broke.')");
  r_eval("options(show.error.messages = FALSE)");
  const Rboolean completed = R_ToplevelExec(kmeans_raising_error, nullptr);
  r_eval("options(show.error.messages = TRUE)");
  restore_kmeans();
  // R_ToplevelExec returns false when its function ended by a jump, so this shows that the error
  // did reach R again.
  EXPECT_FALSE(completed);
  EXPECT_TRUE(longjumped);
  EXPECT_TRUE(destroyed);
  // The assignment is never reached. An error in R must stay distinct from the false that reports
  // an unusable result, or callers would carry on after it.
  EXPECT_FALSE(counted_as_failure);
  const Rcpp::CharacterVector message(r_eval("geterrmessage()"));
  EXPECT_NE(std::string(message[0]).find("kmeans broke."), std::string::npos);
}
