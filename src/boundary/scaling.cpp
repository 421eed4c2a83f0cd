// The entry point of the data scaling: the centred sums of squares its
// spread is taken from. The map itself is applied as the core reads the data.
#include "boundary/entry_points.h"
#include "boundary/boundary.h"
#include "model/scaling.h"

namespace {

// An n × p matrix of doubles, as the data's matrices are.
const double* cell_matrix(const Rcpp::NumericVector& v, const vor::Data& data, const char* what) {
  if (v.size() != static_cast<R_xlen_t>(data.n) * data.p)
    Rcpp::stop(std::string(what) + " must hold one value for every cell of the data's matrices.");
  if (!vor::all_finite(v.begin(), static_cast<std::size_t>(v.size())))
    Rcpp::stop(std::string(what) + " must hold only finite values.");
  return v.begin();
}

vor::Data observations(const Rcpp::NumericVector& x) {
  const vor::Data data = vor::data_view(x);
  if (data.n < 1 || data.p < 1 || data.N < 1)
    Rcpp::stop("x must hold at least one matrix with at least one entry.");
  return data;
}

int thread_count(double threads) {
  if (!(threads >= 1.0)) Rcpp::stop("threads must be one whole number >= 1.");
  return vor::granted_threads(threads);
}

}  // namespace

Rcpp::NumericVector vorbel_centred_squares(const Rcpp::NumericVector& x,
                                           const Rcpp::NumericVector& center, double threads) {
  const vor::Data data = observations(x);
  const std::vector<double> squares =
      vor::centred_squares(data, cell_matrix(center, data, "center"), thread_count(threads));
  Rcpp::NumericVector out(squares.begin(), squares.end());
  out.attr("dim") = Rcpp::IntegerVector::create(data.n, data.p);
  return out;
}
