#ifndef ORVANE_SDK_SPEECH_SPEECH_BACKEND_H
#define ORVANE_SDK_SPEECH_SPEECH_BACKEND_H

// The seam between SpeechRecognitionManager and the cloud speech SDK. It
// mirrors the part of the SDK's object API that the manager uses: a
// configuration, a recognizer on the default microphone with three event
// signals, continuous recognition that is started and stopped synchronously,
// and translation targets. The SDK-backed implementation is built only when
// the vendor SDK is installed; tests install their own backend.
//
// Event callbacks are called on backend threads. A recognizer delivers no
// event after its destructor has returned.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvane_sdk {
namespace speech {

// Numeric values are the SDK's.
enum class ResultReason { NoMatch = 0, Canceled = 1, RecognizingSpeech = 2, RecognizedSpeech = 3,
                          TranslatingSpeech = 6, TranslatedSpeech = 7 };
enum class CancellationReason { Error = 1, EndOfStream = 2, CancelledByUser = 3 };

struct RecognitionResult {
  ResultReason reason = ResultReason::NoMatch;
  std::string text;
  std::map<std::string, std::string> translations;  // target language -> text
};

struct CancellationDetails {
  CancellationReason reason = CancellationReason::Error;
  int error_code = 0;
  std::string error_details;
};

struct RecognizerConfig {
  std::string subscription_key;
  std::string region;
  std::string recognition_language;
  bool translation = false;
  std::vector<std::string> target_languages;  // translation only, in order
  bool dictation = false;
};

struct RecognizerEvents {
  std::function<void(const RecognitionResult&)> recognized;
  std::function<void(const CancellationDetails&)> canceled;
  std::function<void()> session_stopped;
};

class IRecognizer {
 public:
  virtual ~IRecognizer() = default;
  // Each blocks until the service has confirmed; throws std::runtime_error on failure.
  virtual void StartContinuousRecognition() = 0;
  virtual void StopContinuousRecognition() = 0;
  virtual void AddTargetLanguage(const std::string& language) = 0;
};

class ISpeechBackend {
 public:
  virtual ~ISpeechBackend() = default;
  // Creates a recognizer on the default microphone with the events connected;
  // null when the backend cannot create one.
  virtual std::unique_ptr<IRecognizer> CreateRecognizer(const RecognizerConfig& config,
                                                        RecognizerEvents events) = 0;
};

// The process-wide backend: the vendor SDK when the library was built with
// it, otherwise none until one is installed.
std::shared_ptr<ISpeechBackend> GetSpeechBackend();
// Replaces the process-wide backend (null restores the built-in one).
void SetSpeechBackend(std::shared_ptr<ISpeechBackend> backend);

}  // namespace speech
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_SPEECH_SPEECH_BACKEND_H
