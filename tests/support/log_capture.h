#ifndef ORVANE_TESTS_SUPPORT_LOG_CAPTURE_H
#define ORVANE_TESTS_SUPPORT_LOG_CAPTURE_H

// Sends the library log of this test process to a temporary file, so that a
// test can check what was (and what was not) logged. The logger keeps its
// first configuration for the life of the process: call Start() before the
// library logs anything that matters.

#include <string>

namespace orvane_test {

class LogCapture {
 public:
  // Initialises the logger at debug level into the capture file (once).
  static void Start();
  // Everything logged since the capture started.
  static std::string Contents();
  // A position in the log; Since(mark) gives what was logged after it.
  static size_t Mark();
  static std::string Since(size_t mark);
};

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_LOG_CAPTURE_H
