#ifndef ORVANE_SDK_LICODE_CONNECTOR_H
#define ORVANE_SDK_LICODE_CONNECTOR_H

// Signalling with the Licode media server (its Erizo controller) over
// Socket.IO on a secure WebSocket.
//
//   1. ConnectToRoom decodes the Licode token (Base64 of a JSON object) and
//      connects to "/socket.io/?EIO=3&transport=websocket" (new scheme: with
//      the token's fields as percent-encoded query values).
//   2. The server's open packet sets the ping interval and time-out; its "40"
//      starts the keep-alive thread (a "2" every ping interval) and we send
//      the token as request number 0. A connection on which no packet at all
//      arrives for ping interval + ping time-out is abandoned as lost
//      (OnRoomConnectionFailed).
//   3. The server confirms the join with an acknowledgement ["success", room]
//      (plain mode) or an event "connected" (delivery-numbered mode, in which
//      every later event is acknowledged with "socketgd_ack" before it is
//      handled); OnRoomConnected follows.
//   4. Requests (subscribe, publish, ...) return their request number; the
//      server's acknowledgement carries it back to the observer.
//   5. Disconnect sends "clientDisconnection", stops the keep-alive, sends
//      "41" (plain mode) and closes the WebSocket; OnRoomDisconnected follows.
//
// Threads: requests come from any thread; transport events, and with them
// every observer call, arrive on the transport's I/O thread. Lock order: the
// transport's callback mutex, then ws_mutex_, then pending_msg_mutex_.
// Lifetime: released on another thread, the destructor waits for a running
// callback to end, and no observer call follows it. It may also be released
// from inside an observer call: every handler makes its observer call the
// last thing it does with the connector.

#include <rapidjson/fwd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "Credentials.h"
#include "ILicodeConnectorObserver.h"
#include "IWebSocketObserver.h"
#include "Message.h"
#include "RoomConnectParams.h"

namespace orvane_sdk {

class WebSocket;

class LicodeConnector : public IWebSocketObserver {
 public:
  static const char kWebSocketUrl[];  // "/socket.io/?EIO=3&transport=websocket"
  static const char kDefaultHost[];   // used by the new scheme when no host is given
  static constexpr int kDefaultPingIntervalMs = 12000;
  // Until the server's open packet says otherwise.
  static constexpr int kDefaultPingTimeoutMs = 60000;
  // The shortest keep-alive period taken from the server: a smaller
  // "pingInterval" would make the keep-alive flood the connection.
  static constexpr int kMinPingIntervalMs = 1000;
  // Delivery-numbered packets kept until the server acknowledges them.
  static constexpr size_t kMaxPendingDeliveries = 256;

  explicit LicodeConnector(ILicodeConnectorObserver* client);
  ~LicodeConnector() override;

  // Returns at once; the join is reported by OnRoomConnected. Throws
  // std::invalid_argument without credentials or with a token that is not
  // Base64 of JSON.
  void ConnectToRoom(const RoomConnectParams& connect_params,
                     std::shared_ptr<Credentials> credentials);
  // Leaves the room and closes the connection. Only the first call acts.
  void Disconnect();
  // Ends observer calls for good: when it returns (called from outside the
  // transport's callbacks), no observer call is running and none follows.
  // The owner calls it before it releases the connector.
  void DetachObserver();
  // Delivery-numbered packets the server has not acknowledged yet (at most
  // kMaxPendingDeliveries).
  size_t PendingDeliveries();

  // Requests. Each returns the request number it used, or -1 when nothing
  // was sent (not connected, or the transport refused the packet).
  // Throws std::invalid_argument when stream_id is not a decimal number.
  int SubscribeToStream(const std::string& stream_id, int max_video_bw);
  int UnsubscribeFromStream(const std::string& stream_id);
  // Sends nothing (and returns -1) without credentials or room settings.
  // replaces: the id of this client's publication that the new one takes
  // over after a lost connection (attribute "replacesStream"), or 0.
  int PublishMedia(const std::string& label, const bool& has_video, const bool& desktop_share,
                   long replaces = 0);
  int UnpublishMedia(long stream_id);
  int SendOffer(const std::string& connection_id, const std::string& erizo_id,
                const std::string& sdp);
  int SendAnswer(const std::string& connection_id, const std::string& erizo_id,
                 const std::string& sdp);
  int SendIceCandidate(const std::string& connection_id, const std::string& erizo_id,
                       const int& line_index, std::string msid, const std::string& candidate);
  bool UpdateStream(const std::string& stream_id, const std::string& erizo_id, bool mute_audio,
                    bool mute_video);
  bool UpdateStreamSlideshow(const std::string& stream_id, const std::string& erizo_id,
                             bool slide_show_mode);

  eSignallingType GetSignallingType() const { return signalling_type_.load(); }

  // The URL of the Licode endpoint for these parameters and this decoded
  // token (JSON text). Throws std::invalid_argument when the token is not JSON.
  static std::string BuildUrl(const RoomConnectParams& connect_params,
                              const std::string& token_json);

  // IWebSocketObserver; called by the transport only.
  void OnConnected() override;
  void OnConnectError(eSocketError error) override;
  void OnDisconnected() override;
  void OnMessage(const std::string& message) override;
  void OnReadError() override;
  void OnConnectionLost(const std::string& reason) override;

 protected:
  int Send(const std::string& key, rapidjson::Document& json, bool add_null);
  int Send(const std::string& key, long value, bool add_null);
  int Send(const std::string& key, rapidjson::Document& json, long* value, bool add_null);
  int SendText(const std::string& data, bool use_msg_counter);
  void SendACK(int ack_id);
  void SendToken();
  void SendWebSocketDisconnect();

  void StartAmAliveSending();
  void AmAliveSending();
  void StopAmAliveSending();

 private:
  void Dispatch(const std::string& message);
  // The room hears of the connection's end once, however many ways it ends.
  void ReportDisconnected();
  void ReportConnectionFailed(const std::string& reason);
  void HandleOpenPacket(const Message& message);
  void HandleAcknowledgement(const Message& message, const std::string& text);
  void HandleEvent(const Message& message);
  void OnJoinConfirmed(eSignallingType mode, const std::string& body);
  void OnSocketGdAck(const std::string& body);
  void OnStreamMessageErizo(const std::string& body);
  void OnConnectionMessageErizo(const std::string& body);
  void OnUpdateAttribureStream(const std::string& body);
  void OnDataStream(const std::string& body);
  std::shared_ptr<Credentials> GetCredentials();
  int SendConnectionMessage(const std::string& connection_id, const std::string& erizo_id,
                            rapidjson::Document& message);
  bool SendStreamMessage(const std::string& stream_id, const std::string& erizo_id,
                         rapidjson::Document& config);

  ILicodeConnectorObserver* const observer_;  // not owned
  std::atomic<eSignallingType> signalling_type_{Unknown};
  std::shared_ptr<WebSocket> web_socket_;

  std::atomic<bool> send_am_alive_{true};
  std::atomic<bool> ws_stopped_{true};
  std::atomic<bool> disconnect_requested_{false};
  std::atomic<bool> socketio_disconnect_sent_{false};
  std::atomic<int> ping_interval_{kDefaultPingIntervalMs};
  std::atomic<int> ping_timeout_{kDefaultPingTimeoutMs};
  // When the last packet arrived (steady clock ticks).
  std::atomic<std::chrono::steady_clock::rep> last_packet_{0};
  std::atomic<bool> joined_{false};        // the server confirmed the join
  std::atomic<bool> end_reported_{false};  // OnRoomDisconnected or OnRoomConnectionFailed sent

  std::mutex am_alive_mutex_;  // guards am_alive_thread_; the wait of am_alive_cond_
  std::condition_variable am_alive_cond_;
  std::thread am_alive_thread_;

  std::mutex ws_mutex_;  // serialises sending; guards the four members below
  std::shared_ptr<Credentials> credentials_;
  std::string token_json_;  // the decoded Licode token
  int message_id_ = 0;
  int socketgd_ = 0;

  std::mutex pending_msg_mutex_;  // guards pending_messages_ and pending_order_
  std::unordered_map<int, std::string> pending_messages_;
  std::deque<int> pending_order_;  // delivery numbers of pending_messages_, oldest first
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_LICODE_CONNECTOR_H
