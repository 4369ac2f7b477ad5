#ifndef ORVANE_SDK_VIDEO_ORIENTATION_H
#define ORVANE_SDK_VIDEO_ORIENTATION_H

/**
 * @file video_orientation.h
 * Orientation of a delivered frame (orvane_sdk::VideoOrientation).
 */

namespace orvane_sdk {

/**
 * Orientation of a delivered video frame as signalled by its sender, for the
 * application to apply when it draws the frame. Local frames always carry
 * #kOrientationIdentity.
 */
enum VideoOrientation {
  kOrientationIdentity = 0,  ///< Upright: draw as delivered.
  kOrientation90R = 1,       ///< Rotated 90 degrees clockwise.
  kOrientation180 = 2,       ///< Rotated 180 degrees.
  kOrientation90L = 3,       ///< Rotated 90 degrees counter-clockwise.
  kOrientationHoriz = 4,     ///< Mirrored left to right.
  kOrientationVertic = 5,    ///< Mirrored top to bottom.
  kOrientationUL_LR = 6,     ///< Mirrored across the upper-left to lower-right diagonal.
  kOrientationUR_LL = 7      ///< Mirrored across the upper-right to lower-left diagonal.
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_VIDEO_ORIENTATION_H
