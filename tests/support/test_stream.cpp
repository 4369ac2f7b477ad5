/*
 * Implements TestStream, an IStream that does no media work but turns each call it receives into
 * one line of text in an EventLog, and ScopedTestStreams, which installs a stream creator so that
 * stream creation builds TestStreams. State given by tests or by the code under test (params,
 * description JSON, participant id, watcher, follow settings, operation result, stop action) sits
 * behind one mutex per stream. Counting and waiting on calls are handed to the log. The Emit*
 * methods call the observer synchronously on the caller's thread, and EmitRecreate hands the
 * stream itself to its watcher, so a stream must be owned by a shared_ptr. ScopedTestStreams keeps
 * every stream it built and wakes its waiters through a condition variable each time one is added.
 */
#include "support/test_stream.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <stdexcept>

#include "media_elements/StreamFactory.h"

namespace orvane_test {

using orvane_sdk::media_elements::IceGatheringState;
using orvane_sdk::media_elements::IStreamObserver;
using orvane_sdk::media_elements::IStreamWatcher;
using orvane_sdk::media_elements::StreamMediaSettings;
using orvane_sdk::media_elements::StreamParams;
using orvane_sdk::media_elements::WebRtcEndpointType;

// When no log is given, calls go to own_log_. A shared log lets a test read the order of calls
// across several objects.
TestStream::TestStream(std::string stream_id, WebRtcEndpointType type, StreamMediaSettings settings,
                       IStreamObserver* observer, EventLog* log)
    : stream_id_(std::move(stream_id)),
      type_(type),
      settings_(std::move(settings)),
      observer_(observer),
      log_(log != nullptr ? log : &own_log_) {}

void TestStream::Record(std::string call) { log_->Record(std::move(call)); }

std::vector<std::string> TestStream::Calls() const { return log_->Events(); }

size_t TestStream::Count(const std::string& prefix) const { return log_->Count(prefix); }

// Delegates to the log, so with a shared log the count covers matching lines recorded by every
// object writing to it, not only this stream.
bool TestStream::WaitFor(const std::string& prefix, size_t count,
                         std::chrono::milliseconds timeout) const {
  return log_->WaitFor(prefix, count, timeout);
}

// Read under the lock because SetStreamWatcher may run on a different thread than the test reading
// it.
IStreamWatcher* TestStream::Watcher() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return watcher_;
}

void TestStream::SetStopAction(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_action_ = std::move(action);
}

void TestStream::SetParticipantId(const std::string& participant_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  participant_id_ = participant_id;
}

void TestStream::SetOperationResult(bool result) {
  std::lock_guard<std::mutex> lock(mutex_);
  result_ = result;
}

// The Emit* methods call observer_ on the calling thread with this stream's id, so they need a
// stream built with a non-null observer.
void TestStream::EmitOffer(const std::string& sdp) { observer_->OnOfferCreated(stream_id_, sdp); }

void TestStream::EmitAnswer(const std::string& sdp) {
  observer_->OnAnswerCreated(stream_id_, sdp);
}

void TestStream::EmitIceCandidate(int line_index, const std::string& msid,
                                  const std::string& candidate) {
  observer_->OnIceCandidateCreated(stream_id_, line_index, msid, candidate);
}

void TestStream::EmitGatheringState(IceGatheringState state) {
  observer_->OnIceGatheringStateChange(stream_id_, state);
}

void TestStream::EmitRecreate() {
  // The watcher is read through the locked getter and called after the lock is released, so the
  // watcher may call back into this stream. shared_from_this needs the stream to be owned by a
  // shared_ptr, as it is when ScopedTestStreams builds it. With no watcher set, nothing happens.
  IStreamWatcher* watcher = Watcher();
  if (watcher != nullptr) watcher->RecreateStream(shared_from_this());
}

void TestStream::SetIceCandidate(int lineIndex, const std::string& candidate) {
  Record("SetIceCandidate " + std::to_string(lineIndex) + " " + candidate);
}

void TestStream::NotifyIceCandidatesSet() { Record("NotifyIceCandidatesSet"); }

void TestStream::SetAnswer(const std::string& sdp) { Record("SetAnswer " + sdp); }

void TestStream::SetOffer(const std::string& sdp) { Record("SetOffer " + sdp); }

void TestStream::SetParams(const StreamParams& params) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    params_ = params;
    // The stream keeps no simulcast flag of its own.
    params_.simulcast_ = false;
  }
  // The log line keeps the simulcast value the caller passed, even though GetParams reports false.
  // For example, ids c1, e1, orsdk1 with simulcast set record "SetParams c1 e1 orsdk1 simulcast".
  Record("SetParams " + params.connection_id_ + " " + params.erizo_id_ + " " + params.msid_ +
         (params.simulcast_ ? " simulcast" : ""));
  bool offer = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Offers by itself only when offer-when-ready was set, the stream is send-only, and both the
    // connection id and the erizo id are non-empty. For example, connection id "c1" with an empty
    // erizo id records the call but emits nothing.
    offer = offer_when_ready_ && type_ == orvane_sdk::media_elements::kSENDONLY &&
            !params.connection_id_.empty() && !params.erizo_id_.empty();
  }
  // Emitted after the lock is released, so the observer may call back into this stream without
  // deadlock.
  if (offer) EmitOffer("v=0");
}

void TestStream::SetOfferWhenReady(bool offer) {
  std::lock_guard<std::mutex> lock(mutex_);
  offer_when_ready_ = offer;
}

StreamParams TestStream::GetParams() {
  std::lock_guard<std::mutex> lock(mutex_);
  return params_;
}

// Takes the participant id only from a JSON object whose "attributes" member is an object holding
// a string "participantId". A parse error or any other shape leaves it empty, and that empty value
// overwrites one set earlier by SetParticipantId. The raw text is stored as given, even when it
// does not parse.
void TestStream::FillFromJson(const std::string& json) {
  rapidjson::Document description;
  description.Parse(json.c_str(), json.size());
  std::string participant_id;
  if (!description.HasParseError() && description.IsObject()) {
    auto attributes = description.FindMember("attributes");
    if (attributes != description.MemberEnd() && attributes->value.IsObject()) {
      auto id = attributes->value.FindMember("participantId");
      if (id != attributes->value.MemberEnd() && id->value.IsString()) {
        participant_id = id->value.GetString();
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    json_ = json;
    participant_id_ = participant_id;
  }
  Record("FillFromJson");
}

// Stores the settings and the subscriber for GetFollowParams and returns the configured operation
// result, which is true unless SetOperationResult changed it. The log line carries only the video
// size, for example "Follow 640x360".
bool TestStream::Follow(const orvane_sdk::MediaSettings& mediaSettings,
                        orvane_sdk::IStreamSubscriber* subscriber) {
  bool result = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    follow_settings_ = mediaSettings;
    subscriber_ = subscriber;
    result = result_;
  }
  Record("Follow " + std::to_string(mediaSettings.videoSettings.videoWidth) + "x" +
         std::to_string(mediaSettings.videoSettings.videoHeight));
  return result;
}

// Either output pointer may be null, and then that value is skipped.
void TestStream::GetFollowParams(orvane_sdk::MediaSettings* mediaSettings,
                                 orvane_sdk::IStreamSubscriber** subscriber) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (mediaSettings != nullptr) *mediaSettings = follow_settings_;
  if (subscriber != nullptr) *subscriber = subscriber_;
}

void TestStream::Unfollow() { Record("Unfollow"); }

void TestStream::UpdateMediaSettings(const orvane_sdk::MediaSettings& mediaSettings) {
  Record("UpdateMediaSettings " + std::to_string(mediaSettings.videoSettings.videoWidth) + "x" +
         std::to_string(mediaSettings.videoSettings.videoHeight));
}

void TestStream::ApplyTransform(const orvane_sdk::MediaSettings& mediaSettings) {
  Record("ApplyTransform " + std::to_string(mediaSettings.videoSettings.videoWidth) + "x" +
         std::to_string(mediaSettings.videoSettings.videoHeight));
}

void TestStream::RunIfReady() { Record("RunIfReady"); }

std::string TestStream::GetStreamId() { return stream_id_; }

std::string TestStream::GetParticipantId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return participant_id_;
}

// The frame bytes are never read. Only size and stride are logged, so tests can check frame sizes
// but not contents.
bool TestStream::PutVideoFrame(unsigned char* data, size_t size, size_t stride) {
  Record("PutVideoFrame " + std::to_string(size) + " " + std::to_string(stride));
  std::lock_guard<std::mutex> lock(mutex_);
  return result_;
}

bool TestStream::PutAudioFrame(unsigned char* data, size_t size) {
  Record("PutAudioFrame " + std::to_string(size));
  std::lock_guard<std::mutex> lock(mutex_);
  return result_;
}

void TestStream::SendVoiceActivation(bool active) {
  Record(std::string("SendVoiceActivation ") + (active ? "1" : "0"));
}

void TestStream::Stop() {
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The action is copied out under the lock and run unlocked, so it may call other methods of
    // this stream without deadlock.
    action = stop_action_;
  }
  if (action) action();
  Record("Stop");
}

bool TestStream::ChangeSource(orvane_sdk::SourceType type, int deviceId) {
  Record("ChangeSource " + std::to_string(static_cast<int>(type)) + " " +
         std::to_string(deviceId));
  std::lock_guard<std::mutex> lock(mutex_);
  return result_;
}

void TestStream::OnError(const std::string& error) { Record("OnError " + error); }

void TestStream::StartReceivingData() { Record("StartReceivingData"); }

// Stored before the call is recorded, so a test that sees "SetStreamWatcher" in the log can rely
// on Watcher() returning it.
void TestStream::SetStreamWatcher(IStreamWatcher* watcher) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    watcher_ = watcher;
  }
  Record("SetStreamWatcher");
}

std::string TestStream::GetJson() {
  std::lock_guard<std::mutex> lock(mutex_);
  return json_;
}

IStreamObserver* TestStream::GetStreamObserver() { return observer_; }

void TestStream::ShareStreamPointer() { Record("ShareStreamPointer"); }

// ---------------------------------------------------------------------------

ScopedTestStreams::ScopedTestStreams() {
  // The creator takes any pending failure. swap leaves next_failure_ empty, so only one creation
  // fails. Otherwise it builds a TestStream that logs to its own log. The offer-when-ready flag is
  // copied when a stream is created, so OfferWhenReady affects only streams built afterwards. The
  // creator captures this, and the destructor removes it again.
  orvane_sdk::media_elements::SetStreamCreator(
      [this](const std::string& stream_id, WebRtcEndpointType type,
             const StreamMediaSettings& settings, IStreamObserver* observer) {
        std::string failure;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          failure.swap(next_failure_);
        }
        // An empty message counts as no failure, so FailNextCreation("") fails nothing.
        if (!failure.empty()) throw std::runtime_error(failure);
        auto stream = std::make_shared<TestStream>(stream_id, type, settings, observer);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          stream->SetOfferWhenReady(offer_when_ready_);
          created_.push_back(stream);
        }
        // Notified outside the lock; waiters re-check created_ under it.
        changed_.notify_all();
        return std::shared_ptr<orvane_sdk::media_elements::IStream>(stream);
      });
}

ScopedTestStreams::~ScopedTestStreams() { orvane_sdk::media_elements::SetStreamCreator(nullptr); }

std::vector<std::shared_ptr<TestStream>> ScopedTestStreams::Created() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return created_;
}

// The predicate scans the streams in creation order and returns the first match, so a stream built
// before the wait began is found at once. match runs with mutex_ held and so must not call back
// into this object. On timeout, found stays null, which is why wait_for's result is not checked.
std::shared_ptr<TestStream> ScopedTestStreams::WaitUntil(
    const std::function<bool(const TestStream&)>& match, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  std::shared_ptr<TestStream> found;
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& stream : created_) {
      if (match(*stream)) {
        found = stream;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::shared_ptr<TestStream> ScopedTestStreams::WaitForStream(
    const std::string& stream_id, std::chrono::milliseconds timeout) const {
  // Id() and Type() read members that never change, so the predicate needs no lock of the stream's
  // own.
  return WaitUntil([&](const TestStream& stream) { return stream.Id() == stream_id; }, timeout);
}

std::shared_ptr<TestStream> ScopedTestStreams::WaitForType(WebRtcEndpointType type,
                                                           std::chrono::milliseconds timeout) const {
  return WaitUntil([&](const TestStream& stream) { return stream.Type() == type; }, timeout);
}

void ScopedTestStreams::OfferWhenReady() {
  std::lock_guard<std::mutex> lock(mutex_);
  offer_when_ready_ = true;
}

// A second call before any creation replaces the pending message, so at most one failure is
// queued.
void ScopedTestStreams::FailNextCreation(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  next_failure_ = message;
}

}  // namespace orvane_test
