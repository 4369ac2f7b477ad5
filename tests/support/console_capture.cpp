/*
 * Redirects the process's standard output into an unlinked temporary file from construction until
 * Finish, which restores the saved descriptor and returns all that was written meanwhile. Finish
 * runs once; later calls and the destructor get the stored text.
 */
#include "support/console_capture.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace orvane_test {

ConsoleCapture::ConsoleCapture() {
  char pattern[] = "/tmp/orvane-console-XXXXXX";
  file_ = mkstemp(pattern);
  if (file_ < 0) throw std::runtime_error("cannot create a capture file");
  // After unlink the file lives only through file_ and disappears when it is closed.
  unlink(pattern);
  // Flushing first sends output buffered before the capture to the real console, not into the
  // file.
  std::fflush(stdout);
  saved_stdout_ = dup(STDOUT_FILENO);
  dup2(file_, STDOUT_FILENO);
}

ConsoleCapture::~ConsoleCapture() { Finish(); }

std::string ConsoleCapture::Finish() {
  if (finished_) return text_;
  finished_ = true;
  std::fflush(stdout);
  dup2(saved_stdout_, STDOUT_FILENO);
  close(saved_stdout_);
  // Writes left the offset at the end, so the file is rewound before reading it back.
  lseek(file_, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = read(file_, buffer, sizeof(buffer))) > 0) text_.append(buffer, static_cast<size_t>(n));
  close(file_);
  return text_;
}

}  // namespace orvane_test
