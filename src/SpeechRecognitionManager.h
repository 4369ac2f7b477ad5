#ifndef ORVANE_SDK_SPEECH_RECOGNITION_MANAGER_H
#define ORVANE_SDK_SPEECH_RECOGNITION_MANAGER_H

// Continuous recognition, and optionally translation, of the local speaker
// through the cloud speech service.
//   1. Initialize(...) creates the recognizer of one kind on the default
//      microphone and connects its Recognized, Canceled and SessionStopped events;
//   2. StartRecognition() / StopRecognition() block until the service confirms;
//   3. results reach the observer on the speech SDK's threads.
// The observer is never called after the destructor has returned.

#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ISpeechRecognizeObserver.h"
#include "speech/SpeechBackend.h"

namespace orvane_sdk {

enum eRecognitionType { SpeechOnly = 0, Translation = 1 };

class SpeechRecognitionManager {
 public:
  explicit SpeechRecognitionManager(ISpeechRecognizeObserver* observer);
  virtual ~SpeechRecognitionManager();

  bool Initialize(const std::string& speech_key, const std::string& subscribe_region,
                  const std::string& speak_language);
  bool Initialize(const std::string& speech_key, const std::string& subscribe_region,
                  const std::string& speak_language, std::list<std::string> read_languages);
  void StartRecognition();
  void StopRecognition();
  void AddTargetLangauge(const std::string& language);

  void OnSpeechRecognized(const std::string& text);
  void OnSpeechTranslated(const std::string& text, std::map<std::string, std::string> translations);
  void OnError();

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
  speech::IRecognizer* CurrentRecognizer() const;
  static void FulfilRecognitionEnd(Shared& shared);
  static void NotifyRecognized(Shared& shared, const std::string& text);
  static void NotifyTranslated(Shared& shared, const std::string& text,
                               std::map<std::string, std::string> translations);
  static void NotifyFailed(Shared& shared);

  std::shared_ptr<Shared> shared_;
  std::future<void> recognitionEnd_;
  eRecognitionType recognitionType_ = SpeechOnly;
  std::unique_ptr<speech::IRecognizer> speechRecognizer_;
  std::unique_ptr<speech::IRecognizer> translateRecognizer_;
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_SPEECH_RECOGNITION_MANAGER_H
