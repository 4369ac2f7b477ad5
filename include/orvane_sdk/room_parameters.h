#ifndef ORVANE_SDK_ROOM_PARAMETERS_H
#define ORVANE_SDK_ROOM_PARAMETERS_H

/**
 * @file room_parameters.h
 * What IOrvaneClientObserver::OnRoomConnected tells (orvane_sdk::RoomParameters).
 */

#include "orvane_sdk/resolution.h"

namespace orvane_sdk {

/// The room's parameters, handed to the application when the room is connected.
class RoomParameters {
 public:
  /// The room's configured video size; subscriptions deliver frames of this
  /// size unless VideoSettings::isResize asks for another.
  Resolution video_resolution_;
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_ROOM_PARAMETERS_H
