#ifndef ORVANE_SDK_WEBSOCKET_H
#define ORVANE_SDK_WEBSOCKET_H

// A secure WebSocket client: one connection, text messages in both
// directions, one I/O thread. Used by both signalling connectors.
//
//   1. Connect(url, observer) splits the URL (defaults wss, 443, "/"), starts
//      the I/O thread, resolves, connects TCP (kConnectTimeoutSeconds), runs
//      the TLS handshake (chain and host name verified, SNI sent; time limit)
//      and the WebSocket upgrade (30 s); the result is OnConnected or
//      OnConnectError(step).
//   2. Once open, every received message goes to OnMessage; Send writes
//      messages in call order, one write outstanding at a time.
//   3. Disconnect closes with code 1000 after the write in progress (messages
//      queued behind it are dropped); CloseAfterQueued closes after every
//      message sent so far. Either ends in OnDisconnected, at the latest after
//      the close limit: a peer that does not finish the close in time (or has
//      stopped reading) has its connection dropped.
//   4. The peer's close frame or a dropped TCP connection gives OnReadError;
//      any other end of an open connection gives OnConnectionLost: also the
//      keep-alive's time-out (WebSocketTimeouts::keep_alive), Abort, and a
//      write that the peer does not take within the write limit.
//
// Threads: Connect, Send, Disconnect, CloseAfterQueued, Abort and SetObserver
// may be called from any thread; Send, Disconnect, CloseAfterQueued and Abort
// also from inside a callback. All callbacks run on the I/O thread while the callback
// mutex is held; SetObserver(nullptr) waits for a running callback to end
// (unless called from inside it). The network state lives in a session that
// the pending operations keep alive, so the transport may be released at any
// time, also from inside its own callback: the destructor gives a requested
// close a moment to finish and then stops and joins the I/O thread, or, when
// it runs on that thread, leaves it in a process-wide list: the library's loop
// thread joins it once it has ended, and at process exit the ones still
// running are stopped and joined before OpenSSL cleans up.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "IWebSocketObserver.h"

namespace orvane_sdk {

struct WebSocketTimeouts {
  std::chrono::milliseconds resolve{10000};
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds tls_handshake{15000};
  // The WebSocket upgrade.
  std::chrono::milliseconds websocket_handshake{30000};
  // One message write, once the connection is open.
  std::chrono::milliseconds write{10000};
  // From the close request to the end of the closing handshake, including the
  // writes still to be done before it.
  std::chrono::milliseconds close{3000};
  // How long the destructor lets a requested close finish before it stops
  // the I/O thread.
  std::chrono::milliseconds close_grace{5000};
  // Once open, the connection is lost when nothing (not even a pong) arrives
  // for this long; a WebSocket ping goes out after half of it. Zero: no pings
  // and no limit.
  std::chrono::milliseconds keep_alive{0};
};

class WebSocket {
 public:
  static constexpr int kConnectTimeoutSeconds = 15;

  WebSocket();
  explicit WebSocket(const WebSocketTimeouts& timeouts);
  ~WebSocket();

  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Starts the connection; one connection per object (a second call is
  // refused with an error log).
  void Connect(const std::string& url, IWebSocketObserver* observer);
  // Queues one text message. False when the transport has ended or a close
  // has been requested (the message is not sent).
  bool Send(const std::string& message);
  // Only the first of Disconnect and CloseAfterQueued has an effect.
  void Disconnect();
  void CloseAfterQueued();
  // Ends the connection at once, without a closing handshake, and reports
  // OnConnectionLost(reason) unless it has ended already: for a connection
  // that is known to be dead (its keep-alive went unanswered).
  void Abort(const std::string& reason);
  void SetObserver(IWebSocketObserver* observer);

  // The I/O context and the end of its thread's run; defined in the .cpp.
  struct IoRuntime;

 private:
  class Session;

  void RequestClose(bool flush_queue);

  const std::chrono::milliseconds close_grace_;
  // Declared in destruction order: the session must go before the I/O context
  // that its socket belongs to.
  std::shared_ptr<IoRuntime> io_;
  std::shared_ptr<Session> session_;
  std::thread ws_worker_thread_;
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_WEBSOCKET_H
