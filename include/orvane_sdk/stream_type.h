#ifndef ORVANE_SDK_STREAM_TYPE_H
#define ORVANE_SDK_STREAM_TYPE_H

namespace orvane_sdk {

// Which of the two local publications a call or event concerns.
typedef enum { eWebCam = 0, eScreen = 1 } StreamType;

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_STREAM_TYPE_H
