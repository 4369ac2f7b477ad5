#ifndef ORVANE_SDK_SOURCE_MODE_H
#define ORVANE_SDK_SOURCE_MODE_H

namespace orvane_sdk {

// Internal: the library captures camera, microphone or screen itself.
// External: the application pushes raw frames with PutVideoFrame / PutAudioFrame.
enum SourceMode { kInternalSourceMode = 0, kExternalSourceMode = 1 };

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_SOURCE_MODE_H
