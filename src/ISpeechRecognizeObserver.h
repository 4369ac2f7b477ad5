#ifndef ORVANE_SDK_I_SPEECH_RECOGNIZE_OBSERVER_H
#define ORVANE_SDK_I_SPEECH_RECOGNIZE_OBSERVER_H

#include <map>
#include <string>

namespace orvane_sdk {

// Results of the local speaker's recognition. Called on the speech backend's
// threads (the speech SDK's, or the library's main loop for the offline
// recognizer), and on the room's own thread when recognition cannot start.
class ISpeechRecognizeObserver {
 public:
  virtual ~ISpeechRecognizeObserver() = default;
  virtual void OnSpeechRecognizeSuccess(const std::string& text) = 0;
  virtual void OnSpeechTranslateSuccess(const std::string& text,
                                        std::map<std::string, std::string> translations) = 0;
  // Recognition cannot start or ended with an error; `reason` is shown to the
  // application.
  virtual void OnSpeechRecognizeFail(const std::string& reason) = 0;
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_I_SPEECH_RECOGNIZE_OBSERVER_H
