/*
 * Declares the interface through which the room reports to the client facade: the outcome of a
 * join, streams appearing, disappearing, being muted or reordered, published local streams,
 * transcript messages, errors, and the steps of recovering a lost connection. The recovery calls
 * have empty default bodies, so an implementation may leave them out.
 */
#ifndef ORVANE_SDK_I_ROOM_OBSERVER_H
#define ORVANE_SDK_I_ROOM_OBSERVER_H

#include <map>
#include <string>

#include "orvane_sdk/participant.h"
#include "orvane_sdk/room_parameters.h"
#include "orvane_sdk/stream_type.h"

namespace orvane_sdk {

// The room's notifications to the client facade. Called on signalling, media
// and speech threads; see each caller for the locks held.
class IRoomObserver {
 public:
  virtual ~IRoomObserver() = default;
  virtual void OnRoomConnected(const RoomParameters& parameters) = 0;
  virtual void OnRoomConnectError(const std::string& message) = 0;
  virtual void OnRoomDisconnected() = 0;
  // Reports a new stream with its kind, whether it is the local participant's, its place in the
  // order, its name, and its owner's id and status.
  virtual void OnStreamCreated(long streamId, StreamType type, bool isLocal, int order,
                               const std::string& name, const std::string& participantId,
                               const Participant::Status& status) = 0;
  virtual void OnStreamRemoved(long streamId) = 0;
  virtual void OnPublishComplete(long streamId, std::string invitationToken) = 0;
  virtual void OnStreamMute(long streamId, bool audio_muted, bool video_muted) = 0;
  virtual void OnOrderChanged(const std::map<long, int>& order) = 0;
  virtual void OnError(const std::string& message) = 0;
  virtual void OnSendTranscriptMessage(const std::string& participant_id,
                                       const std::string& message) = 0;
  virtual void OnShareTranscript(const std::string& participant_id,
                                 const std::string& original_text,
                                 const std::string& translated_text) = 0;
  // The room's recovery from a lost connection (IConnectionObserver).
  virtual void OnReconnecting(const std::string& reason, int attempt) {}
  // Follows OnReconnecting calls once the room has recovered; empty by default like
  // OnReconnecting.
  virtual void OnReconnected() {}
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_I_ROOM_OBSERVER_H
