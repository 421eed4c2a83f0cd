// Mapped data copied once into the units of the fit: the copy holds what
// reading through the map gives, only within its budget, and fits and the
// candidate pipeline on it are those on the mapped view bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "cm_fixture.h"
#include "driver/driver.h"
#include "init/init.h"
#include "stub_host.h"

namespace {

// A map that moves and rescales every cell differently, with reciprocals
// that round, so that a value read twice through it could differ if its
// arithmetic did.
struct Map {
  std::vector<double> center, reciprocal;
};

Map map_of(int cells) {
  Map m;
  for (int t = 0; t < cells; ++t) {
    m.center.push_back(0.3 * std::sin(1.0 + t));
    m.reciprocal.push_back(1.0 / (0.9 + 0.07 * t));
  }
  return m;
}

vor::Data mapped_view(const Array& x, const Map& m) {
  vor::Data d = view(x);
  d.center = m.center.data();
  d.reciprocal = m.reciprocal.data();
  return d;
}

void expect_same_params(const vor::Params& a, const vor::Params& b) {
  ASSERT_EQ(a.components.size(), b.components.size());
  for (std::size_t k = 0; k < a.components.size(); ++k) {
    const vor::Component &x = a.components[k], &y = b.components[k];
    EXPECT_EQ(x.M.data, y.M.data) << k;
    EXPECT_EQ(x.A.data, y.A.data) << k;
    EXPECT_EQ(x.Lambda.data, y.Lambda.data) << k;
    EXPECT_EQ(x.Delta.data, y.Delta.data) << k;
    EXPECT_EQ(x.Sigma, y.Sigma) << k;
    EXPECT_EQ(x.Psi, y.Psi) << k;
    EXPECT_EQ(x.pi, y.pi) << k;
    EXPECT_EQ(x.nu, y.nu) << k;
  }
}

}  // namespace

TEST(FitUnits, CopyHoldsTheMappedValuesWithinItsBudgetOnly) {
  const vor::Params params = cmfix::make_params("Normal", "UUU-UUU", 5, 4, 101, 2, 1, 1, 3);
  const Array x = cmfix::make_data(params, 4);
  const Map m = map_of(20);
  const vor::Data mapped = mapped_view(x, m);
  const std::size_t bytes = vor::observation_offset(101, 5, 4) * sizeof(double);
  struct Case {
    bool mapped;
    std::size_t budget;
    int threads;
    bool copied;
  };
  const Case cases[] = {{true, bytes, 1, true},        {true, bytes, 2, true},
                        {true, vor::fit_units_budget, 1, true}, {true, bytes - 1, 1, false},
                        {true, 0, 2, false},           {false, bytes, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.budget) + " on " + std::to_string(c.threads));
    const vor::Data given = c.mapped ? mapped : view(x);
    std::vector<double> storage;
    const vor::Data out = vor::in_fit_units(given, storage, c.threads, c.budget);
    EXPECT_EQ(out.n, 5);
    EXPECT_EQ(out.p, 4);
    EXPECT_EQ(out.N, 101);
    if (!c.copied) {
      EXPECT_EQ(out.values, given.values);
      EXPECT_EQ(out.center, given.center);
      EXPECT_TRUE(storage.empty());
      continue;
    }
    EXPECT_FALSE(vor::mapped(out));
    ASSERT_EQ(out.values, storage.data());
    std::vector<double> buffer = vor::observation_buffer(mapped);
    for (int i = 0; i < 101; ++i) {
      const double* want = vor::observation(mapped, i, buffer.data());
      const double* got = vor::observation(out, i, nullptr);
      for (int t = 0; t < 20; ++t) ASSERT_EQ(got[t], want[t]) << i << " " << t;
    }
  }
}

// Several cycles of each kind of family, with the moments, the spread of
// the skewed ones and the batched statistics over a short last block.
TEST(FitUnits, FitsOnTheCopyAreThoseOnTheMappedView) {
  for (const char* family : {"Normal", "ST"}) {
    for (int threads : {1, 2}) {
      SCOPED_TRACE(std::string(family) + " on " + std::to_string(threads));
      const std::string name = std::string(family) == "Normal" ? "UUU-UUU" : "UUU-UUU-U-U";
      vor::Params start = cmfix::make_params(family, name, 5, 4, 101, 2, 2, 1, 5);
      const Array x = cmfix::make_data(start, 6);
      const Map m = map_of(20);
      const vor::Data mapped = mapped_view(x, m);
      std::vector<double> storage;
      const vor::Data copy = vor::in_fit_units(mapped, storage, threads);
      ASSERT_FALSE(vor::mapped(copy));
      vor::Controls controls = cmfix::controls();
      controls.max_iter = 6;
      controls.threads = threads;
      const vor::Outcome a = vor::run_fit(mapped, start, controls);
      const vor::Outcome b = vor::run_fit(copy, start, controls);
      ASSERT_GE(a.iter, 2) << vor::status_name(a.status) << " " << a.message;
      EXPECT_EQ(a.status, b.status);
      EXPECT_EQ(a.trace, b.trace);
      EXPECT_EQ(a.state.z.data, b.state.z.data);
      EXPECT_EQ(a.state.b.data, b.state.b.data);
      expect_same_params(a.params, b.params);
    }
  }
}

// The short fits read small mapped data without the map, whether screened
// on all the observations or on a subsample, and see what the map gives.
TEST(FitUnits, ShortFitsReadSmallMappedDataWithoutTheMap) {
  const vor::Params params = cmfix::make_params("Normal", "UUU-UUU", 3, 3, 40, 2, 1, 1, 8);
  const Array x = cmfix::make_data(params, 9);
  const Map m = map_of(9);
  for (int subsample : {0, 6}) {
    SCOPED_TRACE(subsample);
    vor::InitRequest request;
    request.data = mapped_view(x, m);
    request.G = 2;
    request.q = 1;
    request.r = 1;
    request.labels.assign(40, 0.0);
    request.known.assign(40, -1);
    request.options.ncandid = 3;
    request.options.nstart = 2;
    request.options.subsample = subsample;
    const std::vector<int> positions =
        subsample == 0 ? vor::subsample_positions(40, 40) : vor::subsample_positions(40, 12);
    int fits = 0;
    const vor::FitFunction fit = [&](const vor::Data& data, vor::Params p,
                                     const vor::Controls&) {
      ++fits;
      EXPECT_FALSE(vor::mapped(data));
      EXPECT_EQ(data.N, static_cast<int>(positions.size()));
      std::vector<double> buffer = vor::observation_buffer(request.data);
      for (std::size_t k = 0; k < positions.size(); ++k) {
        const double* want = vor::observation(request.data, positions[k], buffer.data());
        const double* got = vor::observation(data, static_cast<int>(k), nullptr);
        for (int t = 0; t < 9; ++t) EXPECT_EQ(got[t], want[t]) << k << " " << t;
      }
      vor::Outcome outcome;
      outcome.params = std::move(p);
      outcome.trace = {-1.0};
      outcome.state.ng = {20, 20};
      return outcome;
    };
    stub_host::seed(4);
    vor::select_candidates(request, fit);
    EXPECT_EQ(fits, 5);  // three screened, two refined
  }
}
