/*
 * Declares the room-side stream observer that tests hand to a stream. From the EventLog lines it
 * leaves, a test can check which callbacks the stream made and with what ids, sizes and rates.
 */
#ifndef ORVANE_TESTS_SUPPORT_RECORDING_STREAM_OBSERVER_H
#define ORVANE_TESTS_SUPPORT_RECORDING_STREAM_OBSERVER_H

// A stream observer (the room's side of a stream) that records every call it
// gets into an EventLog ("Observer::OnError <text>", "RecreateStream 7",
// "UpdateVideoCaps 640x480@30", ...) and answers every query with "unknown".

#include <memory>
#include <string>

#include "media_elements/IStreamObserver.h"
#include "support/event_log.h"

namespace orvane_test {

class RecordingStreamObserver : public orvane_sdk::media_elements::IStreamObserver {
 public:
  // The log is borrowed and never deleted here, but it is dereferenced on every notification, so
  // it must be non-null and outlive the observer.
  explicit RecordingStreamObserver(EventLog* log) : log_(log) {}

  void OnOfferCreated(std::string streamId, std::string sdp) override;
  void OnAnswerCreated(std::string streamId, std::string sdp) override;
  void OnIceCandidateCreated(std::string streamId, int lineIndex, std::string msid,
                             std::string candidate) override;
  void OnIceGatheringStateChange(std::string streamId,
                                 orvane_sdk::media_elements::IceGatheringState state) override;
  void OnStreamCreated(long streamId, const std::string& name, orvane_sdk::StreamType type,
                       bool local) override;
  // Query methods leave no line in the log; only the notifications do.
  std::shared_ptr<orvane_sdk::RoomCredentials> GetRoomCredentials() override;
  int GetStreamOrder(std::string participantId) override;
  bool GetAudioMuted(std::string streamId) override;
  bool GetVideoMuted(std::string streamId) override;
  void SendVoiceActivation(bool active) override;
  void OnError(const std::string& error) override;
  void UpdateQoE(long qoe) override;
  void UpdateVideoCaps(int width, int height, int fps) override;
  void UpdateVideoBitrate(unsigned int bitrate) override;
  void RecreateStream(std::shared_ptr<orvane_sdk::media_elements::IStream> stream) override;

 private:
  // Borrowed; other recorders may append to the same log.
  EventLog* log_;
};

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_RECORDING_STREAM_OBSERVER_H
