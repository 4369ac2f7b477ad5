#ifndef ORVANE_SDK_ROOM_CONNECT_PARAMS_H
#define ORVANE_SDK_ROOM_CONNECT_PARAMS_H

#include <string>

#include "orvane_sdk/orvane_client.h"

namespace orvane_sdk {

// Connection parameters: filled by the facade, copied by the room, read by the
// credential calls and both connectors.
struct RoomConnectParams {
  std::string host_;       // service host, without scheme; may carry ":port"
  std::string room_name_;
  std::string user_name_;  // display name and user name of the access-token request
  std::string password_;
  int access_pin_ = 0;     // sent only when positive
  std::string invite_token_;
  bool send_audio = true;
  bool send_video = true;
  // true: moderation server first, media server after join acceptance;
  // false: both at once. Decided by the access-token answer.
  bool is_new_signalling = true;
  IFrameModifier* frame_modifier_ = nullptr;  // camera stream only; not owned
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_ROOM_CONNECT_PARAMS_H
