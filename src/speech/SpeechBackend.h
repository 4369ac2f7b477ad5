#ifndef ORVANE_SDK_SPEECH_SPEECH_BACKEND_H
#define ORVANE_SDK_SPEECH_SPEECH_BACKEND_H

// The seam between SpeechRecognitionManager and a speech recognizer. It
// mirrors the part of the cloud speech SDK's object API that the manager uses:
// a configuration, a recognizer with three event signals, continuous
// recognition that is started and stopped, and translation targets.
//
// Backends, in the order GetSpeechBackend() picks them:
//   1. one installed with SetSpeechBackend() (tests);
//   2. the cloud speech SDK, when the library was built with it
//      (vendor_backends/); it reads the default microphone;
//   3. the offline recognizer on GStreamer's pocketsphinx element
//      (PocketsphinxBackend), when that element is installed; it hears what
//      the camera publication sends.
//
// Event callbacks are called on backend threads (the SDK's, or the library's
// main loop). A recognizer delivers no event after its destructor has returned.

#include <cstddef>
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

// Where a recognizer takes its audio from. The cloud SDK always reads the
// default microphone and ignores this.
struct AudioInput {
  enum class Kind {
    kMicrophone,    // a capture device
    kPushedFrames,  // frames handed to IRecognizer::PushAudio
    kDescription,   // a GStreamer source bin given as a launch description
  };
  Kind kind = Kind::kMicrophone;
  int device_id = -1;  // kMicrophone: ALSA device "hw:N"; -1 = the default device
  // kPushedFrames: interleaved raw audio in this GStreamer sample format.
  std::string sample_format = "S16LE";
  int sample_rate = 48000;
  int channels = 1;
  // kDescription: e.g. "filesrc location=a.wav ! wavparse" (tests, benchmarks).
  std::string description;
};

struct RecognizerConfig {
  std::string subscription_key;
  std::string region;
  std::string recognition_language;
  bool translation = false;
  std::vector<std::string> target_languages;  // translation only, in order
  bool dictation = false;
  AudioInput audio;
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
  // Hands over raw audio of a recognizer on pushed frames (copied); false
  // when it takes none (other inputs, or not recognising).
  virtual bool PushAudio(const unsigned char* data, size_t size) { return false; }
};

class ISpeechBackend {
 public:
  virtual ~ISpeechBackend() = default;
  // Creates a recognizer with the events connected; null or an exception
  // (whose text says why) when the backend cannot create one.
  virtual std::unique_ptr<IRecognizer> CreateRecognizer(const RecognizerConfig& config,
                                                        RecognizerEvents events) = 0;
  // Whether recognizers need the subscription key and region (a cloud service).
  virtual bool NeedsSubscription() const { return true; }
};

// The process-wide backend, chosen on first use as listed above; null when
// none can run here.
std::shared_ptr<ISpeechBackend> GetSpeechBackend();
// Replaces the process-wide backend; null means that there is none.
void SetSpeechBackend(std::shared_ptr<ISpeechBackend> backend);
// Forgets the replacement: the next GetSpeechBackend() chooses again.
void ResetSpeechBackend();

}  // namespace speech
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_SPEECH_SPEECH_BACKEND_H
