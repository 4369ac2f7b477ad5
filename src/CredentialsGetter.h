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
  // "" when no token was obtained; then *failure (when not null) says why
  // ("HTTP status 500", a time-out, no token in the answer). Always sets
  // params.is_new_signalling.
  static std::string GetAccessToken(RoomConnectParams& params, std::string* failure = nullptr);
  // Null on a failed request. Throws std::invalid_argument on an unparsable
  // answer and std::logic_error("Couldn't receive invitation token") when a
  // participant without an application invitation token gets none.
  static std::shared_ptr<Credentials> GetParticipantCredentials(const RoomConnectParams& params,
                                                                const std::string& access_token);
  // True when credentials->invitation_token_ was filled. Throws
  // std::invalid_argument on an unparsable answer.
  static bool RequestInvitationToken(std::shared_ptr<Credentials> credentials,
                                     const RoomConnectParams& params);

  // The access token of a successful answer ("Authorization: Bearer <token>"),
  // "" when there is none. When the body is JSON, *new_scheme tells whether
  // it names an "eventLicense"; otherwise *new_scheme is left as it was.
  static std::string ReadAccessTokenAnswer(const RestResponse& response, bool* new_scheme);
  // The "token" of an invitation-token answer; "" when it has none. Throws
  // std::invalid_argument (logged under category) for text that is not JSON.
  static std::string ReadInvitationTokenAnswer(const std::string& body,
                                               const std::string& category);

 private:
  static std::string RequestAccessToken(RoomConnectParams& params, RestClient& client,
                                        RestResponse& response, std::string* failure);

  static std::string PrepareAccessTokenRequest(const RoomConnectParams& params);
  static std::string PrepareParticipantsRequest(const RoomConnectParams& params);
  // The API path with every room-name placeholder replaced by the encoded name.
  static std::string RoomApiPath(const char* api, const std::string& room_name);
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_CREDENTIALS_GETTER_H
