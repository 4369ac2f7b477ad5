#ifndef ORVANE_SDK_ORVANE_SETTINGS_H
#define ORVANE_SDK_ORVANE_SETTINGS_H

#include "orvane_sdk/media_settings.h"
#include "orvane_sdk/speech_settings.h"

namespace orvane_sdk {

// Everything Configure hands over in one call.
struct OrvaneSettings {
  MediaSettings webcam_media_settings;
  MediaSettings screen_media_settings;
  SpeechSettings speech_settings;
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_ORVANE_SETTINGS_H
