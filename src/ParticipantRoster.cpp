/*
 * Keeps a map from participant id to Participant under a recursive mutex, filled by moderation
 * events and read by stream queries. Each change edits the map and then, with the lock still held,
 * calls the observer loaded from the room's atomic pointer. TellOrder rebuilds a map from stream
 * id to order by asking the stream manager for each participant's stream. Queries about an unknown
 * participant answer -1 or false.
 */
#include "ParticipantRoster.h"

#include "StreamManager.h"
#include "Utility.h"

namespace orvane_sdk {

ParticipantRoster::ParticipantRoster(StreamManager* streams,
                                     const std::atomic<IRoomObserver*>* observer)
    : streams_(streams), observer_(observer) {}

// The lock argument is never read: requiring it only makes each caller show that it holds mutex_.
// The observer is loaded once, so a detach during the call is not seen until the next one.
template <typename Call>
void ParticipantRoster::TellApplication(const std::unique_lock<std::recursive_mutex>&, Call call) {
  if (IRoomObserver* observer = observer_->load()) call(observer);
}

void ParticipantRoster::Add(const Participant& participant) {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  // Replaces any earlier entry with the same id, including its order and mute state.
  participants_[participant._id] = participant;
  TellOrder(lock);
  long stream_id = 0;
  // Mute state is told only when the stream manager already has this participant's stream and its
  // id parses as a number.
  if (!StreamOf(participant._id, &stream_id)) return;
  TellApplication(lock, [&](IRoomObserver* observer) {
    // Any nonzero device value is told as muted.
    observer->OnStreamMute(stream_id, participant.status.devices.audio != 0,
                           participant.status.devices.video != 0);
  });
}

void ParticipantRoster::Remove(const std::string& participant_id) {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  participants_.erase(participant_id);
  TellOrder(lock);
}

void ParticipantRoster::SetMute(const std::string& participant_id, bool audio_muted,
                                bool video_muted) {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  auto found = participants_.find(participant_id);
  if (found == participants_.end()) return;
  // Stored as 1 or 0, the values that AudioMuted and VideoMuted compare against 1.
  found->second.status.devices.audio = audio_muted ? 1 : 0;
  found->second.status.devices.video = video_muted ? 1 : 0;
}

void ParticipantRoster::UpdateMute(const std::string& participant_id, bool audio_muted,
                                   bool video_muted) {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  // A detached room (being released) records nothing more either.
  if (observer_->load() == nullptr) return;
  auto found = participants_.find(participant_id);
  if (found == participants_.end()) return;
  found->second.status.devices.audio = audio_muted ? 1 : 0;
  found->second.status.devices.video = video_muted ? 1 : 0;
  // The stream whose mute state is told is the one StreamSubscribed recorded for this participant.
  const long stream_id = found->second.streams.mediaStreamId;
  TellApplication(lock, [&](IRoomObserver* observer) {
    observer->OnStreamMute(stream_id, audio_muted, video_muted);
  });
}

void ParticipantRoster::Clear() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  participants_.clear();
}

void ParticipantRoster::SetOrder(const std::map<std::string, int>& order) {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  for (const auto& entry : order) {
    // An existing participant keeps everything but its order; only a new entry gets its _id. For
    // example, {"a": 2} for an unknown "a" adds a participant with _id "a", order 2 and default
    // status.
    auto inserted = participants_.emplace(entry.first, Participant());
    if (inserted.second) inserted.first->second._id = entry.first;
    inserted.first->second.order = entry.second;
  }
  TellOrder(lock);
}

void ParticipantRoster::StreamCreated(long stream_id, const std::string& participant_id,
                                      StreamType type, bool local) {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  auto found = participants_.find(participant_id);
  TellApplication(lock, [&](IRoomObserver* observer) {
    if (found != participants_.end()) {
      observer->OnStreamCreated(stream_id, type, local, found->second.order, found->second.name,
                                participant_id, found->second.status);
    } else {
      // The participant is not known yet, so the application gets order -1, an empty name and a
      // default status.
      observer->OnStreamCreated(stream_id, type, local, -1, "", participant_id,
                                Participant::Status());
    }
  });
}

void ParticipantRoster::StreamSubscribed(long stream_id, const std::string& participant_id) {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  auto found = participants_.find(participant_id);
  if (found == participants_.end()) return;
  found->second.streams.mediaStreamId = stream_id;
  // Copied before the call, so the application is told the state that was stored.
  const Participant::Status::Devices devices = found->second.status.devices;
  TellApplication(lock, [&](IRoomObserver* observer) {
    observer->OnStreamMute(stream_id, devices.audio != 0, devices.video != 0);
  });
}

int ParticipantRoster::Order(const std::string& participant_id) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto found = participants_.find(participant_id);
  return found == participants_.end() ? -1 : found->second.order;
}

bool ParticipantRoster::AudioMuted(const std::string& participant_id) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto found = participants_.find(participant_id);
  return found != participants_.end() && found->second.status.devices.audio == 1;
}

bool ParticipantRoster::VideoMuted(const std::string& participant_id) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto found = participants_.find(participant_id);
  return found != participants_.end() && found->second.status.devices.video == 1;
}

void ParticipantRoster::TellOrder(const std::unique_lock<std::recursive_mutex>& lock) {
  std::map<long, int> order;
  for (const auto& entry : participants_) {
    // Participants without an id are left out of the order.
    if (entry.first.empty()) continue;
    long stream_id = 0;
    // For example, "a" with order 1 and stream "42", plus "b" with no stream, gives {42: 1}.
    if (StreamOf(entry.first, &stream_id)) order[stream_id] = entry.second.order;
  }
  TellApplication(lock, [&](IRoomObserver* observer) { observer->OnOrderChanged(order); });
}

bool ParticipantRoster::StreamOf(const std::string& participant_id, long* stream_id) const {
  auto stream = streams_->GetStreamByParticipantId(participant_id);
  // False when there is no stream or when its id does not parse, and stream_id is then not relied
  // on by callers.
  return stream && Utility::ParseStreamId(stream->GetStreamId(), stream_id);
}

}  // namespace orvane_sdk
