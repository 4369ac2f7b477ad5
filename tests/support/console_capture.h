#ifndef ORVANE_TESTS_SUPPORT_CONSOLE_CAPTURE_H
#define ORVANE_TESTS_SUPPORT_CONSOLE_CAPTURE_H

// Captures what the process writes to stdout (the logger's console echo)
// between construction and Finish(), e.g. to check which lines were logged.
// Only one capture may be active at a time.

#include <string>

namespace orvane_test {

class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();

  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // Restores stdout and returns everything written meanwhile. Later calls
  // return the same text.
  std::string Finish();

 private:
  int saved_stdout_ = -1;
  int file_ = -1;
  bool finished_ = false;
  std::string text_;
};

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_CONSOLE_CAPTURE_H
