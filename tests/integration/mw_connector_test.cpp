// The moderation connector against a TLS WebSocket server (npm ws) on
// loopback that plays the moderation server's join dialogues.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "middleware/IMWConnectorObserver.h"
#include "middleware/MWConnector.h"
#include "middleware/MWConnectorFactory.h"
#include "support/event_log.h"
#include "support/log_capture.h"
#include "support/node_server.h"
#include "support/signalling_test.h"
#include "support/test_certificates.h"

using orvane_sdk::RoomConnectParams;
using orvane_sdk::middleware::IMWConnectorPtr;
using orvane_sdk::middleware::MWConnector;
using orvane_sdk::middleware::MWConnectorFactory;
using orvane_test::EventLog;
using orvane_test::JsonMember;
using orvane_test::JsonString;
using orvane_test::LogCapture;
using orvane_test::NodeServer;
using orvane_test::TestCertificates;

namespace {

using namespace std::chrono_literals;

// Recorder turns each observer callback into one string event in the hooked recorder's log, so
// tests compare ordered event lists. Callbacks that record a "never:" prefix are ones these tests
// must not trigger, and the leave test counts that prefix to check this.
class Recorder : public orvane_sdk::middleware::IMWConnectorObserver,
                 public orvane_test::HookedRecorder {
 public:
  void OnMWConnected() override { Record("connected"); }
  // Reason and message are joined with "|" so that one event string checks both.
  void OnMWConnectionError(const std::string& reason, const std::string& message) override {
    Record("join-error:" + reason + "|" + message);
  }
  void OnMWDisconnected() override { Record("disconnected"); }
  void OnMWReconnectionNeeded() override { Record("reconnect"); }
  // The event is recorded before the optional throw, so a test still sees that acceptance
  // happened. The thrown text is what the failure test expects the connector to report as its
  // failure reason.
  void onMWJoinAccepted(std::shared_ptr<orvane_sdk::Credentials> credentials) override {
    Record("accepted:" + credentials->_id_ + "|" + credentials->name_);
    if (throw_on_accept) throw std::logic_error("Couldn't receive invitation token");
  }
  void Subscribed() override { Record("never:Subscribed"); }
  void UnSubscribed() override { Record("never:UnSubscribed"); }
  std::string ShowStatistic() override {
    Record("never:ShowStatistic");
    return "";
  }
  // Flag writes the booleans as 1 or 0, so "mute-data:p1:1:0" means audio true and video false.
  void OnMuteData(const std::string& id, bool audio, bool video) override {
    Record("mute-data:" + id + ":" + Flag(audio) + ":" + Flag(video));
  }
  void OnMuteUpdate(const std::string& id, bool audio, bool video) override {
    Record("mute-update:" + id + ":" + Flag(audio) + ":" + Flag(video));
  }
  // std::map iterates in key order, so the text is sorted by id whatever the JSON order was. For
  // example, {"p2":1,"p1":2} records "order:p1=2;p2=1;".
  void OnOrderChanged(const std::map<std::string, int>& order) override {
    std::string text = "order:";
    for (const auto& [id, position] : order) text += id + "=" + std::to_string(position) + ";";
    Record(text);
  }
  // Records id, name, order and media stream id. A participant sent without an order, like p3 in
  // the cases table, is expected to show 0.
  void OnParticipantAdded(const orvane_sdk::Participant& p) override {
    Record("added:" + p._id + ":" + p.name + ":" + std::to_string(p.order) + ":" +
           std::to_string(p.streams.mediaStreamId));
  }
  void OnParticipantRemoved(const std::string& id) override { Record("removed:" + id); }
  void OnTurnOnSubtitles(const std::string& language) override { Record("subtitles:" + language); }
  void OnSendTranscriptMessage(const std::string& id, const std::string& message) override {
    Record("transcript:" + id + ":" + message);
  }
  void OnShareTranscript(const std::string& id, const std::string& original,
                         const std::string& translated) override {
    Record("shared:" + id + ":" + original + ":" + translated);
  }
  void OnMWConnectionFailed(const std::string& reason) override { Record("failed:" + reason); }

  // Set this before connecting so that onMWJoinAccepted throws after it has recorded.
  bool throw_on_accept = false;

 private:
  static std::string Flag(bool value) { return value ? "1" : "0"; }
};

// The roster every dialogue sends. p1 has device status, so it is expected to yield a mute-data
// event right after its added event. p2 has no status, so it yields only added.
const char kRoster[] =
    R"({"state":{"locked":false},"participants":{)"
    R"("p1":{"_id":"p1","name":"Ann","order":1,"status":{"devices":{"audio":1,"video":0}},"streams":{"mediaStreamId":11}},)"
    R"("p2":{"_id":"p2","name":"Bob","order":2,"streams":{"mediaStreamId":0}}}})";

// SignallingTest supplies recorder_, StartPeer and ExpectEvent. This fixture owns the connector
// under test.
class MWConnectorTest : public orvane_test::SignallingTest<Recorder> {
 protected:
  // TearDown disconnects the connector before releasing it, for tests that left it connected.
  void TearDown() override {
    if (connector_) connector_->Disconnect();
    connector_.reset();
  }

  // Starts ws_server.js with a named dialogue and the fixed roster. A non-empty participant_data
  // replaces the participant payload the server sends. The codec test uses this to get a
  // join-accept without room settings.
  std::unique_ptr<NodeServer> StartServer(const std::string& dialogue,
                                          const std::string& participant_data = "") {
    std::vector<std::string> args = {"--dialogue", dialogue, "--meeting-state", kRoster};
    if (!participant_data.empty()) {
      args.push_back("--participant-data");
      args.push_back(participant_data);
    }
    return StartPeer("ws_server.js", args);
  }

  // The room name contains a space so the connection URL shows its percent-encoding: "room 1"
  // becomes room%201.
  static RoomConnectParams Params(const NodeServer& server, bool new_scheme, bool send_audio,
                                  bool send_video) {
    RoomConnectParams params;
    params.host_ = "127.0.0.1:" + std::to_string(server.port());
    params.room_name_ = "room 1";
    params.user_name_ = "Ann";
    params.send_audio = send_audio;
    params.send_video = send_video;
    params.is_new_signalling = new_scheme;
    return params;
  }

  // Creates a fresh connector that reports to recorder_, then starts connecting. Results arrive
  // asynchronously, so callers wait with ExpectEvent, NextEvent or NextReceived.
  void Connect(const NodeServer& server, bool new_scheme, const std::string& token,
               bool send_audio = true, bool send_video = false) {
    connector_ = MWConnectorFactory::CreateMWConnector(&recorder_);
    connector_->ConnectToRoom(Params(server, new_scheme, send_audio, send_video), token);
  }

  // The server sends one moderation message.
  static void Push(NodeServer& server, const std::string& method, const std::string& params) {
    server.Command(R"({"cmd":"send","message":{"data":{"method":")" + method +
                   R"(","params":)" + params + "}}}");
  }

  // Builds the exact envelope text the server should receive, so comparisons are byte-exact,
  // member order included. An empty token yields "token":"".
  static std::string Message(const std::string& token, const std::string& method,
                             const std::string& params) {
    return R"({"type":"web","token":")" + token + R"(","data":{"method":")" + method +
           R"(","params":)" + params + "}}";
  }

  // Connect replaces this connector and TearDown ends it.
  IMWConnectorPtr connector_;
};

TEST_F(MWConnectorTest, PersonInitDialogueRosterUpdatesAndLeave) {
  auto server = StartServer("person-init");
  const size_t mark = LogCapture::Mark();
  Connect(*server, /*new_scheme=*/true, "access tok&1");
  // With the new scheme, room and token are percent-encoded query values and cef=false is
  // appended. For example, "access tok&1" becomes access%20tok%261.
  auto connection = server->NextEvent("connection");
  ASSERT_TRUE(connection);
  EXPECT_EQ(JsonString(*connection, "url"),
            "/socket/moderation?room=room%201&token=access%20tok%261&cef=false");
  ExpectEvent("connected");

  // person-init -> join-request, without a token in the envelope.
  EXPECT_EQ(server->NextReceived(),
            Message("", "join-request",
                    R"({"userName":"Ann","forceVerify":true,"credentials":{"pin":{},)"
                    R"("inviteToken":"","attendeeAccessCode":"","moderatorAccessCode":"",)"
                    R"("panelistAccessCode":"","viewerAccessCode":""}})"));
  // join-accept -> the credentials to the room, then participant-ready with
  // the participant token.
  ExpectEvent("accepted:me-1|Me");
  // From here on the envelope carries the participant token taken from join-accept, not the access
  // token.
  EXPECT_EQ(server->NextReceived(),
            Message("participant-token", "participant-ready", R"({"devices":{"audio":0,"video":0}})"));

  // meeting-state -> our state, then the roster.
  EXPECT_EQ(server->NextReceived(),
            Message("participant-token", "mute-update", R"({"state":{"audio":0,"video":1}})"));
  // The mute-update above carries mute flags. With send_audio true and send_video false it sends
  // audio 0, video 1, and the ready test reverses both. voice-activation names our id from
  // join-accept, me-1.
  EXPECT_EQ(server->NextReceived(), Message("participant-token", "voice-activation",
                                            R"({"participantId":"me-1","reorder":false})"));
  EXPECT_EQ(server->NextReceived(),
            Message("participant-token", "lecture-layout",
                    R"({"layoutMode":"auto","lectureLayout":"0_0","selectedForLecture":[]})"));
  // Waiting for the last roster entry makes the whole log complete before it is compared. p1's
  // mute-data follows its added event.
  ExpectEvent("added:p2");
  EXPECT_EQ(recorder_.log.Events(),
            (std::vector<std::string>{"connected", "accepted:me-1|Me", "added:p1:Ann:1:11",
                                      "mute-data:p1:1:0", "added:p2:Bob:2:0"}));

  // Statistics: codecs from the room settings, then the updated inputs.
  Push(*server, "stats-update", R"({"stats":{}})");
  // Before any Update call, the stats are zero and "0p0". The codecs come from the room settings
  // in the default join-accept.
  EXPECT_EQ(server->NextReceived(),
            Message("participant-token", "stats",
                    R"({"stats":{"qoe":0,"videoResolution":"0p0","bandwidth":0.0,)"
                    R"("audioCodec":"opus","videoCodec":"VP9"}})"));
  // After these updates the expected stats are qoe 5, "720p30" from height and frame rate, and the
  // bitrate as a double bandwidth.
  connector_->UpdateQoE(398);
  connector_->UpdateVideoCaps(1280, 720, 30);
  connector_->UpdateVideoBitrate(512000);
  Push(*server, "stats-update", R"({"stats":{}})");
  EXPECT_EQ(server->NextReceived(),
            Message("participant-token", "stats",
                    R"({"stats":{"qoe":5,"videoResolution":"720p30","bandwidth":512000.0,)"
                    R"("audioCodec":"opus","videoCodec":"VP9"}})"));

  // Server messages and what the room hears of them.
  struct Case {
    const char* method;
    const char* params;
    std::vector<std::string> events;
  };
  // Each case lists the events one pushed message should cause. For "pt-BR" only "pt" reaches the
  // observer. share-transcript yields one call per string translation, in message order, and skips
  // the null "de" and the translations object.
  const std::vector<Case> cases = {
      {"mute-update", R"({"participantId":"p1","mute":{"audio":0,"video":1}})", {"mute-update:p1:0:1"}},
      {"update-layout-order", R"({"order":{"p2":1,"p1":2}})", {"order:p1=2;p2=1;"}},
      {"participant-added",
       R"({"participant":{"_id":"p3","name":"Cy","status":{"devices":{"audio":0,"video":1}},"streams":{"mediaStreamId":12}}})",
       {"added:p3:Cy:0:12", "mute-data:p3:0:1"}},
      {"participant-removed", R"({"participantId":"p2"})", {"removed:p2"}},
      {"turn-on-subtitles", R"({"participant":"p1","value":"pt-BR"})", {"subtitles:pt"}},
      {"turn-on-subtitles", R"({"participant":"p1","value":"de"})", {"subtitles:de"}},
      {"send-transcript-message", R"({"authorId":"p1","result":"hello"})", {"transcript:p1:hello"}},
      {"share-transcript",
       R"({"participantId":"p1","subtitles":{"original":"hallo","de":null,"fr":"salut","es":"hola","translations":{}}})",
       {"shared:p1:hallo:salut", "shared:p1:hallo:hola"}},
      // Ignored: missing required params, unknown methods, no params at all.
      {"mute-update", R"({"participantId":"p1"})", {}},
      {"some-future-method", R"({"x":1})", {}},
  };
  // A marker message that always produces one call closes each case.
  auto send_marker_and_wait = [&] {
    // Counting earlier markers first lets WaitFor require exactly one more, because every previous
    // case already recorded a marker.
    const size_t markers = recorder_.log.Count("removed:marker");
    Push(*server, "participant-removed", R"({"participantId":"marker"})");
    return recorder_.log.WaitFor("removed:marker", markers + 1);
  };
  // Messages arrive in order over one socket, so once the marker is recorded, the case's own
  // events come just before it. Cutting the log at `before` and popping the marker leaves only
  // those events.
  for (const auto& c : cases) {
    const size_t before = recorder_.log.Events().size();
    Push(*server, c.method, c.params);
    ASSERT_TRUE(send_marker_and_wait()) << c.method;
    std::vector<std::string> events = recorder_.log.Events();
    events.erase(events.begin(), events.begin() + static_cast<long>(before));
    events.pop_back();
    EXPECT_EQ(events, c.events) << c.method << " " << c.params;
  }
  // A message without params is dropped.
  const size_t before_unparameterised = recorder_.log.Events().size();
  // The raw command sends the text verbatim, without Push's params wrapper. Growth by exactly one
  // event, the marker, shows that the params-less message produced nothing.
  server->Command(R"({"cmd":"raw","text":"{\"data\":{\"method\":\"participant-removed\"}}"})");
  ASSERT_TRUE(send_marker_and_wait());
  EXPECT_EQ(recorder_.log.Events().size(), before_unparameterised + 1);

  // Our messages.
  EXPECT_TRUE(connector_->Publish(98765));
  EXPECT_EQ(server->NextReceived(), Message("participant-token", "publish", R"({"streamId":98765})"));
  EXPECT_TRUE(connector_->StartDesktopSharing(98766));
  EXPECT_EQ(server->NextReceived(),
            Message("participant-token", "part-screen-share", R"({"streamId":98766})"));
  EXPECT_TRUE(connector_->StopDesktopSharing());
  EXPECT_EQ(server->NextReceived(), Message("participant-token", "stop-sharing", "{}"));
  EXPECT_TRUE(connector_->SendMuteUpdate(true, false));
  EXPECT_EQ(server->NextReceived(),
            Message("participant-token", "mute-update", R"({"state":{"audio":1,"video":0}})"));
  EXPECT_TRUE(connector_->SendVoiceActivated(true));
  EXPECT_EQ(server->NextReceived(), Message("participant-token", "voice-activation",
                                            R"({"participantId":"me-1","reorder":true})"));
  connector_->TurnOnSubtitles("en");
  EXPECT_EQ(server->NextReceived(), Message("participant-token", "turn-on-subtitles",
                                            R"({"participant":"me-1","value":"en"})"));
  // The first argument appears as a null member. Translations become top-level members in key
  // order, so es comes before fr although fr was given first. "translations" stays an empty
  // object.
  connector_->ShareTranscript("de", "hallo", {{"fr", "salut"}, {"es", "hola"}});
  EXPECT_EQ(server->NextReceived(),
            Message("participant-token", "share-transcript",
                    R"({"participantId":"me-1","subtitles":{"original":"hallo","de":null,)"
                    R"("es":"hola","fr":"salut","translations":{}}})"));
  // Wall-clock milliseconds taken before sending. The message's time must be at least this value
  // and must be the last member of params; the last-comma comparison checks the second condition.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  connector_->SendTranscriptMessage("guten Tag");
  const std::string transcript = server->NextReceived().value_or("");
  const std::string params = JsonMember(JsonMember(transcript, "data"), "params");
  EXPECT_EQ(JsonString(params, "authorId"), "me-1");
  EXPECT_EQ(JsonString(params, "value"), "guten Tag");
  EXPECT_GE(std::stoll(JsonMember(params, "time")), before);
  EXPECT_EQ(params.find("\"time\""), params.rfind(",") + 1) << params;  // the last member

  // Leaving: "bye" once, then the close.
  connector_->Disconnect();
  // The second Disconnect must change nothing on the wire: one bye, one close with code 1000 and
  // one disconnected event. It only leaves the "again" log line.
  connector_->Disconnect();
  EXPECT_EQ(server->NextReceived(),
            Message("participant-token", "bye", R"({"reason":"disconnection"})"));
  auto closed = server->NextEvent("ws-close");
  ASSERT_TRUE(closed);
  EXPECT_EQ(JsonMember(*closed, "code"), "1000");
  ExpectEvent("disconnected");
  EXPECT_FALSE(server->NextReceived(200ms));
  EXPECT_EQ(recorder_.log.Count("disconnected"), 1u);
  EXPECT_EQ(recorder_.log.Count("never"), 0u);
  EXPECT_EQ(recorder_.log.Count("failed"), 0u);

  // Since(mark) returns only log text written after the mark taken before Connect. The checks
  // require the duplicate-disconnect notice and SendToSocket tracing, and require that neither
  // token appears, whether raw or percent-encoded.
  const std::string log = LogCapture::Since(mark);
  EXPECT_NE(log.find("Attempt to disconnect websocket again. Discard"), std::string::npos);
  EXPECT_NE(log.find("MWConnector::SendToSocket"), std::string::npos);
  for (const char* secret : {"participant-token", "access tok&1", "access%20tok%261"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// In the old scheme the URL carries only the token, and envelopes use that same token. Without
// join-accept our participant id stays empty. A server close after joining must be reported as
// failed and never as reconnect.
TEST_F(MWConnectorTest, ReadyDialogueThenServerCloseIsAFailureNotAReconnection) {
  auto server = StartServer("ready");
  Connect(*server, /*new_scheme=*/false, "tok", /*send_audio=*/false, /*send_video=*/true);
  auto connection = server->NextEvent("connection");
  ASSERT_TRUE(connection);
  EXPECT_EQ(JsonString(*connection, "url"), "/socket/moderation?token=tok");
  EXPECT_EQ(server->NextReceived(),
            Message("tok", "participant-ready", R"({"devices":{"audio":0,"video":0}})"));
  // No join-accept: our participant id is still unknown.
  EXPECT_EQ(server->NextReceived(), Message("tok", "mute-update", R"({"state":{"audio":1,"video":0}})"));
  EXPECT_EQ(server->NextReceived(),
            Message("tok", "voice-activation", R"({"participantId":"","reorder":false})"));
  // The third message is only required to arrive.
  ASSERT_TRUE(server->NextReceived());
  ExpectEvent("added:p2");

  server->Command(R"({"cmd":"close"})");
  ExpectEvent("failed:The moderation server closed the connection");
  EXPECT_EQ(recorder_.log.Count("reconnect"), 0u);
}

TEST_F(MWConnectorTest, RejectedJoinIsReported) {
  auto server = StartServer("reject");
  Connect(*server, true, "tok");
  ExpectEvent("join-error:locked|The room is locked");
  EXPECT_EQ(recorder_.log.Count("accepted"), 0u);
}

// The reconnect callback itself disconnects and releases the connector, on the connector's own
// thread. The test checks that this finishes and that no event follows "reconnect".
TEST_F(MWConnectorTest, CloseBeforeAcceptanceAsksForReconnection) {
  auto server = StartServer("close-before-accept");
  // The room drops this connector from inside the call. The connector is in
  // place before its I/O thread starts, which alone touches it afterwards.
  IMWConnectorPtr owner = MWConnectorFactory::CreateMWConnector(&recorder_);
  // Set by the hook from the connector's thread and polled here, hence atomic.
  std::atomic<bool> released{false};
  recorder_.SetHook([&](const std::string& event) {
    if (event != "reconnect") return;
    owner->Disconnect();
    owner.reset();
    released = true;
  });
  owner->ConnectToRoom(Params(*server, true, true, false), "tok");
  ExpectEvent("reconnect");
  // Polls for up to 100 × 10 ms for the hook to finish. The 300 ms pause then gives any late event
  // time to show in the log.
  for (int i = 0; i < 100 && !released; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(released.load());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder_.log.Events(), (std::vector<std::string>{"connected", "reconnect"}));
}

// An exception from onMWJoinAccepted must become a failure report carrying the exception text, and
// participant-ready must never be sent.
TEST_F(MWConnectorTest, ExceptionFromJoinAcceptanceEndsTheConnectionWithAReport) {
  auto server = StartServer("person-init");
  recorder_.throw_on_accept = true;
  Connect(*server, true, "tok");
  ExpectEvent("failed:Web socket error: Couldn't receive invitation token");
  ASSERT_TRUE(server->NextReceived());  // join-request
  EXPECT_FALSE(server->NextReceived(300ms));  // no participant-ready
}

// Join-accept data without room settings leaves the codecs at opus and VP8. The default dialogue
// reports VP9 instead.
TEST_F(MWConnectorTest, JoinAcceptanceWithoutRoomSettingsKeepsTheCodecs) {
  auto server = StartServer("person-init", R"({"_id":"me-2","name":"Me","token":"t2"})");
  Connect(*server, true, "tok");
  ExpectEvent("accepted:me-2|Me");
  ExpectEvent("added:p2");
  Push(*server, "stats-update", R"({"stats":{}})");
  std::string stats;
  // Several messages follow the join before stats, so up to six are read, stopping at the first
  // one with a "stats" member.
  for (int i = 0; i < 6 && stats.find("\"stats\"") == std::string::npos; ++i) {
    stats = server->NextReceived().value_or("");
  }
  EXPECT_NE(stats.find(R"("audioCodec":"opus","videoCodec":"VP8")"), std::string::npos) << stats;
}

// The first server is destroyed at the end of the block, so connecting to its old port is expected
// to fail with the reason shown. The params here carry no room name and keep the default scheme.
TEST_F(MWConnectorTest, ConnectionFailuresAreReported) {
  int port = 0;
  {
    auto server = StartServer("none");
    port = server->port();
  }
  RoomConnectParams params;
  params.host_ = "127.0.0.1:" + std::to_string(port);
  params.user_name_ = "Ann";
  connector_ = MWConnectorFactory::CreateMWConnector(&recorder_);
  connector_->ConnectToRoom(params, "tok");
  ExpectEvent("failed:Connection to Middleware failed: 1");

  // An undecodable message ends the connection and is reported as well.
  auto server = StartServer("none");
  // A separate Recorder and connector keep this case's events apart from the failed attempt still
  // held in connector_.
  Recorder recorder;
  auto connector = MWConnectorFactory::CreateMWConnector(&recorder);
  params.host_ = "127.0.0.1:" + std::to_string(server->port());
  connector->ConnectToRoom(params, "tok");
  ASSERT_TRUE(recorder.log.WaitFor("connected"));
  server->Command(R"({"cmd":"raw","text":"{not json"})");
  ASSERT_TRUE(recorder.log.WaitFor("failed:"));
  // rfind with position 0 tests that the failure reason starts with the parse-error text.
  EXPECT_EQ(recorder.log.Find("failed:").rfind("failed:Web socket error: Failed to parse JSON", 0), 0u)
      << recorder.log.Find("failed:");
  connector->Disconnect();
}

}  // namespace
