#ifndef ORVANE_TESTS_SUPPORT_NODE_SERVER_H
#define ORVANE_TESTS_SUPPORT_NODE_SERVER_H

// A test server written for node (tests/servers/<script>.js), run as a child
// process of the test:
//   - started with `node <script> <args...>`; stdin and stdout are pipes;
//   - it announces {"event":"listening","port":N} on stdout, then writes one
//     JSON event per line; the test sends one JSON command per line;
//   - the destructor kills it (SIGKILL) and reaps it, and the server also
//     exits by itself when its stdin closes.
// Events are kept in arrival order; NextEvent hands out the events of one
// name in order, so a test can walk the exact sequence of what a server saw.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane_test {

class NodeServer {
 public:
  // Throws std::runtime_error when node or the servers' npm packages are
  // missing (scripts/prepare-tools.sh installs them), or when the server does
  // not announce its port in time.
  NodeServer(const std::string& script, const std::vector<std::string>& args);
  ~NodeServer();

  NodeServer(const NodeServer&) = delete;
  NodeServer& operator=(const NodeServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path = "/") const;

  // Writes one command line (a JSON object) to the server.
  void Command(const std::string& json);

  // The next not yet handed out event with this "event" name (whole JSON
  // line), or nothing after the timeout.
  std::optional<std::string> NextEvent(const std::string& name,
                                       std::chrono::milliseconds timeout = kDefaultTimeout);
  // The "text" of the next "recv" event, skipping Engine.IO pings ("2").
  std::optional<std::string> NextReceived(std::chrono::milliseconds timeout = kDefaultTimeout,
                                          bool skip_pings = true);
  // Waits until an event line satisfies the predicate (whether handed out
  // or not).
  bool WaitFor(const std::function<bool(const std::string& line)>& predicate,
               std::chrono::milliseconds timeout = kDefaultTimeout);
  std::vector<std::string> Lines() const;

  // Kills the server now (the destructor does it otherwise).
  void Kill();

  static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

 private:
  void ReadLoop();

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int port_ = 0;
  std::thread reader_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;             // guarded by mutex_
  std::map<std::string, size_t> cursors_;      // guarded by mutex_
  bool closed_ = false;                        // guarded by mutex_
};

// The string member `key` of a JSON object text ("" when absent).
std::string JsonString(const std::string& json, const char* key);
// A member of a JSON object text written back as compact JSON ("" when absent).
std::string JsonMember(const std::string& json, const char* key);

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_NODE_SERVER_H
