#ifndef ORVANE_TESTS_SUPPORT_TEST_SPEECH_BACKEND_H
#define ORVANE_TESTS_SUPPORT_TEST_SPEECH_BACKEND_H

// A speech backend for tests: it records the recognizers it was asked for and
// the audio pushed to them, and plays recognition results, cancellations and
// session stops on threads of its own, as the cloud SDK does. Like the cloud
// backend it needs a key and region unless told otherwise.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "speech/SpeechBackend.h"

namespace orvane_test {

class TestSpeechBackend : public orvane_sdk::speech::ISpeechBackend {
 public:
  struct Recorded {
    orvane_sdk::speech::RecognizerConfig config;
    int starts = 0;
    int stops = 0;
    std::vector<std::string> added_languages;
    size_t pushed_bytes = 0;  // taken only by recognizers on pushed frames
    bool destroyed = false;
  };

  std::unique_ptr<orvane_sdk::speech::IRecognizer> CreateRecognizer(
      const orvane_sdk::speech::RecognizerConfig& config,
      orvane_sdk::speech::RecognizerEvents events) override;
  bool NeedsSubscription() const override;

  // Each plays one event of the most recent recognizer on a new thread and
  // waits for it. Events of a destroyed recognizer are not delivered.
  void PlayRecognized(const orvane_sdk::speech::RecognitionResult& result);
  void PlayCanceled(const orvane_sdk::speech::CancellationDetails& details);
  void PlaySessionStopped();

  std::vector<Recorded> Recognizers() const;
  void SetCreationFails(bool fails);
  void SetNeedsSubscription(bool needs);

 private:
  class Recognizer;
  struct Channel;  // events of one recognizer, shared with it

  void Play(const std::function<void(const orvane_sdk::speech::RecognizerEvents&)>& deliver);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Channel>> channels_;  // guarded by mutex_
  bool creation_fails_ = false;                    // guarded by mutex_
  bool needs_subscription_ = true;                 // guarded by mutex_
};

// Installs a backend for the lifetime of the object.
class ScopedSpeechBackend {
 public:
  explicit ScopedSpeechBackend(std::shared_ptr<orvane_sdk::speech::ISpeechBackend> backend);
  ~ScopedSpeechBackend();
};

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_TEST_SPEECH_BACKEND_H
