#ifndef ORVANE_SDK_SOURCE_TYPE_H
#define ORVANE_SDK_SOURCE_TYPE_H

/**
 * @file source_type.h
 * Capture devices (orvane_sdk::SourceType, orvane_sdk::SourceInfo).
 */

#include <string>

namespace orvane_sdk {

/// Kind of capture device.
typedef enum {
  eAudio = 0,  ///< A microphone (ALSA device).
  eVideo = 1   ///< A camera (V4L2 device).
} SourceType;

/// One capture device, as listed by IOrvaneClient::GetSources.
typedef struct {
  SourceType type;   ///< Camera or microphone.
  /// Device number N: the camera "/dev/videoN" or the microphone "hw:N";
  /// give it to IOrvaneClient::ChangeSource.
  int deviceId;
  std::string name;  ///< Human-readable device name.
} SourceInfo;

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_SOURCE_TYPE_H
