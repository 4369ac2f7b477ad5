// The room end to end through the public client interface, against the local
// conference service (REST, moderation server and Licode signalling on
// loopback): both signalling schemes, the fall-back, participants, mute,
// order, transcripts, the file list, and how every ending of a room reaches
// the application exactly once. Media is not part of this: the room's streams
// are either refused (no media in this build) or test streams that record
// what the room asks of them.

#include <gtest/gtest.h>
#include <pthread.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MainLoop.h"
#include "NetworkLimits.h"
#include "RestClient.h"
#include "Room.h"
#include "Utility.h"
#include "media_elements/IStreamObserver.h"
#include "media_elements/StreamFactory.h"
#include "orvane_sdk/orvane_sdk.h"
#include "support/conference_service.h"
#include "support/console_capture.h"
#include "support/conference_service_test.h"
#include "support/event_log.h"
#include "support/log_capture.h"
#include "support/recording_observer.h"
#include "support/room_member.h"
#include "support/service_control.h"
#include "support/test_speech_backend.h"
#include "support/test_stream.h"

namespace {

using namespace std::chrono_literals;
using orvane_sdk::IOrvaneClientPtr;
using orvane_sdk::OrvaneFactory;
using orvane_sdk::media_elements::kRECVONLY;
using orvane_sdk::media_elements::kSENDONLY;
using orvane_test::ConferenceService;
using orvane_test::JsonInteger;
using orvane_test::JsonText;
using orvane_test::JsonValue;
using orvane_test::LogCapture;
using orvane_test::RecordingObserver;
using orvane_test::ServiceControl;
using orvane_test::SocketIoEventName;
using orvane_test::SocketIoPayload;

// Service configuration handed to the fixture as a template argument. The resolutions here are
// what OnRoomConnected reports ("640x480" for pinned, "1280x720" for main). The access PIN of
// "pinned" is the 4321 that ConnectTo passes. The inviteToken values are what invitation joins and
// OnPublishComplete use. Only alice owns files, and FileListOfTheSignedInUser expects them in this
// order. Only "speech" and "translate" enable transcripts, and only "translate" also enables
// translation.
const char kConfig[] = R"json({
  "scheme": "old",
  "confirmation": "success",
  "statsIntervalMs": 0,
  "guestJoin": true,
  "users": [
    {"name": "alice", "password": "alice-test-pass", "role": "Moderator", "files": [
      {"filesize": 18432, "title": "Agenda", "filename": "agenda.txt", "mimetype": "text/plain",
       "type": "document", "created": 1700000000000, "owner": "alice",
       "filepath": "/alice/agenda.txt", "token": "agenda-file"},
      {"filesize": 5000, "title": "Notes", "filename": "notes.txt", "mimetype": "text/plain",
       "type": "document", "created": 1700000100000, "owner": "alice",
       "filepath": "/alice/notes.txt", "token": "notes-file"}]},
    {"name": "bob", "password": "bob-test-pass", "role": "Participant"}
  ],
  "rooms": [
    {"name": "main", "inviteToken": "main-invite",
     "settings": {"videoCodec": "VP8", "resolution": "1280x720 (720p)"}},
    {"name": "pinned", "settings": {"accessPIN": "4321", "resolution": "640x480 (VGA)"}},
    {"name": "speech", "inviteToken": "speech-invite",
     "settings": {"enabledTranscript": true, "enabledTranslate": false}},
    {"name": "translate", "inviteToken": "translate-invite",
     "settings": {"enabledTranscript": true, "enabledTranslate": true}}
  ],
  "media": {"backend": "placeholder"}
})json";

// Must equal alice's password in kConfig. The secrets test also searches the log for this value
// and for the Base64 form of "alice:" followed by it.
const char kAlicePassword[] = "alice-test-pass";
// Bob's password in kConfig; used only where bob joins by password and is refused for lack of an
// invitation token.
const char kBobPassword[] = "bob-test-pass";
// The placeholder media backend carries no media: these tests build no media
// streams, and a stream that is asked for fails with this text.
const char kStreamsUnavailable[] = "Media streams are not available in this build";

// A local offer as webrtcbin writes it for a camera publication.
const char kLocalOffer[] =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE audio0 video1\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Xy9s\r\n"
    "a=ice-pwd:local-ice-password-0123456\r\n"
    "a=fingerprint:sha-256 "
    "A1:B2:C3:D4:E5:F6:07:18:29:3A:4B:5C:6D:7E:8F:90:A1:B2:C3:D4:E5:F6:07:18:29:3A:4B:5C:6D:7E:8F:90\r\n"
    "a=setup:actpass\r\n"
    "a=mid:audio0\r\n"
    "a=sendonly\r\n"
    "a=rtcp-mux\r\n"
    "a=rtpmap:96 OPUS/48000/2\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 97\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Xy9s\r\n"
    "a=ice-pwd:local-ice-password-0123456\r\n"
    "a=fingerprint:sha-256 "
    "A1:B2:C3:D4:E5:F6:07:18:29:3A:4B:5C:6D:7E:8F:90:A1:B2:C3:D4:E5:F6:07:18:29:3A:4B:5C:6D:7E:8F:90\r\n"
    "a=setup:actpass\r\n"
    "a=mid:video1\r\n"
    "a=extmap:4 urn:3gpp:video-orientation\r\n"
    "a=extmap:6 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay\r\n"
    "a=sendonly\r\n"
    "a=rtcp-mux\r\n"
    "a=rtpmap:97 VP8/90000\r\n";

// A local answer to the media server's offer for a subscription.
const char kLocalAnswer[] =
    "v=0\r\n"
    "o=- 1 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Ab12\r\n"
    "a=ice-pwd:answer-ice-password-012345\r\n"
    "a=setup:active\r\n"
    "a=mid:0\r\n"
    "a=recvonly\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 100\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Ab12\r\n"
    "a=ice-pwd:answer-ice-password-012345\r\n"
    "a=setup:active\r\n"
    "a=mid:1\r\n"
    "a=recvonly\r\n"
    "a=rtpmap:100 VP8/90000\r\n";

// The application: records every notification and may act from inside one.
class AppObserver : public RecordingObserver {
 public:
  // The base records the event before the hook runs, so a hook that counts events already sees
  // this one. The release test's on_error hook depends on that.
  void OnRoomConnected(const orvane_sdk::RoomParameters& parameters) override {
    RecordingObserver::OnRoomConnected(parameters);
    if (on_connected) on_connected();
  }
  // Recorded before on_disconnected runs, so a hook that joins again or releases the client acts
  // after the end is already counted.
  void OnRoomDisconnected() override {
    RecordingObserver::OnRoomDisconnected();
    if (on_disconnected) on_disconnected();
  }
  // Records, then runs on_mute; no test in this file sets that hook.
  void OnStreamMute(long streamId, bool audio_muted, bool video_muted) override {
    RecordingObserver::OnStreamMute(streamId, audio_muted, video_muted);
    if (on_mute) on_mute();
  }
  // Records the error text before on_error, so the hook's Count of a matching "OnError ..."
  // includes the error that triggered it.
  void OnError(const std::string& message) override {
    RecordingObserver::OnError(message);
    if (on_error) on_error();
  }

  // Empty by default; tests set them before the call that makes the notification come. Each hook
  // runs inside the notification, so it may re-enter the client.
  std::function<void()> on_connected;
  std::function<void()> on_disconnected;
  std::function<void()> on_mute;
  std::function<void()> on_error;
};

// The client gets the observer's address in Initialize, so the observer must outlive it. Members
// are destroyed in reverse declaration order, so the client goes before the observer it points to.
// Heap allocation in members_ keeps both addresses fixed while the vector grows.
struct Member {
  AppObserver observer;
  IOrvaneClientPtr client;
};

// Rooms joined while it lives end on a lost connection instead of recovering
// (reconnection_test covers the recovery).
class RecoveryOff {
 public:
  // Copies the current settings and changes only the enabled flag, so the other reconnection
  // parameters stay as they were.
  RecoveryOff() {
    orvane_sdk::ReconnectionSettings settings = orvane_sdk::GetReconnectionSettings();
    settings.enabled = false;
    orvane_sdk::SetReconnectionSettings(settings);
  }
  // Puts back a default-constructed ReconnectionSettings, not the copy read in the constructor, so
  // later tests run with the library's defaults.
  ~RecoveryOff() { orvane_sdk::SetReconnectionSettings(orvane_sdk::ReconnectionSettings()); }
};

// Runs against the conference service configured by kConfig. control_ drives the service (config,
// faults, log, state, scripted participants and server messages), and service_ gives its host.
// Each test's members live in members_ until TearDown.
class RoomTest : public orvane_test::ConferenceServiceTest<kConfig> {
 protected:
  // LogCapture is started once for the whole suite. Tests search the library's log by taking
  // Mark() and reading Since() or Contents().
  static void SetUpTestSuite() {
    LogCapture::Start();
    ConferenceServiceTest::SetUpTestSuite();
  }

  // Every test starts with no faults, the old scheme with "success" confirmation and an empty log.
  // The throwing stream creator makes any media stream the room asks for fail. That failure is the
  // "Publish error" and "Subscribe error" several tests wait for. Tests that need streams replace
  // the creator with ScopedTestStreams.
  void SetUp() override {
    ConferenceServiceTest::SetUp();
    control_->Post("faults/clear");
    Configure(R"({"scheme":"old","confirmation":"success"})");
    control_->Post("log/clear");
    // Every argument is ignored; the creator only throws, so its return type is never reached.
    orvane_sdk::media_elements::SetStreamCreator(
        [](const std::string&, orvane_sdk::media_elements::WebRtcEndpointType,
           const orvane_sdk::media_elements::StreamMediaSettings&,
           orvane_sdk::media_elements::IStreamObserver*)
            -> std::shared_ptr<orvane_sdk::media_elements::IStream> {
          throw std::runtime_error(kStreamsUnavailable);
        });
  }

  // members_ is cleared first, destroying every client before the stream creator is reset. The
  // service must then list no moderation or Licode client. A connection this test leaves open
  // fails here instead of disturbing the next test.
  void TearDown() override {
    members_.clear();
    orvane_sdk::media_elements::SetStreamCreator(nullptr);
    // Nothing of this test may still be connected when the next one starts.
    EXPECT_TRUE(control_->WaitForClients([](const std::string& clients) {
      return JsonValue(clients, "moderation") == "[]" && JsonValue(clients, "licode") == "[]";
    })) << control_->Get("clients");
  }

  // Patches the service configuration; tests use it to switch between the "old" and "new" scheme
  // and the confirmation mode.
  void Configure(const std::string& patch) { control_->Post("config", patch); }

  // Creates a client with its observer, pointed at the local service. The returned reference stays
  // valid only until members_ is cleared. Loops that clear it at the end of each iteration must
  // not use an earlier iteration's Member.
  Member& NewMember() {
    members_.push_back(std::make_unique<Member>());
    Member& member = *members_.back();
    member.client = OrvaneFactory::CreateOrvaneClient();
    member.client->Initialize(service_->Host(), orvane_sdk::DEBUG, &member.observer,
                              orvane_sdk::kInternalSourceMode);
    return member;
  }

  // The id the service gave to a participant of a room who is in it now, by name.
  std::string ParticipantId(const std::string& room, const std::string& name) {
    // Takes the last joined entry listed, or an empty string when none is joined. Callers that
    // post with an empty id would address nobody.
    const std::vector<std::string> ids = ParticipantIds(room, name);
    return ids.empty() ? std::string() : ids.back();
  }

  // Every joined participant of that name: the service may still list an
  // earlier one whose connections have just ended.
  std::vector<std::string> ParticipantIds(const std::string& room, const std::string& name) {
    // Reads the service's state as JSON and walks rooms.<room>.participants. Only entries whose
    // name matches and whose joined flag is true are kept, in listed order. Nothing in the path is
    // checked for presence, so the room must exist in the state.
    rapidjson::Document state;
    const std::string body = control_->Get("state");
    state.Parse(body.c_str(), body.size());
    const auto& participants = state["rooms"][room.c_str()]["participants"];
    std::vector<std::string> ids;
    for (const auto& participant : participants.GetArray()) {
      if (participant["name"].GetString() == name && participant["joined"].IsTrue()) {
        ids.push_back(participant["_id"].GetString());
      }
    }
    return ids;
  }

  // The id of the first stream a participant published, waiting for it.
  std::string StreamOf(const std::string& room, const std::string& participant_id) {
    // Polls the state every 20 ms for up to 20 s. Streams without a string participantId are
    // skipped. The first match's numeric id is returned as decimal text, or "" once the deadline
    // passes.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      rapidjson::Document state;
      const std::string body = control_->Get("state");
      state.Parse(body.c_str(), body.size());
      for (const auto& stream : state["rooms"][room.c_str()]["streams"].GetArray()) {
        if (stream.HasMember("participantId") && stream["participantId"].IsString() &&
            stream["participantId"].GetString() == participant_id) {
          return std::to_string(stream["id"].GetInt64());
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    return "";
  }

  // The payload of a client's Licode event; in the delivery-numbered mode it
  // travels as {"socketgd": n, "msg": {"options": payload}}.
  static std::string Payload(const std::string& packet) {
    // In plain mode the Socket.IO payload is the event's data itself. In the delivery-numbered
    // mode, a payload such as {"socketgd":3,"msg":{"options":{...}}} yields the inner options
    // object. Absence is taken from JsonValue giving empty text for "socketgd".
    const std::string payload = SocketIoPayload(packet);
    if (JsonValue(payload, "socketgd").empty()) return payload;
    return JsonValue(payload, "msg.options");
  }

  // Licode packets a client sent with this event name, as their payloads.
  std::vector<std::string> LicodeSent(const std::string& event) {
    // A snapshot, not a wait: reads what clients have sent to the Licode endpoint so far and
    // keeps, in log order, the unwrapped payloads of packets with this event name.
    std::vector<std::string> payloads;
    for (const auto& entry : control_->Log("channel=licode&dir=in")) {
      const std::string text = JsonText(entry, "text");
      if (SocketIoEventName(text) == event) payloads.push_back(Payload(text));
    }
    return payloads;
  }

  // Waits until the moderation server has received this method.
  bool WaitForModerationSent(const std::string& method) {
    // True once an inbound moderation log entry carries this method; an empty entry from
    // WaitForLog means it never came in time.
    return !control_->WaitForLog("channel=moderation&dir=in", [&](const std::string& e) {
      return JsonText(e, "method") == method;
    }).empty();
  }

  // Returns whole log entries rather than payloads, because callers read entry fields such as
  // "tokenMatches" or the message in "text".
  std::vector<std::string> ModerationSent(const std::string& method) {
    std::vector<std::string> texts;
    for (const auto& entry : control_->Log("channel=moderation&dir=in")) {
      if (JsonText(entry, "method") == method) texts.push_back(entry);
    }
    return texts;
  }

  // The match sees the unwrapped payload, whichever delivery mode the packet used. The first
  // matching packet's payload is returned, or "" when WaitForLog gave up.
  std::string WaitForLicodeSent(const std::string& event,
                                const std::function<bool(const std::string&)>& match) {
    const std::string entry =
        control_->WaitForLog("channel=licode&dir=in", [&](const std::string& e) {
          const std::string text = JsonText(e, "text");
          return SocketIoEventName(text) == event && match(Payload(text));
        });
    return entry.empty() ? "" : Payload(JsonText(entry, "text"));
  }

  // Waits until the client has released its room (operations then report
  // that there is none): after that no notification of that room can come.
  static bool WaitForRoomReleased(Member& member) {
    // Probes by pushing a four-byte frame and looking for the library's "Room is not initialized
    // yet." message. Only text logged after a mark taken just before each probe counts, so an
    // older message cannot satisfy a later probe. Retries every 20 ms for up to 20 s.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    unsigned char frame[4] = {};
    while (std::chrono::steady_clock::now() < deadline) {
      const size_t mark = LogCapture::Mark();
      member.client->PutVideoFrame(frame, sizeof frame, 1, orvane_sdk::eWebCam);
      if (LogCapture::Since(mark).find("Room is not initialized yet.") != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The room ends: one OnRoomDisconnected, and nothing after the release.
  static void ExpectEndedOnce(Member& member) {
    // ASSERT inside a helper returns from the helper only, so the calling test goes on after a
    // failure here. The count is taken after the release because once the room is released no
    // further OnRoomDisconnected can come. Two at that point means a duplicate.
    ASSERT_TRUE(member.observer.WaitFor("OnRoomDisconnected")) << Dump(member);
    ASSERT_TRUE(WaitForRoomReleased(member));
    EXPECT_EQ(member.observer.Count("OnRoomDisconnected"), 1u) << Dump(member);
  }

  // Every recorded event on its own indented line, appended to failure messages to show what the
  // application heard.
  static std::string Dump(const Member& member) {
    std::string text;
    for (const auto& event : member.observer.Events()) text += "\n  " + event;
    return text;
  }

  // Owns every Member of the current test; clearing it destroys the clients, and with them their
  // rooms and connections.
  std::vector<std::unique_ptr<Member>> members_;
};

// ---------------------------------------------------------------------------
// Joining

TEST_F(RoomTest, OldSchemeJoinsByNamePasswordAndPinInBothConfirmationModes) {
  // The same join in both confirmation modes. The log is cleared per mode so every log check sees
  // only this iteration, and members_ is cleared at the end so the second mode starts with a new
  // client.
  for (const std::string mode : {"success", "connected"}) {
    SCOPED_TRACE(mode);
    // For the "connected" mode this posts {"scheme":"old","confirmation":"connected"}.
    Configure(R"({"scheme":"old","confirmation":")" + mode + "\"}");
    control_->Post("log/clear");
    Member& alice = NewMember();
    // Joins "pinned" with PIN 4321, the accessPIN kConfig gives that room.
    alice.client->ConnectTo("pinned", "alice", kAlicePassword, 4321, 0, true, false, nullptr);

    ASSERT_TRUE(alice.observer.WaitFor("OnRoomConnected")) << Dump(alice);
    // 640x480 comes from the pinned room's resolution setting in kConfig.
    EXPECT_EQ(alice.observer.Count("OnRoomConnected 640x480"), 1u);
    // The camera publication is acknowledged, then its stream cannot be built.
    ASSERT_TRUE(alice.observer.WaitFor(std::string("OnError Publish error: ") + kStreamsUnavailable))
        << Dump(alice);

    // The PIN went with the participants request, as text.
    bool pin_sent = false;
    // If several participants requests were logged, the last one decides pin_sent. The numeric
    // 4321 must travel as the string "4321".
    for (const auto& entry : control_->Log("channel=rest&dir=in")) {
      if (JsonText(entry, "path") == "/api/v1/rooms/pinned/participants") {
        pin_sent = JsonValue(JsonText(entry, "body"), "pin") == R"({"accessPin":"4321"})";
      }
    }
    EXPECT_TRUE(pin_sent);
    // Both connections at once; moderation with the participant token. The
    // service may record the moderation connection after the media server's
    // acknowledgement has come.
    const std::string open =
        control_->WaitForLog("channel=moderation&dir=event", [](const std::string&) { return true; });
    ASSERT_FALSE(open.empty());
    EXPECT_EQ(JsonText(open, "url").find("room="), std::string::npos);
    ASSERT_TRUE(WaitForModerationSent("participant-ready"));
    const auto ready = ModerationSent("participant-ready");
    // tokenMatches is the service's own verdict on the participant token sent with
    // participant-ready.
    EXPECT_EQ(JsonValue(ready.front(), "tokenMatches"), "true");
    // The camera goes out with video; the muted camera is announced to both servers.
    const auto publish = LicodeSent("publish");
    ASSERT_EQ(publish.size(), 1u);
    EXPECT_EQ(JsonValue(publish.front(), "video"), "true");
    EXPECT_EQ(JsonText(publish.front(), "label").rfind("orsdk", 0), 0u);
    // The camera is published with video, yet announced with video muted and audio not. Both
    // servers get the same state, in Licode's boolean form here and as 0/1 in the moderation
    // mute-update below.
    EXPECT_FALSE(WaitForLicodeSent("streamMessage", [](const std::string& payload) {
                   return JsonValue(payload, "msg.config.muteStream") ==
                          R"({"audio":false,"video":true})";
                 }).empty());
    ASSERT_FALSE(control_->WaitForLog("channel=moderation&dir=in", [](const std::string& e) {
                            return JsonText(e, "method") == "mute-update" &&
                                   JsonValue(JsonText(e, "text"), "data.params.state") ==
                                       R"({"audio":0,"video":1})";
                          }).empty());
    // Only in the "connected" mode does the client acknowledge numbered deliveries, so
    // socketgd_ack packets appear only then.
    if (mode == "connected") {
      EXPECT_FALSE(LicodeSent("socketgd_ack").empty());
    }

    // Disconnect must close each channel with exactly one farewell: one clientDisconnection to
    // Licode and one bye to moderation.
    EXPECT_TRUE(alice.client->Disconnect());
    ExpectEndedOnce(alice);
    EXPECT_EQ(LicodeSent("clientDisconnection").size(), 1u);
    EXPECT_EQ(ModerationSent("bye").size(), 1u);
    // Releases alice before the next mode; the alice reference is not used again after this.
    members_.clear();
  }
}

TEST_F(RoomTest, NewSchemeJoinsWithAnInvitationTokenAfterTheJoinIsAccepted) {
  // New scheme: the moderation server decides the join, and an invitation join needs no password.
  Configure(R"({"scheme":"new"})");
  Member& bob = NewMember();
  // The invitation overload: token, room, name, then a password that this join does not use.
  bob.client->ConnectTo("main-invite", "main", "bob", "unused", true, true, nullptr);
  ASSERT_TRUE(bob.observer.WaitFor("OnRoomConnected")) << Dump(bob);
  EXPECT_EQ(bob.observer.Count("OnRoomConnected 1280x720"), 1u);

  // Joining by invitation never requests an access token.
  for (const auto& entry : control_->Log("channel=rest&dir=in")) {
    EXPECT_NE(JsonText(entry, "path"), "/api/v1/accesstokens");
  }
  const auto moderation_opens = control_->Log("channel=moderation&dir=event");
  ASSERT_FALSE(moderation_opens.empty());
  const std::string url = JsonText(moderation_opens.front(), "url");
  // The moderation URL carries the room and an empty token parameter.
  EXPECT_NE(url.find("room=main&token=&cef=false"), std::string::npos) << url;
  // The media server is contacted only once the join is accepted.
  const auto accepted = control_->WaitForLog("channel=moderation&dir=out", [](const auto& e) {
    return JsonText(e, "method") == "join-accept";
  });
  const auto licode_open = control_->WaitForLog("channel=licode&dir=event", [](const auto& e) {
    return JsonText(e, "event") == "open";
  });
  ASSERT_FALSE(accepted.empty());
  ASSERT_FALSE(licode_open.empty());
  // The log's seq numbers order entries across channels. join-accept going out before Licode opens
  // shows the media server is contacted only after acceptance.
  EXPECT_LT(JsonInteger(accepted, "seq"), JsonInteger(licode_open, "seq"));

  // Joined with an invitation token there is no access token for the file list.
  const size_t mark = LogCapture::Mark();
  EXPECT_TRUE(bob.client->GetUserFileList().empty());
  EXPECT_NE(LogCapture::Since(mark).find("No credentials to retrieve files from personal repository"),
            std::string::npos);

  bob.client->Disconnect();
  ExpectEndedOnce(bob);
}

// ScopedTestStreams replaces the throwing creator for this test, so the camera stream is built and
// records what the room asks of it.
TEST_F(RoomTest, ModeratorPublishesAndReceivesTheRoomsInvitationToken) {
  Configure(R"({"scheme":"new"})");
  orvane_test::ScopedTestStreams streams;
  Member& alice = NewMember();
  alice.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
  ASSERT_TRUE(alice.observer.WaitFor("OnRoomConnected")) << Dump(alice);
  // The moderator fetches the room's invitation token. OnPublishComplete later reports it as
  // "main-invite", the value in kConfig.
  EXPECT_FALSE(control_->WaitForLog("channel=rest&dir=in", [](const auto& e) {
                         return JsonText(e, "path") == "/api/v1/rooms/main/invite_token";
                       }).empty());

  auto camera = streams.WaitForType(kSENDONLY);
  ASSERT_TRUE(camera);
  ASSERT_TRUE(alice.observer.WaitFor("OnStreamCreated " + camera->Id())) << Dump(alice);
  // " 0 0" means neither audio nor video muted; this camera starts unmuted, unlike the first
  // test's.
  ASSERT_TRUE(alice.observer.WaitFor("OnStreamMute " + camera->Id() + " 0 0")) << Dump(alice);
  EXPECT_EQ(camera->Settings().type_, orvane_sdk::eWebCam);

  // webrtcbin's offer leaves as the media server expects it.
  camera->EmitOffer(kLocalOffer);
  const std::string offer = WaitForLicodeSent("connectionMessage", [](const std::string& p) {
    return JsonText(p, "msg.type") == "offer";
  });
  ASSERT_FALSE(offer.empty());
  // The sent SDP must equal the library's own EditLocalOffer result. The following checks pin
  // three of its effects: the BUNDLE group renumbered to "0 1", a mid header extension inserted
  // right after the audio m-line, and the video-orientation extension renumbered to 13.
  EXPECT_EQ(JsonText(offer, "msg.sdp"),
            orvane_sdk::Room::EditLocalOffer(kLocalOffer));
  const std::string sdp = JsonText(offer, "msg.sdp");
  EXPECT_NE(sdp.find("a=group:BUNDLE 0 1\r\n"), std::string::npos);
  EXPECT_NE(sdp.find("m=audio 9 UDP/TLS/RTP/SAVPF 96\r\na=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"),
            std::string::npos);
  EXPECT_NE(sdp.find("a=extmap:13 urn:3gpp:video-orientation"), std::string::npos);

  // The answer and its candidates reach the stream; "ready" completes it.
  ASSERT_TRUE(camera->WaitFor("SetAnswer"));
  ASSERT_TRUE(camera->WaitFor("NotifyIceCandidatesSet"));
  EXPECT_GE(camera->Count("SetIceCandidate 0 candidate:"), 1u);
  ASSERT_TRUE(alice.observer.WaitFor("OnPublishComplete " + camera->Id() + " main-invite"))
      << Dump(alice);
  // The server's "ready" starts data exactly once, not once per candidate or message.
  EXPECT_EQ(camera->Count("StartReceivingData"), 1u);

  // With both connections and the publication, a mute reaches both servers.
  EXPECT_TRUE(alice.client->SendVideo(false));
  EXPECT_FALSE(WaitForLicodeSent("streamMessage", [&](const std::string& payload) {
                 return JsonText(payload, "streamId") == camera->Id() &&
                        JsonValue(payload, "msg.config.muteStream") ==
                            R"({"audio":false,"video":true})";
               }).empty());

  alice.client->Disconnect();
  ExpectEndedOnce(alice);
  // Disconnect stops the published stream exactly once.
  EXPECT_EQ(camera->Count("Stop"), 1u);
}

// A participant joining a new-scheme room by password cannot get the invitation token, so the join
// fails.
TEST_F(RoomTest, NonModeratorWithoutInvitationIsToldWhyAndDisconnected) {
  Configure(R"({"scheme":"new"})");
  Member& bob = NewMember();
  // The failure arrives through the observer, not as an exception from ConnectTo.
  EXPECT_NO_THROW(bob.client->ConnectTo("main", "bob", kBobPassword, 0, 0, true, true, nullptr));
  ASSERT_TRUE(bob.observer.WaitFor("OnError Failed to join the room: Couldn't receive invitation token"))
      << Dump(bob);
  // The room ends without ever having connected, and still sends one bye to moderation.
  ExpectEndedOnce(bob);
  EXPECT_EQ(bob.observer.Count("OnRoomConnected"), 0u);
  EXPECT_EQ(ModerationSent("bye").size(), 1u);
}

TEST_F(RoomTest, FallsBackToDirectSignallingWhenModerationClosesBeforeAccepting) {
  // "close" and "drop" are two ways the service ends the moderation connection when join-request
  // arrives, before any join-accept.
  for (const std::string how : {"close", "drop"}) {
    SCOPED_TRACE(how);
    Configure(R"({"scheme":"new"})");
    control_->Post("log/clear");
    control_->Post("faults", R"({"kind":"closeBeforeAccept","how":")" + how +
                                 R"(","name":"join-request"})");
    Member& alice = NewMember();
    alice.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
    ASSERT_TRUE(alice.observer.WaitFor("OnRoomConnected")) << Dump(alice);
    // The fallback itself must not reach the application: the only error is the publish failure
    // from the throwing stream creator.
    ASSERT_TRUE(alice.observer.WaitFor("OnError Publish error")) << Dump(alice);
    ASSERT_TRUE(WaitForModerationSent("participant-ready"));
    EXPECT_EQ(alice.observer.Count("OnError"), 1u) << Dump(alice);  // the publish error only

    // A second moderation connection, with the participant token of fresh credentials.
    std::vector<std::string> urls;
    for (const auto& entry : control_->Log("channel=moderation&dir=event")) {
      if (JsonText(entry, "event") == "open") urls.push_back(JsonText(entry, "url"));
    }
    // Two moderation connections: the first with room=main for the new-scheme join, the second
    // without room=, carrying a participant token as in the old scheme.
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_NE(urls[0].find("room=main"), std::string::npos);
    EXPECT_EQ(urls[1].find("room="), std::string::npos);
    EXPECT_FALSE(ModerationSent("participant-ready").empty());

    alice.client->Disconnect();
    ExpectEndedOnce(alice);
    // Clears before the next way of closing, so that iteration starts with a fresh client and its
    // own log.
    members_.clear();
  }
}

// ---------------------------------------------------------------------------
// Failures that used to leave the application waiting

TEST_F(RoomTest, JoinRefusalsAndUnreachableServersEndTheRoomWithAReason) {
  struct Case {
    std::string name;
    std::function<void(Member&)> run;
    std::string error;
  };
  // Each case installs its faults, starts the join, and names the OnError text its failure must
  // produce. The loop first clears faults and the log and selects the old scheme. The first case
  // then switches to the new scheme itself.
  const std::vector<Case> cases = {
      {"moderation rejects the join",
       [this](Member& m) {
         Configure(R"({"scheme":"new"})");
         control_->Post("faults",
                        R"({"kind":"rejectJoin","reason":"locked","message":"The room is locked"})");
         // The moderation server rejects the join with reason "locked"; reason and message both
         // appear in the error text.
         m.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
       },
       "OnError The moderation server rejected the join: locked (The room is locked)"},
      {"media server refuses the token",
       [this](Member& m) {
         // The service refuses the Licode token. Its message, "expired", ends the error text,
         // wrapped in the media connection failure.
         control_->Post("faults", R"({"kind":"rejectToken","message":"expired"})");
         m.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
       },
       "OnError Media server connection failed: The media server refused the join: expired"},
      {"media server never confirms the join",
       [this](Member& m) {
         // Shortened so that the ignored token request runs out in 1.5 s; the loop restores
         // kLicodeJoinTimeout after every case.
         orvane_sdk::Room::SetLicodeJoinTimeout(std::chrono::milliseconds(1500));
         control_->Post("faults", R"({"kind":"ignore","channel":"licode","name":"token"})");
         m.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
       },
       "OnError The media server did not confirm the join in time"},
      {"media server unreachable",
       [this](Member& m) {
         // Real participant credentials whose Licode token names a port that
         // nobody listens on: the moderation connection works, Licode cannot.
         const std::string scripted =
             control_->Post("participants", R"({"room":"main","name":"alice"})");
         // Takes genuine credentials from the service and swaps in only the Licode token (nuveId)
         // and the role.
         rapidjson::Document credentials;
         const std::string text = JsonValue(scripted, "credentials");
         credentials.Parse(text.c_str(), text.size());
         auto& allocator = credentials.GetAllocator();
         const std::string token = orvane_sdk::Utility::Encode64(
             R"({"tokenId":"t1","host":"127.0.0.1:1","secure":true,"signature":"s1"})");
         credentials["nuveId"].SetString(token.c_str(), allocator);
         credentials["role"].SetString("Moderator", allocator);
         rapidjson::Document fault(rapidjson::kObjectType);
         fault.AddMember("kind", "restStatus", fault.GetAllocator());
         fault.AddMember("name", "/api/v1/rooms/main/participants", fault.GetAllocator());
         // The service then answers the participants request with these credentials and status
         // 201. The rapidjson Value constructed with fault's allocator deep-copies credentials
         // into fault.
         fault.AddMember("status", 201, fault.GetAllocator());
         fault.AddMember("body", rapidjson::Value(credentials, fault.GetAllocator()),
                         fault.GetAllocator());
         rapidjson::StringBuffer buffer;
         rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
         fault.Accept(writer);
         control_->Post("faults", buffer.GetString());
         // The invitation token request is answered too, so the join reaches the Licode
         // connection, which is where it must fail.
         control_->Post("faults", R"({"kind":"restStatus","name":"/api/v1/rooms/main/invite_token",)"
                                  R"("status":200,"body":{"token":"main-invite"}})");
         m.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
       },
       "OnError Media server connection failed: Cannot connect to the web socket: connection "
       "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control_->Post("faults/clear");
    control_->Post("log/clear");
    Configure(R"({"scheme":"old"})");
    Member& member = NewMember();
    // An ASSERT inside run returns from the lambda only; the WaitFor below then fails for that
    // case.
    c.run(member);
    ASSERT_TRUE(member.observer.WaitFor(c.error)) << Dump(member);
    ExpectEndedOnce(member);
    members_.clear();
    // Runs after every case, also those that did not change the timeout, so the next case and test
    // start from the library's value.
    orvane_sdk::Room::SetLicodeJoinTimeout(orvane_sdk::kLicodeJoinTimeout);
  }
}

// The join goes on without an access token, but what failed first is what
// the application hears.
TEST_F(RoomTest, AFailedAccessTokenRequestIsNamedInTheJoinError) {
  // Both error texts are prefixes: after "then: " comes whatever failed next once the join went on
  // without a token.
  struct Case {
    const char* name;
    std::string fault;
    std::string error;
  } cases[] = {
      {"HTTP 500", R"({"kind":"restStatus","name":"/api/v1/accesstokens","status":500})",
       "OnError The access token request failed (HTTP status 500), then: "},
      {"no answer in time",
       R"({"kind":"delay","channel":"rest","name":"/api/v1/accesstokens","ms":4000})",
       "OnError The access token request failed (Timed out waiting for the response of "},
  };
  // A 1500 ms exchange limit makes the 4000 ms delay of the second case a timeout; the defaults
  // are restored after the loop.
  orvane_sdk::HttpsTimeLimits limits;
  limits.exchange = 1500ms;
  orvane_sdk::RestClient::SetDefaultTimeLimits(limits);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control_->Post("faults/clear");
    // Faults are cleared per case, so the HTTP 500 fault cannot still apply during the delay case.
    control_->Post("faults", c.fault);
    Member& member = NewMember();
    member.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
    ASSERT_TRUE(member.observer.WaitFor(c.error)) << Dump(member);
    ExpectEndedOnce(member);
    members_.clear();
  }
  orvane_sdk::RestClient::SetDefaultTimeLimits(orvane_sdk::HttpsTimeLimits());
}

// Uses no service at all, so the fixture's suite setup does not run and the log capture is started
// here.
TEST(RoomWithoutService, UnreachableModerationServerEndsTheRoom) {
  LogCapture::Start();
  // Declared before the client, so the client is destroyed first when the test ends.
  AppObserver observer;
  auto client = OrvaneFactory::CreateOrvaneClient();
  // Port 1 on loopback, so the access token request fails with a refused connection.
  client->Initialize("127.0.0.1:1", orvane_sdk::DEBUG, &observer, orvane_sdk::kInternalSourceMode);
  // No access token can be had, so the room tries the moderation server alone.
  EXPECT_NO_THROW(client->ConnectTo("room", "me", "pw", 0, 0, true, true, nullptr));
  // One error names both failures in order: the access token request, then the moderation
  // connection the room tried alone.
  ASSERT_TRUE(observer.WaitFor(
      "OnError The access token request failed (Connection refused), then: Moderation server "
      "connection failed: "));
  ASSERT_TRUE(observer.WaitFor("OnRoomDisconnected"));
  // The two failures are reported as a single OnError.
  EXPECT_EQ(observer.Count("OnError"), 1u);
}

TEST_F(RoomTest, ServerSideEndsReachTheApplicationOnce) {
  // With recovery off, a cut connection ends the room instead of being rejoined.
  RecoveryOff recovery_off;
  struct Case {
    std::string channel;
    std::string how;
    std::string error;
  };
  // Every combination of channel and way of cutting. A dropped Licode connection is only required
  // to give some error, so its prefix is just "OnError ".
  for (const Case& c : {Case{"licode", "close", "OnError The media server closed the connection"},
                        Case{"licode", "drop", "OnError "},
                        Case{"moderation", "close", "OnError Moderation server connection failed: "},
                        Case{"moderation", "drop", "OnError Moderation server connection failed: "}}) {
    SCOPED_TRACE(c.channel + " " + c.how);
    Member& alice = NewMember();
    alice.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
    ASSERT_TRUE(alice.observer.WaitFor("OnRoomConnected")) << Dump(alice);
    ASSERT_TRUE(alice.observer.WaitFor("OnError Publish error")) << Dump(alice);
    // Both connections are in place before one of them is cut.
    ASSERT_TRUE(WaitForModerationSent("participant-ready"));
    // Cut only once both connections exist, and address them by this participant's service id.
    const std::string id = ParticipantId("main", "alice");
    ASSERT_FALSE(id.empty());
    // Errors so far, here the publish failure from the throwing creator; only errors after the cut
    // are judged.
    const size_t errors = alice.observer.Count("OnError");
    const std::string cut =
        control_->Post(c.how, R"({"channel":")" + c.channel + R"(","to":")" + id + "\"}");
    // Exactly one connection of this participant must have been cut.
    EXPECT_EQ(JsonInteger(cut, "affected"), 1) << cut;

    ASSERT_TRUE(alice.observer.WaitFor("OnError", errors + 1)) << Dump(alice);
    ExpectEndedOnce(alice);
    std::vector<std::string> new_errors;
    for (const auto& event : alice.observer.Events()) {
      if (event.rfind("OnError", 0) == 0) new_errors.push_back(event);
    }
    // Drops the pre-cut errors. For example, with one publish error before and two errors in all,
    // one entry remains, and it must be the cut's.
    new_errors.erase(new_errors.begin(), new_errors.begin() + errors);
    ASSERT_EQ(new_errors.size(), 1u) << Dump(alice);
    EXPECT_EQ(new_errors.front().rfind(c.error, 0), 0u) << new_errors.front();
    // The other connection was closed by the room.
    EXPECT_TRUE(control_->WaitForClients([](const std::string& clients) {
      return JsonValue(clients, "moderation") == "[]" && JsonValue(clients, "licode") == "[]";
    }));
    members_.clear();
    // The log is cleared after each case so the next case's participant-ready wait and lookups see
    // only its own traffic.
    control_->Post("log/clear");
  }
}

// ---------------------------------------------------------------------------
// A hostile or broken server after the join

TEST_F(RoomTest, MalformedPacketsAfterTheJoinAreDroppedAndTheRoomGoesOn) {
  // Test streams are installed so the stream announced later is subscribed and created, not
  // refused.
  orvane_test::ScopedTestStreams streams;
  Member& alice = NewMember();
  alice.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
  ASSERT_TRUE(alice.observer.WaitFor("OnRoomConnected")) << Dump(alice);
  ASSERT_TRUE(WaitForModerationSent("participant-ready"));
  const std::string id = ParticipantId("main", "alice");
  // Baseline for showing that none of the bad packets causes an error.
  const size_t errors = alice.observer.Count("OnError");
  const size_t mark = LogCapture::Mark();

  // Four Licode packets that cannot be handled. Three of them carry marker values that must never
  // show up in the log.
  for (const std::string packet :
       {R"(42["onAddStream",{"id":)", R"(42["onRemoveStream","{\"password\":\"rm-secret-1\""])",
        R"(43999[{"password":"ack-secret-2"})", R"(42["stream_message_erizo",[[[[)"}) {
    // Built with rapidjson so the packet text, quotes and backslashes included, is escaped
    // correctly inside the raw request.
    rapidjson::Document raw(rapidjson::kObjectType);
    raw.AddMember("channel", "licode", raw.GetAllocator());
    raw.AddMember("text", rapidjson::Value(packet.c_str(), raw.GetAllocator()), raw.GetAllocator());
    raw.AddMember("to", rapidjson::Value(id.c_str(), raw.GetAllocator()), raw.GetAllocator());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    raw.Accept(writer);
    control_->Post("raw", buffer.GetString());
  }
  // A moderation message with a mute-update whose value is a deeply nested array, also carrying a
  // marker value.
  control_->Post("raw", R"({"channel":"moderation","to":")" + id +
                            R"(","text":"{\"data\":{\"method\":\"mute-update\",\"params\":{\"pin\":\"mw-secret-3\",)"
                            R"(\"mute\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}}}"})");

  // Both connections go on: a stream announced now is received, a mute told.
  const std::string added =
      control_->Post("participants", R"({"room":"main","name":"eve","publish":true})");
  // The stream id is numeric in the service's answer; OnStreamCreated names it as decimal text.
  const std::string stream_id = std::to_string(JsonInteger(added, "stream.id"));
  ASSERT_TRUE(alice.observer.WaitFor("OnStreamCreated " + stream_id)) << Dump(alice);
  control_->Post("mute", R"({"participantId":")" + JsonText(added, "participant._id") +
                             R"(","audio":true,"video":false})");
  // " 1 0": the mute that was posted, with audio true and video false, arrives for eve's stream.
  ASSERT_TRUE(alice.observer.WaitFor("OnStreamMute " + stream_id + " 1 0")) << Dump(alice);
  EXPECT_EQ(alice.observer.Count("OnError"), errors) << Dump(alice);
  EXPECT_EQ(alice.observer.Count("OnRoomDisconnected"), 0u);
  const std::string log = LogCapture::Since(mark);
  // Both channels must have logged a drop: "packet" for the Licode side and "message" for the
  // moderation side.
  EXPECT_NE(log.find("Dropped a packet that could not be handled"), std::string::npos) << log;
  EXPECT_NE(log.find("Dropped a message that could not be handled"), std::string::npos) << log;
  for (const char* secret : {"rm-secret-1", "ack-secret-2", "mw-secret-3"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  // Removes eve before alice leaves, so the service state holds no scripted participant for later
  // tests.
  control_->Post("participants/remove",
                 R"({"participantId":")" + JsonText(added, "participant._id") + "\"}");
  alice.client->Disconnect();
  ExpectEndedOnce(alice);
}

TEST_F(RoomTest, UnansweredRequestsEndInAnErrorAndTheRoomStaysUp) {
  orvane_test::ScopedTestStreams streams;
  // Requests then time out after 1.5 s; the error texts below name that number, and the default is
  // restored at the end.
  orvane_sdk::Room::SetLicodeRequestTimeout(1500ms);
  // The service ignores publish and subscribe requests, so neither is ever answered.
  control_->Post("faults", R"({"kind":"ignore","channel":"licode","name":"publish"})");
  control_->Post("faults", R"({"kind":"ignore","channel":"licode","name":"subscribe"})");
  Member& alice = NewMember();
  alice.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
  ASSERT_TRUE(alice.observer.WaitFor("OnRoomConnected")) << Dump(alice);
  ASSERT_TRUE(alice.observer.WaitFor(
      "OnError The media server did not answer the publish request within 1500 ms"))
      << Dump(alice);
  const std::string added =
      control_->Post("participants", R"({"room":"main","name":"eve","publish":true})");
  // Eve's publication makes alice subscribe, and that unanswered request gives the second error.
  ASSERT_TRUE(alice.observer.WaitFor(
      "OnError The media server did not answer the subscribe request within 1500 ms"))
      << Dump(alice);

  // The room is still up, and the next publication is answered.
  orvane_sdk::MediaSettings screen;
  // The room, still up after both errors, is asked for a screen publication.
  alice.client->StartScreenSharing(screen);
  auto published = streams.WaitForType(kSENDONLY);
  ASSERT_TRUE(published) << Dump(alice);
  // The type eScreen tells this stream apart from the camera's publication.
  EXPECT_EQ(published->Settings().type_, orvane_sdk::eScreen);
  EXPECT_EQ(alice.observer.Count("OnRoomDisconnected"), 0u);
  control_->Post("participants/remove",
                 R"({"participantId":")" + JsonText(added, "participant._id") + "\"}");
  // Restored before disconnecting, so the rest of the suite runs with the library's request
  // timeout.
  orvane_sdk::Room::SetLicodeRequestTimeout(orvane_sdk::kLicodeRequestTimeout);
  alice.client->Disconnect();
  ExpectEndedOnce(alice);
}

TEST_F(RoomTest, RemoteStreamsBeyondTheLimitAreNotReceived) {
  orvane_test::ScopedTestStreams streams;
  Member& alice = NewMember();
  alice.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
  // The limit is set after ConnectTo but before any remote stream is announced.
  orvane_sdk::OrvaneSettings settings;
  settings.max_remote_streams = 2;
  alice.client->Configure(settings);
  ASSERT_TRUE(alice.observer.WaitFor("OnRoomConnected")) << Dump(alice);
  const size_t mark = LogCapture::Mark();
  std::vector<std::string> ids;
  std::vector<std::string> participants;
  // Four publishers join; the streams of the first two are received, and the last two exceed the
  // limit of 2.
  for (const char* name : {"p1", "p2", "p3", "p4"}) {
    const std::string added = control_->Post(
        "participants", std::string(R"({"room":"main","publish":true,"name":")") + name + "\"}");
    ids.push_back(std::to_string(JsonInteger(added, "stream.id")));
    participants.push_back(JsonText(added, "participant._id"));
  }
  // Waits until the second stream is created, then gives the refusal of the fourth up to 10 s to
  // appear in the log.
  ASSERT_TRUE(alice.observer.WaitFor("OnStreamCreated " + ids[1])) << Dump(alice);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (LogCapture::Since(mark).find("Stream " + ids[3] + " refused") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  const std::string log = LogCapture::Since(mark);
  for (size_t i = 2; i < ids.size(); ++i) {
    EXPECT_NE(log.find("Stream " + ids[i] +
                       " refused: already receiving the limit of 2 remote streams"),
              std::string::npos)
        << log;
    EXPECT_EQ(alice.observer.Count("OnStreamCreated " + ids[i]), 0u);
  }
  size_t receiving = 0;
  // bool adds as 0 or 1, so this counts the receive-only test streams; the limit allows two.
  for (const auto& stream : streams.Created()) receiving += stream->Type() == kRECVONLY;
  EXPECT_EQ(receiving, 2u);
  for (const auto& participant : participants) {
    control_->Post("participants/remove", R"({"participantId":")" + participant + "\"}");
  }
  alice.client->Disconnect();
  ExpectEndedOnce(alice);
}

// Every kind of secret, through every path that logs: REST (password, Basic
// credentials, access token, participant credentials, invitation token, PIN),
// both signalling channels (Licode token and signature, participant token),
// an SDP (ICE password), and unknown events and methods (numbers, TURN
// credentials). Neither the log file nor the console may show one.
TEST_F(RoomTest, NoSecretReachesTheLogFileOrTheConsole) {
  orvane_test::ScopedTestStreams streams;
  // Captures console output until Finish, so secrets printed there are found as well.
  orvane_test::ConsoleCapture console;
  const size_t mark = LogCapture::Mark();
  Member& alice = NewMember();
  // Joins the pinned room with its PIN so that PIN's forms can be searched for as well.
  alice.client->ConnectTo("pinned", "alice", kAlicePassword, 4321, 0, true, true, nullptr);
  ASSERT_TRUE(alice.observer.WaitFor("OnRoomConnected")) << Dump(alice);
  ASSERT_TRUE(WaitForModerationSent("participant-ready"));
  auto camera = streams.WaitForType(kSENDONLY);
  ASSERT_TRUE(camera);
  camera->EmitOffer(kLocalOffer);
  ASSERT_FALSE(WaitForLicodeSent("connectionMessage", [](const std::string& p) {
                 return JsonText(p, "msg.type") == "offer";
               }).empty());
  const std::string id = ParticipantId("pinned", "alice");
  // Unknown event and method with secret-looking values. They are not handled, but they are
  // logged, which is where a secret could leak.
  control_->Post("licode/send", R"({"event":"mysteryEvent","to":")" + id +
                                    R"(","payload":{"password":"lic-pass-1","pin":918273645,)"
                                    R"("iceServers":[{"urls":"turn:h","credential":"turn-cred-2"}]}})");
  control_->Post("moderation/send", R"({"method":"odd-method","to":")" + id +
                                        R"(","params":{"token":"mw-token-3","accessPin":564738291}})");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Waits until both unknown messages appear in the log, so the secret search runs over text that
  // includes them.
  while ((LogCapture::Since(mark).find("mysteryEvent") == std::string::npos ||
          LogCapture::Since(mark).find("odd-method") == std::string::npos) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  alice.client->Disconnect();
  ExpectEndedOnce(alice);
  const std::string log = LogCapture::Since(mark);
  const std::string echoed = console.Finish();
  ASSERT_NE(log.find("mysteryEvent"), std::string::npos);
  ASSERT_NE(log.find("odd-method"), std::string::npos);

  // The service's own secrets, as they went over the wire.
  std::vector<std::string> secrets = {kAlicePassword,
                                      orvane_sdk::Utility::Encode64(std::string("alice:") +
                                                                    kAlicePassword),
                                      "local-ice-password-0123456", "lic-pass-1", "918273645",
                                      "turn-cred-2", "mw-token-3", "564738291"};
  // Each Bearer authorization the client sent adds its token; substr(7) drops the "Bearer "
  // prefix.
  for (const auto& entry : control_->Log("channel=rest&dir=in")) {
    const std::string authorization = JsonText(entry, "headers.authorization");
    if (authorization.rfind("Bearer ", 0) == 0) secrets.push_back(authorization.substr(7));
  }
  // The Licode token payload is itself JSON text. Its tokenId and signature are secrets of their
  // own.
  const std::string token = JsonValue(LicodeSent("token").front(), "token");
  for (const char* member : {"tokenId", "signature"}) secrets.push_back(JsonText(token, member));
  for (const auto& entry : control_->Log("channel=moderation&dir=event")) {
    const std::string url = JsonText(entry, "url");
    const size_t at = url.find("token=");
    // Takes the value between "token=" and the next '&'. For "?token=abc&cef=false" that is "abc".
    // With no '&' after it, find gives npos, and substr then runs to the end of the URL.
    if (at != std::string::npos) secrets.push_back(url.substr(at + 6, url.find('&', at) - at - 6));
  }
  for (const auto& secret : secrets) {
    // Short entries, such as the empty token of an invitation join, are skipped because they would
    // match almost anywhere.
    if (secret.size() < 4) continue;
    const size_t at = log.find(secret);
    EXPECT_EQ(at, std::string::npos)
        << "log file shows " << secret << " in: "
        << log.substr(at == std::string::npos ? 0 : log.rfind("\n[", at), 300);
    EXPECT_EQ(echoed.find(secret), std::string::npos) << "console shows " << secret;
  }
  // The eight fixed values and the two Licode token fields make ten, so at least two must come
  // from Bearer headers and moderation URLs.
  EXPECT_GE(secrets.size(), 12u);
  // The room's PIN is short: look for it where it would be written.
  for (const char* form : {"\"accessPin\":\"4321\"", "accessPin\\\":\\\"4321"}) {
    EXPECT_EQ(log.find(form), std::string::npos) << form;
    EXPECT_EQ(echoed.find(form), std::string::npos) << form;
  }
}

// ---------------------------------------------------------------------------
// Participants, mute and order

TEST_F(RoomTest, ParticipantsMuteAndOrderReachTheApplicationWithTheirStreams) {
  orvane_test::ScopedTestStreams streams;
  Member& alice = NewMember();
  alice.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
  ASSERT_TRUE(alice.observer.WaitFor("OnRoomConnected")) << Dump(alice);
  // The first OnOrderChanged is taken as the roster having arrived; later counts start from it.
  ASSERT_TRUE(alice.observer.WaitFor("OnOrderChanged")) << Dump(alice);  // the roster arrived

  // A participant joins; its camera is announced afterwards.
  const size_t orders_before = alice.observer.Count("OnOrderChanged");
  // Eve joins with order 3 and with the devices audio 1 and video 0, and with no stream yet.
  const std::string added = control_->Post(
      "participants", R"({"room":"main","name":"eve","order":3,"devices":{"audio":1,"video":0}})");
  const std::string eve = JsonText(added, "participant._id");
  ASSERT_TRUE(alice.observer.WaitFor("OnOrderChanged", orders_before + 1)) << Dump(alice);
  // The stream is posted with audio and video true. The notification below still reports audio=1
  // video=0, the devices given when eve joined.
  const std::string published =
      control_->Post("streams", R"({"participantId":")" + eve + R"(","audio":true,"video":true})");
  const std::string stream_id = std::to_string(JsonInteger(published, "stream.id"));

  ASSERT_TRUE(alice.observer.WaitFor("OnStreamCreated " + stream_id + " name=eve participant=" +
                                     eve + " type=0 local=0 order=3 audio=1 video=0"))
      << Dump(alice);
  ASSERT_TRUE(alice.observer.WaitFor("OnStreamMute " + stream_id + " 1 0")) << Dump(alice);
  // The receive-only test stream the room built for eve's stream, found by its id.
  auto remote = streams.WaitForStream(stream_id);
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->Type(), kRECVONLY);

  // Subscribed: ids from the acknowledgement, then the server's offer and candidates.
  EXPECT_FALSE(WaitForLicodeSent("subscribe", [&](const std::string& payload) {
                 return std::to_string(JsonInteger(payload, "streamId")) == stream_id;
               }).empty());
  ASSERT_TRUE(remote->WaitFor("SetOffer"));
  ASSERT_TRUE(remote->WaitFor("NotifyIceCandidatesSet"));
  EXPECT_GE(remote->Count("SetIceCandidate 0 candidate:"), 1u);
  // The connection id comes from the subscribe acknowledgement, and the msid must start with
  // "orsdk".
  const std::string connection_id = remote->GetParams().connection_id_;
  EXPECT_FALSE(connection_id.empty());
  EXPECT_EQ(remote->GetParams().msid_.rfind("orsdk", 0), 0u);

  // Local candidates wait for the first local answer; IPv6 ones never leave.
  auto candidates_sent = [&] { return LicodeSent("connectionMessage"); };
  // Counts connection messages before the local answer, to show below that the answer and
  // candidates added to them.
  const size_t before_answer = candidates_sent().size();
  // Emitted before the answer. The list checked below shows that it is not sent.
  remote->EmitIceCandidate(0, "audio0", "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host");
  remote->EmitAnswer(kLocalAnswer);
  EXPECT_FALSE(WaitForLicodeSent("connectionMessage", [](const std::string& p) {
                 return JsonText(p, "msg.type") == "answer";
               }).empty());
  // An IPv6 host candidate; it must not appear among those sent.
  remote->EmitIceCandidate(1, "video1", "candidate:2 1 udp 2122260223 ::1 50001 typ host");
  remote->EmitIceCandidate(1, "video1", "candidate:3 1 udp 2122260223 127.0.0.1 50002 typ host");
  // An end without gathering having begun sends nothing. Only the end that follows
  // kIceStateGathering produces the end marker, which the list below shows exactly once.
  remote->EmitGatheringState(orvane_sdk::media_elements::kIceStateEnd);  // no gathering before
  remote->EmitGatheringState(orvane_sdk::media_elements::kIceStateGathering);
  remote->EmitGatheringState(orvane_sdk::media_elements::kIceStateEnd);
  const std::string end = WaitForLicodeSent("connectionMessage", [](const std::string& p) {
    return JsonText(p, "msg.candidate.candidate") == "end";
  });
  ASSERT_FALSE(end.empty());
  EXPECT_EQ(JsonValue(end, "msg.candidate"),
            R"({"sdpMLineIndex":-1,"sdpMid":"end","candidate":"end"})");
  std::vector<std::string> sent_candidates;
  for (const auto& payload : candidates_sent()) {
    if (JsonText(payload, "msg.type") == "candidate") {
      sent_candidates.push_back(JsonValue(payload, "msg.candidate"));
    }
  }
  // Only the IPv4 candidate emitted after the answer leaves, as "a=candidate:..." with mid and
  // m-line index 1, followed by the end marker with index -1 and mid "end".
  EXPECT_EQ(sent_candidates,
            (std::vector<std::string>{
                R"({"sdpMLineIndex":1,"sdpMid":1,"candidate":"a=candidate:3 1 udp 2122260223 127.0.0.1 50002 typ host"})",
                R"({"sdpMLineIndex":-1,"sdpMid":"end","candidate":"end"})"}));
  EXPECT_GT(candidates_sent().size(), before_answer);
  ASSERT_TRUE(remote->WaitFor("StartReceivingData"));  // "ready" for the subscription
  // Ready for a subscription starts the stream but is no publication, so no OnPublishComplete.
  EXPECT_EQ(alice.observer.Count("OnPublishComplete " + stream_id), 0u);

  // Layout order and mute changes name the participant's stream.
  control_->Post("order", R"({"room":"main","order":{")" + eve + R"(":7}})");
  ASSERT_TRUE(alice.observer.WaitFor("OnOrderChanged " + stream_id + ":7")) << Dump(alice);
  control_->Post("mute", R"({"participantId":")" + eve + R"(","audio":false,"video":true})");
  ASSERT_TRUE(alice.observer.WaitFor("OnStreamMute " + stream_id + " 0 1")) << Dump(alice);

  // Subscribing fits the room's size unless the application asks for its own.
  orvane_sdk::MediaSettings settings;
  // Without isResize the room's size replaces what the application asked for: the width becomes
  // 1280 in the caller's settings, and the stream follows 1280x720.
  settings.videoSettings.videoWidth = 320;
  settings.videoSettings.videoHeight = 180;
  EXPECT_TRUE(alice.client->Subscribe(std::stol(stream_id), settings, nullptr));
  EXPECT_EQ(settings.videoSettings.videoWidth, 1280);
  // With isResize the requested 320x180 is kept and followed. Each size is followed exactly once.
  settings.videoSettings.isResize = true;
  settings.videoSettings.videoWidth = 320;
  settings.videoSettings.videoHeight = 180;
  EXPECT_TRUE(alice.client->Subscribe(std::stol(stream_id), settings, nullptr));
  EXPECT_EQ(remote->Count("Follow 1280x720"), 1u);
  EXPECT_EQ(remote->Count("Follow 320x180"), 1u);

  // The participant leaves: its stream goes, the order is told without it.
  const size_t orders = alice.observer.Count("OnOrderChanged");
  control_->Post("participants/remove", R"({"participantId":")" + eve + "\"}");
  ASSERT_TRUE(alice.observer.WaitFor("OnStreamRemoved " + stream_id)) << Dump(alice);
  ASSERT_TRUE(alice.observer.WaitFor("OnOrderChanged", orders + 1)) << Dump(alice);
  // The last order notification is the one sent after eve left, and it must not name her stream.
  std::string last_order;
  for (const auto& event : alice.observer.Events()) {
    if (event.rfind("OnOrderChanged", 0) == 0) last_order = event;
  }
  EXPECT_EQ(last_order.find(stream_id), std::string::npos) << last_order;
  // Removing the publisher stops the subscribed stream exactly once.
  EXPECT_EQ(remote->Count("Stop"), 1u);

  alice.client->Disconnect();
  ExpectEndedOnce(alice);
}

// The publisher leaves while the subscription is on its way, and the media
// server refuses it: the application has heard that the stream was removed,
// and hears no error besides.
TEST_F(RoomTest, ARefusedSubscriptionToAStreamRemovedMeanwhileIsNoError) {
  orvane_test::ScopedTestStreams streams;
  // The subscribe acknowledgement is held back 1.5 s, long enough to remove the publisher while it
  // is pending.
  control_->Post("faults", R"({"kind":"delay","channel":"licode","name":"subscribe","ms":1500})");
  Member& alice = NewMember();
  alice.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
  ASSERT_TRUE(alice.observer.WaitFor("OnRoomConnected")) << Dump(alice);
  const std::string added =
      control_->Post("participants", R"({"room":"main","name":"eve","publish":true})");
  const std::string eve = JsonText(added, "participant._id");
  const std::string stream_id = std::to_string(JsonInteger(added, "stream.id"));
  EXPECT_FALSE(WaitForLicodeSent("subscribe", [&](const std::string& payload) {
                 return std::to_string(JsonInteger(payload, "streamId")) == stream_id;
               }).empty());

  // Eve leaves after the subscribe went out and before the delayed reply comes.
  control_->Post("participants/remove", R"({"participantId":")" + eve + "\"}");
  ASSERT_TRUE(alice.observer.WaitFor("OnStreamRemoved " + stream_id)) << Dump(alice);
  const std::string refusal =
      "The subscription to removed stream " + stream_id + " was refused: Stream does not exist";
  // The refusal is logged by the library and not told to the application, since the stream is
  // already reported removed.
  ASSERT_TRUE(orvane_test::WaitUntil(
      [&] { return LogCapture::Contents().find(refusal) != std::string::npos; }))
      << Dump(alice);
  EXPECT_EQ(alice.observer.Count("OnError"), 0u) << Dump(alice);

  alice.client->Disconnect();
  ExpectEndedOnce(alice);
}

TEST_F(RoomTest, WithoutMediaStreamsSubscriptionsFailVisiblyAndModerationStillFlows) {
  Member& alice = NewMember();
  alice.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
  ASSERT_TRUE(alice.observer.WaitFor("OnRoomConnected")) << Dump(alice);
  ASSERT_TRUE(alice.observer.WaitFor("OnOrderChanged")) << Dump(alice);  // in the roster

  const std::string added =
      control_->Post("participants", R"({"room":"main","name":"eve","publish":true})");
  const std::string eve = JsonText(added, "participant._id");
  const std::string stream_id = std::to_string(JsonInteger(added, "stream.id"));
  // With the throwing stream creator, subscribing to eve's stream fails visibly.
  ASSERT_TRUE(alice.observer.WaitFor(std::string("OnError Subscribe error: ") + kStreamsUnavailable))
      << Dump(alice);

  // Mute for eve's stream still arrives, even though no stream was built for it.
  control_->Post("mute", R"({"participantId":")" + eve + R"(","audio":true,"video":false})");
  ASSERT_TRUE(alice.observer.WaitFor("OnStreamMute " + stream_id + " 1 0")) << Dump(alice);
  const size_t orders = alice.observer.Count("OnOrderChanged");
  control_->Post("order", R"({"room":"main","order":{")" + eve + R"(":2}})");
  ASSERT_TRUE(alice.observer.WaitFor("OnOrderChanged", orders + 1)) << Dump(alice);
  // The order notification names no stream, because the failed subscription left none to place.
  EXPECT_EQ(alice.observer.Events().back(), "OnOrderChanged");  // no stream to place

  // A second client in the same room comes and goes.
  Member& bob = NewMember();
  // Bob joins by invitation while alice is in the room; his coming and going must not disturb her.
  bob.client->ConnectTo("main-invite", "main", "bob", "unused", true, true, nullptr);
  ASSERT_TRUE(bob.observer.WaitFor("OnRoomConnected")) << Dump(bob);
  control_->Post("participants/remove", R"({"participantId":")" + eve + "\"}");
  bob.client->Disconnect();
  ExpectEndedOnce(bob);

  alice.client->Disconnect();
  ExpectEndedOnce(alice);
}

// ---------------------------------------------------------------------------
// Transcripts

TEST_F(RoomTest, TranscriptsFlowBothWays) {
  struct Case {
    std::string room;
    bool translate;
  };
  // The "speech" room transcribes only, and "translate" also translates; kConfig enables them that
  // way.
  for (const Case& c : {Case{"speech", false}, Case{"translate", true}}) {
    SCOPED_TRACE(c.room);
    // Joined by password in the new scheme, alice's transcripts carry her id.
    Configure(R"({"scheme":"new"})");
    // A recording speech backend, installed for this iteration's scope only.
    auto backend = std::make_shared<orvane_test::TestSpeechBackend>();
    orvane_test::ScopedSpeechBackend installed(backend);

    Member& alice = NewMember();
    alice.client->ConnectTo(c.room, "alice", kAlicePassword, 0, 0, true, true, nullptr);
    // Speech settings come after ConnectTo. The key and the local region let the recognizer be
    // made, and read_lang "fr" asks for subtitles in French.
    orvane_sdk::OrvaneSettings settings;
    settings.speech_settings.sdk_speech_key = "speech-key";
    settings.speech_settings.sdk_subscribe_region = "local";
    settings.speech_settings.speak_lang = "en-US";
    settings.speech_settings.show_subtitles = true;
    settings.speech_settings.read_lang = "fr";
    alice.client->Configure(settings);
    Member& bob = NewMember();
    bob.client->ConnectTo(c.room + "-invite", c.room, "bob", "unused", true, true, nullptr);
    ASSERT_TRUE(alice.observer.WaitFor("OnRoomConnected")) << Dump(alice);
    ASSERT_TRUE(bob.observer.WaitFor("OnRoomConnected")) << Dump(bob);

    // The server announces alice's own camera: her speech is transcribed from then on.
    const std::string alice_id = ParticipantId(c.room, "alice");
    // Alice's own published stream, as the service lists it.
    const std::string own_id = StreamOf(c.room, alice_id);
    ASSERT_FALSE(own_id.empty());
    // The server announces that stream back to alice; her recognizer starts from this
    // announcement.
    control_->Post("licode/send", R"({"event":"onAddStream","to":")" + alice_id +
                                      R"(","payload":{"id":)" + own_id +
                                      R"(,"audio":true,"video":true,"label":"mine"}})");
    // Waits up to 20 s until a recognizer exists and has been started at least once.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((backend->Recognizers().empty() || backend->Recognizers().front().starts == 0) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(backend->Recognizers().size(), 1u);
    const auto recognizer = backend->Recognizers().front();
    EXPECT_EQ(recognizer.config.subscription_key, "speech-key");
    EXPECT_EQ(recognizer.config.recognition_language, "en-US");
    EXPECT_EQ(recognizer.config.translation, c.translate);
    if (c.translate) {
      // With translation the only target language is the speaking language.
      EXPECT_EQ(recognizer.config.target_languages, (std::vector<std::string>{"en-US"}));
    }
    // Subtitles in the reading language were asked for.
    EXPECT_FALSE(control_->WaitForLog("channel=moderation&dir=in", [](const auto& e) {
                           return JsonText(e, "method") == "turn-on-subtitles" &&
                                  JsonText(JsonText(e, "text"), "data.params.value") == "fr";
                         }).empty());

    // Out: alice speaks, bob reads.
    orvane_sdk::speech::RecognitionResult result;
    // Played as if the recognizer had heard alice.
    result.text = "hello everybody";
    if (c.translate) {
      result.reason = orvane_sdk::speech::ResultReason::TranslatedSpeech;
      result.translations = {{"de", "hallo alle"}};
    } else {
      result.reason = orvane_sdk::speech::ResultReason::RecognizedSpeech;
    }
    backend->PlayRecognized(result);
    // The text after the last "|" is the translation; it is empty for the untranslated
    // notification.
    ASSERT_TRUE(bob.observer.WaitFor("OnTranscript " + alice_id + "|hello everybody|"))
        << Dump(bob);
    if (c.translate) {
      ASSERT_TRUE(bob.observer.WaitFor("OnTranscript " + alice_id + "|hello everybody|hallo alle"))
          << Dump(bob);
    }

    // Alice mutes her microphone: what she says meanwhile reaches nobody.
    alice.client->SendAudio(false);
    result.text = "not for anyone";
    backend->PlayRecognized(result);
    alice.client->SendAudio(true);
    result.text = "back again";
    backend->PlayRecognized(result);
    // The muted text is checked for absence only after the later "back again" has arrived.
    ASSERT_TRUE(bob.observer.WaitFor("OnTranscript " + alice_id + "|back again|")) << Dump(bob);
    EXPECT_EQ(bob.observer.Count("OnTranscript " + alice_id + "|not for anyone"), 0u) << Dump(bob);

    // In: transcripts of others, with and without translation.
    control_->Post("transcript",
                   R"({"room":")" + c.room + R"(","authorId":"someone","text":"good morning"})");
    // A shared transcript with two translations gives one notification per translation, each with
    // the original text.
    control_->Post("share-transcript", R"({"room":")" + c.room +
                                           R"(","participantId":"someone","original":"ciao",)"
                                           R"("translations":{"fr":"salut","es":"hola"}})");
    ASSERT_TRUE(alice.observer.WaitFor("OnTranscript someone|good morning|")) << Dump(alice);
    ASSERT_TRUE(alice.observer.WaitFor("OnTranscript someone|ciao|salut")) << Dump(alice);
    ASSERT_TRUE(alice.observer.WaitFor("OnTranscript someone|ciao|hola")) << Dump(alice);

    // Subtitles asked for in another language become a translation target.
    control_->Post("subtitles", R"({"room":")" + c.room + R"(","participantId":"someone",)"
                                    R"("language":"de-DE","to":")" + alice_id + "\"}");
    if (c.translate) {
      const auto until = std::chrono::steady_clock::now() + 20s;
      while (backend->Recognizers().front().added_languages.empty() &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
      }
      EXPECT_EQ(backend->Recognizers().front().added_languages,
                (std::vector<std::string>{"de"}));
    }

    alice.client->Disconnect();
    ExpectEndedOnce(alice);
    // Alice's disconnect stops her recognizer exactly once.
    EXPECT_EQ(backend->Recognizers().front().stops, 1);
    bob.client->Disconnect();
    ExpectEndedOnce(bob);
    members_.clear();
    // Cleared per room so the second iteration's log checks and waits see only its own traffic.
    control_->Post("log/clear");
  }
}

// The recognizer is made for what alice publishes, and whatever keeps it from
// running reaches her application.
TEST_F(RoomTest, SpeechFollowsThePublicationAndFailuresReachTheApplication) {
  using Kind = orvane_sdk::speech::AudioInput::Kind;
  // Each case picks whether a backend exists, whether it needs a cloud subscription, and where the
  // camera's audio comes from. It gives the error text the application must receive, or "" when
  // the recognizer should run.
  struct Case {
    std::string name;
    bool backend;             // false: no recognizer can run here
    bool needs_subscription;  // a cloud backend
    orvane_sdk::SourceMode mode;
    std::string error;  // what the application is told, "" for nothing
  };
  // No case sets a key or region, so a backend that needs a subscription cannot start.
  const Case cases[] = {
      {"offline, microphone", true, false, orvane_sdk::kInternalSourceMode, ""},
      {"offline, pushed frames", true, false, orvane_sdk::kExternalSourceMode, ""},
      {"cloud without key", true, true, orvane_sdk::kInternalSourceMode,
       "Cannot initialize speech recognition: key and/or region are missed"},
      {"nothing", false, false, orvane_sdk::kInternalSourceMode,
       "Speech recognition is not available: neither the cloud speech SDK nor GStreamer's "
       "pocketsphinx element is installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(R"({"scheme":"new"})");
    auto backend = std::make_shared<orvane_test::TestSpeechBackend>();
    backend->SetNeedsSubscription(c.needs_subscription);
    // With no backend installed, nothing can recognize speech here.
    orvane_test::ScopedSpeechBackend installed(c.backend ? backend : nullptr);

    Member& alice = NewMember();
    alice.client->ConnectTo("speech", "alice", kAlicePassword, 0, 0, true, true, nullptr);
    orvane_sdk::OrvaneSettings settings;  // no key, no region
    settings.speech_settings.speak_lang = "en-US";
    settings.webcam_media_settings.sourceMode = c.mode;
    // Mono at 32000 Hz; in the pushed-frames case the recognizer must be configured in the same
    // format.
    settings.webcam_media_settings.audioSettings.audioChannels = orvane_sdk::kMono;
    settings.webcam_media_settings.audioSettings.audioSampleRate = 32000;
    alice.client->Configure(settings);
    // Selects audio device 4, which the microphone case expects as the recognizer's device id.
    alice.client->ChangeSource(orvane_sdk::eAudio, 4);
    ASSERT_TRUE(alice.observer.WaitFor("OnRoomConnected")) << Dump(alice);
    const std::string alice_id = ParticipantId("speech", "alice");
    // The own stream's id, announced back to alice below as in the transcript test.
    const std::string own_id = StreamOf("speech", alice_id);
    ASSERT_FALSE(own_id.empty());
    control_->Post("licode/send", R"({"event":"onAddStream","to":")" + alice_id +
                                      R"(","payload":{"id":)" + own_id +
                                      R"(,"audio":true,"video":true,"label":"mine"}})");
    if (!c.error.empty()) {
      EXPECT_TRUE(alice.observer.WaitFor("OnError " + c.error)) << Dump(alice);
      // When speech cannot run, the failure is reported and no recognizer is created.
      EXPECT_TRUE(backend->Recognizers().empty());
    } else {
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while ((backend->Recognizers().empty() || backend->Recognizers().front().starts == 0) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
      }
      ASSERT_EQ(backend->Recognizers().size(), 1u);
      // One camera frame and one screen frame of 640 bytes. In the pushed-frames case the
      // recognizer's byte count must equal one frame, so only camera audio reaches it.
      std::vector<unsigned char> frame(640, 0);
      alice.client->PutAudioFrame(frame.data(), frame.size(), orvane_sdk::eWebCam);
      alice.client->PutAudioFrame(frame.data(), frame.size(), orvane_sdk::eScreen);
      const auto recognizer = backend->Recognizers().front();
      EXPECT_EQ(recognizer.config.recognition_language, "en-US");
      if (c.mode == orvane_sdk::kExternalSourceMode) {
        // What the application pushes into its camera, in the camera's format.
        EXPECT_EQ(recognizer.config.audio.kind, Kind::kPushedFrames);
        EXPECT_EQ(recognizer.config.audio.sample_format, "S16LE");
        EXPECT_EQ(recognizer.config.audio.sample_rate, 32000);
        EXPECT_EQ(recognizer.config.audio.channels, 1);
        EXPECT_EQ(recognizer.pushed_bytes, frame.size());
      } else {
        // The camera's microphone.
        EXPECT_EQ(recognizer.config.audio.kind, Kind::kMicrophone);
        EXPECT_EQ(recognizer.config.audio.device_id, 4);
        EXPECT_EQ(recognizer.pushed_bytes, 0u);
      }
      // Only the placeholder media's refusal of the publication.
      EXPECT_EQ(alice.observer.Count("OnError"),
                alice.observer.Count("OnError Publish error: " + std::string(kStreamsUnavailable)))
          << Dump(alice);
    }
    alice.client->Disconnect();
    ExpectEndedOnce(alice);
    members_.clear();
    // Cleared so the next case's lookups and waits see only its own traffic.
    control_->Post("log/clear");
  }
}

// ---------------------------------------------------------------------------
// File list

TEST_F(RoomTest, FileListOfTheSignedInUser) {
  Member& alice = NewMember();
  alice.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
  // Asked right after ConnectTo, without waiting for OnRoomConnected.
  const auto files = alice.client->GetUserFileList();
  // Both of alice's files from kConfig, in that order.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].title, "Agenda");
  EXPECT_EQ(files[0].fileName, "agenda.txt");
  EXPECT_EQ(files[0].size, 18432u);
  // Built from the service host and the file's token.
  EXPECT_EQ(files[0].downloadUrl, "https://" + service_->Host() + "/storage/?t=agenda-file");
  EXPECT_EQ(files[1].title, "Notes");
  alice.client->Disconnect();
  ExpectEndedOnce(alice);
  // After the room is gone there is nobody to ask.
  EXPECT_TRUE(alice.client->GetUserFileList().empty());
}

// ---------------------------------------------------------------------------
// The application acting from inside notifications, and releasing its client

TEST_F(RoomTest, ApplicationMayDisconnectFromInsideNotifications) {
  Member& alice = NewMember();
  // Disconnecting inside OnRoomConnected must still end the room with a single OnRoomDisconnected.
  alice.observer.on_connected = [&alice] { alice.client->Disconnect(); };
  // Calls made inside the end notification must not produce a second OnRoomDisconnected.
  alice.observer.on_disconnected = [&alice] {
    // Back into the client while its room reports the end.
    alice.client->Disconnect();
    alice.client->SendAudio(false);
  };
  alice.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
  ExpectEndedOnce(alice);
}

// A lost media server connection (old scheme): the room joins again by
// itself with fresh participant credentials from the service, tells the
// connection observer once, and stays the application's room.
TEST_F(RoomTest, LostSignallingIsRecoveredWithFreshCredentials) {
  // Records the connection observer's calls, so the test can compare the exact sequence of
  // reconnecting and reconnected.
  class ConnectionLog : public orvane_sdk::IConnectionObserver {
   public:
    void OnReconnecting(const std::string& reason, int attempt) override {
      log.Record("OnReconnecting " + std::to_string(attempt) + " " + reason);
    }
    void OnReconnected() override { log.Record("OnReconnected"); }
    orvane_test::EventLog log;
  } connection;
  Member& alice = NewMember();
  // Reconnection stays enabled here, because no RecoveryOff is in scope.
  alice.client->SetConnectionObserver(&connection);
  alice.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
  ASSERT_TRUE(alice.observer.WaitFor("OnRoomConnected")) << Dump(alice);
  ASSERT_TRUE(WaitForModerationSent("participant-ready"));
  const std::string id = ParticipantId("main", "alice");
  // Dropping the Licode connection starts the recovery.
  control_->Post("drop", R"({"channel":"licode","to":")" + id + "\"}");

  ASSERT_TRUE(connection.log.WaitFor("OnReconnected", 1, 20s));
  // The token of the rejoin is a new one, from a second participants request.
  ASSERT_TRUE(control_->WaitForClients([](const std::string& clients) {
    return JsonValue(clients, "licode") != "[]" && JsonValue(clients, "moderation") != "[]";
  }));
  size_t credential_requests = 0;
  for (const auto& entry : control_->Log("channel=rest&dir=in")) {
    if (JsonText(entry, "path") == "/api/v1/rooms/main/participants") ++credential_requests;
  }
  // Two participants requests: the first join's and the rejoin's, which fetches fresh credentials.
  EXPECT_EQ(credential_requests, 2u);
  const std::vector<std::string> tokens = LicodeSent("token");
  ASSERT_EQ(tokens.size(), 2u);
  // The rejoin presents a token different from the first.
  EXPECT_NE(tokens[0], tokens[1]);
  EXPECT_EQ(connection.log.Events(),
            (std::vector<std::string>{"OnReconnecting 1 The media server closed the connection",
                                      "OnReconnected"}));
  // Recovery is invisible to the room observer: no second OnRoomConnected and no
  // OnRoomDisconnected.
  EXPECT_EQ(alice.observer.Count("OnRoomConnected"), 1u) << Dump(alice);
  EXPECT_EQ(alice.observer.Count("OnRoomDisconnected"), 0u) << Dump(alice);

  alice.client->Disconnect();
  ExpectEndedOnce(alice);
  // connection is local to this test body while alice lives on in members_ until TearDown, so the
  // client's pointer to it is cleared first.
  alice.client->SetConnectionObserver(nullptr);
}

TEST_F(RoomTest, ApplicationMayJoinAgainFromOnRoomDisconnected) {
  // With recovery off, the closed connection ends the room, and the hook then joins again.
  RecoveryOff recovery_off;
  Member& alice = NewMember();
  std::atomic<int> joins{0};
  // fetch_add returns the value before the increment, so only the first end rejoins. The end
  // caused by the explicit Disconnect below does not.
  alice.observer.on_disconnected = [&alice, &joins] {
    // The room that reports its end is replaced from inside the report.
    if (joins.fetch_add(1) == 0) {
      alice.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
    }
  };
  alice.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
  ASSERT_TRUE(alice.observer.WaitFor("OnRoomConnected")) << Dump(alice);
  ASSERT_TRUE(WaitForModerationSent("participant-ready"));
  control_->Post("close", R"({"channel":"licode","to":")" + ParticipantId("main", "alice") + "\"}");

  // Two connections and one end so far: the second room replaced the first from inside its end
  // notification.
  ASSERT_TRUE(alice.observer.WaitFor("OnRoomConnected", 2)) << Dump(alice);
  EXPECT_EQ(alice.observer.Count("OnRoomDisconnected"), 1u);
  alice.client->Disconnect();
  // The explicit Disconnect brings the second, and last, end.
  ASSERT_TRUE(alice.observer.WaitFor("OnRoomDisconnected", 2)) << Dump(alice);
  ASSERT_TRUE(WaitForRoomReleased(alice));
  EXPECT_EQ(alice.observer.Count("OnRoomDisconnected"), 2u) << Dump(alice);
}

// Applications drop their last reference to the client from inside a
// notification; the client and its room must then end without touching freed
// memory, and every connection of the room must close.
TEST_F(RoomTest, ApplicationMayReleaseItsClientFromInsideNotifications) {
  // arm installs the hook that drops the client, and cause produces the notification that runs it.
  // expected is the event text to wait for.
  struct Case {
    const char* name;
    std::function<void(Member&)> arm;    // sets the notification that releases the client
    std::function<void(Member&)> cause;  // makes that notification come
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"OnError of a refused join",
       [](Member& m) { m.observer.on_error = [&m] { m.client.reset(); }; },
       [this](Member& m) {
         Configure(R"({"scheme":"new"})");
         control_->Post("faults",
                        R"({"kind":"rejectJoin","reason":"locked","message":"The room is locked"})");
         m.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
       },
       "OnError The moderation server rejected the join"},
      {"OnError of a closed media connection",
       [](Member& m) {
         // on_error is installed only once connected, so the earlier publish error does not
         // release the client. The count test passes only for the closed connection's error, which
         // is already recorded when the hook runs.
         m.observer.on_connected = [&m] {
           m.observer.on_error = [&m] {
             if (m.observer.Count("OnError The media server closed") > 0) m.client.reset();
           };
         };
       },
       [this](Member& m) {
         m.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
         // An ASSERT here returns from the cause lambda only; the WaitFor for the expected event
         // then fails the case.
         ASSERT_TRUE(m.observer.WaitFor("OnRoomConnected")) << Dump(m);
         ASSERT_TRUE(WaitForModerationSent("participant-ready"));
         control_->Post("close", R"({"channel":"licode","to":")" +
                                     ParticipantId("main", "alice") + "\"}");
       },
       "OnError The media server closed the connection"},
      {"OnRoomDisconnected after the server ended the room",
       [](Member& m) { m.observer.on_disconnected = [&m] { m.client.reset(); }; },
       [this](Member& m) {
         // Ids listed before this join, so the new alice can be told from an earlier one still
         // listed as joined.
         const std::vector<std::string> earlier = ParticipantIds("main", "alice");
         m.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
         ASSERT_TRUE(m.observer.WaitFor("OnRoomConnected")) << Dump(m);
         ASSERT_TRUE(WaitForModerationSent("participant-ready"));
         // The service lists this alice as joined once it has read her
         // "participant-ready", which may be a moment after she sent it.
         std::vector<std::string> ids;
         auto listed = [&] {
           ids = ParticipantIds("main", "alice");
           return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
             return std::find(earlier.begin(), earlier.end(), id) == earlier.end();
           });
         };
         const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         bool fresh = false;
         while (!(fresh = listed()) && std::chrono::steady_clock::now() < deadline) {
           std::this_thread::sleep_for(std::chrono::milliseconds(20));
         }
         ASSERT_TRUE(fresh) << control_->Get("state");
         // Every listed alice id is dropped, earlier ones included.
         for (const std::string& id : ids) {
           control_->Post("drop", R"({"channel":"moderation","to":")" + id + "\"}");
         }
       },
       "OnRoomDisconnected"},
      {"OnRoomDisconnected after the application disconnected",
       [](Member& m) { m.observer.on_disconnected = [&m] { m.client.reset(); }; },
       [](Member& m) {
         m.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
         ASSERT_TRUE(m.observer.WaitFor("OnRoomConnected")) << Dump(m);
         m.client->Disconnect();
       },
       "OnRoomDisconnected"},
  };
  // With recovery on, the drops and closes in these cases would be rejoined instead of ending the
  // room.
  RecoveryOff recovery_off;  // the client is released in the ends themselves
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control_->Post("faults/clear");
    Configure(R"({"scheme":"old"})");
    Member& member = NewMember();
    // arm runs before cause, so the hook is set before the notification that runs it can come.
    c.arm(member);
    c.cause(member);
    ASSERT_TRUE(member.observer.WaitFor(c.expected)) << Dump(member);
    // Whatever released the client, both of its connections must close.
    EXPECT_TRUE(control_->WaitForClients([](const std::string& clients) {
      return JsonValue(clients, "moderation") == "[]" && JsonValue(clients, "licode") == "[]";
    })) << control_->Get("clients");
    // Destroys the Member; its client pointer is already empty in the cases whose hook ran.
    members_.clear();
  }
}

TEST_F(RoomTest, ReplacingTheRoomOrTheClientClosesTheOldConnections) {
  Member& alice = NewMember();
  alice.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
  ASSERT_TRUE(alice.observer.WaitFor("OnRoomConnected")) << Dump(alice);

  // A new ConnectTo replaces the room; the old one says nothing more.
  alice.client->ConnectTo("pinned", "alice", kAlicePassword, 4321, 0, true, true, nullptr);
  ASSERT_TRUE(alice.observer.WaitFor("OnRoomConnected", 2)) << Dump(alice);
  EXPECT_EQ(alice.observer.Count("OnRoomDisconnected"), 0u);
  // The connections of the "main" room close, while those of "pinned" stay.
  EXPECT_TRUE(control_->WaitForClients([](const std::string& clients) {
    return JsonValue(clients, "moderation").find("\"main\"") == std::string::npos &&
           JsonValue(clients, "licode").find("\"main\"") == std::string::npos;
  })) << control_->Get("clients");

  // Releasing the client while it is connected closes everything.
  alice.client.reset();
}

// Tearing down a replaced room can take seconds (streams stopping, each
// connection's closing handshake); meanwhile the library's loop thread must
// go on running the pipelines' bus watches and the timers.
TEST_F(RoomTest, AReplacedRoomIsTornDownOffTheLoopThread) {
  orvane_test::ScopedTestStreams streams;
  Member& alice = NewMember();
  alice.client->ConnectTo("main", "alice", kAlicePassword, 0, 0, true, true, nullptr);
  ASSERT_TRUE(alice.observer.WaitFor("OnRoomConnected")) << Dump(alice);
  auto camera = streams.WaitForType(kSENDONLY);
  ASSERT_TRUE(camera);

  std::string stopping_thread;
  bool loop_ran_meanwhile = false;
  // Runs inside the camera's stop. It names the stopping thread and posts a task to the loop,
  // waiting up to 5 s for it. Had the stop run on the loop thread, the task could not run while it
  // waits, and loop_ran_meanwhile would be false.
  camera->SetStopAction([&] {
    char name[16] = {};
    // Thread names are at most 15 characters plus the terminator on Linux, hence the 16-byte
    // buffer.
    pthread_getname_np(pthread_self(), name, sizeof name);
    stopping_thread = name;
    auto ran = std::make_shared<std::promise<void>>();
    orvane_sdk::MainLoop::Post([ran] { ran->set_value(); });
    loop_ran_meanwhile = ran->get_future().wait_for(5s) == std::future_status::ready;
  });
  // Replacing the room stops the old room's camera.
  alice.client->ConnectTo("pinned", "alice", kAlicePassword, 4321, 0, true, true, nullptr);
  ASSERT_TRUE(camera->WaitFor("Stop", 1, 20s));
  // The stop must run on some thread other than the loop thread.
  EXPECT_NE(stopping_thread, "MainLoopThread");
  EXPECT_TRUE(loop_ran_meanwhile);
  ASSERT_TRUE(alice.observer.WaitFor("OnRoomConnected", 2)) << Dump(alice);
  alice.client->Disconnect();
}

}  // namespace
