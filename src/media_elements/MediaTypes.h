#ifndef ORVANE_SDK_MEDIA_ELEMENTS_MEDIA_TYPES_H
#define ORVANE_SDK_MEDIA_ELEMENTS_MEDIA_TYPES_H

namespace orvane_sdk {
namespace media_elements {

enum WebRtcEndpointType { kSENDONLY = 0, kRECVONLY = 1 };

enum CodecType { kVP8 = 0, kVP9 = 1, kH264 = 2, kH265 = 3, kOPUS = 4 };

enum MediaType { kAUDIO = 0, kVIDEO = 1 };

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_MEDIA_TYPES_H
