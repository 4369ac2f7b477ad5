/*
 * Tests CredentialsGetter against a scripted HTTPS server. Each test queues canned replies with
 * Script, then calls GetAccessToken, GetParticipantCredentials or RequestInvitationToken. It then
 * compares the exact request bytes the server recorded with text built by PostText and GetText.
 * The fixture's server is shared by a whole test, so table-driven tests that need exact per-case
 * request counts create their own server and point params.host_ at it. Console output is captured
 * around the calls, so tests can check both the expected error lines and that passwords and tokens
 * never reach the log. The tests rely on replies being served in the order they were scripted, one
 * per request.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CredentialsGetter.h"
#include "Utility.h"
#include "support/console_capture.h"
#include "support/scripted_https_server.h"
#include "support/test_certificates.h"

namespace {

using orvane_sdk::Credentials;
using orvane_sdk::CredentialsGetter;
using orvane_sdk::RoomConnectParams;
using orvane_test::ScriptedHttpsServer;
using orvane_test::ScriptedReply;

class CredentialsGetterTest : public ::testing::Test {
 protected:
  // Trusting the test certificates once for the whole suite lets the HTTPS connections made by the
  // code under test accept the scripted server; every test here connects over TLS.
  static void SetUpTestSuite() { orvane_test::TestCertificates::Get().Trust(); }

  // Baseline connect parameters aimed at the fixture's server; tests override single fields such
  // as the invite token, PIN, room name or signalling flag before the call.
  RoomConnectParams Params() const {
    RoomConnectParams params;
    params.host_ = server_.Host();
    params.room_name_ = "room";
    params.user_name_ = "alice";
    params.password_ = "hunter2";
    return params;
  }

  // Rebuilds byte for byte the POST the client is expected to send, so header order, the
  // User-Agent, Accept and Content-Type values and the CRLF framing are all compared.
  // Content-Length is the body's byte count, 41 for the access token body. authorization_line must
  // carry its own trailing CRLF, or be empty when no Authorization header is expected.
  std::string PostText(const std::string& path, const std::string& authorization_line,
                       const std::string& body) const {
    return "POST " + path + " HTTP/1.1\r\nHost: " + server_.Host() +
           "\r\nUser-Agent: C/1.1\r\n" + authorization_line +
           "Accept: */*\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }

  // GET counterpart: no User-Agent and no body, and the Accept value keeps its trailing semicolon
  // and space exactly as expected on the wire.
  std::string GetText(const std::string& path, const std::string& authorization_line) const {
    return "GET " + path + " HTTP/1.1\r\nHost: " + server_.Host() + "\r\n" + authorization_line +
           "Accept: application/json; \r\nConnection: close\r\n\r\n";
  }

  // Its recorded requests accumulate across every call in a test, which is why the totals are
  // checked after the loops.
  ScriptedHttpsServer server_;
};

// A participants answer with a fixed id, nuveId and room; role and token are the only fields these
// tests vary.
std::string Participant(const std::string& role, const std::string& token) {
  return "{\"_id\":\"p-1\",\"name\":\"Alice\",\"role\":\"" + role + "\",\"token\":\"" + token +
         "\",\"nuveId\":\"bnV2ZQ==\",\"room\":{\"id\":\"r-1\",\"videoCodec\":\"VP9\"}}";
}

// A status below 300 gets the reason OK and anything else gets Error. A headers argument replaces
// the JSON content type entirely, so the Authorization cases carry no Content-Type header.
ScriptedReply Json(int status, const std::string& body,
                   std::vector<std::string> headers = {"Content-Type: application/json"}) {
  return ScriptedReply::Http(status, status < 300 ? "OK" : "Error", headers, body);
}

// Each case first sets is_new_signalling to the opposite of the expected value, so the check
// proves GetAccessToken wrote the flag. Per the table, the flag ends true for an object holding
// eventLicense, for a non-JSON body and for a refused request. It ends false for an object without
// that key, for an array even if it holds the string, and for an empty object. The token returned
// is the Bearer value of the reply's Authorization header, or empty when that header is missing or
// the request fails.
TEST_F(CredentialsGetterTest, AccessTokenAnswerDecidesTheSignallingScheme) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string token;
    bool new_signalling;
    std::string log;
  } cases[] = {
      {"eventLicense present", Json(200, "{\"eventLicense\":{\"id\":1}}", {"Authorization: Bearer tok-1"}),
       "tok-1", true, ""},
      {"eventLicense absent", Json(201, "{\"user\":\"alice\"}", {"Authorization: Bearer tok-2"}),
       "tok-2", false, ""},
      {"body is not JSON", Json(200, "granted", {"Authorization: Bearer tok-3"}), "tok-3", true,
       ""},
      {"JSON array body", Json(200, "[\"eventLicense\"]", {"Authorization: Bearer tok-4"}),
       "tok-4", false, ""},
      {"no Authorization header still counts", Json(200, "{}"), "", false, ""},
      {"request refused", Json(401, "{\"eventLicense\":1}"), "", true,
       "[ERROR]: Room::RequestAccessToken - Failed to get data from HTTP POST. Please check "
       "your connection credentials"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Script(c.reply);
    RoomConnectParams params = Params();
    params.is_new_signalling = !c.new_signalling;
    orvane_test::ConsoleCapture console;
    EXPECT_EQ(CredentialsGetter::GetAccessToken(params), c.token);
    const std::string log = console.Finish();
    EXPECT_EQ(params.is_new_signalling, c.new_signalling);
    if (!c.log.empty()) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    // Neither the password nor any returned token may be logged, in every case including the
    // refused one.
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    EXPECT_EQ(log.find("tok-"), std::string::npos) << log;
  }
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 6u);
  // The Basic credential is the base64 of user and password joined by a colon, and the JSON body
  // repeats both.
  EXPECT_EQ(requests[0].bytes,
            PostText("/api/v1/accesstokens",
                     "Authorization: Basic " + orvane_sdk::Utility::Encode64("alice:hunter2") +
                         "\r\n",
                     "{\"username\":\"alice\",\"password\":\"hunter2\"}"));
}

// With an invite token set, GetAccessToken opens no connection at all, returns an empty token and
// forces new signalling on even though it started false.
TEST_F(CredentialsGetterTest, InvitationTokenJoinSkipsTheAccessTokenRequest) {
  RoomConnectParams params = Params();
  params.invite_token_ = "inv-1";
  params.is_new_signalling = false;
  EXPECT_EQ(CredentialsGetter::GetAccessToken(params), "");
  EXPECT_TRUE(params.is_new_signalling);
  EXPECT_EQ(server_.AcceptedConnections(), 0u);
}

// A Moderator joining without an application invite token causes a second request. It is a GET of
// the room's invite_token, authorised with the participant token from the first answer, and the
// token it returns ends up in invitation_token_.
TEST_F(CredentialsGetterTest, ModeratorGetsCredentialsAndTheRoomInvitationToken) {
  server_.Script(Json(201, Participant("Moderator", "part-tok")));
  server_.Script(Json(200, "{\"token\":\"inv-9\"}"));
  RoomConnectParams params = Params();
  // Whatever the user types stays inside one path segment.
  params.room_name_ = "Team room/../x?y#z%";
  params.access_pin_ = 1234;
  orvane_test::ConsoleCapture console;
  auto credentials = CredentialsGetter::GetParticipantCredentials(params, "acc-1");
  const std::string log = console.Finish();

  ASSERT_NE(credentials, nullptr);
  EXPECT_EQ(credentials->_id_, "p-1");
  EXPECT_EQ(credentials->role_, "Moderator");
  EXPECT_EQ(credentials->token_, "part-tok");
  EXPECT_EQ(credentials->invitation_token_, "inv-9");
  ASSERT_NE(credentials->room_, nullptr);
  EXPECT_EQ(credentials->room_->GetId(), "r-1");

  // Each reserved character of the room name is percent-encoded (space %20, slash %2F, ? %3F, #
  // %23, % %25), while letters and dots stay literal.
  const std::string room_path = "/api/v1/rooms/Team%20room%2F..%2Fx%3Fy%23z%25";
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The PIN goes out as decimal text inside a pin object, and an unset invite token is sent as an
  // empty string.
  EXPECT_EQ(requests[0].bytes,
            PostText(room_path + "/participants", "Authorization: Bearer acc-1\r\n",
                     "{\"username\":\"alice\",\"pin\":{\"accessPin\":\"1234\"},\"inviteToken\":\"\"}"));
  EXPECT_EQ(requests[1].bytes,
            GetText(room_path + "/invite_token", "Authorization: Bearer part-tok\r\n"));
  // None of the tokens, the nuveId value or the PIN may appear in the log.
  for (const char* secret : {"acc-1", "part-tok", "inv-9", "bnV2ZQ==", "1234"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
  }
}

// A PIN is sent only when positive, as text under pin.accessPin; zero and negative PINs leave pin
// as an empty object. An empty access token drops the Authorization header entirely instead of
// sending an empty Bearer.
TEST_F(CredentialsGetterTest, ParticipantsRequestCarriesPinAndApplicationInvitationToken) {
  struct Case {
    const char* name;
    int pin;
    std::string access_token;
    std::string authorization_line;
    std::string body;
  } cases[] = {
      {"no PIN, no access token", 0, "", "",
       "{\"username\":\"alice\",\"pin\":{},\"inviteToken\":\"inv-1\"}"},
      {"negative PIN is not sent", -5, "acc", "Authorization: Bearer acc\r\n",
       "{\"username\":\"alice\",\"pin\":{},\"inviteToken\":\"inv-1\"}"},
      {"PIN as decimal text", 7, "acc", "Authorization: Bearer acc\r\n",
       "{\"username\":\"alice\",\"pin\":{\"accessPin\":\"7\"},\"inviteToken\":\"inv-1\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case keeps the request count at exactly one for each case.
    ScriptedHttpsServer server;
    server.Script(Json(200, Participant("Guest", "")));
    RoomConnectParams params = Params();
    params.host_ = server.Host();
    params.invite_token_ = "inv-1";
    params.access_pin_ = c.pin;
    auto credentials = CredentialsGetter::GetParticipantCredentials(params, c.access_token);
    ASSERT_NE(credentials, nullptr);
    // With the application's invitation token no invitation token is requested.
    EXPECT_EQ(credentials->invitation_token_, "");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].bytes,
              "POST /api/v1/rooms/room/participants HTTP/1.1\r\nHost: " + server.Host() +
                  "\r\nUser-Agent: C/1.1\r\n" + c.authorization_line +
                  "Accept: */*\r\nContent-Type: application/json; charset=utf-8\r\n"
                  "Content-Length: " + std::to_string(c.body.size()) +
                  "\r\nConnection: close\r\n\r\n" + c.body);
  }
}

// Without an invite token, each case must end in the logic_error "Couldn't receive invitation
// token". A lower-case moderator role and an empty participant token both stop before any GET,
// which gives one request. A refused GET and an answer with an empty token fail after it, which
// gives two.
TEST_F(CredentialsGetterTest, WithoutAnInvitationTokenOnlyAModeratorMayJoin) {
  struct Case {
    const char* name;
    std::vector<ScriptedReply> replies;
    size_t requests;
    std::string log;
  } cases[] = {
      {"lower-case moderator role", {Json(200, Participant("moderator", "part-tok"))}, 1, ""},
      {"moderator without participant token", {Json(200, Participant("Moderator", ""))}, 1, ""},
      {"invitation request refused",
       {Json(200, Participant("Moderator", "part-tok")), Json(404, "{\"token\":\"x\"}")}, 2,
       "[ERROR]: Room::RequestInvitationToken - Failed to get data from HTTP GET. Please check "
       "your connection and access token"},
      {"answer without token",
       {Json(200, Participant("Moderator", "part-tok")), Json(200, "{\"token\":\"\"}")}, 2, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpsServer server;
    for (auto& reply : c.replies) server.Script(reply);
    RoomConnectParams params = Params();
    params.host_ = server.Host();
    orvane_test::ConsoleCapture console;
    try {
      CredentialsGetter::GetParticipantCredentials(params, "acc");
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "Couldn't receive invitation token");
      // The error must be a plain logic_error and not its invalid_argument subclass, which the
      // parse-failure tests expect instead.
      EXPECT_EQ(dynamic_cast<const std::invalid_argument*>(&e), nullptr);
    }
    const std::string log = console.Finish();
    EXPECT_NE(log.find("[ERROR]: CredentialsGetter::GetParticipantCredentials - Failed to get "
                       "invitation token"),
              std::string::npos)
        << log;
    if (!c.log.empty()) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    EXPECT_EQ(server.Requests().size(), c.requests);
  }
}

// A refused participants POST yields nullptr without throwing, whereas unparsable bodies throw
// invalid_argument. Each block scripts exactly the replies its own call consumes on the shared
// server.
TEST_F(CredentialsGetterTest, FailedOrUnparsableAnswers) {
  {
    SCOPED_TRACE("participants request refused");
    // The body is a valid participant, so the null result can only come from the 403 status.
    server_.Script(Json(403, Participant("Moderator", "part-tok")));
    orvane_test::ConsoleCapture console;
    EXPECT_EQ(CredentialsGetter::GetParticipantCredentials(Params(), "acc"), nullptr);
    EXPECT_NE(console.Finish().find("[ERROR]: CredentialsGetter::GetParticipantCredentials - "
                                    "Failed to get data from HTTP POST. Please check your "
                                    "connection and access token"),
              std::string::npos);
    EXPECT_EQ(server_.Requests().size(), 1u);
  }
  {
    SCOPED_TRACE("participants answer is not JSON");
    server_.Script(Json(200, "not json"));
    orvane_test::ConsoleCapture console;
    EXPECT_THROW(
        {
          try {
            CredentialsGetter::GetParticipantCredentials(Params(), "acc");
          } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Failed to parse JSON. Error code: 3");
            // Rethrowing after checking the message lets EXPECT_THROW still confirm the exception
            // type.
            throw;
          }
        },
        std::invalid_argument);
    // The same parse message is also logged under Credentials::Credentials, so the failure shows
    // both in the exception and in the log.
    EXPECT_NE(console.Finish().find(
                  "[ERROR]: Credentials::Credentials - Failed to parse JSON. Error code: 3"),
              std::string::npos);
  }
  // Deep nesting must be rejected with its own message. In the true case a valid participants
  // answer is scripted first, so the deep body reaches the invitation request instead.
  for (const bool invitation : {false, true}) {
    SCOPED_TRACE(invitation ? "invitation answer nested a million levels"
                            : "participants answer nested a million levels");
    // A token key followed by 1048576 opening brackets and no closing ones.
    const std::string deep = "{\"token\":" + std::string(1024 * 1024, '[');
    if (invitation) server_.Script(Json(200, Participant("Moderator", "part-tok")));
    server_.Script(Json(200, deep));
    orvane_test::ConsoleCapture console;
    try {
      CredentialsGetter::GetParticipantCredentials(Params(), "acc");
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "JSON nesting is too deep");
    }
    EXPECT_NE(console.Finish().find("JSON nesting is too deep"), std::string::npos);
  }
  {
    SCOPED_TRACE("invitation answer is not JSON");
    server_.Script(Json(200, Participant("Moderator", "part-tok")));
    // Truncated right after the key, so the invitation answer fails to parse and the error is
    // logged under Room::RequestInvitationToken.
    server_.Script(Json(200, "{\"token\":"));
    orvane_test::ConsoleCapture console;
    EXPECT_THROW(CredentialsGetter::GetParticipantCredentials(Params(), "acc"),
                 std::invalid_argument);
    EXPECT_NE(console.Finish().find(
                  "[ERROR]: Room::RequestInvitationToken - Failed to parse JSON. Error code: "),
              std::string::npos);
  }
}

// RequestInvitationToken returns false without connecting for null credentials and for a Guest
// role. Only a Moderator makes the request, and on success the token is stored in the credentials
// object passed in.
TEST_F(CredentialsGetterTest, InvitationTokenRequestNeedsModeratorCredentials) {
  RoomConnectParams params = Params();
  EXPECT_FALSE(CredentialsGetter::RequestInvitationToken(nullptr, params));
  auto guest = std::make_shared<Credentials>(Participant("Guest", "part-tok"));
  EXPECT_FALSE(CredentialsGetter::RequestInvitationToken(guest, params));
  EXPECT_EQ(server_.AcceptedConnections(), 0u);

  server_.Script(Json(200, "{\"token\":\"inv-2\"}"));
  auto moderator = std::make_shared<Credentials>(Participant("Moderator", "part-tok"));
  EXPECT_TRUE(CredentialsGetter::RequestInvitationToken(moderator, params));
  EXPECT_EQ(moderator->invitation_token_, "inv-2");
}

}  // namespace
