#ifndef ORVANE_SDK_RESOLUTION_H
#define ORVANE_SDK_RESOLUTION_H

/**
 * @file resolution.h
 * A video size (orvane_sdk::Resolution).
 */

namespace orvane_sdk {

/// A video size in pixels.
class Resolution {
 public:
  unsigned int width = 0;   ///< Width in pixels.
  unsigned int height = 0;  ///< Height in pixels.
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_RESOLUTION_H
