#ifndef ORVANE_SDK_ROOM_PARAMETERS_H
#define ORVANE_SDK_ROOM_PARAMETERS_H

#include "orvane_sdk/resolution.h"

namespace orvane_sdk {

// Handed to the application when the room is connected.
class RoomParameters {
 public:
  Resolution video_resolution_;  // the room's configured video size
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_ROOM_PARAMETERS_H
