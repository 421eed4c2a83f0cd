// Constraint model strings: validation, the free-parameter count and the
// projection that makes a parameter set obey its string.
#include "model/model.h"

namespace vor {

namespace {
// Indexed by the numeric value of Family, so the rows must keep the enum's order. A new family
// needs a row here and an entry in the list below, or parse_family will not find it.
const FamilyTraits family_traits[] = {
    {"Normal", "UUU-UUU", "CCC-CCC"},
    {"ST", "UUU-UUU-U-U", "CCC-CCC-U-C"},
    {"GH", "UUU-UUU-U-U", "CCC-CCC-U-C"},
    {"VG", "UUU-UUU-U-U", "CCC-CCC-U-C"},
    {"NIG", "UUU-UUU-U-U", "CCC-CCC-U-C"},
};
constexpr Family families[] = {Family::normal, Family::st, Family::gh, Family::vg, Family::nig};
}  // namespace

const FamilyTraits& traits(Family family) { return family_traits[static_cast<int>(family)]; }

bool parse_family(const std::string& name, Family& family) {
  for (Family f : families)
    if (name == traits(f).name) {
      family = f;
      return true;
    }
  return false;
}

const char* name_problem(const std::string& name, bool is_normal) {
  // The length is tested first, so the hyphen positions read after it are inside the string. Only
  // the normal family has the seven-character form, which lacks the skewness and family flags.
  const bool shaped = is_normal
                          ? name.size() == 7 && name[3] == '-'
                          : name.size() == 11 && name[3] == '-' && name[7] == '-' && name[9] == '-';
  if (!shaped) return "Invalid constraint model string.";
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i == 3 || i == 7 || i == 9) continue;
    if (name[i] != 'U' && name[i] != 'C') return "Constraint flags must be C or U.";
  }
  return nullptr;
}

// Diagonal factor analysis identifies q factors of an order-n covariance only
// when (n − q)² ≥ n + q; isotropic sides are exempt. Exact 64-bit squares.
bool identifiable(int n, int p, int q, int r, const std::string& name) {
  // With n = 5, two factors pass, as 3² = 9 >= 7, but three fail, as 2² = 4 < 8. Widening to 64
  // bits before subtracting keeps the squares from overflowing an int.
  const long long row_gap = static_cast<long long>(n) - q;
  const long long col_gap = static_cast<long long>(p) - r;
  if (!constrained(name, row_isotropic) && row_gap * row_gap < static_cast<long long>(n) + q)
    return false;
  if (!constrained(name, col_isotropic) && col_gap * col_gap < static_cast<long long>(p) + r)
    return false;
  return true;
}

// Adds the free parameters block by block, in double so that large products do not overflow. For
// "Normal" with "UUU-UUU", G = 2, n = 3, p = 2 and q = r = 1 it gives 1 weight + 12 locations + 6
// and 4 loadings + 6 and 4 variances − 2 = 31.
double count(const Params& params) {
  const double n = params.n, p = params.p, G = params.G, q = params.q, r = params.r;
  const std::string& name = params.name;
  const bool normal = params.family == Family::normal;
  // The multiplier of a block: 1 when the flag ties its copies together, else the number of
  // separate copies.
  auto shared = [&](Flag flag, double separate) {
    return constrained(name, flag) ? 1.0 : separate;
  };
  const double skewness = normal ? 0.0 : shared(common_skewness, G) * n * p;
  // A rotation of the q factors leaves the loadings' contribution to the covariance unchanged,
  // which takes q(q − 1)/2 from the q·n entries.
  const double row_loadings_count =
      (q * n - static_cast<double>(params.q * (params.q - 1)) / 2.0) * shared(row_loadings, G);
  const double col_loadings_count =
      (r * p - static_cast<double>(params.r * (params.r - 1)) / 2.0) * shared(col_loadings, G);
  // The two flags act independently: with n = 3 and G = 2 there are 6 variances when both are U, 3
  // when shared over components, 2 when isotropic and 1 when both.
  const double row_var = shared(row_isotropic, n) * shared(row_variances, G);
  const double col_var = shared(col_isotropic, p) * shared(col_variances, G);
  double family = 0.0;
  // The common-family flag ties only omega, as in project(), so "GH" keeps G values of lambda and
  // one omega; untied, it has two parameters per component.
  if (params.family == Family::gh)
    family = constrained(name, common_family) ? G + 1.0 : 2.0 * G;
  else if (!normal)
    family = shared(common_family, G);
  // A factor can move between the row and column covariances without changing their Kronecker
  // product. One such scale is taken off per component when none of these four flags ties
  // components together, otherwise one in all.
  const bool free_rotation = !constrained(name, row_loadings) && !constrained(name, row_variances) &&
                             !constrained(name, col_loadings) && !constrained(name, col_variances);
  const double rotation = free_rotation ? G : 1.0;
  return (G - 1.0) + G * n * p + skewness + row_loadings_count + col_loadings_count + row_var +
         col_var + family - rotation;
}

namespace {

// Entrywise unweighted mean over components, accumulated as Σ_k (value_k / G).
template <typename Field>
void share(std::vector<Component>& components, Field field) {
  // Needs at least one component, and the same field size in each, as the first one sets the
  // length of the mean. Nothing is overwritten until all have been read.
  const double G = static_cast<double>(components.size());
  std::vector<double> mean(field(components[0]).size(), 0.0);
  for (Component& component : components) {
    const std::vector<double>& value = field(component);
    for (std::size_t i = 0; i < mean.size(); ++i) mean[i] += value[i] / G;
  }
  for (Component& component : components) field(component) = mean;
}

std::vector<double>& lambda_entries(Component& c) { return c.Lambda.data; }
std::vector<double>& delta_entries(Component& c) { return c.Delta.data; }
std::vector<double>& sigma_entries(Component& c) { return c.Sigma; }
std::vector<double>& psi_entries(Component& c) { return c.Psi; }
std::vector<double>& skewness_entries(Component& c) { return c.A.data; }

void make_isotropic(std::vector<double>& variances) {
  double sum = 0.0;
  for (double v : variances) sum += v;
  const double mean = sum / static_cast<double>(variances.size());
  for (double& v : variances) v = mean;
}

// "NIG" falls through to the last line. The normal family has no such parameter, and project()
// returns before it could get here.
double& family_parameter(Component& component, Family family) {
  if (family == Family::st) return component.nu;
  if (family == Family::gh) return component.omega;
  if (family == Family::vg) return component.gamma;
  return component.gam;
}

}  // namespace

// Changes the set in place so that it agrees with what count() counts. The empty case leaves first
// because share() reads the first component.
void project(Params& params) {
  std::vector<Component>& components = params.components;
  if (components.empty()) return;
  const std::string& name = params.name;
  if (constrained(name, row_loadings)) share(components, lambda_entries);
  if (constrained(name, col_loadings)) share(components, delta_entries);
  if (constrained(name, row_variances)) share(components, sigma_entries);
  // Runs on variances already shared where that flag is set too: (1, 3) and (5, 7) become (3, 5)
  // in both components, then (4, 4).
  if (constrained(name, row_isotropic))
    for (Component& c : components) make_isotropic(c.Sigma);
  if (constrained(name, col_variances)) share(components, psi_entries);
  if (constrained(name, col_isotropic))
    for (Component& c : components) make_isotropic(c.Psi);
  if (params.family == Family::normal) return;
  if (constrained(name, common_skewness)) share(components, skewness_entries);
  // Averages one scalar per component, and for "GH" that is omega, so each component keeps its own
  // lambda. The mean is finished before the second loop writes it back.
  if (constrained(name, common_family)) {
    const double G = static_cast<double>(components.size());
    double mean = 0.0;
    for (Component& c : components) mean += family_parameter(c, params.family) / G;
    for (Component& c : components) family_parameter(c, params.family) = mean;
  }
}

}  // namespace vor
