// Speech backend on the vendor's cloud speech SDK. Built only with
// -DORVANE_WITH_SPEECH_SDK=ON when the SDK is installed.
#include <speechapi_cxx.h>

#include <stdexcept>

#include "speech/SpeechBackend.h"

namespace orvane_sdk {
namespace speech {

namespace {

namespace sdk = Microsoft::CognitiveServices::Speech;

// Converts by numeric value, which relies on ResultReason using the SDK's numbers.
ResultReason ToReason(sdk::ResultReason reason) {
  return static_cast<ResultReason>(static_cast<int>(reason));
}

// A template because plain and translation cancellations are different types that share the
// Reason, ErrorCode and ErrorDetails fields.
template <typename Args>
CancellationDetails ToCancellation(const Args& args) {
  CancellationDetails details;
  details.reason = static_cast<CancellationReason>(static_cast<int>(args.Reason));
  details.error_code = static_cast<int>(args.ErrorCode);
  details.error_details = args.ErrorDetails;
  return details;
}

// Blocks until the SDK's operation completes; get() rethrows any exception it stored, so start and
// stop failures reach the caller.
template <typename Result>
void WaitFor(std::future<Result> operation) {
  operation.get();
}

// Recognition without translation; it always reads the default microphone and ignores
// config.audio.
class PlainRecognizer : public IRecognizer {
 public:
  PlainRecognizer(const RecognizerConfig& config, RecognizerEvents events)
      : events_(std::move(events)) {
    auto speech_config = sdk::SpeechConfig::FromSubscription(config.subscription_key, config.region);
    speech_config->SetSpeechRecognitionLanguage(config.recognition_language);
    if (config.dictation) speech_config->EnableDictation();
    recognizer_ = sdk::SpeechRecognizer::FromConfig(
        speech_config, sdk::Audio::AudioConfig::FromDefaultMicrophoneInput());
    recognizer_->Recognized.Connect([this](const sdk::SpeechRecognitionEventArgs& args) {
      RecognitionResult result;
      // The SDK's reason passes through with its number, so results that were not recognized reach
      // the handler too.
      result.reason = ToReason(args.Result->Reason);
      result.text = args.Result->Text;
      if (events_.recognized) events_.recognized(result);
    });
    recognizer_->Canceled.Connect([this](const sdk::SpeechRecognitionCanceledEventArgs& args) {
      if (events_.canceled) events_.canceled(ToCancellation(args));
    });
    recognizer_->SessionStopped.Connect([this](const sdk::SessionEventArgs&) {
      if (events_.session_stopped) events_.session_stopped();
    });
  }
  // The handlers capture this, so they are disconnected before the members go and no callback
  // reaches events_ afterwards.
  ~PlainRecognizer() override {
    recognizer_->Recognized.DisconnectAll();
    recognizer_->Canceled.DisconnectAll();
    recognizer_->SessionStopped.DisconnectAll();
  }
  void StartContinuousRecognition() override {
    WaitFor(recognizer_->StartContinuousRecognitionAsync());
  }
  void StopContinuousRecognition() override {
    WaitFor(recognizer_->StopContinuousRecognitionAsync());
  }
  // CreateRecognizer picks this class only when config.translation is false, so translation
  // targets have nowhere to go.
  void AddTargetLanguage(const std::string&) override {
    throw std::logic_error("not a translation recognizer");
  }

 private:
  RecognizerEvents events_;
  std::shared_ptr<sdk::SpeechRecognizer> recognizer_;
};

class TranslatingRecognizer : public IRecognizer {
 public:
  TranslatingRecognizer(const RecognizerConfig& config, RecognizerEvents events)
      : events_(std::move(events)) {
    auto translation_config = sdk::Translation::SpeechTranslationConfig::FromSubscription(
        config.subscription_key, config.region);
    translation_config->SetSpeechRecognitionLanguage(config.recognition_language);
    // Targets are added in the order the configuration lists them.
    for (const auto& language : config.target_languages) {
      translation_config->AddTargetLanguage(language);
    }
    if (config.dictation) translation_config->EnableDictation();
    recognizer_ = sdk::Translation::TranslationRecognizer::FromConfig(
        translation_config, sdk::Audio::AudioConfig::FromDefaultMicrophoneInput());
    recognizer_->Recognized.Connect(
        [this](const sdk::Translation::TranslationRecognitionEventArgs& args) {
          RecognitionResult result;
          result.reason = ToReason(args.Result->Reason);
          result.text = args.Result->Text;
          // Every translated text is copied under its target language as the key.
          for (const auto& entry : args.Result->Translations) {
            result.translations[entry.first] = entry.second;
          }
          if (events_.recognized) events_.recognized(result);
        });
    recognizer_->Canceled.Connect(
        [this](const sdk::Translation::TranslationRecognitionCanceledEventArgs& args) {
          if (events_.canceled) events_.canceled(ToCancellation(args));
        });
    recognizer_->SessionStopped.Connect([this](const sdk::SessionEventArgs&) {
      if (events_.session_stopped) events_.session_stopped();
    });
  }
  ~TranslatingRecognizer() override {
    recognizer_->Recognized.DisconnectAll();
    recognizer_->Canceled.DisconnectAll();
    recognizer_->SessionStopped.DisconnectAll();
  }
  void StartContinuousRecognition() override {
    WaitFor(recognizer_->StartContinuousRecognitionAsync());
  }
  void StopContinuousRecognition() override {
    WaitFor(recognizer_->StopContinuousRecognitionAsync());
  }
  void AddTargetLanguage(const std::string& language) override {
    // Adds a target to the existing recognizer, on top of those from the configuration.
    recognizer_->AddTargetLanguage(language);
  }

 private:
  RecognizerEvents events_;
  std::shared_ptr<sdk::Translation::TranslationRecognizer> recognizer_;
};

class SpeechSdkBackend : public ISpeechBackend {
 public:
  std::unique_ptr<IRecognizer> CreateRecognizer(const RecognizerConfig& config,
                                                RecognizerEvents events) override {
    // The configuration's translation flag alone decides between the two recognizer classes.
    if (config.translation) {
      return std::make_unique<TranslatingRecognizer>(config, std::move(events));
    }
    return std::make_unique<PlainRecognizer>(config, std::move(events));
  }
};

}  // namespace

// This definition takes the place of the weak declaration in SpeechBackend.cpp, so linking this
// file makes the cloud backend the first choice after one set with SetSpeechBackend.
std::shared_ptr<ISpeechBackend> CreateCloudSpeechBackend() {
  return std::make_shared<SpeechSdkBackend>();
}

}  // namespace speech
}  // namespace orvane_sdk
