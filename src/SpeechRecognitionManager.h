#ifndef ORVANE_SDK_SPEECH_RECOGNITION_MANAGER_H
#define ORVANE_SDK_SPEECH_RECOGNITION_MANAGER_H

// Continuous recognition, and optionally translation, of the local speaker,
// through the speech backend that can run here (speech/SpeechBackend.h): the
// cloud speech service, or the offline recognizer.
//   1. SetAudioSource(...) says what the camera publication's microphone track
//      is made of (the offline recognizer hears the same; the cloud SDK reads
//      the default microphone);
//   2. Initialize(...) creates the recognizer of one kind and connects its
//      Recognized, Canceled and SessionStopped events. When no recognizer can
//      be made (no backend, no key or region for the cloud, a language or
//      translation the backend lacks) it returns false and the observer's
//      OnSpeechRecognizeFail says why;
//   3. StartRecognition() / StopRecognition(); PushAudioFrame() hands frames
//      the application pushed to a recognizer that listens to them;
//   4. results and failures reach the observer on the backend's threads (the
//      speech SDK's, or the library's main loop).
// The observer is never called after the destructor has returned.

#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ISpeechRecognizeObserver.h"
#include "orvane_sdk/media_settings.h"
#include "speech/SpeechBackend.h"

namespace orvane_sdk {

enum eRecognitionType { SpeechOnly = 0, Translation = 1 };

class SpeechRecognitionManager {
 public:
  explicit SpeechRecognitionManager(ISpeechRecognizeObserver* observer);
  virtual ~SpeechRecognitionManager();

  // Before Initialize: the publication's source mode, its audio format and
  // its microphone (-1 = the default device).
  void SetAudioSource(SourceMode mode, const AudioSettings& audio, int microphone_device);
  bool Initialize(const std::string& speech_key, const std::string& subscribe_region,
                  const std::string& speak_language);
  bool Initialize(const std::string& speech_key, const std::string& subscribe_region,
                  const std::string& speak_language, std::list<std::string> read_languages);
  void StartRecognition();
  void StopRecognition();
  void AddTargetLangauge(const std::string& language);
  // Frames of the application's camera publication (external source mode);
  // false when no recognizer takes them.
  bool PushAudioFrame(const unsigned char* data, size_t size);

  void OnSpeechRecognized(const std::string& text);
  void OnSpeechTranslated(const std::string& text, std::map<std::string, std::string> translations);
  void OnError(const std::string& reason);

 private:
  // State shared with the event handlers, which may still be running on SDK
  // threads while the manager is destroyed.
  struct Shared {
    std::mutex mutex;                    // held while the observer is called
    ISpeechRecognizeObserver* observer;  // guarded by mutex; cleared at destruction
    std::promise<void> recognition_end;  // fulfilled at most once
    bool ended = false;                  // guarded by mutex
  };

  bool CreateRecognizer(speech::RecognizerConfig config);
  void Refuse(const std::string& reason);
  speech::IRecognizer* CurrentRecognizer() const;
  static void FulfilRecognitionEnd(Shared& shared);
  static void NotifyRecognized(Shared& shared, const std::string& text);
  static void NotifyTranslated(Shared& shared, const std::string& text,
                               std::map<std::string, std::string> translations);
  static void NotifyFailed(Shared& shared, const std::string& reason);

  std::shared_ptr<Shared> shared_;
  std::future<void> recognitionEnd_;
  eRecognitionType recognitionType_ = SpeechOnly;
  speech::AudioInput audio_input_;
  std::unique_ptr<speech::IRecognizer> speechRecognizer_;
  std::unique_ptr<speech::IRecognizer> translateRecognizer_;
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_SPEECH_RECOGNITION_MANAGER_H
