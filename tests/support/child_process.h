#ifndef ORVANE_TESTS_SUPPORT_CHILD_PROCESS_H
#define ORVANE_TESTS_SUPPORT_CHILD_PROCESS_H

// A program run by a test as a child process, the way a user runs it: in a
// working directory of its own, standard output and error into one file
// there ("output.txt"), the test's environment (SSL_CERT_FILE included).
//
//   1. The constructor starts it (throws std::runtime_error when it cannot).
//   2. Wait(timeout) reaps it and gives its exit code (-1: still running or
//      ended by a signal); Interrupt() sends SIGINT.
//   3. The destructor kills (SIGKILL) and reaps a child that is still running.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvane_test {

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& working_directory);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int Wait(std::chrono::milliseconds timeout);
  void Interrupt();
  // What it printed so far.
  std::string Output() const;

 private:
  pid_t pid_ = -1;
  int exit_code_ = -1;
  std::string output_file_;
};

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_CHILD_PROCESS_H
