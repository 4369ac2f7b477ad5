#ifndef ORVANE_SDK_ILICODE_CONNECTOR_OBSERVER_H
#define ORVANE_SDK_ILICODE_CONNECTOR_OBSERVER_H

#include <string>

namespace orvane_sdk {

// The room's side of the Licode connector. Every call arrives on the Licode
// transport's I/O thread with the transport's callback mutex held: do not
// block for long, and do not call the connector's ConnectToRoom from here.
// The request ids are the numbers that the connector's requests returned.
//
// A connection attempt ends with exactly one of OnRoomDisconnected and
// OnRoomConnectionFailed.
class ILicodeConnectorObserver {
 public:
  virtual ~ILicodeConnectorObserver() = default;

  // The join is confirmed: `json` is the room description.
  virtual void OnRoomConnected(std::string json, std::string myParticipantId) = 0;
  // The connection has ended: the close asked for by Disconnect completed, or
  // the server closed the connection.
  virtual void OnRoomDisconnected() = 0;
  virtual void OnMediaStreamPublished(int requestId, long streamId, std::string erizoId,
                                      std::string connectionId) = 0;
  virtual void OnStreamAdded(std::string json) = 0;
  virtual void OnStreamRemoved(long streamId) = 0;
  virtual void OnRemoteStreamSubscribed(int requestId, std::string erizoId,
                                        std::string connectionId) = 0;
  virtual void OnRemoteStreamUnSubscribed(int requestId) = 0;
  // The server refused a request after the join ([false, reason] to a
  // subscription, ["error", reason] to any request).
  virtual void OnRequestRefused(int requestId, std::string reason) {}
  virtual void OnRemoteStreamStarted(long id, std::string erizoId) = 0;
  virtual void OnRemoteStreamReady(std::string connectionId) = 0;
  virtual void OnAnswer(std::string connectionId, std::string sdp) = 0;
  virtual void OnOffer(std::string connectionId, std::string erizoId, std::string sdp) = 0;
  virtual void OnUpdateAttribureStream(std::string obj) = 0;
  virtual void OnDataStream(std::string obj) = 0;
  // The connection could not be made (name resolution, TCP connect, TLS
  // handshake or WebSocket upgrade failed), or it ended without a close from
  // either side (reset, a packet that could not be decoded, a handler that
  // threw: "Web socket error: " + its text). Nothing is sent any more and no
  // OnRoomDisconnected follows; `reason` is a text for the log.
  virtual void OnRoomConnectionFailed(std::string reason) = 0;
  // The media server reports that one media connection failed.
  virtual void OnConnectionFailed(std::string connectionId, std::string reason) {}
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_ILICODE_CONNECTOR_OBSERVER_H
