/*
 * Declares EventLog, a thread-safe list of text lines that can be waited on, and two test doubles
 * that write into one: RecordingStreamObserver for the room side and RecordingStream for the
 * stream itself. A test builds one EventLog and passes its address to both, giving the observer to
 * the stream's constructor. It then drives the code under test and waits on or inspects the log.
 */
#ifndef ORVANE_TESTS_SUPPORT_RECORDING_STREAM_H
#define ORVANE_TESTS_SUPPORT_RECORDING_STREAM_H

// A stream and a stream observer that record the calls they get as lines of
// text ("OnError <text>", "Stop", "SendVoiceActivation 1", ...), for tests of
// the pieces that report to streams and to the room.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "media_elements/IStream.h"
#include "media_elements/IStreamObserver.h"

namespace orvane_test {

// Lines are kept in arrival order and never removed, so every wait sees all lines recorded so far.
class EventLog {
 public:
  void Record(std::string event);
  // Returns a copy, so callers can inspect it without holding the lock.
  std::vector<std::string> Events() const;
  // Waits until an event starting with prefix has been recorded.
  bool WaitFor(const std::string& prefix,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until done(events) holds.
  bool WaitUntil(const std::function<bool(const std::vector<std::string>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  // Mutable so the const wait methods can lock and wait.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;  // guarded by mutex_
};

class RecordingStreamObserver : public orvane_sdk::media_elements::IStreamObserver {
 public:
  // The log is not owned or deleted here, and every recording method dereferences it, so it must
  // be non-null and outlive the observer.
  explicit RecordingStreamObserver(EventLog* log) : log_(log) {}

  void OnOfferCreated(std::string streamId, std::string sdp) override;
  void OnAnswerCreated(std::string streamId, std::string sdp) override;
  void OnIceCandidateCreated(std::string streamId, int lineIndex, std::string msid,
                             std::string candidate) override;
  void OnIceGatheringStateChange(std::string streamId,
                                 orvane_sdk::media_elements::IceGatheringState state) override;
  void OnStreamCreated(long streamId, const std::string& name, orvane_sdk::StreamType type,
                       bool local) override;
  // Queries return fixed values and leave no line in the log.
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
  // Borrowed; it may be shared with a RecordingStream writing to the same log.
  EventLog* log_;
};

class RecordingStream : public orvane_sdk::media_elements::IStream {
 public:
  // Both pointers are borrowed; the observer is only handed back by GetStreamObserver.
  RecordingStream(EventLog* log, orvane_sdk::media_elements::IStreamObserver* observer)
      : log_(log), observer_(observer) {}

  // Runs inside Stop(), before "Stop" is recorded, as the real stream
  // detaches from its pipeline there.
  void SetStopAction(std::function<void()> action) { stop_action_ = std::move(action); }

  // The setters below log only their own name, never their arguments.
  void SetIceCandidate(int lineIndex, const std::string& candidate) override;
  void NotifyIceCandidatesSet() override;
  void SetAnswer(const std::string& sdp) override;
  void SetOffer(const std::string& sdp) override;
  void SetParams(const orvane_sdk::media_elements::StreamParams& params) override;
  orvane_sdk::media_elements::StreamParams GetParams() override;
  void FillFromJson(const std::string& json) override;
  bool Follow(const orvane_sdk::MediaSettings& mediaSettings,
              orvane_sdk::IStreamSubscriber* subscriber) override;
  void GetFollowParams(orvane_sdk::MediaSettings* mediaSettings,
                       orvane_sdk::IStreamSubscriber** subscriber) override;
  void Unfollow() override;
  void UpdateMediaSettings(const orvane_sdk::MediaSettings& mediaSettings) override;
  void ApplyTransform(const orvane_sdk::MediaSettings& mediaSettings) override;
  void RunIfReady() override;
  // Always "7", whatever the instance.
  std::string GetStreamId() override;
  std::string GetParticipantId() override;
  // Both frame pushes return false without logging.
  bool PutVideoFrame(unsigned char* data, size_t size, size_t stride) override;
  bool PutAudioFrame(unsigned char* data, size_t size) override;
  void SendVoiceActivation(bool active) override;
  // With no action set, only "Stop" is recorded.
  void Stop() override;
  bool ChangeSource(orvane_sdk::SourceType type, int deviceId) override;
  void OnError(const std::string& error) override;
  void StartReceivingData() override;
  // Ignored; the watcher is neither stored nor called.
  void SetStreamWatcher(orvane_sdk::media_elements::IStreamWatcher* watcher) override;
  std::string GetJson() override;
  orvane_sdk::media_elements::IStreamObserver* GetStreamObserver() override;
  void ShareStreamPointer() override;

 private:
  EventLog* log_;
  orvane_sdk::media_elements::IStreamObserver* observer_;
  // Empty until SetStopAction is called, and Stop skips it while empty.
  std::function<void()> stop_action_;
};

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_RECORDING_STREAM_H
