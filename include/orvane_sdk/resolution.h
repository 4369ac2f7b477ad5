#ifndef ORVANE_SDK_RESOLUTION_H
#define ORVANE_SDK_RESOLUTION_H

namespace orvane_sdk {

class Resolution {
 public:
  unsigned int width = 0;
  unsigned int height = 0;
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_RESOLUTION_H
