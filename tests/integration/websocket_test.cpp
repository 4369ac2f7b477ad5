// The TLS WebSocket transport against a real WebSocket server (npm ws) on
// loopback, and against raw TCP listeners for the faults a server cannot act.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "WebSocket.h"
#include "support/event_log.h"
#include "support/log_capture.h"
#include "support/node_server.h"
#include "support/signalling_test.h"
#include "support/test_certificates.h"
#include "support/test_timing.h"

using orvane_sdk::eSocketError;
using orvane_sdk::WebSocket;
using orvane_test::EventLog;
using orvane_test::JsonMember;
using orvane_test::JsonString;
using orvane_test::LogCapture;
using orvane_test::NodeServer;
using orvane_test::TestCertificates;

namespace {

using namespace std::chrono_literals;

// Records every callback; optional hooks act from inside them.
class Recorder : public orvane_sdk::IWebSocketObserver {
 public:
  // The event is recorded before the hook runs; the hook is copied under the mutex and called
  // outside it, so it may call Send, Disconnect or OnConnectedDo without blocking on hooks_mutex_.
  void OnConnected() override {
    log.Record("connected");
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(hooks_mutex_);
      hook = on_connected_;
    }
    if (hook) hook();
  }
  // The error is recorded as its integer value, which the tests compare, e.g. "connect-error:1"
  // for a refused port.
  void OnConnectError(eSocketError error) override {
    log.Record("connect-error:" + std::to_string(static_cast<int>(error)));
  }
  void OnDisconnected() override { log.Record("disconnected"); }
  // Same pattern as OnConnected: record, copy the hook under the lock, call it unlocked.
  void OnMessage(const std::string& message) override {
    log.Record("message:" + message);
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> lock(hooks_mutex_);
      hook = on_message_;
    }
    if (hook) hook(message);
  }
  void OnReadError() override { log.Record("read-error"); }
  // The reason follows "lost:", so tests can wait for the "lost:" prefix or compare the whole
  // text.
  void OnConnectionLost(const std::string& reason) override { log.Record("lost:" + reason); }

  // The events that end a connection.
  size_t Endings() const {
    // Tests expect exactly 1, showing that a connection reports a single ending whatever else
    // follows; the names are given without the ':' suffixes that OnConnectError and
    // OnConnectionLost append.
    return log.Count("connect-error") + log.Count("disconnected") + log.Count("read-error") +
           log.Count("lost");
  }

  // Hooks can be set before Connect; they run on whichever thread delivers the callback.
  void OnConnectedDo(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(hooks_mutex_);
    on_connected_ = std::move(hook);
  }
  void OnMessageDo(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(hooks_mutex_);
    on_message_ = std::move(hook);
  }

  EventLog log;

 private:
  std::mutex hooks_mutex_;
  std::function<void()> on_connected_;                    // guarded by hooks_mutex_
  std::function<void(const std::string&)> on_message_;  // guarded by hooks_mutex_
};

// recorder_, Dump and StartPeer come from the SignallingTest base.
class WebSocketTest : public orvane_test::SignallingTest<Recorder> {
 protected:
  // Serves the given certificate and key, used to present certificates the client must reject; the
  // overload without arguments starts the server with StartPeer's defaults.
  static std::unique_ptr<NodeServer> StartServer(const std::string& cert, const std::string& key) {
    return std::make_unique<NodeServer>("ws_server.js",
                                        std::vector<std::string>{"--cert", cert, "--key", key});
  }
  static std::unique_ptr<NodeServer> StartServer() { return StartPeer("ws_server.js"); }

  // Connects and waits until both sides see the connection.
  void ConnectTo(NodeServer& server, const std::string& url = "") {
    // An empty url means the server's root path "/".
    socket_->Connect(url.empty() ? server.Url("/") : url, &recorder_);
    ASSERT_TRUE(recorder_.log.WaitFor("connected")) << Dump();
    ASSERT_TRUE(server.NextEvent("connection"));
  }

  // Held by shared_ptr so tests can move, replace or reset it to exercise release while open.
  std::shared_ptr<WebSocket> socket_ = std::make_shared<WebSocket>();
};

// A TCP listener on 127.0.0.1 that never accepts: the kernel completes the
// TCP handshake for it and then nothing is ever said.
class SilentListener {
 public:
  // The zero port in address lets the kernel pick a free port, which getsockname reads back below.
  explicit SilentListener(int backlog = 8) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd_, backlog) != 0) {
      throw std::runtime_error("listen failed");
    }
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
    // Filler sockets are closed before the listener itself.
    for (int fd : fillers_) close(fd);
    close(fd_);
  }
  // Fills the accept queue so that further connection attempts go unanswered.
  void FillQueue(int count) {
    for (int i = 0; i < count; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port_);
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
      fillers_.push_back(fd);
    }
    std::this_thread::sleep_for(100ms);
  }
  // wss URL to the listener's port; nothing behind it ever speaks TLS.
  std::string Url() const { return "wss://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST_F(WebSocketTest, ExchangesTextMessagesAndClosesNormally) {
  auto server = StartServer();
  // Path and query must reach the server unchanged.
  socket_->Connect(server->Url("/socket/moderation?room=r1&token=abc"), &recorder_);
  ASSERT_TRUE(recorder_.log.WaitFor("connected")) << Dump();
  auto connection = server->NextEvent("connection");
  ASSERT_TRUE(connection);
  EXPECT_EQ(JsonString(*connection, "url"), "/socket/moderation?room=r1&token=abc");
  const std::string headers = JsonMember(*connection, "headers");
  // The Host header names the host without the port.
  EXPECT_EQ(JsonString(headers, "host"), "127.0.0.1");
  const std::string agent = JsonString(headers, "user-agent");
  // rfind at position 0 tests that the agent starts with "Boost.Beast/".
  EXPECT_EQ(agent.rfind("Boost.Beast/", 0), 0u) << agent;
  EXPECT_NE(agent.find(" websocket-client-coro"), std::string::npos) << agent;

  // Sends from different threads, one after the other, arrive in call order.
  for (const char* text : {"first", "second", "third"}) {
    // Each thread is joined before the next starts, so the call order is fixed while the calling
    // thread differs.
    std::thread([&, text] { EXPECT_TRUE(socket_->Send(text)); }).join();
  }
  for (const char* text : {"first", "second", "third"}) {
    EXPECT_EQ(server->NextReceived(), text);
  }

  server->Command(R"({"cmd":"raw","text":"from the server"})");
  EXPECT_TRUE(recorder_.log.WaitFor("message:from the server")) << Dump();

  // Mark lets Since return only log text written after this point.
  const size_t mark = LogCapture::Mark();
  socket_->Disconnect();
  EXPECT_TRUE(recorder_.log.WaitFor("disconnected")) << Dump();
  auto closed = server->NextEvent("ws-close");
  ASSERT_TRUE(closed);
  EXPECT_EQ(JsonMember(*closed, "code"), "1000");

  // Only the first Disconnect acts; nothing is sent after it.
  socket_->Disconnect();
  EXPECT_FALSE(socket_->Send("late"));
  std::this_thread::sleep_for(200ms);
  const std::string log = LogCapture::Since(mark);
  size_t closing = 0;
  // Counting restarts one past each hit, so every occurrence of the close log line is counted
  // once.
  for (size_t at = log.find("Closing web socket..."); at != std::string::npos;
       at = log.find("Closing web socket...", at + 1)) {
    ++closing;
  }
  EXPECT_EQ(closing, 1u) << log;
  EXPECT_EQ(recorder_.Endings(), 1u) << Dump();
  // Nothing, not even "late", may reach the server within 200 ms.
  EXPECT_FALSE(server->NextReceived(200ms));
}

TEST_F(WebSocketTest, WsSchemeStillUsesTlsAndDefaultsThePath) {
  auto server = StartServer();
  // The URL has no path, so the server seeing "/" shows the default path, and the connection
  // succeeding shows TLS was used despite the ws scheme.
  ConnectTo(*server, "ws://127.0.0.1:" + std::to_string(server->port()));
  EXPECT_EQ(JsonString(server->Lines()[1], "url"), "/");
}

TEST_F(WebSocketTest, MessagesSentBeforeTheUpgradeGoOutOnceOpen) {
  auto server = StartServer();
  socket_->Connect(server->Url("/"), &recorder_);
  // Send before the upgrade returns true: the message is queued and written once the connection
  // opens.
  EXPECT_TRUE(socket_->Send("early"));
  ASSERT_TRUE(recorder_.log.WaitFor("connected")) << Dump();
  EXPECT_EQ(server->NextReceived(), "early");
}

TEST_F(WebSocketTest, DisconnectWritesTheMessageInProgressAndDropsTheRest) {
  auto server = StartServer();
  // From inside the callback the three calls reach the I/O thread together:
  // the first message is being written when the close request is handled.
  recorder_.OnConnectedDo([this] {
    socket_->Send("in progress");
    socket_->Send("queued behind");
    socket_->Disconnect();
  });
  ConnectTo(*server);
  EXPECT_TRUE(recorder_.log.WaitFor("disconnected")) << Dump();
  auto closed = server->NextEvent("ws-close");
  ASSERT_TRUE(closed);
  EXPECT_EQ(JsonMember(*closed, "code"), "1000");
  // Only the message already being written arrives; "queued behind" is dropped by the close.
  EXPECT_EQ(server->NextReceived(), "in progress");
  EXPECT_FALSE(server->NextReceived(300ms));
}

TEST_F(WebSocketTest, CloseAfterQueuedWritesEverythingSentBeforeIt) {
  auto server = StartServer();
  recorder_.OnConnectedDo([this] {
    socket_->Send("notice");
    socket_->Send("41");
    // Unlike Disconnect, this closes only after everything queued so far has been written; the
    // Send after it is dropped.
    socket_->CloseAfterQueued();
    socket_->Send("after the close request");
  });
  ConnectTo(*server);
  EXPECT_TRUE(recorder_.log.WaitFor("disconnected")) << Dump();
  ASSERT_TRUE(server->NextEvent("ws-close"));
  EXPECT_EQ(server->NextReceived(), "notice");
  EXPECT_EQ(server->NextReceived(), "41");
  EXPECT_FALSE(server->NextReceived(300ms));
}

struct PeerEndingCase {
  const char* command;
  // Matched as a prefix, so "lost:" accepts any reason.
  const char* expected;  // the one ending event (prefix)
};

class WebSocketPeerEndingTest : public WebSocketTest,
                                public ::testing::WithParamInterface<PeerEndingCase> {};

TEST_P(WebSocketPeerEndingTest, ReportsHowThePeerEndedTheConnection) {
  auto server = StartServer();
  ConnectTo(*server);
  // Builds e.g. {"cmd":"drop"} for the server's control input.
  server->Command(std::string(R"({"cmd":")") + GetParam().command + "\"}");
  ASSERT_TRUE(recorder_.log.WaitFor(GetParam().expected)) << Dump();
  // A later Disconnect has nothing left to report.
  socket_->Disconnect();
  // Gives a second, wrong ending time to show up before Endings is checked.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder_.Endings(), 1u) << Dump();
  EXPECT_FALSE(socket_->Send("after the end"));
}

// The name generator gives each instance its command as the test name suffix.
INSTANTIATE_TEST_SUITE_P(
    Endings, WebSocketPeerEndingTest,
    ::testing::Values(PeerEndingCase{"close", "read-error"},  // close frame
                      PeerEndingCase{"drop", "read-error"},   // TCP closed without TLS close
                      PeerEndingCase{"reset", "lost:"}),      // reset: no longer silent
    [](const auto& info) { return std::string(info.param.command); });

// The server is destroyed at the end of the block so its port is free and refuses connections.
TEST_F(WebSocketTest, RefusedPortIsAConnectError) {
  int port = 0;
  {
    auto server = StartServer();
    port = server->port();
  }  // the server is gone: its port refuses connections
  socket_->Connect("wss://127.0.0.1:" + std::to_string(port) + "/", &recorder_);
  ASSERT_TRUE(recorder_.log.WaitFor("connect-error")) << Dump();
  // A refusal is error 1 and the only event: no disconnected follows.
  EXPECT_EQ(recorder_.log.Events(), std::vector<std::string>{"connect-error:1"});
}

TEST_F(WebSocketTest, UnusablePortIsAResolveError) {
  // 99999 is above 65535, the largest TCP port, so the endpoint fails before any connection is
  // tried, reported as error 0.
  socket_->Connect("wss://127.0.0.1:99999/", &recorder_);
  ASSERT_TRUE(recorder_.log.WaitFor("connect-error")) << Dump();
  EXPECT_EQ(recorder_.log.Events(), std::vector<std::string>{"connect-error:0"});
}

TEST_F(WebSocketTest, UntrustedCertificatesFailTheHandshake) {
  const auto& certs = TestCertificates::Get();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {certs.wrong_host_cert_file, certs.wrong_host_key_file},
      {certs.self_signed_cert_file, certs.self_signed_key_file}};
  // Each case has its own Recorder and socket so events from the two certificates never mix.
  for (const auto& [cert, key] : cases) {
    auto server = StartServer(cert, key);
    Recorder recorder;
    auto socket = std::make_shared<WebSocket>();
    const size_t mark = LogCapture::Mark();
    socket->Connect(server->Url("/"), &recorder);
    ASSERT_TRUE(recorder.log.WaitFor("connect-error")) << cert;
    // Error 2 for a failed TLS handshake, and the server never sees a connection event.
    EXPECT_EQ(recorder.log.Events(), std::vector<std::string>{"connect-error:2"}) << cert;
    EXPECT_FALSE(server->NextEvent("connection", 200ms)) << cert;
    EXPECT_NE(LogCapture::Since(mark).find("Server certificate rejected"), std::string::npos)
        << cert;
  }
}

// The kernel completes the TCP handshake but the listener never answers the TLS hello, so only the
// 1 s tls_handshake limit ends the attempt; the 20 s wait just bounds the test.
TEST_F(WebSocketTest, SilentPeerAfterTcpConnectIsGivenUp) {
  SilentListener listener;
  orvane_sdk::WebSocketTimeouts limits;
  limits.tls_handshake = 1s;
  socket_ = std::make_shared<WebSocket>(limits);
  socket_->Connect(listener.Url(), &recorder_);
  ASSERT_TRUE(recorder_.log.WaitFor("connect-error", 1, 20s)) << Dump();
  EXPECT_EQ(recorder_.log.Events(), std::vector<std::string>{"connect-error:2"});
}

// With backlog 0 and the queue already filled, the kernel leaves further connection attempts
// unanswered, so the 1 s connect limit ends this one as error 1.
TEST_F(WebSocketTest, UnansweredTcpConnectIsGivenUp) {
  SilentListener listener(0);
  listener.FillQueue(3);
  orvane_sdk::WebSocketTimeouts limits;
  limits.connect = 1s;
  socket_ = std::make_shared<WebSocket>(limits);
  socket_->Connect(listener.Url(), &recorder_);
  ASSERT_TRUE(recorder_.log.WaitFor("connect-error", 1, 20s)) << Dump();
  EXPECT_EQ(recorder_.log.Events(), std::vector<std::string>{"connect-error:1"});
}

// A Disconnect during the TLS handshake ends the attempt with a single disconnected event and no
// connect-error.
TEST_F(WebSocketTest, DisconnectWhileConnectingEndsTheAttempt) {
  SilentListener listener;
  socket_->Connect(listener.Url(), &recorder_);
  std::this_thread::sleep_for(200ms);  // the TLS handshake is waiting for the peer
  socket_->Disconnect();
  ASSERT_TRUE(recorder_.log.WaitFor("disconnected", 1, 5s)) << Dump();
  EXPECT_EQ(recorder_.log.Events(), std::vector<std::string>{"disconnected"});
}

// A peer that stops reading fills the TCP window: a write then never ends by
// itself, and neither would a close behind it or a close it never answers.
TEST_F(WebSocketTest, APeerThatStopsReadingCannotHoldAWriteOrTheClose) {
  // big_write sends 16 MiB the paused peer never reads; disconnect then asks for a close; the
  // third case closes with nothing pending, so only the unanswered close frame is left waiting.
  struct Case {
    const char* name;
    bool big_write;
    bool disconnect;
    const char* expected;
  } cases[] = {
      {"a write the peer never takes", true, false,
       "lost:Web socket write timed out: the peer is not reading"},
      {"a close behind such a write", true, true, "disconnected"},
      {"a close the peer never answers", false, true, "disconnected"},
  };
  // Large enough to exceed the socket buffers on both sides, so the write cannot finish while the
  // peer is paused.
  const std::string big(16 * 1024 * 1024, 'x');
  // One server serves all cases, each case's commands going to its new connection.
  auto server = StartServer();  // its commands act on the newest connection
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    orvane_sdk::WebSocketTimeouts limits;
    limits.write = 1s;
    limits.close = 1s;
    auto socket = std::make_shared<WebSocket>(limits);
    socket->Connect(server->Url("/"), &recorder);
    ASSERT_TRUE(recorder.log.WaitFor("connected"));
    ASSERT_TRUE(server->NextEvent("connection"));
    // "done" is the server's acknowledgement that reading is paused.
    server->Command(R"({"cmd":"pause"})");
    ASSERT_TRUE(server->NextEvent("done"));
    if (c.big_write) EXPECT_TRUE(socket->Send(big));
    // Well inside the 30 s the closing handshake would otherwise be given
    // (counted once Send returned; an emulator stretches the bound, as masking
    // the big message alone takes seconds there).
    const auto start = std::chrono::steady_clock::now();
    if (c.disconnect) socket->Disconnect();
    // ScaledTimeout stretches the 8 s bound on slower targets.
    const auto bound = orvane_test::ScaledTimeout(8s);
    ASSERT_TRUE(recorder.log.WaitFor(c.expected, 1, bound)) << recorder.log.Events().size();
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(recorder.Endings(), 1u);
    EXPECT_FALSE(socket->Send("after the end"));
  }
}

// A throwing callback is reported as lost with the exception's message, and the I/O thread stops
// reading.
TEST_F(WebSocketTest, ExceptionFromACallbackEndsTheIoThread) {
  auto server = StartServer();
  recorder_.OnMessageDo([](const std::string& message) {
    if (message == "throw") throw std::runtime_error("handler failed");
  });
  ConnectTo(*server);
  const size_t mark = LogCapture::Mark();
  server->Command(R"({"cmd":"raw","text":"throw"})");
  ASSERT_TRUE(recorder_.log.WaitFor("lost:")) << Dump();
  EXPECT_EQ(recorder_.log.Find("lost:"), "lost:Web socket error: handler failed");
  EXPECT_NE(LogCapture::Since(mark).find("Web socket error: handler failed"), std::string::npos);
  // Nothing is read any more.
  server->Command(R"({"cmd":"raw","text":"after"})");
  // One "done" for each raw command, so "after" has surely been sent before the check.
  ASSERT_TRUE(server->NextEvent("done"));
  ASSERT_TRUE(server->NextEvent("done"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder_.log.Count("message:after"), 0u);
  EXPECT_FALSE(socket_->Send("x"));
}

TEST_F(WebSocketTest, ReleasedFromInsideItsOwnCallbackStillClosesCleanly) {
  auto server = StartServer();
  std::atomic<bool> released{false};
  ConnectTo(*server);
  // owner now holds the only reference, so resetting it in the callback runs the destructor on the
  // I/O thread.
  std::shared_ptr<WebSocket> owner = std::move(socket_);
  recorder_.OnMessageDo([&](const std::string&) {
    owner.reset();  // the last reference goes on the I/O thread
    released = true;
  });
  server->Command(R"({"cmd":"raw","text":"release"})");
  auto closed = server->NextEvent("ws-close");
  ASSERT_TRUE(closed);
  EXPECT_TRUE(released.load());
  // Even released on its own I/O thread, the socket still sends a normal 1000 close.
  EXPECT_EQ(JsonMember(*closed, "code"), "1000");
  // The observer was detached: no report of that close.
  EXPECT_EQ(recorder_.log.Count("disconnected"), 0u);
}

TEST_F(WebSocketTest, ReleasingAnOpenSocketClosesIt) {
  auto server = StartServer();
  ConnectTo(*server);
  socket_->Send("last words");
  // Releasing with a message queued still writes that message before the close frame.
  socket_.reset();
  EXPECT_EQ(server->NextReceived(), "last words");
  auto closed = server->NextEvent("ws-close");
  ASSERT_TRUE(closed);
  EXPECT_EQ(JsonMember(*closed, "code"), "1000");
}

TEST_F(WebSocketTest, SecretsAreRedactedFromTheSendLog) {
  auto server = StartServer();
  ConnectTo(*server);
  const size_t mark = LogCapture::Mark();
  const std::string message =
      R"({"token":"tok-secret-1","msg":{"sdp":"v=0\r\na=ice-pwd:pwd-secret-2\r\n"}})";
  socket_->Send(message);
  // The message reaches the server unchanged; only the log is redacted.
  EXPECT_EQ(server->NextReceived(), message);
  const std::string log = LogCapture::Since(mark);
  EXPECT_NE(log.find("WebSocket::Send"), std::string::npos) << log;
  EXPECT_EQ(log.find("tok-secret-1"), std::string::npos) << log;
  // The token value and the ice-pwd value in the SDP must both be absent from the log.
  EXPECT_EQ(log.find("pwd-secret-2"), std::string::npos) << log;
}

}  // namespace
