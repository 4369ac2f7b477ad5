#ifndef ORVANE_TESTS_SUPPORT_SIGNALLING_TEST_H
#define ORVANE_TESTS_SUPPORT_SIGNALLING_TEST_H

// What the tests of the WebSocket transport and the two signalling connectors
// share:
//   - HookedRecorder, the base of their observers: each event is recorded in
//     `log`, then the hook (if one is set) runs on the connector's thread, as
//     an application acting from inside a callback would;
//   - SignallingTest<Recorder>, their fixture: the suite trusts the test CA
//     and captures the library log; StartPeer runs a Node.js peer of
//     tests/servers with the test server certificate; ExpectEvent waits for
//     an event of the recorder and shows every event when it is missing.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/event_log.h"
#include "support/node_server.h"

namespace orvane_test {

class HookedRecorder {
 public:
  // Runs after each recorded event, on the recording thread.
  void SetHook(std::function<void(const std::string&)> hook);

  EventLog log;

 protected:
  void Record(const std::string& event);

 private:
  std::mutex hook_mutex_;
  std::function<void(const std::string&)> hook_;  // guarded by hook_mutex_
};

// Trusts the test CA and starts the library log capture (once per process).
void PrepareSignallingSuite();
// tests/servers/<script> with "--cert" and "--key" of the test server, then args.
std::unique_ptr<NodeServer> StartTlsPeer(const std::string& script,
                                         std::vector<std::string> args = {});
// Every event of the log, one a line.
std::string Dump(const EventLog& log);

// Recorder: the test's observer, with a public EventLog `log`.
template <typename Recorder>
class SignallingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PrepareSignallingSuite(); }

  static std::unique_ptr<NodeServer> StartPeer(const std::string& script,
                                               std::vector<std::string> args = {}) {
    return StartTlsPeer(script, std::move(args));
  }

  void ExpectEvent(const std::string& event) {
    EXPECT_TRUE(recorder_.log.WaitFor(event)) << "missing " << event << "\n" << Dump();
  }

  std::string Dump() const { return orvane_test::Dump(recorder_.log); }

  Recorder recorder_;
};

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_SIGNALLING_TEST_H
