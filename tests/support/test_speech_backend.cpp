/*
 * Implements a fake speech backend. Each recognizer it creates shares a Channel with the backend;
 * the Channel records what the recognizer is asked to do and holds the event callbacks given at
 * creation. Tests replay recognition events to the most recently created recognizer through Play,
 * on a separate thread, and read the recorded state through Recognizers. ScopedSpeechBackend
 * installs a backend for the lifetime of a scope.
 */
#include "support/test_speech_backend.h"

#include <stdexcept>
#include <thread>

namespace orvane_test {

using orvane_sdk::speech::CancellationDetails;
using orvane_sdk::speech::RecognitionResult;
using orvane_sdk::speech::RecognizerEvents;

// Shared through shared_ptr by the backend and one recognizer, so the recorded state stays
// readable after the recognizer is destroyed.
struct TestSpeechBackend::Channel {
  std::mutex mutex;  // held while an event is delivered
  RecognizerEvents events;
  Recorded recorded;
};

class TestSpeechBackend::Recognizer : public orvane_sdk::speech::IRecognizer {
 public:
  explicit Recognizer(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  ~Recognizer() override {
    // After this returns no event reaches the manager.
    std::lock_guard<std::mutex> lock(channel_->mutex);
    // Taking the lock waits for any delivery in progress. Play checks destroyed under the same
    // lock and skips delivery once it is set.
    channel_->recorded.destroyed = true;
  }
  void StartContinuousRecognition() override {
    std::lock_guard<std::mutex> lock(channel_->mutex);
    ++channel_->recorded.starts;
  }
  void StopContinuousRecognition() override {
    std::lock_guard<std::mutex> lock(channel_->mutex);
    ++channel_->recorded.stops;
  }
  void AddTargetLanguage(const std::string& language) override {
    std::lock_guard<std::mutex> lock(channel_->mutex);
    // Adding a language to a recognizer not configured for translation throws std::logic_error and
    // records nothing.
    if (!channel_->recorded.config.translation) throw std::logic_error("not translating");
    channel_->recorded.added_languages.push_back(language);
  }
  bool PushAudio(const unsigned char*, size_t size) override {
    std::lock_guard<std::mutex> lock(channel_->mutex);
    // Audio is accepted only when the config asked for pushed frames. Otherwise the call returns
    // false and counts nothing.
    if (channel_->recorded.config.audio.kind !=
        orvane_sdk::speech::AudioInput::Kind::kPushedFrames) {
      return false;
    }
    channel_->recorded.pushed_bytes += size;
    return true;
  }

 private:
  std::shared_ptr<Channel> channel_;
};

std::unique_ptr<orvane_sdk::speech::IRecognizer> TestSpeechBackend::CreateRecognizer(
    const orvane_sdk::speech::RecognizerConfig& config, RecognizerEvents events) {
  std::lock_guard<std::mutex> lock(mutex_);
  // While creation is set to fail, no channel is kept, so Recognizers() does not list the failed
  // attempt.
  if (creation_fails_) return nullptr;
  auto channel = std::make_shared<Channel>();
  channel->events = std::move(events);
  channel->recorded.config = config;
  channels_.push_back(channel);
  return std::make_unique<Recognizer>(channel);
}

void TestSpeechBackend::Play(const std::function<void(const RecognizerEvents&)>& deliver) {
  std::shared_ptr<Channel> channel;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Events go only to the newest recognizer; with none created, the call does nothing.
    if (channels_.empty()) return;
    channel = channels_.back();
  }
  // Delivery runs on a new thread, as it would on a backend's own thread. deliver is captured by
  // reference, which holds because Play joins the thread before returning.
  std::thread sdk_thread([channel, &deliver]() {
    std::lock_guard<std::mutex> lock(channel->mutex);
    if (!channel->recorded.destroyed) deliver(channel->events);
  });
  sdk_thread.join();
}

void TestSpeechBackend::PlayRecognized(const RecognitionResult& result) {
  Play([&result](const RecognizerEvents& events) {
    if (events.recognized) events.recognized(result);
  });
}

void TestSpeechBackend::PlayCanceled(const CancellationDetails& details) {
  Play([&details](const RecognizerEvents& events) {
    if (events.canceled) events.canceled(details);
  });
}

void TestSpeechBackend::PlaySessionStopped() {
  Play([](const RecognizerEvents& events) {
    if (events.session_stopped) events.session_stopped();
  });
}

// Returns copies taken under each channel's lock, in creation order, including destroyed
// recognizers. mutex_ is always taken before any channel mutex.
std::vector<TestSpeechBackend::Recorded> TestSpeechBackend::Recognizers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Recorded> result;
  for (const auto& channel : channels_) {
    std::lock_guard<std::mutex> channel_lock(channel->mutex);
    result.push_back(channel->recorded);
  }
  return result;
}

void TestSpeechBackend::SetCreationFails(bool fails) {
  std::lock_guard<std::mutex> lock(mutex_);
  creation_fails_ = fails;
}

bool TestSpeechBackend::NeedsSubscription() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return needs_subscription_;
}

void TestSpeechBackend::SetNeedsSubscription(bool needs) {
  std::lock_guard<std::mutex> lock(mutex_);
  needs_subscription_ = needs;
}

ScopedSpeechBackend::ScopedSpeechBackend(
    std::shared_ptr<orvane_sdk::speech::ISpeechBackend> backend) {
  // The backend is installed here and reset by ResetSpeechBackend when the scope ends, including
  // when a test leaves early on a fatal assertion.
  orvane_sdk::speech::SetSpeechBackend(std::move(backend));
}

ScopedSpeechBackend::~ScopedSpeechBackend() { orvane_sdk::speech::ResetSpeechBackend(); }

}  // namespace orvane_test
