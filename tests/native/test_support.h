// Small helpers shared by the native tests.
#ifndef VORBEL_TEST_SUPPORT_H
#define VORBEL_TEST_SUPPORT_H

#include <exception>
#include <functional>
#include <string>

// The message of the standard exception `call` throws, or "" when it returns.
inline std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

#endif
