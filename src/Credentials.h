#ifndef ORVANE_SDK_CREDENTIALS_H
#define ORVANE_SDK_CREDENTIALS_H

// A participant's credentials: from the service's participants answer or from
// the moderation server's "participantData". Throws std::invalid_argument on
// unparsable JSON; missing or non-string members read as "". Immutable after
// parsing except `invitation_token_`, which the credential calls fill and the
// room clears.

#include <memory>
#include <string>

#include "RoomCredentials.h"

namespace orvane_sdk {

class Credentials {
 public:
  explicit Credentials(const std::string& json);

  std::string created_at_;
  std::string id_;
  std::string name_;      // display name; user of the personal repository
  std::string nuve_id_;   // Licode access token: Base64 of a JSON object (secret)
  std::string role_;      // "Moderator" may ask for an invitation token
  std::shared_ptr<RoomCredentials> room_;  // null without a "room" member
  std::string room_id_;
  std::string room_nuve_id_;
  std::string token_;     // participant token (secret)
  std::string updated_at_;
  std::string _id_;       // participant id
  std::string invitation_token_;  // secret
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_CREDENTIALS_H
