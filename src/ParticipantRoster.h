#ifndef ORVANE_SDK_PARTICIPANT_ROSTER_H
#define ORVANE_SDK_PARTICIPANT_ROSTER_H

// The room's participants as the moderation server announces them: their
// mute state and layout order, and what the application hears of them with
// their streams.
//
//   1. Moderation events (Add, Remove, SetMute, UpdateMute, SetOrder) keep the
//      list. Every change of members or order is told to the application as
//      OnOrderChanged: stream id → order for each participant whose stream
//      the stream manager has (also when that map is empty).
//   2. A participant added while its stream exists, a mute update, and a
//      subscription to a participant's stream (StreamSubscribed) tell the
//      application OnStreamMute; SetMute only records.
//   3. A new stream (StreamCreated) is told to the application with its
//      participant's order, name and status (order -1 and defaults when the
//      participant is not known yet).
//   4. The stream observer's queries (Order, AudioMuted, VideoMuted) read the
//      list.
//
// Threads: moderation events on the moderation I/O thread, stream events on
// the Licode I/O thread and GStreamer threads, queries on GStreamer threads.
// mutex_ is held while the application is called (TellApplication), so that
// it hears of members, mute and order in the order the events came; it is
// recursive, so that the application may call back into the room from there.
// Lock order: a transport's callback mutex, then mutex_, then the stream
// manager's registry lock.

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "IRoomObserver.h"
#include "orvane_sdk/participant.h"
#include "orvane_sdk/stream_type.h"

namespace orvane_sdk {

class StreamManager;

class ParticipantRoster {
 public:
  // Both borrowed from the room, which outlives the roster; observer may be
  // cleared (null) at any time.
  ParticipantRoster(StreamManager* streams, const std::atomic<IRoomObserver*>* observer);

  ParticipantRoster(const ParticipantRoster&) = delete;
  ParticipantRoster& operator=(const ParticipantRoster&) = delete;

  // Inserts or replaces the participant under its _id.
  void Add(const Participant& participant);
  void Remove(const std::string& participant_id);
  // Records the mute state of a known participant.
  void SetMute(const std::string& participant_id, bool audio_muted, bool video_muted);
  // Records it and tells the application, for the participant's media stream.
  void UpdateMute(const std::string& participant_id, bool audio_muted, bool video_muted);
  // Participants not known yet are added with only their order.
  void SetOrder(const std::map<std::string, int>& order);
  // Forgets everyone (the moderation connection is being replaced; the new
  // one announces the room again). The application is not told.
  void Clear();

  void StreamCreated(long stream_id, const std::string& participant_id, StreamType type,
                     bool local);
  // The room subscribed to stream_id of participant_id: it becomes the
  // participant's media stream, and its mute state is told.
  void StreamSubscribed(long stream_id, const std::string& participant_id);

  // -1 for a participant that is not known.
  int Order(const std::string& participant_id) const;
  // The participant's microphone (camera) is muted; false when not known.
  bool AudioMuted(const std::string& participant_id) const;
  bool VideoMuted(const std::string& participant_id) const;

 private:
  // Calls the application, unless it is detached, with mutex_ held.
  template <typename Call>
  void TellApplication(const std::unique_lock<std::recursive_mutex>& lock, Call call);
  void TellOrder(const std::unique_lock<std::recursive_mutex>& lock);
  // The stream id of the participant's stream in the stream manager.
  bool StreamOf(const std::string& participant_id, long* stream_id) const;

  StreamManager* const streams_;
  const std::atomic<IRoomObserver*>* const observer_;

  mutable std::recursive_mutex mutex_;
  std::map<std::string, Participant> participants_;  // guarded by mutex_
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_PARTICIPANT_ROSTER_H
