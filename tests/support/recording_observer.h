#ifndef ORVANE_TESTS_SUPPORT_RECORDING_OBSERVER_H
#define ORVANE_TESTS_SUPPORT_RECORDING_OBSERVER_H

// An application observer that records every call as one line of text, so
// tests can wait for and compare exact event sequences.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "orvane_sdk/orvane_sdk.h"

namespace orvane_test {

class RecordingObserver : public orvane_sdk::IOrvaneClientObserver {
 public:
  void OnPublishComplete(long streamId, const std::string& invitationToken) override;
  void OnRoomConnected(const orvane_sdk::RoomParameters& roomParameters) override;
  void OnStreamCreated(long streamId, const std::string& name, const std::string& participantId,
                       orvane_sdk::StreamType type, bool isLocal, int order,
                       const orvane_sdk::Participant::Status& status) override;
  void OnStreamRemoved(long streamId) override;
  void OnRoomDisconnected() override;
  void OnError(const std::string& error) override;
  void OnStreamMute(long streamId, bool audio_muted, bool video_muted) override;
  void OnOrderChanged(const std::map<long, int>& order) override;
  void OnTranscript(const std::string& participant_id, const std::string& original_text,
                    const std::string& translated_text) override;

  std::vector<std::string> Events() const;
  size_t Count(const std::string& prefix) const;
  // Waits until an event starting with prefix has been recorded `count` times.
  bool WaitFor(const std::string& prefix, size_t count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  void Clear();

 private:
  void Record(std::string event);
  size_t CountLocked(const std::string& prefix) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;  // guarded by mutex_
};

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_RECORDING_OBSERVER_H
