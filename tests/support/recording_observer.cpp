/*
 * Turns each application-observer callback into one text line, led by the callback's name, and
 * appends it to a mutex-guarded list. Each append wakes all waiters. Count and WaitFor select
 * lines by that name prefix. Events returns a copy for exact sequence comparison, and Clear
 * empties the list between test phases.
 */
#include "support/recording_observer.h"
#include "support/test_timing.h"

#include <sstream>

namespace orvane_test {

// The notification is sent after the lock is released, so a woken waiter can take the mutex at
// once.
void RecordingObserver::Record(std::string event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

void RecordingObserver::OnPublishComplete(long streamId, const std::string& invitationToken) {
  Record("OnPublishComplete " + std::to_string(streamId) + " " + invitationToken);
}

// Only the video resolution is kept: 1280 by 720 becomes "OnRoomConnected 1280x720".
void RecordingObserver::OnRoomConnected(const orvane_sdk::RoomParameters& p) {
  Record("OnRoomConnected " + std::to_string(p.video_resolution_.width) + "x" +
         std::to_string(p.video_resolution_.height));
}

void RecordingObserver::OnStreamCreated(long streamId, const std::string& name,
                                        const std::string& participantId,
                                        orvane_sdk::StreamType type, bool isLocal, int order,
                                        const orvane_sdk::Participant::Status& status) {
  std::ostringstream text;
  text << "OnStreamCreated " << streamId << " name=" << name << " participant=" << participantId
       << " type=" << type << " local=" << isLocal << " order=" << order
       << " audio=" << status.devices.audio << " video=" << status.devices.video;
  Record(text.str());
}

void RecordingObserver::OnStreamRemoved(long streamId) {
  Record("OnStreamRemoved " + std::to_string(streamId));
}

void RecordingObserver::OnRoomDisconnected() { Record("OnRoomDisconnected"); }

void RecordingObserver::OnError(const std::string& error) { Record("OnError " + error); }

void RecordingObserver::OnStreamMute(long streamId, bool audio_muted, bool video_muted) {
  // std::to_string on a bool gives "1" or "0", so stream 5 with only audio muted records
  // "OnStreamMute 5 1 0".
  Record("OnStreamMute " + std::to_string(streamId) + " " + std::to_string(audio_muted) + " " +
         std::to_string(video_muted));
}

void RecordingObserver::OnOrderChanged(const std::map<long, int>& order) {
  std::ostringstream text;
  text << "OnOrderChanged";
  // std::map iterates by ascending stream id, so {3:1, 2:0} always records "OnOrderChanged 2:0
  // 3:1". An empty map records just "OnOrderChanged".
  for (const auto& entry : order) text << " " << entry.first << ":" << entry.second;
  Record(text.str());
}

void RecordingObserver::OnTranscript(const std::string& participant_id,
                                     const std::string& original_text,
                                     const std::string& translated_text) {
  Record("OnTranscript " + participant_id + "|" + original_text + "|" + translated_text);
}

std::vector<std::string> RecordingObserver::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

// The caller must hold mutex_. Matching is by prefix only: "OnStream" counts OnStreamCreated,
// OnStreamRemoved and OnStreamMute lines alike, and an empty prefix counts every event.
size_t RecordingObserver::CountLocked(const std::string& prefix) const {
  size_t count = 0;
  for (const auto& event : events_) {
    if (event.compare(0, prefix.size(), prefix) == 0) ++count;
  }
  return count;
}

size_t RecordingObserver::Count(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return CountLocked(prefix);
}

bool RecordingObserver::WaitFor(const std::string& prefix, size_t count,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked before any wait, so lines recorded earlier already count. After the
  // timeout (passed through ScaledTimeout) the predicate's last result is returned, and a count of
  // 0 is true at once.
  return changed_.wait_for(lock, orvane_test::ScaledTimeout(timeout), [&] { return CountLocked(prefix) >= count; });
}

void RecordingObserver::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

}  // namespace orvane_test
