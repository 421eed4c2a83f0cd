// The initialisation: random and k-means starting partitions, starting
// parameter sets, and the screening and refinement of candidates by short
// fits. R-free: the random draws and the k-means step are the host's
// (model/host.h), so that a host drawing R's stream gives R's starts.
#ifndef VORBEL_INIT_INIT_H
#define VORBEL_INIT_INIT_H

#include <functional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "model/data.h"
#include "model/model.h"

namespace vor {

// The options of an initialisation, defaults as documented; the bounds it
// shares with a fit default as the fit's do.
struct InitOptions {
  int ncandid = 200, nstart = 20, nrep = 1, init_iter = 5;
  double variance_floor = Controls().variance_floor, nu_min = Controls().nu_min,
         shape_min = Controls().shape_min, min_component = Controls().min_component;
  bool kmeans = false;  // each partition improved by k-means ("kmeans") or not ("nearest")
  // Observations per component that the candidates are screened and
  // refined on: data of more than subsample·G observations are subsampled
  // (see take_subsample); 0 for all of them always. The library's routine
  // screens on all the data unless asked; vorbel() asks for 500.
  int subsample = 0;
  // With "nearest", the last kmeans_starts candidates' partitions (never
  // the first's) are improved by Lloyd's algorithm (lloyd_partitions)
  // before their starts are made. None unless asked; vorbel() asks for 3.
  int kmeans_starts = 0;
};

// A checked initialisation request: everything the candidate pipeline reads.
struct InitRequest {
  Data data{nullptr, 0, 0, 0};
  int G = 0, q = 0, r = 0;
  Family family = Family::normal;
  std::vector<double> labels;  // one per observation: 0 unlabelled, else the label
  std::vector<int> known;      // −1 unlabelled, else label − 1
  InitOptions options;
  // The controls of the short fits; `controls_valid` false when the fit
  // refuses them, and then no candidate scores.
  Controls controls;
  bool controls_valid = true;
};

// ------------------------------------------------------------ partitions
// The deterministic work of these runs on up to `threads` threads with the
// same result on any number. Column k is the mean of cluster k, the mean of
// all observations for an empty one; `counts` the cluster sizes. d × G,
// d = n·p.
Mat centers(const Data& x, int G, const std::vector<int>& partition, std::vector<int>& counts,
            int threads = 1);
// The centres and counts of several partitions in one pass over the data.
std::vector<Mat> centers_of(const Data& x, int G, const std::vector<std::vector<int>>& partitions,
                            std::vector<std::vector<int>>& counts, int threads = 1);
// Cluster sizes for the U = `unknown` unlabelled observations, given the
// label counts per cluster (all 0 without labels).
std::vector<int> quotas(const std::vector<int>& counts, int N, int G, int unknown);
// The randomised nearest-centre assignment: a centre per cluster (the mean of
// its labelled members, or an unassigned observation drawn uniformly) takes
// its quota of the unassigned nearest to it, cluster by cluster. Its draws
// (draw_centre_positions, on the host's thread) are apart from its
// arithmetic, so that many assignments drawn in order share one pass over
// the data per cluster.
struct AssignmentSetup {
  int G = 0;
  std::vector<int> known, unknown, quota, counts;
  Mat label_centres;
};
AssignmentSetup assignment_setup(const Data& x, int G, const std::vector<int>& known,
                                 int threads = 1);
std::vector<int> draw_centre_positions(const AssignmentSetup& setup);
std::vector<std::vector<int>> nearest_assignments(const Data& x, const AssignmentSetup& setup,
                                                  const std::vector<std::vector<int>>& positions,
                                                  int threads = 1);
std::vector<int> nearest_assignment(const Data& x, int G, const std::vector<int>& known,
                                    int threads = 1);
void repair_empty(std::vector<int>& partition, const std::vector<int>& known, int G);
// Improves `partition` by the host's k-means. Returns false, leaving the
// partition as it was, when the step fails; the host's errors and
// interrupts (no std::exception) propagate instead.
bool kmeans_partition(std::vector<int>& partition, const Data& x, int G,
                      const std::vector<int>& known, int threads = 1);
// Lloyd's algorithm from each of several partitions, the labelled
// observations held, for at most 20 passes; then empty clusters repaired
// (which may draw). Without a host step, so its passes run on the threads.
void lloyd_partitions(const Data& x, int G, const std::vector<int>& known,
                      std::vector<std::vector<int>>& partitions, int threads = 1);

// ------------------------------------------------------------ subsample
// `count` evenly spaced positions of 0, …, N − 1 (all of them when
// count >= N), increasing.
std::vector<int> subsample_positions(int N, int count);
// A request on the observations at `positions` of another: their values
// copied in the units of the fit (`request.data` views `values`, with no
// map, and a move keeps the buffer), their labels, the other request's
// options and controls.
struct Subsample {
  std::vector<int> positions;
  std::vector<double> values;
  InitRequest request;
};
Subsample take_subsample(const InitRequest& full, int count);
// A start found on a subsample, stated for all the observations of `full`.
void state_for_all(Params& params, const InitRequest& full);

// ------------------------------------------------------------ parameters
// The host draws of a starting set's loadings: n·q, then p·r, column-major.
struct StartLoadings {
  std::vector<double> rows, columns;
};
StartLoadings draw_start_loadings(int n, int p, int q, int r);
// The starting set of a partition of cluster means `centres` and sizes
// `counts`, before a fit floors or normalises it.
Params start_params(const Data& x, int G, int q, int r, Family family,
                    const std::vector<double>& labels, const Mat& centres,
                    const std::vector<int>& counts, const StartLoadings& loadings,
                    double variance_floor, double nu_min, double shape_min);
// The same with its centres and loadings drawn.
Params make_params(const Data& x, int G, int q, int r, Family family,
                   const std::vector<double>& labels, const std::vector<int>& partition,
                   double variance_floor, double nu_min, double shape_min, int threads = 1);

// ------------------------------------------------------------ candidates
struct Candidate {
  Params params;
  double score;
};

// −Inf unless the fit ranks: see the definition.
double fit_score(const Outcome& fit, double min_component);
// Keeps `params` in a list of at most `capacity`, in place of its worst
// when full and `score` is higher; a caller done with its set hands it over.
void keep_candidate(std::vector<Candidate>& list, Params params, double score, int capacity);
void sort_candidates(std::vector<Candidate>& list);  // stable, score descending

struct InitReport {
  int screened = 0;
  int failed_screening = 0;
  int failed_refinement = 0;
  int kmeans_failures = 0;
  bool raw_fallback = false;       // no refined fit ranked: the screened starts are returned
  bool unscored_fallback = false;  // none ranked at all: the first drawn start is returned
};

// The distinct starts, best first, at most nrep; the first start drawn,
// with score NaN, when no fit ranked.
struct Initialisation {
  std::vector<Candidate> starts;
  InitReport report;
};

// The fitting routine the pipeline runs on every admitted candidate:
// run_fit in the library, a stand-in in unit tests.
using FitFunction = std::function<Outcome(const Data&, Params, const Controls&)>;
// Screening, refinement and fallbacks.
Initialisation select_candidates(const InitRequest& request, const FitFunction& fit);

}  // namespace vor

#endif
