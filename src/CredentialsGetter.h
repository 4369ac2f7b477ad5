#ifndef ORVANE_SDK_CREDENTIALS_GETTER_H
#define ORVANE_SDK_CREDENTIALS_GETTER_H

// The service calls that precede signalling. All run synchronously on the
// calling thread (the application's inside ConnectTo, or a signalling thread on
// reconnection or join acceptance).
//
//   1. GetAccessToken: without an application invitation token, POST the user's
//      name and password; the answer's "Authorization" header carries the token
//      and an "eventLicense" member in its JSON body selects the new signalling
//      scheme (is_new_signalling). With an invitation token: new scheme, no token.
//   2. GetParticipantCredentials: POST to the room's participants; the answer is
//      the participant's Credentials. Without an application invitation token a
//      moderator's invitation token is fetched as well (3), or the call throws.
//   3. RequestInvitationToken: GET the room's invitation token with the
//      participant token.
//
// The room name is percent-encoded into the URL path.

#include <memory>
#include <string>

#include "Credentials.h"
#include "RoomConnectParams.h"

namespace orvane_sdk {

class RestClient;
struct RestResponse;

extern const char kAccessTokensApi[];
extern const char kParticipantsApi[];
extern const char kInviteTokenApi[];
extern const char kRoomNamePlaceholder[];

class CredentialsGetter {
 public:
  // "" when no token was obtained. Always sets params.is_new_signalling.
  static std::string GetAccessToken(RoomConnectParams& params);
  // Null on a failed request. Throws std::invalid_argument on an unparsable
  // answer and std::logic_error("Couldn't receive invitation token") when a
  // participant without an application invitation token gets none.
  static std::shared_ptr<Credentials> GetParticipantCredentials(const RoomConnectParams& params,
                                                                const std::string& access_token);
  // True when credentials->invitation_token_ was filled. Throws
  // std::invalid_argument on an unparsable answer.
  static bool RequestInvitationToken(std::shared_ptr<Credentials> credentials,
                                     const RoomConnectParams& params);

 private:
  static std::string RequestAccessToken(RoomConnectParams& params, RestClient& client,
                                        RestResponse& response);
  static std::string PrepareAccessTokenRequest(const RoomConnectParams& params);
  static std::string PrepareParticipantsRequest(const RoomConnectParams& params);
  // The API path with every room-name placeholder replaced by the encoded name.
  static std::string RoomApiPath(const char* api, const std::string& room_name);
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_CREDENTIALS_GETTER_H
