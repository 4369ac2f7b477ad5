#ifndef ORVANE_SDK_SOURCE_TYPE_H
#define ORVANE_SDK_SOURCE_TYPE_H

#include <string>

namespace orvane_sdk {

// Kind of capture device.
typedef enum { eAudio = 0, eVideo = 1 } SourceType;

// One capture device. deviceId N addresses "/dev/videoN" (video) or "hw:N" (audio).
typedef struct {
  SourceType type;
  int deviceId;
  std::string name;
} SourceInfo;

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_SOURCE_TYPE_H
