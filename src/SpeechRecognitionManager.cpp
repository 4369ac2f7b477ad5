/*
 * Runs one continuous speech or translation recognizer from whichever speech backend is available
 * and passes its results and failures to an observer. SetAudioSource fills audio_input_, which
 * CreateRecognizer copies into the config built by either Initialize overload. After that,
 * recognitionType_ picks which of the two recognizer slots StartRecognition, StopRecognition,
 * PushAudioFrame and AddTargetLangauge act on. Backend event handlers reach the observer only
 * through the Shared block, which they hold by weak_ptr. Its mutex is held for every observer
 * call, so the destructor's clearing of the observer ends all later calls.
 */
#include "SpeechRecognitionManager.h"

#include <exception>

#include "Logger/Logger.h"
#include "Utility.h"

namespace orvane_sdk {

namespace {

// Category under which every error from this file is logged through LogError.
const std::string kCategory = "SpeechRecognitionManager";
const char kNoMatchMessage[] = "NOMATCH: Speech could not be recognized.";
const char kNoBackendMessage[] =
    "Speech recognition is not available: neither the cloud speech SDK nor GStreamer's "
    "pocketsphinx element is installed";
const char kNoSubscriptionMessage[] =
    "Cannot initialize speech recognition: key and/or region are missed";
const char kNoLanguagesMessage[] =
    "Traslate recognizer cannot be initialized as no language has been provided";

// Logs only. Callers that must also inform the observer call NotifyFailed themselves, as Refuse
// does.
void LogError(const std::string& message) { Logger::getInstance()->logError(kCategory, message); }

}  // namespace

SpeechRecognitionManager::SpeechRecognitionManager(ISpeechRecognizeObserver* observer)
    : shared_(std::make_shared<Shared>()) {
  shared_->observer = observer;
  // A promise hands out its future once, so it is taken here before any handler can fulfil the
  // promise.
  recognitionEnd_ = shared_->recognition_end.get_future();
}

// The observer is cleared before the recognizers are destroyed, so a late event from a backend
// thread finds a null observer and calls nothing. Handlers that still hold a locked Shared keep
// the block alive themselves.
SpeechRecognitionManager::~SpeechRecognitionManager() {
  {
    // Waits for an observer call in progress on an SDK thread.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->observer = nullptr;
  }
  speechRecognizer_.reset();
  translateRecognizer_.reset();
}

// Both an error cancellation and a session stop may end the same session. The ended flag turns the
// second call into a no-op, because setting a promise's value twice throws std::future_error.
void SpeechRecognitionManager::FulfilRecognitionEnd(Shared& shared) {
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (shared.ended) return;
  shared.ended = true;
  shared.recognition_end.set_value();
}

void SpeechRecognitionManager::SetAudioSource(SourceMode mode, const AudioSettings& audio,
                                              int microphone_device) {
  // The input is reset first so fields set for one mode do not carry over. For example, switching
  // from external frames back to the microphone leaves sample_rate and channels at their defaults
  // rather than at the pushed format's values.
  audio_input_ = speech::AudioInput();
  if (mode == kExternalSourceMode) {
    audio_input_.kind = speech::AudioInput::Kind::kPushedFrames;
    audio_input_.sample_format = Utility::GetAudioFormatType(audio);
    audio_input_.sample_rate = audio.audioSampleRate;
    audio_input_.channels = static_cast<int>(audio.audioChannels);
  } else {
    audio_input_.kind = speech::AudioInput::Kind::kMicrophone;
    audio_input_.device_id = microphone_device;
  }
}

// Runs on the caller's thread and informs the observer under the shared mutex before the caller
// returns false.
void SpeechRecognitionManager::Refuse(const std::string& reason) {
  LogError(reason);
  NotifyFailed(*shared_, reason);
}

// The config is taken by value so the audio input can be added to it here. A SetAudioSource call
// made after this point does not affect the recognizer that is built.
bool SpeechRecognitionManager::CreateRecognizer(speech::RecognizerConfig config) {
  std::shared_ptr<speech::ISpeechBackend> backend = speech::GetSpeechBackend();
  if (!backend) {
    Refuse(kNoBackendMessage);
    return false;
  }
  // Only backends that report needing a subscription are refused for an empty key or region. Other
  // backends ignore both fields.
  const bool needs_subscription = backend->NeedsSubscription();
  if (needs_subscription && (config.subscription_key.empty() || config.region.empty())) {
    Refuse(kNoSubscriptionMessage);
    return false;
  }
  config.audio = audio_input_;
  const bool translation = config.translation;
  // The handlers capture a weak_ptr, so they do not keep Shared alive after the manager is gone.
  // Once it is gone, lock() fails and the event is dropped.
  std::weak_ptr<Shared> weak_shared = shared_;

  speech::RecognizerEvents events;
  events.recognized = [weak_shared, translation](const speech::RecognitionResult& result) {
    auto shared = weak_shared.lock();
    if (!shared) return;
    if (!translation) {
      if (result.reason == speech::ResultReason::RecognizedSpeech) {
        NotifyRecognized(*shared, result.text);
      } else if (result.reason == speech::ResultReason::NoMatch) {
        LogError(kNoMatchMessage);
      }
      return;
    }
    // In translation mode, a NoMatch result still reaches OnSpeechTranslateSuccess, with empty
    // text and the result's translations. Other reasons pass their translations on with empty text
    // as well.
    std::string text;
    if (result.reason == speech::ResultReason::TranslatedSpeech) {
      text = result.text;
      NotifyRecognized(*shared, text);
    } else if (result.reason == speech::ResultReason::NoMatch) {
      LogError(kNoMatchMessage);
    }
    NotifyTranslated(*shared, text, result.translations);
  };
  events.canceled = [weak_shared, needs_subscription](const speech::CancellationDetails& details) {
    auto shared = weak_shared.lock();
    // Only error cancellations are reported. A cancellation for any other reason neither notifies
    // nor fulfils recognition_end.
    if (!shared || details.reason != speech::CancellationReason::Error) return;
    LogError("Failed to initialize speech recognizer.\nError code" +
             std::to_string(details.error_code) + "\nDetails: " + details.error_details +
             (needs_subscription ? "Please check your speech key and region settings" : ""));
    NotifyFailed(*shared, "Speech recognition failed: " + details.error_details);
    // The failure is reported before the session is marked ended. Each step takes the mutex
    // separately.
    FulfilRecognitionEnd(*shared);
  };
  events.session_stopped = [weak_shared]() {
    if (auto shared = weak_shared.lock()) FulfilRecognitionEnd(*shared);
  };

  std::unique_ptr<speech::IRecognizer> recognizer;
  // Stays the reason when the backend returns null without throwing. A thrown exception's message
  // replaces it.
  std::string failure = "Failed to create speech recognizer";
  try {
    recognizer = backend->CreateRecognizer(config, std::move(events));
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!recognizer) {
    Refuse(failure);
    return false;
  }
  // Only the slot of the new kind is replaced, so a recognizer of the other kind from an earlier
  // Initialize stays allocated but is no longer selected.
  recognitionType_ = translation ? Translation : SpeechOnly;
  (translation ? translateRecognizer_ : speechRecognizer_) = std::move(recognizer);
  return true;
}

bool SpeechRecognitionManager::Initialize(const std::string& speech_key,
                                          const std::string& subscribe_region,
                                          const std::string& speak_language) {
  speech::RecognizerConfig config;
  config.subscription_key = speech_key;
  config.region = subscribe_region;
  config.recognition_language = speak_language;
  // Both overloads request dictation mode.
  config.dictation = true;
  return CreateRecognizer(std::move(config));
}

bool SpeechRecognitionManager::Initialize(const std::string& speech_key,
                                          const std::string& subscribe_region,
                                          const std::string& speak_language,
                                          std::list<std::string> read_languages) {
  // An empty language list is refused before any backend is looked up.
  if (read_languages.empty()) {
    Refuse(kNoLanguagesMessage);
    return false;
  }
  speech::RecognizerConfig config;
  config.subscription_key = speech_key;
  config.region = subscribe_region;
  config.recognition_language = speak_language;
  config.translation = true;
  config.target_languages.assign(read_languages.begin(), read_languages.end());
  config.dictation = true;
  return CreateRecognizer(std::move(config));
}

// Null until an Initialize call succeeds. The callers below treat null as nothing to do.
speech::IRecognizer* SpeechRecognitionManager::CurrentRecognizer() const {
  return recognitionType_ == Translation ? translateRecognizer_.get() : speechRecognizer_.get();
}

void SpeechRecognitionManager::StartRecognition() {
  speech::IRecognizer* recognizer = CurrentRecognizer();
  if (recognizer == nullptr) return;
  // Backend exceptions are logged but neither rethrown nor reported to the observer.
  try {
    recognizer->StartContinuousRecognition();
  } catch (const std::exception& error) {
    LogError(std::string("Failed to start speech recognition: ") + error.what());
  }
}

void SpeechRecognitionManager::StopRecognition() {
  speech::IRecognizer* recognizer = CurrentRecognizer();
  if (recognizer == nullptr) return;
  try {
    recognizer->StopContinuousRecognition();
  } catch (const std::exception& error) {
    LogError(std::string("Failed to stop speech recognition: ") + error.what());
  }
}

void SpeechRecognitionManager::AddTargetLangauge(const std::string& language) {
  // Also refused in translation mode when the slot is empty, for example after a failed
  // translation Initialize.
  if (recognitionType_ != Translation || !translateRecognizer_) {
    LogError("Cannot add language for non-translation recognizer");
    return;
  }
  try {
    translateRecognizer_->AddTargetLanguage(language);
  } catch (const std::exception& error) {
    LogError(std::string("Failed to add target language: ") + error.what());
  }
}

bool SpeechRecognitionManager::PushAudioFrame(const unsigned char* data, size_t size) {
  speech::IRecognizer* recognizer = CurrentRecognizer();
  // False both when no recognizer exists and when the backend's PushAudio refuses the frame.
  return recognizer != nullptr && recognizer->PushAudio(data, size);
}

// Static and given Shared, so backend handlers can call it without the manager. Because std::mutex
// is not recursive, an observer callback that leads back into any of these Notify functions on the
// same thread would block.
void SpeechRecognitionManager::NotifyRecognized(Shared& shared, const std::string& text) {
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (shared.observer != nullptr) shared.observer->OnSpeechRecognizeSuccess(text);
}

void SpeechRecognitionManager::NotifyTranslated(Shared& shared, const std::string& text,
                                                std::map<std::string, std::string> translations) {
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (shared.observer != nullptr) {
    shared.observer->OnSpeechTranslateSuccess(text, std::move(translations));
  }
}

void SpeechRecognitionManager::NotifyFailed(Shared& shared, const std::string& reason) {
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (shared.observer != nullptr) shared.observer->OnSpeechRecognizeFail(reason);
}

// The public entry points use the same mutex-guarded path as the backend handlers, so they too
// stop reaching the observer once it is cleared.
void SpeechRecognitionManager::OnSpeechRecognized(const std::string& text) {
  NotifyRecognized(*shared_, text);
}

void SpeechRecognitionManager::OnSpeechTranslated(const std::string& text,
                                                  std::map<std::string, std::string> translations) {
  NotifyTranslated(*shared_, text, std::move(translations));
}

void SpeechRecognitionManager::OnError(const std::string& reason) {
  NotifyFailed(*shared_, reason);
}

}  // namespace orvane_sdk
