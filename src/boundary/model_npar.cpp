// The entry points that need no data: the free-parameter count of a model
// description, the library's version string and its defaults.
#include "boundary/entry_points.h"
#include "boundary/boundary.h"
#include "init/init.h"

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

// The defaults of the control and init lists, each family's default model
// and the fewest observations a fit takes, read from the core's own definitions, so that
// the R code checks against the same values.
Rcpp::List vorbel_defaults() {
  using Rcpp::Named;
  const vor::Controls c;
  const vor::InitOptions o;
  const Rcpp::List control = Rcpp::List::create(
      Named("max.iter") = c.max_iter, Named("min.iter") = c.min_iter, Named("tol") = c.tol,
      Named("stopping") = c.aitken ? "aitken" : "increment", Named("backtracks") = c.backtracks,
      Named("variance.floor") = c.variance_floor, Named("nu.min") = c.nu_min,
      Named("shape.min") = c.shape_min, Named("min.component") = c.min_component,
      Named("nu.max") = c.nu_max, Named("scale.max") = c.scale_max, Named("threads") = c.threads,
      Named("pcg.tol") = c.pcg_tol, Named("pcg.max.iter") = c.pcg_max_iter,
      Named("pcg.preconditioner") =
          c.preconditioner == vor::Preconditioner::component ? "component" : "diagonal",
      Named("track_likelihood") = c.track_likelihood, Named("profile") = c.profile,
      Named("accelerate") = c.accelerate);
  const Rcpp::List init = Rcpp::List::create(
      Named("ncandid") = o.ncandid, Named("nstart") = o.nstart, Named("nrep") = o.nrep,
      Named("init.iter") = o.init_iter, Named("subsample") = o.subsample,
      Named("kmeans_starts") = o.kmeans_starts, Named("init_method") = o.kmeans ? "kmeans" : "nearest");
  Rcpp::CharacterVector models;
  for (vor::Family f : {vor::Family::normal, vor::Family::st, vor::Family::gh, vor::Family::vg,
                        vor::Family::nig})
    models.push_back(vor::traits(f).default_model, vor::family_name(f));
  return Rcpp::List::create(Named("control") = control, Named("init") = init,
                            Named("models") = models,
                            Named("fewest_observations") = vor::fewest_observations);
}
