#ifndef ORVANE_SDK_IWEBSOCKET_OBSERVER_H
#define ORVANE_SDK_IWEBSOCKET_OBSERVER_H

#include <cstdint>
#include <string>

namespace orvane_sdk {

// The connection step that failed.
enum class eSocketError : int32_t {
  Resolve = 0,    // name resolution
  Connect = 1,    // TCP connect
  Handshake = 2,  // TLS handshake or WebSocket upgrade
};

// Implemented by the signalling connectors. Every call arrives on the
// transport's I/O thread, with the transport's callback mutex held.
//
// After WebSocket::Connect exactly one of OnConnectError, OnReadError,
// OnDisconnected and OnConnectionLost ends the connection; nothing follows it.
class IWebSocketObserver {
 public:
  virtual ~IWebSocketObserver() = default;

  // The WebSocket upgrade succeeded.
  virtual void OnConnected() = 0;
  // A connection step failed (before OnConnected).
  virtual void OnConnectError(eSocketError error) = 0;
  // The close asked for by this side (Disconnect) has completed. Also
  // reported when Disconnect stops a connection that was not open yet, or
  // that had already failed unnoticed, so that a requested close always ends.
  virtual void OnDisconnected() = 0;
  // One complete received message.
  virtual void OnMessage(const std::string& message) = 0;
  // The peer ended the connection: it sent a close frame, or it dropped the
  // TCP connection without a TLS close.
  virtual void OnReadError() = 0;
  // The open connection ended in any other way: the connection was reset,
  // the TLS stream ended without a WebSocket close, a protocol error, or an
  // exception escaped a callback and ended the I/O thread ("Web socket
  // error: " + its text). Without this report such endings would go unseen.
  virtual void OnConnectionLost(const std::string& reason) = 0;
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_IWEBSOCKET_OBSERVER_H
