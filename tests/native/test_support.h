// Small helpers shared by the native tests.
#ifndef VORBEL_TEST_SUPPORT_H
#define VORBEL_TEST_SUPPORT_H

#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kernels/mat.h"
#include "model/data.h"
#include "model/model.h"

// The message of the standard exception `call` throws, or "" when it returns.
inline std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The family a test names, as the reader parses it.
inline vor::Family family_of(const std::string& name) {
  vor::Family family = vor::Family::normal;
  if (!vor::parse_family(name, family)) throw std::invalid_argument("No family " + name + ".");
  return family;
}

inline vor::Preconditioner preconditioner_of(const std::string& name) {
  return name == "component" ? vor::Preconditioner::component : vor::Preconditioner::diagonal;
}

// An (n, p, N) column-major data array that a test owns; view() is what
// the core reads of it.
struct Array {
  std::vector<double> values;
  int n = 0, p = 0, N = 0;
  double& operator[](std::size_t i) { return values[i]; }
  double operator[](std::size_t i) const { return values[i]; }
  std::vector<double>::iterator begin() { return values.begin(); }
};

inline Array array_of(int n, int p, int N, std::vector<double> values) {
  return Array{std::move(values), n, p, N};
}

inline vor::Data view(const Array& x) { return vor::Data{x.values.data(), x.n, x.p, x.N}; }

#endif
