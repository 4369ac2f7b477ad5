#ifndef ORVANE_SDK_SPEECH_SETTINGS_H
#define ORVANE_SDK_SPEECH_SETTINGS_H

#include <string>

namespace orvane_sdk {

struct SpeechSettings {
  std::string sdk_speech_key;        // subscription key of the cloud speech service
  std::string sdk_subscribe_region;  // region of that subscription
  bool show_subtitles = false;       // ask the moderation server for subtitles in read_lang
  std::string read_lang;             // language the user reads subtitles in
  std::string speak_lang;            // language the local user speaks
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_SPEECH_SETTINGS_H
