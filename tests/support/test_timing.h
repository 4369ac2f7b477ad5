#ifndef ORVANE_TESTS_SUPPORT_TEST_TIMING_H
#define ORVANE_TESTS_SUPPORT_TEST_TIMING_H

// Deadlines of the tests' waits. A run on a slow target, such as the aarch64
// build under qemu, stretches every deadline by the factor in
// ORVANE_TEST_TIME_SCALE (default 1; smaller values are ignored).

#include <chrono>
#include <cstdlib>

namespace orvane_test {

inline std::chrono::milliseconds ScaledTimeout(std::chrono::milliseconds timeout) {
  static const double factor = [] {
    const char* text = std::getenv("ORVANE_TEST_TIME_SCALE");
    const double value = text != nullptr ? std::strtod(text, nullptr) : 1.0;
    return value > 1.0 ? value : 1.0;
  }();
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(timeout.count()) * factor));
}

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_TEST_TIMING_H
