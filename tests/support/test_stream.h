#ifndef ORVANE_TESTS_SUPPORT_TEST_STREAM_H
#define ORVANE_TESTS_SUPPORT_TEST_STREAM_H

// The tests' one stand-in for the WebRTC stream (IStream), for tests of the
// stream registry, of the room's stream handling and of the pieces that report
// to a stream (pipelines, the bus), without media:
//   - TestStream records every IStream call it gets as one line of text
//     ("Stop", "SetParams c1 e1 orsdk1", "PutVideoFrame 64", "OnError <text>",
//     "SendVoiceActivation 1", ...) into its own EventLog or one it shares
//     with other fakes, and answers lookups from what it was given (ids from
//     SetParams, participant id from the description's
//     "attributes"."participantId");
//   - Emit* play what a stream reports to its observer (offer, answer, ICE
//     candidates, gathering state, recreation), on the calling thread;
//   - ScopedTestStreams makes StreamFactory::CreateStream build TestStreams
//     for its lifetime and keeps every stream it built.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media_elements/IStream.h"
#include "media_elements/MediaTypes.h"
#include "support/event_log.h"

namespace orvane_test {

class TestStream : public orvane_sdk::media_elements::IStream,
                   public std::enable_shared_from_this<TestStream> {
 public:
  // log: where the calls are recorded, or null for a log of its own.
  TestStream(std::string stream_id, orvane_sdk::media_elements::WebRtcEndpointType type,
             orvane_sdk::media_elements::StreamMediaSettings settings,
             orvane_sdk::media_elements::IStreamObserver* observer, EventLog* log = nullptr);

  const std::string& Id() const { return stream_id_; }
  orvane_sdk::media_elements::WebRtcEndpointType Type() const { return type_; }
  const orvane_sdk::media_elements::StreamMediaSettings& Settings() const { return settings_; }
  orvane_sdk::media_elements::IStreamWatcher* Watcher() const;

  std::vector<std::string> Calls() const;
  size_t Count(const std::string& prefix) const;
  // Waits until a call starting with prefix has been recorded `count` times.
  bool WaitFor(const std::string& prefix, size_t count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Runs inside Stop(), before "Stop" is recorded (as the real stream
  // detaches from its pipeline there): whoever sees "Stop" knows the action
  // has finished.
  void SetStopAction(std::function<void()> action);
  void SetParticipantId(const std::string& participant_id);
  void SetOperationResult(bool result);  // of Follow, PutVideoFrame, PutAudioFrame, ChangeSource
  void SetOfferWhenReady(bool offer);

  void EmitOffer(const std::string& sdp);
  void EmitAnswer(const std::string& sdp);
  void EmitIceCandidate(int line_index, const std::string& msid, const std::string& candidate);
  void EmitGatheringState(orvane_sdk::media_elements::IceGatheringState state);
  void EmitRecreate();

  // IStream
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
  std::string GetStreamId() override;
  std::string GetParticipantId() override;
  bool PutVideoFrame(unsigned char* data, size_t size, size_t stride) override;
  bool PutAudioFrame(unsigned char* data, size_t size) override;
  void SendVoiceActivation(bool active) override;
  void Stop() override;
  bool ChangeSource(orvane_sdk::SourceType type, int deviceId) override;
  void OnError(const std::string& error) override;
  void StartReceivingData() override;
  void SetStreamWatcher(orvane_sdk::media_elements::IStreamWatcher* watcher) override;
  std::string GetJson() override;
  orvane_sdk::media_elements::IStreamObserver* GetStreamObserver() override;
  void ShareStreamPointer() override;

 private:
  void Record(std::string call);

  const std::string stream_id_;
  const orvane_sdk::media_elements::WebRtcEndpointType type_;
  const orvane_sdk::media_elements::StreamMediaSettings settings_;
  orvane_sdk::media_elements::IStreamObserver* const observer_;

  EventLog own_log_;
  EventLog* const log_;  // own_log_ unless one was given

  mutable std::mutex mutex_;
  orvane_sdk::media_elements::StreamParams params_;
  std::string json_;
  std::string participant_id_;
  orvane_sdk::media_elements::IStreamWatcher* watcher_ = nullptr;
  orvane_sdk::MediaSettings follow_settings_;
  orvane_sdk::IStreamSubscriber* subscriber_ = nullptr;
  bool result_ = true;
  std::function<void()> stop_action_;
  bool offer_when_ready_ = false;
};

class ScopedTestStreams {
 public:
  ScopedTestStreams();
  ~ScopedTestStreams();

  ScopedTestStreams(const ScopedTestStreams&) = delete;
  ScopedTestStreams& operator=(const ScopedTestStreams&) = delete;

  std::vector<std::shared_ptr<TestStream>> Created() const;
  // The first stream built with this id, waiting for it if needed; null
  // after the timeout.
  std::shared_ptr<TestStream> WaitForStream(const std::string& stream_id,
                                            std::chrono::milliseconds timeout =
                                                std::chrono::seconds(20)) const;
  // The first stream of that kind (kSENDONLY / kRECVONLY), waiting for it.
  std::shared_ptr<TestStream> WaitForType(orvane_sdk::media_elements::WebRtcEndpointType type,
                                          std::chrono::milliseconds timeout =
                                              std::chrono::seconds(20)) const;
  // The next creation throws std::runtime_error(message).
  void FailNextCreation(const std::string& message);
  // Publications built from now on offer at once when SetParams gives them
  // all their ids, as a real stream that starts playing does.
  void OfferWhenReady();

 private:
  std::shared_ptr<TestStream> WaitUntil(
      const std::function<bool(const TestStream&)>& match, std::chrono::milliseconds timeout) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::shared_ptr<TestStream>> created_;  // guarded by mutex_
  std::string next_failure_;                          // guarded by mutex_
  bool offer_when_ready_ = false;                     // guarded by mutex_
};

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_TEST_STREAM_H
