#ifndef ORVANE_TESTS_SUPPORT_SCRIPTED_HTTPS_SERVER_H
#define ORVANE_TESTS_SUPPORT_SCRIPTED_HTTPS_SERVER_H

// A TLS server on 127.0.0.1 or ::1 (ephemeral port) that answers each accepted
// connection with the next scripted reply and records the exact bytes of every
// request it reads (header block plus Content-Length bytes of body).
//
//   1. Queue replies with Script(); each new connection takes the next one
//      (an empty script answers "HTTP/1.1 500 No script" and closes).
//   2. Point the client at Host() ("127.0.0.1:<port>").
//   3. Wait for and inspect requests with WaitForRequests() / Requests().
//
// The object owns its I/O thread; the destructor stops and joins it and closes
// every open connection.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane_test {

struct ScriptedReply {
  enum class Action {
    kRespond,             // read the request, write the pieces, close_notify, close
    kRespondThenCut,      // read the request, write the pieces, close TCP without close_notify
    kSilentTcp,           // accept TCP and never speak, not even TLS
    kSilentAfterRequest,  // complete TLS, read the request, never answer
    kCloseAfterRequest,   // complete TLS, read the request, close without an answer
  };
  Action action = Action::kRespond;
  std::vector<std::string> pieces;  // one TLS write each
  std::chrono::milliseconds pause_between_pieces{30};

  // The whole response in one write.
  static ScriptedReply Whole(std::string response);
  static ScriptedReply InPieces(std::vector<std::string> pieces);
  static ScriptedReply Silent(Action action);
  // A complete response: status line, the given header lines ("Name: value"),
  // a blank line and the body, written in one piece. No Content-Length is added.
  static ScriptedReply Http(int status, const std::string& reason,
                            const std::vector<std::string>& headers, const std::string& body);
};

struct RecordedRequest {
  std::string bytes;
  std::string server_name;  // SNI sent by the client, "" when none
};

class ScriptedHttpsServer {
 public:
  enum class Certificate { kTrusted, kWrongHost, kSelfSigned };

  // `address` is a loopback literal: "127.0.0.1" or "::1". Throws when it
  // cannot be bound.
  explicit ScriptedHttpsServer(Certificate certificate = Certificate::kTrusted,
                               const std::string& address = "127.0.0.1");
  ~ScriptedHttpsServer();

  ScriptedHttpsServer(const ScriptedHttpsServer&) = delete;
  ScriptedHttpsServer& operator=(const ScriptedHttpsServer&) = delete;

  unsigned short Port() const { return port_; }
  // "127.0.0.1:<port>" or "[::1]:<port>".
  std::string Host() const { return host_ + ":" + std::to_string(port_); }

  void Script(ScriptedReply reply);
  std::vector<RecordedRequest> Requests() const;
  // True when at least `count` requests were recorded within `limit`.
  bool WaitForRequests(size_t count, std::chrono::milliseconds limit) const;
  size_t AcceptedConnections() const;

  // Called on the server thread.
  ScriptedReply NextReply();
  void Record(RecordedRequest request);

 private:
  void Accept();

  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::string host_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<ScriptedReply> script_;        // guarded by mutex_
  std::vector<RecordedRequest> requests_;   // guarded by mutex_
  size_t accepted_ = 0;                     // guarded by mutex_

  std::thread thread_;  // runs io_; joined by the destructor
};

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_SCRIPTED_HTTPS_SERVER_H
