// The service calls against the local conference service, as the room makes
// them when it joins.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "CredentialsGetter.h"
#include "PersonalRepositoryManager.h"
#include "RestClient.h"
#include "support/conference_service.h"
#include "support/conference_service_test.h"
#include "support/console_capture.h"

namespace {

using orvane_sdk::CredentialsGetter;
using orvane_sdk::PersonalRepositoryManager;
using orvane_sdk::RestClient;
using orvane_sdk::RestResponse;
using orvane_sdk::RoomConnectParams;
using orvane_test::ConferenceService;

// Configuration for the local conference service, passed as the fixture's template argument: two
// users, one Moderator owning two files and one Participant with none, and two rooms, one with
// codec, resolution and bandwidth settings and one guarded by an access PIN. The tests below
// depend on these exact values: the file order, the file tokens and contents, the room settings
// and the PIN.
const char kConfig[] = R"json({
  "scheme": "new",
  "users": [
    {"name": "alice", "password": "alice-test-pass", "role": "Moderator", "files": [
      {"filesize": 5000000000, "title": "Recording", "filename": "rec.mp4",
       "mimetype": "video/mp4", "type": "video", "created": 1700000100000, "owner": "alice",
       "filepath": "/alice/rec.mp4", "token": "rec-file", "content": "line 1\nline 2\n"},
      {"filesize": 10, "title": "Notes", "filename": "notes.txt", "mimetype": "text/plain",
       "type": "document", "created": 1, "owner": "alice", "filepath": "/alice/notes.txt", "token": "notes-file"}]},
    {"name": "bob", "password": "bob-test-pass", "role": "Participant"}
  ],
  "rooms": [
    {"name": "Team Room/1", "settings": {"videoCodec": "VP9", "resolution": "1280x720 (720p)",
                                          "bandwidth": "auto", "simulcastLayers": "0"}},
    {"name": "locked", "settings": {"videoCodec": "H264", "accessPIN": "4321"}}
  ]
})json";

// service_ is reached from static members, so one service serves every test in the suite, and a
// scheme set through SetScheme stays in force for the tests that follow.
class ServiceRestTest : public orvane_test::ConferenceServiceTest<kConfig> {
 protected:
  // Only host, user, password and room are filled in; is_new_signalling, invite_token_ and
  // access_pin_ keep their defaults unless a test sets them.
  static RoomConnectParams Params(const std::string& user, const std::string& password,
                                  const std::string& room) {
    RoomConnectParams params;
    params.host_ = service_->Host();
    params.user_name_ = user;
    params.password_ = password;
    params.room_name_ = room;
    return params;
  }

  // Changes the scheme the service reports by posting {"scheme": ...} to its control path with the
  // service's control token as a Bearer authorization.
  static void SetScheme(const std::string& scheme) {
    RestClient control(service_->Host(), 443);
    orvane_sdk::RestClientAuthorization authorization;
    authorization.type_ = orvane_sdk::eRestAuthorizationType::Bearer;
    authorization.token_ = service_->ControlToken();
    RestResponse response;
    // An ASSERT inside a helper leaves only the helper: a failed post is reported, but the calling
    // test goes on.
    ASSERT_TRUE(control.HttpsPost("/_control/config", authorization,
                                  "{\"scheme\":\"" + scheme + "\"}", response));
  }
};

TEST_F(ServiceRestTest, ModeratorJoinAndGuestJoinWithTheInvitationToken) {
  RoomConnectParams alice = Params("alice", "alice-test-pass", "Team Room/1");
  // Set to false first, so the true checked below can only come from GetAccessToken reading the
  // service's "new" scheme.
  alice.is_new_signalling = false;
  const std::string access_token = CredentialsGetter::GetAccessToken(alice);
  EXPECT_FALSE(access_token.empty());
  EXPECT_TRUE(alice.is_new_signalling);

  auto moderator = CredentialsGetter::GetParticipantCredentials(alice, access_token);
  ASSERT_NE(moderator, nullptr);
  EXPECT_EQ(moderator->role_, "Moderator");
  EXPECT_FALSE(moderator->token_.empty());
  EXPECT_FALSE(moderator->nuve_id_.empty());
  EXPECT_FALSE(moderator->invitation_token_.empty());
  ASSERT_NE(moderator->room_, nullptr);
  // These come from the room's settings in kConfig: "VP9" gives kVP9, "auto" bandwidth is expected
  // as 1024, and "1280x720 (720p)" gives a width of 1280.
  EXPECT_EQ(moderator->room_->GetVideoCodec(), orvane_sdk::media_elements::kVP9);
  EXPECT_EQ(moderator->room_->GetMaxBw(), 1024);
  EXPECT_EQ(moderator->room_->GetVideoWidth(), 1280);

  // A guest joins with the moderator's invitation token and no access token.
  RoomConnectParams bob = Params("bob", "", "Team Room/1");
  // The guest has no password: GetAccessToken gives an empty token, yet credentials are still
  // issued with the invitation token alone, under an id of their own and without an invitation
  // token for the guest.
  bob.invite_token_ = moderator->invitation_token_;
  EXPECT_EQ(CredentialsGetter::GetAccessToken(bob), "");
  auto guest = CredentialsGetter::GetParticipantCredentials(bob, "");
  ASSERT_NE(guest, nullptr);
  EXPECT_NE(guest->_id_, moderator->_id_);
  EXPECT_EQ(guest->invitation_token_, "");
}

TEST_F(ServiceRestTest, AccessTokenAnswerSelectsTheSchemeAndRefusesWrongPasswords) {
  // Under the "old" scheme the same login must leave is_new_signalling false.
  SetScheme("old");
  RoomConnectParams alice = Params("alice", "alice-test-pass", "Team Room/1");
  EXPECT_FALSE(CredentialsGetter::GetAccessToken(alice).empty());
  EXPECT_FALSE(alice.is_new_signalling);
  // Restored at once, because the service is shared and the other tests expect the "new" scheme.
  SetScheme("new");

  RoomConnectParams wrong = Params("alice", "not-her-pass", "Team Room/1");
  // False beforehand, so the true expected below shows the flag is still set from the service's
  // answer although the password is refused.
  wrong.is_new_signalling = false;
  orvane_test::ConsoleCapture console;
  EXPECT_EQ(CredentialsGetter::GetAccessToken(wrong), "");
  const std::string log = console.Finish();
  EXPECT_TRUE(wrong.is_new_signalling);
  // The console must carry the request's error line but never the password that was sent.
  EXPECT_NE(log.find("[ERROR]: Room::RequestAccessToken - Failed to get data from HTTP POST"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("not-her-pass"), std::string::npos) << log;
}

// bob is a Participant, not a Moderator: he gets an access token, but asking for credentials
// without an invitation token must throw std::logic_error.
TEST_F(ServiceRestTest, ParticipantWithoutInvitationTokenMustBeAModerator) {
  RoomConnectParams bob = Params("bob", "bob-test-pass", "Team Room/1");
  const std::string access_token = CredentialsGetter::GetAccessToken(bob);
  ASSERT_FALSE(access_token.empty());
  orvane_test::ConsoleCapture console;
  EXPECT_THROW(CredentialsGetter::GetParticipantCredentials(bob, access_token),
               std::logic_error);
}

TEST_F(ServiceRestTest, RoomPinIsSentAsText) {
  RoomConnectParams alice = Params("alice", "alice-test-pass", "locked");
  const std::string access_token = CredentialsGetter::GetAccessToken(alice);
  ASSERT_FALSE(access_token.empty());
  {
    orvane_test::ConsoleCapture console;
    // Without a PIN the locked room yields no credentials.
    EXPECT_EQ(CredentialsGetter::GetParticipantCredentials(alice, access_token), nullptr);
  }
  // The configured accessPIN is a JSON string while access_pin_ takes a number; a successful join
  // shows the service accepted what the client sent for it.
  alice.access_pin_ = 4321;
  auto credentials = CredentialsGetter::GetParticipantCredentials(alice, access_token);
  ASSERT_NE(credentials, nullptr);
  ASSERT_NE(credentials->room_, nullptr);
  EXPECT_TRUE(credentials->room_->IsProtectedByPin());
}

TEST_F(ServiceRestTest, FileListAndDownloadLink) {
  RoomConnectParams alice = Params("alice", "alice-test-pass", "Team Room/1");
  const std::string access_token = CredentialsGetter::GetAccessToken(alice);
  ASSERT_FALSE(access_token.empty());
  const auto files =
      PersonalRepositoryManager::GetUserFileList(service_->Host(), "alice", access_token);
  // Files come back in the order kConfig lists them.
  ASSERT_EQ(files.size(), 2u);
  // The configured filesize 5000000000 comes back as 705032704, which is 5000000000 − 4294967296,
  // the value reduced modulo 2^32.
  EXPECT_EQ(files[0].size, 705032704u);
  EXPECT_EQ(files[0].fileName, "rec.mp4");
  // The creation time is kept whole: 1700000100000 needs more than 32 bits.
  EXPECT_EQ(files[0].createdTs, 1700000100000ul);
  EXPECT_EQ(files[0].downloadUrl, "https://" + service_->Host() + "/storage/?t=rec-file");
  EXPECT_EQ(files[1].title, "Notes");
  EXPECT_EQ(files[1].downloadUrl, "https://" + service_->Host() + "/storage/?t=notes-file");

  // The link works; the body comes back with its line feeds removed.
  const std::string prefix = "https://" + service_->Host();
  RestClient storage(service_->Host(), 443);
  RestResponse response;
  ASSERT_TRUE(storage.HttpsGet(files[0].downloadUrl.substr(prefix.size()), response));
  EXPECT_EQ(response.body_, "line 1line 2");

  // Another user's list is not hers to read.
  orvane_test::ConsoleCapture console;
  // alice's access token must not list bob's files; the call returns an empty list instead.
  EXPECT_TRUE(PersonalRepositoryManager::GetUserFileList(service_->Host(), "bob", access_token)
                  .empty());
}

}  // namespace
