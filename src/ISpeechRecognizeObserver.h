#ifndef ORVANE_SDK_I_SPEECH_RECOGNIZE_OBSERVER_H
#define ORVANE_SDK_I_SPEECH_RECOGNIZE_OBSERVER_H

#include <map>
#include <string>

namespace orvane_sdk {

// Results of the local speaker's recognition. Called on speech SDK threads.
class ISpeechRecognizeObserver {
 public:
  virtual ~ISpeechRecognizeObserver() = default;
  virtual void OnSpeechRecognizeSuccess(const std::string& text) = 0;
  virtual void OnSpeechTranslateSuccess(const std::string& text,
                                        std::map<std::string, std::string> translations) = 0;
  virtual void OnSpeechRecognizeFail() = 0;
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_I_SPEECH_RECOGNIZE_OBSERVER_H
