#ifndef ORVANE_SDK_STREAM_TYPE_H
#define ORVANE_SDK_STREAM_TYPE_H

/**
 * @file stream_type.h
 * Camera or screen (orvane_sdk::StreamType).
 */

namespace orvane_sdk {

/// Which of a participant's two publications a call or event concerns.
typedef enum {
  eWebCam = 0,  ///< The camera and microphone stream.
  eScreen = 1   ///< The screen-share stream.
} StreamType;

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_STREAM_TYPE_H
