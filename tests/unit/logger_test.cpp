/*
 * Checks Logger's console echo and log file output, with every scenario run in a forked child
 * through LogInChild. LogInChild gives the child a fresh temporary directory and a pipe for its
 * stdout, then returns what the child printed and what its log file holds. The cases cover which
 * levels reach the console and the file, output before initialisation, a second initialize call,
 * the log file's permission bits and symlink handling, and concurrent logging from many threads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Logger/Logger.h"

namespace {

// Holds what a child printed to stdout and what its log file contained afterwards; an empty file
// string means the file was missing or empty.
struct LogOutput {
  std::string console;
  std::string file;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The logger keeps its first configuration for the life of the process, so
// every level is tried in a child process of its own.
LogOutput LogInChild(const std::function<void(const std::string& file)>& body) {
  // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array; each call gets
  // a directory of its own.
  char pattern[] = "/tmp/orvane-log-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string file = dir + "/client.log";
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  // Flushing before fork keeps text the parent has buffered from being written a second time by
  // the child.
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    // The child's stdout goes into the pipe. _exit skips atexit handlers, static destructors and
    // stdio flushing, which is why stdout is flushed explicitly before it.
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    body(file);
    fflush(stdout);
    _exit(0);
  }
  // Closing the parent's copy of the write end lets read return 0 once the child has exited;
  // otherwise the loop would never end.
  close(pipe_fds[1]);
  std::string console;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof(buffer))) > 0) console.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A nonzero exit, such as the _exit codes used by the test bodies, fails the test here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  LogOutput output{console, ReadFile(file)};
  // The log file has already been read into output before the directory is removed.
  std::system(("rm -rf '" + dir + "'").c_str());
  return output;
}

// Logs one message at each of the five levels under one category, from error down to trace.
void LogOneOfEach() {
  Logger* logger = Logger::getInstance();
  const std::string category = "Test::Levels";
  logger->logError(category, "e-msg");
  logger->logWarning(category, "w-msg");
  logger->logInfo(category, "i-msg");
  logger->logDebug(category, "d-msg");
  logger->logTrace(category, "t-msg");
}

// Splits on newlines without keeping them; a trailing newline does not add an empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// At each level the console is expected to show the lines up to that level. At DEBUG and TRACE the
// file gets five lines, with the trace message written with the DEBUG priority, and the TRACE
// console echo shows the trace line in place of the debug line.
TEST(Logger, ConsoleEchoAndFileContentFollowTheLevel) {
  struct Case {
    orvane_sdk::LogLevel level;
    std::vector<std::string> console;
    std::vector<std::string> file_priorities;
  } cases[] = {
      {orvane_sdk::ERROR, {"[ERROR]: Test::Levels - e-msg"}, {"ERROR"}},
      {orvane_sdk::WARNING,
       {"[ERROR]: Test::Levels - e-msg", "[WARNING]: Test::Levels - w-msg"},
       {"ERROR", "WARN"}},
      {orvane_sdk::INFO,
       {"[ERROR]: Test::Levels - e-msg", "[WARNING]: Test::Levels - w-msg",
        "[INFO]: Test::Levels - i-msg"},
       {"ERROR", "WARN", "INFO"}},
      {orvane_sdk::DEBUG,
       {"[ERROR]: Test::Levels - e-msg", "[WARNING]: Test::Levels - w-msg",
        "[INFO]: Test::Levels - i-msg", "[DEBUG]: Test::Levels - d-msg"},
       {"ERROR", "WARN", "INFO", "DEBUG", "DEBUG"}},
      {orvane_sdk::TRACE,
       {"[ERROR]: Test::Levels - e-msg", "[WARNING]: Test::Levels - w-msg",
        "[INFO]: Test::Levels - i-msg", "[TRACE]: Test::Levels - t-msg"},
       {"ERROR", "WARN", "INFO", "DEBUG", "DEBUG"}},
  };
  for (const auto& c : cases) {
    LogOutput output = LogInChild([&](const std::string& file) {
      Logger::getInstance()->initialize(c.level, file);
      LogOneOfEach();
    });
    EXPECT_EQ(Lines(output.console), c.console) << "level " << c.level;
    auto file_lines = Lines(output.file);
    // On a size mismatch ASSERT ends the test, so the index loop below never reads past the
    // expected priorities.
    ASSERT_EQ(file_lines.size(), c.file_priorities.size()) << output.file;
    for (size_t i = 0; i < file_lines.size(); ++i) {
      // "[date] PRIORITY category ndc - message"
      EXPECT_EQ(file_lines[i].front(), '[');
      // Looks for the priority between the closing bracket of the date and the category, for
      // example "] WARN Test::Levels ".
      EXPECT_NE(file_lines[i].find("] " + c.file_priorities[i] + " Test::Levels "),
                std::string::npos)
          << file_lines[i];
      EXPECT_NE(file_lines[i].find(" - "), std::string::npos);
    }
  }
}

// Without initialize, the console echo includes debug but not trace, and the file stays absent or
// empty.
TEST(Logger, BeforeInitialisationEchoesAtDebugLevelAndWritesNoFile) {
  LogOutput output = LogInChild([](const std::string&) { LogOneOfEach(); });
  EXPECT_EQ(Lines(output.console),
            (std::vector<std::string>{"[ERROR]: Test::Levels - e-msg",
                                      "[WARNING]: Test::Levels - w-msg",
                                      "[INFO]: Test::Levels - i-msg",
                                      "[DEBUG]: Test::Levels - d-msg"}));
  EXPECT_EQ(output.file, "");
}

// The second initialize must change neither the level nor the file: info stays hidden at ERROR,
// one line goes to the first file, and the child exits with 3 if the second file exists.
TEST(Logger, FirstInitialisationWins) {
  LogOutput output = LogInChild([](const std::string& file) {
    Logger::getInstance()->initialize(orvane_sdk::ERROR, file);
    Logger::getInstance()->initialize(orvane_sdk::DEBUG, file + ".second");
    Logger::getInstance()->logInfo("Test", "hidden");
    Logger::getInstance()->logError("Test", "shown");
    std::ifstream second(file + ".second");
    if (second.good()) _exit(3);  // the second file must never be created
  });
  EXPECT_EQ(Lines(output.console), (std::vector<std::string>{"[ERROR]: Test - shown"}));
  EXPECT_EQ(Lines(output.file).size(), 1u);
}

// Reports the permission bits of a path on the console, as "<label> <octal>".
void PrintMode(const char* label, const std::string& path) {
  // lstat describes a symlink itself rather than its target; only the 0777 bits are printed, for
  // example 600.
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    std::printf("%s missing\n", label);
    return;
  }
  std::printf("%s %o\n", label, static_cast<unsigned>(status.st_mode & 0777));
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  // The temporary stream is written and closed at the end of this statement, so the file exists
  // when chmod sets its mode.
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// The log holds names and room details: only its owner may read it, also when
// the file was left 0644 by an earlier version, and a link planted under its
// name must not redirect the library's writes.
TEST(Logger, LogFileIsReadableByItsOwnerOnlyAndNotFollowedThroughALink) {
  struct Case {
    const char* name;
    std::function<void(const std::string& file)> prepare;
    std::vector<std::string> expected_console;
    std::string file_starts_with;
  } cases[] = {
      {"new file", [](const std::string&) {}, {"log 600"}, "["},
      {"file left 0644", [](const std::string& file) { WriteFile(file, "old line\n", 0644); },
       {"log 600"}, "old line\n["},
      {"link to another file",
       [](const std::string& file) {
         WriteFile(file + ".target", "keep\n", 0644);
         if (symlink((file + ".target").c_str(), file.c_str()) != 0) _exit(4);
       },
       {"target 644", "target kept"}, ""},
  };
  // Each case prepares the path, initialises at ERROR, logs one line, then prints modes and
  // contents that the parent compares after the echoed line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogOutput output = LogInChild([&c](const std::string& file) {
      // A umask of 022 would give new files 0644, so a result of 600 shows that the logger set the
      // mode itself.
      umask(022);
      c.prepare(file);
      Logger::getInstance()->initialize(orvane_sdk::ERROR, file);
      Logger::getInstance()->logError("Test", "private");
      struct stat status {};
      // If the path is still a link, the logger must not have written through it: the target keeps
      // mode 644 and its single line. Otherwise the log's own mode is printed.
      if (lstat(file.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        PrintMode("target", file + ".target");
        if (ReadFile(file + ".target") == "keep\n") std::printf("target kept\n");
      } else {
        PrintMode("log", file);
      }
    });
    std::vector<std::string> console = Lines(output.console);
    ASSERT_FALSE(console.empty());
    EXPECT_EQ(console.front(), "[ERROR]: Test - private");
    console.erase(console.begin());
    EXPECT_EQ(console, c.expected_console);
    // The link case has an empty prefix and skips this check; in the 0644 case the old line must
    // still come first, so the log is appended to.
    if (!c.file_starts_with.empty()) {
      EXPECT_EQ(output.file.compare(0, c.file_starts_with.size(), c.file_starts_with), 0)
          << output.file;
    }
  }
}

// Eight threads each log 50 errors across ten categories, Thread0 to Thread9, so the categories
// are first created concurrently; all 8 × 50 = 400 lines must reach both the file and the console.
TEST(Logger, ManyThreadsCreatingCategoriesAtOnceLoseNoMessage) {
  LogOutput output = LogInChild([](const std::string& file) {
    Logger::getInstance()->initialize(orvane_sdk::ERROR, file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([t]() {
        for (int i = 0; i < 50; ++i) {
          Logger::getInstance()->logError("Thread" + std::to_string(i % 10), "m" + std::to_string(t));
        }
      });
    }
    for (auto& thread : threads) thread.join();
  });
  EXPECT_EQ(Lines(output.file).size(), 400u);
  EXPECT_EQ(Lines(output.console).size(), 400u);
}

}  // namespace
