/*
 * Makes the HTTPS service calls that come before signalling: an access token, then the
 * participant's credentials, then, when needed, a moderator's invitation token. Each call builds
 * its own RestClient for the host on port 443 and a JSON body with rapidjson. It reads the answer
 * either from a header or by parsing it into Credentials. GetAccessToken must come first, because
 * it sets params.is_new_signalling and returns the bearer token that GetParticipantCredentials
 * sends.
 */
#include "CredentialsGetter.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <stdexcept>

#include "Logger/Logger.h"
#include "RestClient.h"
#include "UrlEncoding.h"
#include "Utility.h"

namespace orvane_sdk {

const char kAccessTokensApi[] = "/api/v1/accesstokens";
const char kParticipantsApi[] = "/api/v1/rooms/<RoomName>/participants";
const char kInviteTokenApi[] = "/api/v1/rooms/<RoomName>/invite_token";
// Every occurrence of this text in an API path is replaced by the encoded room name.
const char kRoomNamePlaceholder[] = "<RoomName>";

namespace {

const char kHttpsScheme[] = "https://";
constexpr int kServicePort = 443;  // a ":port" in the host replaces it
// The "Authorization" answer header is "Bearer " + token.
constexpr size_t kBearerPrefixLength = 7;

}  // namespace

std::string CredentialsGetter::GetAccessToken(RoomConnectParams& params, std::string* failure) {
  static const std::string kCategory = "CredentialsGetter::GetCredentials";
  RestClient client(kHttpsScheme + params.host_, kServicePort);
  // Starts from the new scheme; only a successful answer with a parsable JSON body can change it,
  // so a failed POST or an invitation token leaves it true.
  params.is_new_signalling = true;
  std::string token;
  if (params.invite_token_.empty()) {
    RestResponse response;
    token = RequestAccessToken(params, client, response, failure);
  }
  Logger::getInstance()->logDebug(
      kCategory, std::string("Signalling scheme: ") +
                     (params.is_new_signalling ? "moderation server first" : "both servers at once") +
                     (token.empty() ? ", no access token" : ", access token received"));
  return token;
}

std::string CredentialsGetter::RequestAccessToken(RoomConnectParams& params, RestClient& client,
                                                  RestResponse& response, std::string* failure) {
  RestClientAuthorization authorization;
  authorization.type_ = eRestAuthorizationType::Basic;
  authorization.user_name_ = params.user_name_;
  authorization.password_ = params.password_;
  // Basic authorization carries the user's name and password; the body repeats them as JSON.
  if (!client.HttpsPost(kAccessTokensApi, authorization, PrepareAccessTokenRequest(params),
                        response)) {
    static const std::string kCategory = "Room::RequestAccessToken";
    Logger::getInstance()->logError(
        kCategory, "Failed to get data from HTTP POST. Please check your connection credentials");
    if (failure != nullptr) *failure = response.failure_;
    return "";
  }
  bool new_scheme = params.is_new_signalling;
  const std::string token = ReadAccessTokenAnswer(response, &new_scheme);
  params.is_new_signalling = new_scheme;
  if (token.empty() && failure != nullptr) *failure = "no access token in the answer";
  return token;
}

std::string CredentialsGetter::ReadAccessTokenAnswer(const RestResponse& response,
                                                     bool* new_scheme) {
  rapidjson::Document document;
  // A body that is not JSON leaves *new_scheme untouched, so it keeps the value the caller passed.
  if (Utility::TryParseJson(response.body_, document, nullptr)) {
    *new_scheme = document.IsObject() && document.HasMember("eventLicense");
  }
  auto header = response.headers_.find("Authorization");
  // The first seven characters are dropped: "Bearer abc" (size 10) yields "abc", and a header of
  // seven characters or fewer yields "".
  if (header == response.headers_.end() || header->second.size() <= kBearerPrefixLength) {
    return "";
  }
  return header->second.substr(kBearerPrefixLength);
}

std::string CredentialsGetter::ReadInvitationTokenAnswer(const std::string& body,
                                                         const std::string& category) {
  rapidjson::Document document;
  Utility::ParseJson(body, document, category);
  return Utility::GetStringValueFromJson(document, "token");
}

std::string CredentialsGetter::PrepareAccessTokenRequest(const RoomConnectParams& params) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("username");
  writer.String(params.user_name_);
  writer.Key("password");
  writer.String(params.password_);
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string CredentialsGetter::PrepareParticipantsRequest(const RoomConnectParams& params) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("username");
  writer.String(params.user_name_);
  writer.Key("pin");
  writer.StartObject();
  // The pin object is always written: access_pin_ 0 gives "pin":{}, and 1234 gives
  // "pin":{"accessPin":"1234"}, as a string.
  if (params.access_pin_ > 0) {
    writer.Key("accessPin");
    writer.String(std::to_string(params.access_pin_));
  }
  writer.EndObject();
  // The key is always present and is "" when no invitation token was given.
  writer.Key("inviteToken");
  writer.String(params.invite_token_);
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string CredentialsGetter::RoomApiPath(const char* api, const std::string& room_name) {
  static const std::string kPlaceholder = kRoomNamePlaceholder;
  // Encoded, the name is one path segment whatever the user typed.
  const std::string segment = UrlEncode(room_name);
  std::string path = api;
  // The search resumes after the inserted segment, so text inside the encoded name is never
  // searched again.
  for (size_t at = path.find(kPlaceholder); at != std::string::npos;
       at = path.find(kPlaceholder, at + segment.size())) {
    path.replace(at, kPlaceholder.size(), segment);
  }
  return path;
}

std::shared_ptr<Credentials> CredentialsGetter::GetParticipantCredentials(
    const RoomConnectParams& params, const std::string& access_token) {
  static const std::string kCategory = "CredentialsGetter::GetParticipantCredentials";
  Logger* logger = Logger::getInstance();
  RestClient client(kHttpsScheme + params.host_, kServicePort);
  RestClientAuthorization authorization;
  // Without an access token the request goes out with a default-constructed authorization.
  if (!access_token.empty()) {
    authorization.type_ = eRestAuthorizationType::Bearer;
    authorization.token_ = access_token;
  }
  RestResponse response;
  if (!client.HttpsPost(RoomApiPath(kParticipantsApi, params.room_name_), authorization,
                        PrepareParticipantsRequest(params), response)) {
    logger->logError(kCategory,
                     "Failed to get data from HTTP POST. Please check your connection and access "
                     "token");
    return nullptr;
  }
  auto credentials = std::make_shared<Credentials>(response.body_);
  // Only without an application invitation token: RequestInvitationToken returns false for any
  // role other than "Moderator" or an empty participant token, so such a participant makes this
  // throw.
  if (params.invite_token_.empty() && !RequestInvitationToken(credentials, params)) {
    logger->logError(kCategory, "Failed to get invitation token");
    throw std::logic_error("Couldn't receive invitation token");
  }
  return credentials;
}

bool CredentialsGetter::RequestInvitationToken(std::shared_ptr<Credentials> credentials,
                                               const RoomConnectParams& params) {
  static const std::string kCategory = "Room::RequestInvitationToken";
  // The participant token authorizes the GET, so without it no request is made.
  if (!credentials || credentials->role_ != "Moderator" || credentials->token_.empty()) {
    return false;
  }
  Logger* logger = Logger::getInstance();
  RestClient client(kHttpsScheme + params.host_, kServicePort);
  RestClientAuthorization authorization;
  authorization.type_ = eRestAuthorizationType::Bearer;
  authorization.token_ = credentials->token_;
  RestResponse response;
  if (!client.HttpsGet(RoomApiPath(kInviteTokenApi, params.room_name_), authorization,
                       response)) {
    logger->logError(kCategory,
                     "Failed to get data from HTTP GET. Please check your connection and access "
                     "token");
    return false;
  }
  // Parse errors propagate as exceptions; a JSON answer without "token" leaves the field "" and
  // returns false.
  credentials->invitation_token_ = ReadInvitationTokenAnswer(response.body_, kCategory);
  return !credentials->invitation_token_.empty();
}

}  // namespace orvane_sdk
