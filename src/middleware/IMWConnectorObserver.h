#ifndef ORVANE_SDK_MIDDLEWARE_IMW_CONNECTOR_OBSERVER_H
#define ORVANE_SDK_MIDDLEWARE_IMW_CONNECTOR_OBSERVER_H

#include <map>
#include <memory>
#include <string>

#include "Credentials.h"
#include "orvane_sdk/participant.h"

namespace orvane_sdk {
namespace middleware {

// The room's side of the moderation connector. Every call arrives on the
// moderation transport's I/O thread with the transport's callback mutex held.
// An exception thrown from here is not caught by the connector: it ends the
// transport's I/O thread and comes back as OnMWConnectionFailed("Web socket
// error: " + its text).
//
// A connection ends with one of OnMWDisconnected (after Disconnect),
// OnMWReconnectionNeeded (server close before the join was accepted) and
// OnMWConnectionFailed (everything else).
class IMWConnectorObserver {
 public:
  virtual ~IMWConnectorObserver() = default;

  virtual void OnMWConnected() = 0;
  // The server rejected the join ("join-reject").
  virtual void OnMWConnectionError(const std::string& reason, const std::string& message) = 0;
  // The close asked for by Disconnect has completed.
  virtual void OnMWDisconnected() = 0;
  // The server ended the connection before it accepted the join.
  virtual void OnMWReconnectionNeeded() = 0;
  virtual void onMWJoinAccepted(std::shared_ptr<Credentials> credentials) = 0;
  // Part of the interface; the connector never calls these three.
  virtual void Subscribed() = 0;
  virtual void UnSubscribed() = 0;
  virtual std::string ShowStatistic() = 0;
  // A participant with a camera stream was announced.
  virtual void OnMuteData(const std::string& participant_id, bool audio_muted,
                          bool video_muted) = 0;
  virtual void OnMuteUpdate(const std::string& participant_id, bool audio_muted,
                            bool video_muted) = 0;
  virtual void OnOrderChanged(const std::map<std::string, int>& order) = 0;
  virtual void OnParticipantAdded(const Participant& participant) = 0;
  virtual void OnParticipantRemoved(const std::string& participant_id) = 0;
  virtual void OnTurnOnSubtitles(const std::string& language) = 0;
  virtual void OnSendTranscriptMessage(const std::string& participant_id,
                                       const std::string& message) = 0;
  // Called once per translation.
  virtual void OnShareTranscript(const std::string& participant_id,
                                 const std::string& original_text,
                                 const std::string& translated_text) = 0;
  // The connection could not be made (resolution, TCP, TLS or upgrade), or it
  // ended without a close asked for by this side and after the join was
  // accepted (server close, reset, a message that could not be handled, an
  // exception from a callback). Nothing is sent any more and no
  // OnMWDisconnected follows; `reason` is a text for the log.
  virtual void OnMWConnectionFailed(const std::string& reason) = 0;
};

}  // namespace middleware
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MIDDLEWARE_IMW_CONNECTOR_OBSERVER_H
