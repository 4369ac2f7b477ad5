/*
 * Holds the shared EventLog and two recorders that write into it. RecordingStreamObserver logs the
 * room-side callbacks a stream makes, and RecordingStream logs the calls made on the stream. Both
 * append through Record, which wakes waiters so that WaitFor and WaitUntil re-check the whole
 * list. Query methods return fixed answers and record nothing.
 */
#include "support/recording_stream.h"

#include <algorithm>

namespace orvane_test {

using orvane_sdk::media_elements::IceGatheringState;
using orvane_sdk::media_elements::IStream;
using orvane_sdk::media_elements::StreamParams;

void EventLog::Record(std::string event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(event));
  // notify_all runs while the lock is still held, so waiters re-check only after Record returns
  // and releases it.
  changed_.notify_all();
}

std::vector<std::string> EventLog::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

bool EventLog::WaitFor(const std::string& prefix, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    // rfind(prefix, 0) == 0 is a starts-with test over every recorded line, so a line logged
    // before the call already satisfies it. The timeout is used as given, not passed through
    // ScaledTimeout.
    return std::any_of(events_.begin(), events_.end(),
                       [&](const std::string& event) { return event.rfind(prefix, 0) == 0; });
  });
}

bool EventLog::WaitUntil(const std::function<bool(const std::vector<std::string>&)>& done,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // done runs with mutex_ held, so it must not call Record or Events on this log: std::mutex is
  // not recursive, and doing so would deadlock.
  return changed_.wait_for(lock, timeout, [&] { return done(events_); });
}

void RecordingStreamObserver::OnOfferCreated(std::string streamId, std::string sdp) {
  // Only the stream id is logged; the SDP text is dropped.
  log_->Record("OnOfferCreated " + streamId);
}
void RecordingStreamObserver::OnAnswerCreated(std::string streamId, std::string sdp) {
  log_->Record("OnAnswerCreated " + streamId);
}
void RecordingStreamObserver::OnIceCandidateCreated(std::string streamId, int lineIndex,
                                                    std::string msid, std::string candidate) {
  log_->Record("OnIceCandidateCreated " + streamId + " " + std::to_string(lineIndex) + " " + msid +
               " " + candidate);
}
void RecordingStreamObserver::OnIceGatheringStateChange(std::string streamId,
                                                        IceGatheringState state) {
  // The gathering state is logged as its integer value via std::to_string.
  log_->Record("OnIceGatheringStateChange " + streamId + " " + std::to_string(state));
}
void RecordingStreamObserver::OnStreamCreated(long streamId, const std::string& name,
                                              orvane_sdk::StreamType type, bool local) {
  log_->Record("OnStreamCreated " + std::to_string(streamId));
}
std::shared_ptr<orvane_sdk::RoomCredentials> RecordingStreamObserver::GetRoomCredentials() {
  return nullptr;
}
// These queries return fixed defaults (no order, nothing muted) and leave no line.
int RecordingStreamObserver::GetStreamOrder(std::string) { return -1; }
bool RecordingStreamObserver::GetAudioMuted(std::string) { return false; }
bool RecordingStreamObserver::GetVideoMuted(std::string) { return false; }
void RecordingStreamObserver::SendVoiceActivation(bool active) {
  // The "Observer::" prefix keeps these lines apart from RecordingStream's own
  // "SendVoiceActivation" and "OnError" lines in a shared log; WaitFor("OnError") never matches
  // "Observer::OnError".
  log_->Record("Observer::SendVoiceActivation " + std::to_string(active));
}
void RecordingStreamObserver::OnError(const std::string& error) {
  log_->Record("Observer::OnError " + error);
}
void RecordingStreamObserver::UpdateQoE(long qoe) {
  log_->Record("UpdateQoE " + std::to_string(qoe));
}
void RecordingStreamObserver::UpdateVideoCaps(int width, int height, int fps) {
  log_->Record("UpdateVideoCaps " + std::to_string(width) + "x" + std::to_string(height) + "@" +
               std::to_string(fps));
}
void RecordingStreamObserver::UpdateVideoBitrate(unsigned int bitrate) {
  log_->Record("UpdateVideoBitrate " + std::to_string(bitrate));
}
void RecordingStreamObserver::RecreateStream(std::shared_ptr<IStream> stream) {
  // A null stream logs "RecreateStream null"; a RecordingStream logs "RecreateStream 7" because
  // its id is fixed.
  log_->Record("RecreateStream " + (stream ? stream->GetStreamId() : std::string("null")));
}

void RecordingStream::SetIceCandidate(int lineIndex, const std::string& candidate) {
  // Neither the line index nor the candidate text is logged, only that the call happened.
  log_->Record("SetIceCandidate");
}
void RecordingStream::NotifyIceCandidatesSet() { log_->Record("NotifyIceCandidatesSet"); }
void RecordingStream::SetAnswer(const std::string&) { log_->Record("SetAnswer"); }
void RecordingStream::SetOffer(const std::string&) { log_->Record("SetOffer"); }
void RecordingStream::SetParams(const StreamParams&) { log_->Record("SetParams"); }
// Returns a default-constructed StreamParams whatever SetParams was given.
StreamParams RecordingStream::GetParams() { return StreamParams(); }
void RecordingStream::FillFromJson(const std::string&) { log_->Record("FillFromJson"); }
// Reports success so the code under test proceeds as if following worked. GetFollowParams leaves
// both out-parameters untouched.
bool RecordingStream::Follow(const orvane_sdk::MediaSettings&, orvane_sdk::IStreamSubscriber*) {
  log_->Record("Follow");
  return true;
}
void RecordingStream::GetFollowParams(orvane_sdk::MediaSettings*,
                                      orvane_sdk::IStreamSubscriber**) {}
void RecordingStream::Unfollow() { log_->Record("Unfollow"); }
void RecordingStream::UpdateMediaSettings(const orvane_sdk::MediaSettings&) {
  log_->Record("UpdateMediaSettings");
}
void RecordingStream::ApplyTransform(const orvane_sdk::MediaSettings&) {
  log_->Record("ApplyTransform");
}
void RecordingStream::RunIfReady() { log_->Record("RunIfReady"); }
// Every instance reports this same id.
std::string RecordingStream::GetStreamId() { return "7"; }
std::string RecordingStream::GetParticipantId() { return ""; }
// Frames are refused and not logged.
bool RecordingStream::PutVideoFrame(unsigned char*, size_t, size_t) { return false; }
bool RecordingStream::PutAudioFrame(unsigned char*, size_t) { return false; }
void RecordingStream::SendVoiceActivation(bool active) {
  log_->Record("SendVoiceActivation " + std::to_string(active));
}
void RecordingStream::Stop() {
  // Recorded last: whoever sees "Stop" knows the action has finished.
  if (stop_action_) stop_action_();
  log_->Record("Stop");
}
bool RecordingStream::ChangeSource(orvane_sdk::SourceType, int) { return false; }
void RecordingStream::OnError(const std::string& error) { log_->Record("OnError " + error); }
void RecordingStream::StartReceivingData() { log_->Record("StartReceivingData"); }
void RecordingStream::SetStreamWatcher(orvane_sdk::media_elements::IStreamWatcher*) {}
std::string RecordingStream::GetJson() { return ""; }
orvane_sdk::media_elements::IStreamObserver* RecordingStream::GetStreamObserver() {
  // Hands back the observer given to the constructor; this class never calls it itself.
  return observer_;
}
void RecordingStream::ShareStreamPointer() {}

}  // namespace orvane_test
