/*
 * Logs each room-side stream callback into the borrowed EventLog as a line led by the callback's
 * name. It answers the room's queries with fixed defaults and does not log them.
 */
#include "support/recording_stream_observer.h"

#include "media_elements/IStream.h"

namespace orvane_test {

using orvane_sdk::media_elements::IceGatheringState;
using orvane_sdk::media_elements::IStream;

void RecordingStreamObserver::OnOfferCreated(std::string streamId, std::string sdp) {
  // Only the stream id is kept, not the SDP.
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
  log_->Record("OnIceGatheringStateChange " + streamId + " " + std::to_string(state));
}
void RecordingStreamObserver::OnStreamCreated(long streamId, const std::string& name,
                                              orvane_sdk::StreamType type, bool local) {
  log_->Record("OnStreamCreated " + std::to_string(streamId));
}
std::shared_ptr<orvane_sdk::RoomCredentials> RecordingStreamObserver::GetRoomCredentials() {
  return nullptr;
}
// No order, nothing muted, and no credentials (GetRoomCredentials above returns null).
int RecordingStreamObserver::GetStreamOrder(std::string) { return -1; }
bool RecordingStreamObserver::GetAudioMuted(std::string) { return false; }
bool RecordingStreamObserver::GetVideoMuted(std::string) { return false; }
void RecordingStreamObserver::SendVoiceActivation(bool active) {
  // The "Observer::" prefix lets a test tell this call apart from a stream's own
  // SendVoiceActivation line in a shared log.
  log_->Record("Observer::SendVoiceActivation " + std::to_string(active));
}
void RecordingStreamObserver::OnError(const std::string& error) {
  log_->Record("Observer::OnError " + error);
}
void RecordingStreamObserver::UpdateQoE(long qoe) {
  log_->Record("UpdateQoE " + std::to_string(qoe));
}
void RecordingStreamObserver::UpdateVideoCaps(int width, int height, int fps) {
  // For example, 1280, 720 and 25 give "UpdateVideoCaps 1280x720@25".
  log_->Record("UpdateVideoCaps " + std::to_string(width) + "x" + std::to_string(height) + "@" +
               std::to_string(fps));
}
void RecordingStreamObserver::UpdateVideoBitrate(unsigned int bitrate) {
  log_->Record("UpdateVideoBitrate " + std::to_string(bitrate));
}
void RecordingStreamObserver::RecreateStream(std::shared_ptr<IStream> stream) {
  // A null stream is logged as the word "null" instead of being dereferenced.
  log_->Record("RecreateStream " + (stream ? stream->GetStreamId() : std::string("null")));
}

}  // namespace orvane_test
