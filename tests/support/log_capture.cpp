/*
 * Sends the library logger's output to a file in a fresh temporary directory on the first Start(),
 * and reads that file back whole for Contents, Mark and Since. A function-local static removes the
 * file and the directory at process exit.
 */
#include "support/log_capture.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "Logger/Logger.h"

namespace orvane_test {

namespace {

std::string& CapturePath() {
  // Stays empty when mkdtemp fails; Contents then opens nothing and returns "".
  static std::string path;
  return path;
}

struct CaptureFile {
  std::string directory;
  ~CaptureFile() {
    if (!directory.empty()) {
      unlink((directory + "/client.log").c_str());
      rmdir(directory.c_str());
    }
  }
};

}  // namespace

void LogCapture::Start() {
  static std::once_flag once;
  static CaptureFile file;
  std::call_once(once, [] {
    char pattern[] = "/tmp/orvane-log-capture-XXXXXX";
    const char* directory = mkdtemp(pattern);
    if (directory == nullptr) return;
    file.directory = directory;
    CapturePath() = file.directory + "/client.log";
    Logger::getInstance()->initialize(orvane_sdk::DEBUG, CapturePath());
  });
}

std::string LogCapture::Contents() {
  Start();
  std::ifstream in(CapturePath());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t LogCapture::Mark() { return Contents().size(); }

std::string LogCapture::Since(size_t mark) {
  const std::string contents = Contents();
  // Marks are byte offsets. A mark at or past the current size gives "".
  return mark < contents.size() ? contents.substr(mark) : std::string();
}

}  // namespace orvane_test
