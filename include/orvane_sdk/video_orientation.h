#ifndef ORVANE_SDK_VIDEO_ORIENTATION_H
#define ORVANE_SDK_VIDEO_ORIENTATION_H

namespace orvane_sdk {

// Orientation of a delivered frame as signalled by its sender; local frames
// always carry kOrientationIdentity.
enum VideoOrientation {
  kOrientationIdentity = 0,
  kOrientation90R = 1,
  kOrientation180 = 2,
  kOrientation90L = 3,
  kOrientationHoriz = 4,
  kOrientationVertic = 5,
  kOrientationUL_LR = 6,
  kOrientationUR_LL = 7
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_VIDEO_ORIENTATION_H
