#ifndef ORVANE_SDK_SOURCE_MODE_H
#define ORVANE_SDK_SOURCE_MODE_H

/**
 * @file source_mode.h
 * Where a publication's media come from (orvane_sdk::SourceMode).
 */

namespace orvane_sdk {

/// Where a publication's media come from (MediaSettings::sourceMode).
enum SourceMode {
  /// The library captures the camera, microphone or screen itself.
  kInternalSourceMode = 0,
  /// The application pushes raw frames with IOrvaneClient::PutVideoFrame and
  /// IOrvaneClient::PutAudioFrame.
  kExternalSourceMode = 1
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_SOURCE_MODE_H
