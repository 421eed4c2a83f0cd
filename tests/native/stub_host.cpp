#include "stub_host.h"

#include <iostream>
#include <stdexcept>
#include <vector>

#include "model/host.h"
#include "test_rng.h"

namespace {
testrng::Rng stream{1};
long count = 0;
}  // namespace

namespace stub_host {
void seed(unsigned seed) {
  stream = testrng::Rng{seed};
  count = 0;
}
long draws() { return count; }
}  // namespace stub_host

namespace vor {

void check_interrupt() {}

void print_line(const std::string& line) { std::cout << line; }

void report_progress(const Progress&) {}

// On (low, high): the generator's 0 is skipped as R skips it.
double uniform(double low, double high) {
  double u = 0.0;
  while (u == 0.0) {
    u = stream.uniform();
    ++count;
  }
  return low + (high - low) * u;
}

// The k-means step is R's and is tested with it; here it fails as a
// failed step does.
std::vector<int> kmeans(const Data&, const Mat&, int) {
  throw std::runtime_error("The test host has no k-means.");
}

}  // namespace vor
