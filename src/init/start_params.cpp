// Starting parameter sets: a hard partition becomes a set of the constrained
// model of its family (traits().start_model), with cluster means as locations and
// random loadings shared by all components.
#include "init/init.h"
#include "model/host.h"

#include <algorithm>

namespace vor {

namespace {

// One host draw from (−1, 1) per loading, column-major.
std::vector<double> draw_loadings(int m, int f) {
  std::vector<double> drawn(static_cast<std::size_t>(m) * f);
  for (double& u : drawn) u = uniform(-1.0, 1.0);
  return drawn;
}

// The drawn loadings copied to every component.
void set_loadings(std::vector<Component>& components, Mat Component::*field, int m, int f,
                  const std::vector<double>& drawn) {
  for (Component& c : components) {
    c.*field = Mat(m, f);
    std::copy(drawn.begin(), drawn.end(), (c.*field).data.begin());
  }
}

// A cluster with fewer than two members weighs as one, so no component starts with weight zero:
// counts 6, 1, 0 become 6, 1, 1 with total 8, and the weights 0.75, 0.125, 0.125. The components
// must already number at least as many as the counts.
void set_mixing_weights(std::vector<Component>& components, const std::vector<int>& counts) {
  double total = 0.0;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    components[k].pi = counts[k] >= 2 ? counts[k] : 1.0;
    total += components[k].pi;
  }
  for (Component& c : components) c.pi /= total;
}

// The normal family returns before anything is touched and so keeps the A that start_params gave
// it. The others get 0.1 in every cell of A, and st, gh, vg and nig their own tail or shape
// parameters besides.
void set_family(Component& c, int n, int p, Family family, double nu_min,
                double shape_min) {
  if (family == Family::normal) return;
  c.A = Mat(n, p);
  std::fill(c.A.data.begin(), c.A.data.end(), 0.1);
  // The larger of the bound and 1: a shape_min of 0.5 gives 1, one of 3 gives 3. The start for nu
  // below works the same way with 10.
  const double shape = shape_min > 1 ? shape_min : 1.0;
  if (family == Family::st) c.nu = nu_min > 10 ? nu_min : 10.0;
  if (family == Family::gh) {
    c.omega = 50.0;
    c.lambda = 2.0;
  }
  if (family == Family::vg) c.gamma = shape;
  if (family == Family::nig) c.gam = shape;
}

}  // namespace

// Exactly n·q + p·r uniform draws, rows first.
StartLoadings draw_start_loadings(int n, int p, int q, int r) {
  StartLoadings drawn;
  // The order of these two calls fixes which host draws go to which loadings; swapping them would
  // change every start made from a given stream.
  drawn.rows = draw_loadings(n, q);
  drawn.columns = draw_loadings(p, r);
  return drawn;
}

Params start_params(const Data& x, int G, int q, int r, Family family,
                    const std::vector<double>& labels, const Mat& centres,
                    const std::vector<int>& counts, const StartLoadings& loadings,
                    double variance_floor, double nu_min, double shape_min) {
  const int n = x.n, p = x.p;
  // Both diagonals start at 1 or at the floor if that is higher, so no start lies below the floor:
  // 0.01 gives 1, 4 gives 4.
  const double s0 = variance_floor > 1 ? variance_floor : 1.0;
  Params params;
  params.n = n, params.p = p, params.N = x.N, params.G = G, params.q = q, params.r = r;
  params.family = family;
  params.name = traits(family).start_model;
  params.labels.assign(labels.begin(), labels.end());
  // The components must exist before the loadings and weights are set, since those helpers fill
  // the entries they find and add none.
  params.components.resize(static_cast<std::size_t>(G));
  set_loadings(params.components, &Component::Lambda, n, q, loadings.rows);
  set_loadings(params.components, &Component::Delta, p, r, loadings.columns);
  set_mixing_weights(params.components, counts);
  const std::size_t cells = static_cast<std::size_t>(n) * p;
  for (int k = 0; k < G; ++k) {
    Component& c = params.components[static_cast<std::size_t>(k)];
    c.M = Mat(n, p);
    // Column k of the centres holds the n·p cells of M for component k in the same order: with n =
    // 2 and p = 3, component 1 takes entries 6 to 11.
    std::copy(centres.data.begin() + static_cast<std::ptrdiff_t>(k * cells),
              centres.data.begin() + static_cast<std::ptrdiff_t>((k + 1) * cells),
              c.M.data.begin());
    c.A = Mat(n, p);
    c.Sigma.assign(static_cast<std::size_t>(n), s0);
    c.Psi.assign(static_cast<std::size_t>(p), s0);
    set_family(c, n, p, family, nu_min, shape_min);
  }
  return params;
}

// O(N·n·p) for the centres.
Params make_params(const Data& x, int G, int q, int r, Family family,
                   const std::vector<double>& labels, const std::vector<int>& partition,
                   double variance_floor, double nu_min, double shape_min, int threads) {
  std::vector<int> counts;
  // This call also fills counts, which start_params needs for the weights, and draws nothing, so
  // the loadings are the only draws made here.
  const Mat centres = centers(x, G, partition, counts, threads);
  const StartLoadings loadings = draw_start_loadings(x.n, x.p, q, r);
  return start_params(x, G, q, r, family, labels, centres, counts, loadings, variance_floor,
                      nu_min, shape_min);
}

}  // namespace vor
