// The two entry points that need no data: the free-parameter count of a
// model description and the library's version string.
#include "boundary/entry_points.h"
#include "boundary/boundary.h"

std::string vorbel_core_version() { return "1.2.2"; }

double vorbel_model_npar(int n, int p, int G, int q, int r, std::string name,
                         std::string family) {
  if (n < 2 || p < 2 || G < 1 || q < 1 || q >= n || r < 1 || r >= p)
    Rcpp::stop("Invalid model dimensions.");
  vor::Params model;
  if (!vor::parse_family(family, model.family)) Rcpp::stop("Unknown family.");
  vor::check_name(name, model.family == vor::Family::normal);
  if (!vor::identifiable(n, p, q, r, name))
    Rcpp::stop("Factor rank exceeds the identifiable diagonal factor-analysis range.");
  model.n = n;
  model.p = p;
  model.G = G;
  model.q = q;
  model.r = r;
  model.name = name;
  return vor::count(model);
}
