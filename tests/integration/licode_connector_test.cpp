// The Licode connector against a real Socket.IO v2 server (npm socket.io@2,
// Engine.IO 3, websocket transport) over TLS on loopback, in both join
// confirmation modes; and against a raw WebSocket peer for the packets a
// Socket.IO server would not send.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Credentials.h"
#include "ILicodeConnectorObserver.h"
#include "LicodeConnector.h"
#include "Utility.h"
#include "support/event_log.h"
#include "support/log_capture.h"
#include "support/node_server.h"
#include "support/signalling_test.h"
#include "support/test_timing.h"

using orvane_sdk::Credentials;
using orvane_sdk::LicodeConnector;
using orvane_sdk::RoomConnectParams;
using orvane_test::EventLog;
using orvane_test::JsonMember;
using orvane_test::JsonString;
using orvane_test::LogCapture;
using orvane_test::NodeServer;

namespace {

using namespace std::chrono_literals;

// Turns each observer callback into one string, the callback's kind, a colon and its arguments,
// and passes it to Record, so the tests compare events as text and can hook into each as it is
// recorded.
class Recorder : public orvane_sdk::ILicodeConnectorObserver, public orvane_test::HookedRecorder {
 public:
  // The room JSON and the id are joined with a bar, so a join on kRoom by me-1 reads as
  // connected:{"id":"room-1","streams":[]}|me-1.
  void OnRoomConnected(std::string json, std::string id) override {
    Record("connected:" + json + "|" + id);
  }
  void OnRoomDisconnected() override { Record("disconnected"); }
  // Example: request 3 answered with stream 98765 on erizo-pub and conn-pub records
  // published:3:98765:erizo-pub:conn-pub.
  void OnMediaStreamPublished(int request, long stream, std::string erizo,
                              std::string connection) override {
    Record("published:" + std::to_string(request) + ":" + std::to_string(stream) + ":" + erizo +
           ":" + connection);
  }
  void OnStreamAdded(std::string json) override { Record("added:" + json); }
  void OnStreamRemoved(long id) override { Record("removed:" + std::to_string(id)); }
  void OnRemoteStreamSubscribed(int request, std::string erizo, std::string connection) override {
    Record("subscribed:" + std::to_string(request) + ":" + erizo + ":" + connection);
  }
  void OnRemoteStreamUnSubscribed(int request) override {
    Record("unsubscribed:" + std::to_string(request));
  }
  void OnRemoteStreamStarted(long id, std::string erizo) override {
    Record("started:" + std::to_string(id) + ":" + erizo);
  }
  void OnRemoteStreamReady(std::string connection) override { Record("ready:" + connection); }
  void OnAnswer(std::string connection, std::string sdp) override {
    Record("answer:" + connection + ":" + sdp);
  }
  void OnOffer(std::string connection, std::string erizo, std::string sdp) override {
    Record("offer:" + connection + ":" + erizo + ":" + sdp);
  }
  void OnUpdateAttribureStream(std::string obj) override { Record("attrs:" + obj); }
  void OnDataStream(std::string obj) override { Record("data:" + obj); }
  void OnRoomConnectionFailed(std::string reason) override { Record("failed:" + reason); }
};

// Passed to the server with --room and expected back verbatim in the connected event.
const char kRoom[] = R"({"id":"room-1","streams":[]})";

// The token fields hold characters that must survive the URL.
std::string TokenJson(int port) {
  // The token fields hold a space, slashes, a plus and an equals sign, so the session test can
  // check that they reach the server's query intact and that neither their raw nor their
  // percent-encoded forms reach the log.
  return R"({"tokenId":"tok id/1","host":"127.0.0.1:)" + std::to_string(port) +
         R"(","secure":true,"signature":"sig+/=secret"})";
}

// The token JSON goes into nuveId through Utility::Encode64; the session test expects the same
// TokenJson text to come back as request 0, so the connector has to recover it from there.
std::shared_ptr<Credentials> MakeCredentials(int port) {
  return std::make_shared<Credentials>(
      R"({"_id":"me-1","name":"Me","token":"participant-token","nuveId":")" +
      orvane_sdk::Utility::Encode64(TokenJson(port)) +
      R"(","room":{"bandwidth":"1024 Kbps","videoCodec":"VP8","audioCodec":"opus"}})");
}

// Each test drives one connector_ against one node peer; recorder_ and ExpectEvent come from
// SignallingTest.
class LicodeConnectorTest : public orvane_test::SignallingTest<Recorder> {
 protected:
  // A connector still held is disconnected before it is released; tests that moved connector_ away
  // or reset it skip both steps.
  void TearDown() override {
    if (connector_) connector_->Disconnect();
    connector_.reset();
  }

  // The ping interval is in milliseconds, as a string for the command line; the keep-alive and
  // lost-connection tests pass 200 so pings come quickly.
  std::unique_ptr<NodeServer> StartLicode(const std::string& mode,
                                          const std::string& ping_interval = "25000") {
    return StartPeer("licode_server.js",
                     {"--mode", mode, "--ping-interval", ping_interval, "--room", kRoom});
  }

  // Speaks Engine.IO only when told to, so a test can send packets that a Socket.IO server would
  // never produce.
  std::unique_ptr<NodeServer> StartRawPeer() { return StartPeer("ws_server.js"); }

  // Old scheme: the token's host names the endpoint.
  void Connect(const NodeServer& server, bool new_scheme = false) {
    RoomConnectParams params;
    params.is_new_signalling = new_scheme;
    // The endpoint is set in both schemes; with the old scheme the token's host names the same
    // address anyway.
    params.host_ = "127.0.0.1:" + std::to_string(server.port());
    connector_ = std::make_shared<LicodeConnector>(&recorder_);
    connector_->ConnectToRoom(params, MakeCredentials(server.port()));
  }

  std::shared_ptr<LicodeConnector> connector_;
};

// What SubscribeToStream("123", 500) must send: the stream id as a number and maxVideoBW taken
// from the second argument.
const char kSubscribePayload[] =
    R"({"streamId":123,"audio":true,"video":true,"maxVideoBW":500,"data":false,)"
    R"("browser":"chrome-stable","encryptTransport":true,"offerFromErizo":true,)"
    R"("muteStream":{"audio":false,"video":false}})";
// The camera publication: its attributes come from the credentials' _id and name.
const char kCameraPublishPayload[] =
    R"({"state":"erizo","data":false,"audio":true,"video":true,"encryptTransport":true,)"
    R"("label":"orsdk1","attributes":{"participantId":"me-1","username":"Me"},)"
    R"("muteStream":{"audio":false,"video":false},"minVideoBW":64,"maxVideoBW":1024,)"
    R"("scheme":"notify-break-recover"})";
// The screen publication: no audio, screen set, and screenStream added to the attributes.
const char kScreenPublishPayload[] =
    R"({"state":"erizo","data":false,"audio":false,"video":true,"encryptTransport":true,)"
    R"("screen":true,"label":"orsdk2","attributes":{"screenStream":true,"participantId":"me-1",)"
    R"("username":"Me"},"muteStream":{"audio":false,"video":false},"minVideoBW":64,)"
    R"("maxVideoBW":1024,"scheme":"notify-break-recover"})";

// One walk through a whole session, parameterised by the way the server
// confirms the join: "success" (plain Socket.IO) or "connected" (delivery
// numbers and "socketgd_ack" in both directions).
class LicodeSessionTest : public LicodeConnectorTest,
                          public ::testing::WithParamInterface<const char*> {
 protected:
  bool WithAck() const { return std::string(GetParam()) == "connected"; }

  // The text of request n with a payload, as this mode frames it.
  std::string Request(int n, const std::string& name, const std::string& payload) {
    // Example: Request(1, "subscribe", p) is 421["subscribe",p,null] in the plain mode; in the
    // delivery mode, with client_delivery_ at 0, it is
    // 421["subscribe",{"socketgd":0,"msg":{"options":p}}] and the counter moves to 1. Request and
    // delivery numbers run separately, since the token takes request 0 without a delivery number.
    if (!WithAck()) return "42" + std::to_string(n) + "[\"" + name + "\"," + payload + ",null]";
    return "42" + std::to_string(n) + "[\"" + name + "\",{\"socketgd\":" +
           std::to_string(client_delivery_++) + ",\"msg\":{\"options\":" + payload + "}}]";
  }

  // Makes the server emit an event; in the delivery mode the client must
  // acknowledge it (with the server's next delivery number) before handling.
  void ServerEmits(const std::string& name, const std::string& payload) {
    // The node server relays the command as an event emitted to the connector.
    server_->Command(R"({"cmd":"emit","name":")" + name + R"(","payload":)" + payload + "}");
    if (WithAck()) {
      // The next expected ack takes server_delivery_ and then advances it, so every emit must pass
      // through here for the numbers to stay in step.
      EXPECT_EQ(server_->NextReceived(),
                "42[\"socketgd_ack\",{\"id\":" + std::to_string(server_delivery_++) + "}]");
    }
  }

  std::unique_ptr<NodeServer> server_;
  // The client's next delivery number; only wrapped requests consume one.
  int client_delivery_ = 0;
  // The server's next delivery number; the join confirmation takes 0.
  int server_delivery_ = 0;
};

TEST_P(LicodeSessionTest, JoinRequestsEventsAndLeave) {
  server_ = StartLicode(GetParam());
  // Only the log written after this mark is searched for secrets below.
  const size_t mark = LogCapture::Mark();
  Connect(*server_, /*new_scheme=*/true);

  // The URL carries the token's fields; they arrive intact.
  auto connection = server_->NextEvent("connection");
  ASSERT_TRUE(connection);
  // The server reports the handshake query; each token field must arrive decoded as it was.
  const std::string query = JsonMember(*connection, "query");
  EXPECT_EQ(JsonString(query, "tokenId"), "tok id/1");
  EXPECT_EQ(JsonString(query, "host"), "127.0.0.1:" + std::to_string(server_->port()));
  EXPECT_EQ(JsonString(query, "secure"), "true");
  EXPECT_EQ(JsonString(query, "signature"), "sig+/=secret");

  // The token goes first, as request 0, in plain form.
  EXPECT_EQ(server_->NextReceived(), "420[\"token\",{\"token\":" + TokenJson(server_->port()) + "}]");
  // The join confirmation is delivery 0, and the client acknowledges it before anything else.
  if (WithAck()) EXPECT_EQ(server_->NextReceived(), "42[\"socketgd_ack\",{\"id\":0}]");
  if (WithAck()) server_delivery_ = 1;
  ExpectEvent(std::string("connected:") + kRoom + "|me-1");
  // The connector's signalling type follows the way the server confirmed the join.
  EXPECT_EQ(connector_->GetSignallingType(),
            WithAck() ? orvane_sdk::WithACK : orvane_sdk::WithoutACK);

  // Requests and the server's acknowledgements.
  EXPECT_EQ(connector_->SubscribeToStream("123", 500), 1);
  EXPECT_EQ(server_->NextReceived(), Request(1, "subscribe", kSubscribePayload));
  ExpectEvent("subscribed:1:erizo-sub:conn-sub");

  EXPECT_EQ(connector_->UnsubscribeFromStream("123"), 2);
  // Unsubscribe goes out unwrapped in both modes and consumes no delivery number, so the publish
  // after it carries delivery 1 in the delivery mode.
  EXPECT_EQ(server_->NextReceived(), "422[\"unsubscribe\",123]");
  ExpectEvent("unsubscribed:2");

  // The third argument selects the screen payload, as the two publications here show.
  EXPECT_EQ(connector_->PublishMedia("orsdk1", true, false), 3);
  EXPECT_EQ(server_->NextReceived(), Request(3, "publish", kCameraPublishPayload));
  ExpectEvent("published:3:98765:erizo-pub:conn-pub");

  EXPECT_EQ(connector_->PublishMedia("orsdk2", true, true), 4);
  EXPECT_EQ(server_->NextReceived(), Request(4, "publish", kScreenPublishPayload));
  ExpectEvent("published:4:98765:erizo-pub:conn-pub");

  EXPECT_EQ(connector_->UnpublishMedia(98765), 5);
  // In the delivery mode the stream id becomes msg itself, not an options object.
  if (WithAck()) {
    EXPECT_EQ(server_->NextReceived(), "425[\"unpublish\",{\"socketgd\":" +
                                           std::to_string(client_delivery_++) + ",\"msg\":98765}]");
  } else {
    EXPECT_EQ(server_->NextReceived(), "425[\"unpublish\",98765]");
  }
  // The server reports every request it handled; older ones are skipped, at most 20, until the
  // unpublish appears.
  auto unpublish = server_->NextEvent("request");
  for (int i = 0; i < 20 && unpublish && JsonString(*unpublish, "name") != "unpublish"; ++i) {
    unpublish = server_->NextEvent("request");
  }
  ASSERT_TRUE(unpublish);
  // In the plain form the stream id is the request's argument.
  if (!WithAck()) EXPECT_EQ(JsonMember(*unpublish, "args"), "[98765]");
  ExpectEvent("unsubscribed:5");  // a [true] reply reads like an unsubscribe reply

  // The ice-pwd value must not reach the log; sdp_json is the same text escaped as a JSON string,
  // with CR and LF written as escapes.
  const std::string sdp = "v=0\r\na=ice-pwd:pwd-secret\r\n";
  const std::string sdp_json = "\"v=0\\r\\na=ice-pwd:pwd-secret\\r\\n\"";
  EXPECT_EQ(connector_->SendOffer("c1", "e1", sdp), 6);
  EXPECT_EQ(server_->NextReceived(),
            Request(6, "connectionMessage",
                    R"({"connectionId":"c1","erizoId":"e1","msg":{"type":"offer","sdp":)" +
                        sdp_json + R"(},"browser":"chrome-stable"})"));
  EXPECT_EQ(connector_->SendAnswer("c1", "e1", sdp), 7);
  EXPECT_EQ(server_->NextReceived(),
            Request(7, "connectionMessage",
                    R"({"connectionId":"c1","erizoId":"e1","msg":{"type":"answer","sdp":)" +
                        sdp_json + R"(},"browser":"chrome-stable"})"));

  // sdpMid comes out as a number for audio0 and video1 (0 and 1) but stays a string for data, and
  // the candidate gains an a= prefix.
  struct Candidate {
    int line;
    const char* msid;
    const char* expected;
  };
  const Candidate candidates[] = {
      {0, "audio0", R"({"sdpMLineIndex":0,"sdpMid":0,"candidate":"a=candidate:1 1 udp 1 127.0.0.1 5000 typ host"})"},
      {1, "video1", R"({"sdpMLineIndex":1,"sdpMid":1,"candidate":"a=candidate:1 1 udp 1 127.0.0.1 5000 typ host"})"},
      {2, "data", R"({"sdpMLineIndex":2,"sdpMid":"data","candidate":"a=candidate:1 1 udp 1 127.0.0.1 5000 typ host"})"},
  };
  // Candidates continue the request numbers after the answer at 7.
  int n = 8;
  for (const auto& c : candidates) {
    EXPECT_EQ(connector_->SendIceCandidate("c1", "e1", c.line, c.msid,
                                           "candidate:1 1 udp 1 127.0.0.1 5000 typ host"),
              n);
    EXPECT_EQ(server_->NextReceived(),
              Request(n, "connectionMessage",
                      std::string(R"({"connectionId":"c1","erizoId":"e1","msg":{"type":"candidate","candidate":)") +
                          c.expected + R"(},"browser":"chrome-stable"})"));
    ++n;
  }
  // End of candidates: the line -1 and the mid and candidate end pass through as given, with no a=
  // prefix.
  EXPECT_EQ(connector_->SendIceCandidate("c1", "e1", -1, "end", "end"), n);
  EXPECT_EQ(server_->NextReceived(),
            Request(n, "connectionMessage",
                    R"({"connectionId":"c1","erizoId":"e1","msg":{"type":"candidate","candidate":)"
                    R"({"sdpMLineIndex":-1,"sdpMid":"end","candidate":"end"}},"browser":"chrome-stable"})"));
  ++n;

  // UpdateStream and UpdateStreamSlideshow return success rather than a request number, though
  // each still consumes the next one.
  EXPECT_TRUE(connector_->UpdateStream("98765", "erizo-pub", true, false));
  EXPECT_EQ(server_->NextReceived(),
            Request(n++, "streamMessage",
                    R"({"streamId":"98765","erizoId":"erizo-pub","msg":{"type":"updatestream",)"
                    R"("config":{"muteStream":{"audio":true,"video":false}}},"browser":"chrome-stable"})"));
  EXPECT_TRUE(connector_->UpdateStreamSlideshow("98765", "erizo-pub", false));
  EXPECT_EQ(server_->NextReceived(),
            Request(n++, "streamMessage",
                    R"({"streamId":"98765","erizoId":"erizo-pub","msg":{"type":"updatestream",)"
                    R"("config":{"slideShowMode":false}},"browser":"chrome-stable"})"));

  // Server events. In the delivery mode the acknowledgement must already be
  // on its way when the room is told.
  std::atomic<bool> ack_logged_first{true};
  // Built before the emit, because ServerEmits advances server_delivery_.
  const std::string expected_ack =
      "42[\"socketgd_ack\",{\"id\":" + std::to_string(server_delivery_) + "}]";
  // The hook runs inside the observer callback; if the ack text is not yet in the log when added
  // arrives, the room was told before the ack went out.
  recorder_.SetHook([&](const std::string& event) {
    if (WithAck() && event.rfind("added:", 0) == 0 &&
        LogCapture::Contents().find(expected_ack) == std::string::npos) {
      ack_logged_first = false;
    }
  });
  const std::string added = R"({"id":555,"label":"remote","attributes":{"participantId":"p2"}})";
  ServerEmits("onAddStream", added);
  ExpectEvent("added:" + added);
  EXPECT_TRUE(ack_logged_first.load());
  recorder_.SetHook(nullptr);

  ServerEmits("connection_message_erizo",
              R"({"connectionId":"c1","erizoId":"e1","evt":{"type":"answer","sdp":"v=0 answer"}})");
  ExpectEvent("answer:c1:v=0 answer");
  ServerEmits("connection_message_erizo",
              R"({"connectionId":"c2","erizoId":"e2","evt":{"type":"offer","sdp":"v=0 offer"}})");
  ExpectEvent("offer:c2:e2:v=0 offer");
  // A candidate from the server calls nothing on the observer; in the delivery mode it is still
  // acknowledged.
  ServerEmits("connection_message_erizo",
              R"({"connectionId":"c2","evt":{"type":"candidate","candidate":{}}})");
  ServerEmits("connection_message_erizo", R"({"connectionId":"c2","evt":{"type":"ready"}})");
  ExpectEvent("ready:c2");
  // With a peerId the started event reports it (5), not the streamId; without one, the next emit
  // reports the streamId 9.
  ServerEmits("stream_message_erizo",
              R"({"peerId":5,"streamId":9,"mess":{"type":"started","erizoId":"e5"}})");
  ExpectEvent("started:5:e5");
  ServerEmits("stream_message_erizo", R"({"streamId":9,"mess":{"type":"started","erizoId":"e9"}})");
  ExpectEvent("started:9:e9");
  // bandwidthAlert makes no call, and neither does the unknown event at the end.
  ServerEmits("stream_message_erizo", R"({"streamId":9,"mess":{"type":"bandwidthAlert"}})");
  ServerEmits("onUpdateAttributeStream", R"({"id":555,"attrs":{"slideShowMode":true}})");
  ExpectEvent(R"(attrs:{"slideShowMode":true})");
  ServerEmits("onDataStream", R"({"id":555,"msg":{"text":"hi"}})");
  ExpectEvent(R"(data:{"text":"hi"})");
  ServerEmits("someFutureEvent", R"({"x":1})");
  ServerEmits("onRemoveStream", R"({"id":555})");
  ExpectEvent("removed:555");
  // The candidate, the other stream message and the unknown event made no call.
  EXPECT_EQ(recorder_.log.Events().size(), 15u) << Dump();

  // Leaving.
  connector_->Disconnect();
  if (WithAck()) {
    // The leave notice carries a delivery number and no message in this mode.
    EXPECT_EQ(server_->NextReceived(), "42[\"clientDisconnection\",{\"socketgd\":" +
                                           std::to_string(client_delivery_++) + "},null]");
    // The close does not wait for the server to confirm the notice; a "41"
    // goes out only when that confirmation comes before the close.
    auto after = server_->NextReceived(300ms);
    if (after) EXPECT_EQ(*after, "41");
  } else {
    // The plain mode sends the notice and then 41, the Socket.IO disconnect packet, before
    // closing.
    EXPECT_EQ(server_->NextReceived(), "42[\"clientDisconnection\",null,null]");
    EXPECT_EQ(server_->NextReceived(), "41");
  }
  auto closed = server_->NextEvent("ws-close");
  ASSERT_TRUE(closed);
  // 1000 is the WebSocket normal-closure code.
  EXPECT_EQ(JsonMember(*closed, "code"), "1000");
  ExpectEvent("disconnected");
  // Nothing more is sent after the close.
  EXPECT_FALSE(server_->NextReceived(200ms));
  // Nothing is sent once the connector has left.
  EXPECT_EQ(connector_->SubscribeToStream("123", 500), -1);
  EXPECT_EQ(recorder_.log.Count("disconnected"), 1u);
  EXPECT_EQ(recorder_.log.Count("failed"), 0u);

  // No secret reached the log.
  const std::string log = LogCapture::Since(mark);
  // Proves that sends were logged at all, so the absence checks below mean something.
  EXPECT_NE(log.find("LicodeConnector::Send"), std::string::npos);
  // Both raw and percent-encoded forms are checked, since the token fields travel in the URL.
  for (const char* secret : {"sig+/=secret", "sig%2B%2F%3Dsecret", "tok id/1", "tok%20id%2F1",
                             "pwd-secret"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, LicodeSessionTest, ::testing::Values("success", "connected"));

// With a 200 ms interval, at least two of the first three packets read (pings not skipped) must be
// the Engine.IO ping 2.
TEST_F(LicodeConnectorTest, KeepAliveSendsPingsAtTheServersInterval) {
  auto server = StartLicode("success", "200");
  Connect(*server);
  ASSERT_TRUE(recorder_.log.WaitFor("connected")) << Dump();
  int pings = 0;
  for (int i = 0; i < 3; ++i) {
    auto text = server->NextReceived(5s, /*skip_pings=*/false);
    ASSERT_TRUE(text);
    if (*text == "2") ++pings;
  }
  EXPECT_GE(pings, 2);
}

TEST_F(LicodeConnectorTest, ServerCloseEndsTheConnectionOnce) {
  auto server = StartLicode("success");
  Connect(*server);
  ASSERT_TRUE(recorder_.log.WaitFor("connected")) << Dump();
  // The room may release the connector from inside the callback.
  std::shared_ptr<LicodeConnector> owner = std::move(connector_);
  std::atomic<bool> released{false};
  recorder_.SetHook([&](const std::string& event) {
    if (event != "disconnected") return;
    owner.reset();
    released = true;
  });
  server->Command(R"({"cmd":"close"})");
  ASSERT_TRUE(recorder_.log.WaitFor("disconnected")) << Dump();
  for (int i = 0; i < 100 && !released; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(released.load());
  // Time for a second disconnected or a failed report to arrive, if one were coming.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder_.log.Count("disconnected"), 1u);
  EXPECT_EQ(recorder_.log.Count("failed"), 0u);
}

TEST_F(LicodeConnectorTest, ReleaseOnAnotherThreadWaitsForTheRunningCallback) {
  auto server = StartLicode("success");
  Connect(*server);
  ASSERT_TRUE(recorder_.log.WaitFor("connected")) << Dump();
  std::atomic<bool> in_callback{false};
  std::atomic<bool> callback_done{false};
  recorder_.SetHook([&](const std::string& event) {
    if (event.rfind("added:", 0) != 0) return;
    in_callback = true;
    // The main thread resets connector_ while this sleep runs.
    std::this_thread::sleep_for(300ms);  // the owner releases meanwhile
    callback_done = true;
  });
  server->Command(R"({"cmd":"emit","name":"onAddStream","payload":{"id":1}})");
  for (int i = 0; i < 500 && !in_callback; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(in_callback.load());
  // Returns only after the running callback ends, which the next check relies on.
  connector_.reset();
  // The owner may now drop its observer: nothing runs in it or reaches it.
  EXPECT_TRUE(callback_done.load());
  // A second emit after release must reach no observer.
  server->Command(R"({"cmd":"emit","name":"onAddStream","payload":{"id":2}})");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder_.log.Count("added:"), 1u);
}

TEST_F(LicodeConnectorTest, LostConnectionIsReported) {
  auto server = StartLicode("success", "200");
  Connect(*server);
  ASSERT_TRUE(recorder_.log.WaitFor("connected")) << Dump();
  // The server resets the connection instead of closing it, which must be reported as failed, not
  // as disconnected.
  server->Command(R"({"cmd":"reset"})");
  ASSERT_TRUE(recorder_.log.WaitFor("failed:")) << Dump();
  EXPECT_EQ(recorder_.log.Count("disconnected"), 0u);
  // Requests after the failure are refused with -1.
  EXPECT_EQ(connector_->SubscribeToStream("1", 100), -1);
}

TEST_F(LicodeConnectorTest, ConnectionFailureIsReported) {
  int port = 0;
  {
    // The server exists only inside this scope, so its port is closed when the connector tries it.
    auto server = StartLicode("success");
    port = server->port();
  }
  RoomConnectParams params;
  params.is_new_signalling = false;
  connector_ = std::make_shared<LicodeConnector>(&recorder_);
  connector_->ConnectToRoom(params, MakeCredentials(port));
  ASSERT_TRUE(recorder_.log.WaitFor("failed:")) << Dump();
  EXPECT_EQ(recorder_.log.Events(),
            std::vector<std::string>{"failed:Cannot connect to the web socket: connection error"});
}

// Packets a Socket.IO server would not produce, from a raw WebSocket peer
// that speaks Engine.IO by hand.
TEST_F(LicodeConnectorTest, UnusablePingIntervalKeepsTheDefaultAndEarlyRequestsSendNothing) {
  auto server = StartRawPeer();
  Connect(*server);
  ASSERT_TRUE(server->NextEvent("connection"));
  // An Engine.IO open packet whose pingInterval is 0.
  server->Command(R"({"cmd":"raw","text":"0{\"sid\":\"s\",\"pingInterval\":0}"})");
  ASSERT_TRUE(server->NextEvent("done"));
  // Before the Socket.IO connect packet 40 arrives, requests are refused and send nothing.
  EXPECT_EQ(connector_->SubscribeToStream("123", 500), -1);
  server->Command(R"({"cmd":"raw","text":"40"})");
  // The refused request consumed no number: the token is still request 0.
  EXPECT_EQ(server->NextReceived(), "420[\"token\",{\"token\":" + TokenJson(server->port()) + "}]");
  // A zero interval would have flooded the peer with pings.
  EXPECT_FALSE(server->NextReceived(700ms, /*skip_pings=*/false));
}

// A 1 ms keep-alive period from the server would flood it with pings.
TEST_F(LicodeConnectorTest, TinyPingIntervalIsRaisedToTheFloor) {
  auto server = StartRawPeer();
  Connect(*server);
  ASSERT_TRUE(server->NextEvent("connection"));
  const size_t mark = LogCapture::Mark();
  // A 1 ms ping interval, which the connector raises to 1000 ms.
  server->Command(R"({"cmd":"raw","text":"0{\"sid\":\"s\",\"pingInterval\":1}"})");
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(server->NextEvent("done"));
  server->Command(R"({"cmd":"raw","text":"40"})");
  EXPECT_EQ(server->NextReceived(), "420[\"token\",{\"token\":" + TokenJson(server->port()) + "}]");
  // The first ping waits for the floor, not for the millisecond asked (a slow
  // machine only makes the wait longer).
  EXPECT_EQ(server->NextReceived(orvane_test::ScaledTimeout(5s), /*skip_pings=*/false), "2");
  // 900 ms rather than 1000 leaves room for the interval having started a little before opened was
  // read.
  EXPECT_GE(std::chrono::steady_clock::now() - opened, 900ms);
  EXPECT_NE(LogCapture::Since(mark).find("pingInterval 1 ms is below the floor, using 1000 ms"),
            std::string::npos);
}

// A server that never acknowledges the client's delivery-numbered packets
// must not make the library keep them without end.
TEST_F(LicodeConnectorTest, UnacknowledgedDeliveriesAreBounded) {
  auto server = StartRawPeer();
  Connect(*server);
  ASSERT_TRUE(server->NextEvent("connection"));
  server->Command(R"({"cmd":"raw","text":"40"})");
  ASSERT_TRUE(server->NextReceived());  // the token
  // A join confirmation carrying socketgd switches the connector to the delivery mode.
  server->Command(R"({"cmd":"raw","text":"42[\"connected\",{\"msg\":{\"id\":\"r\"},\"socketgd\":1}]"})");
  ASSERT_TRUE(recorder_.log.WaitFor("connected:")) << Dump();
  const size_t limit = LicodeConnector::kMaxPendingDeliveries;
  // Every request is accepted although only the newest kMaxPendingDeliveries stay pending.
  for (size_t i = 0; i < limit + 40; ++i) {
    ASSERT_NE(connector_->SubscribeToStream(std::to_string(100 + i), 1), -1);
  }
  EXPECT_EQ(connector_->PendingDeliveries(), limit);
  // The newest are kept: acknowledging the last one removes it.
  server->Command("{\"cmd\":\"raw\",\"text\":\"42[\\\"socketgd_ack\\\",{\\\"id\\\":" +
                  std::to_string(limit + 39) + "}]\"}");
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (connector_->PendingDeliveries() == limit && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(connector_->PendingDeliveries(), limit - 1);
}

TEST_F(LicodeConnectorTest, DeliveryModeAcknowledgesOnlyEventsWithAnObjectPayload) {
  auto server = StartRawPeer();
  Connect(*server);
  ASSERT_TRUE(server->NextEvent("connection"));
  server->Command(R"({"cmd":"raw","text":"40"})");
  ASSERT_TRUE(server->NextReceived());  // the token
  // A confirmation without a delivery number is acknowledged with 0.
  server->Command(R"({"cmd":"raw","text":"42[\"connected\",{\"msg\":{\"id\":\"r\"}}]"})");
  EXPECT_EQ(server->NextReceived(), "42[\"socketgd_ack\",{\"id\":0}]");
  ASSERT_TRUE(recorder_.log.WaitFor("connected:{\"id\":\"r\"}|me-1")) << Dump();

  // Not acknowledged: no object in the second element, and delivery acks.
  server->Command(R"({"cmd":"raw","text":"42[true,\"e\",\"c\"]"})");
  server->Command(R"({"cmd":"raw","text":"42[\"socketgd_ack\",{\"id\":77}]"})");
  server->Command(R"({"cmd":"raw","text":"42[\"onAddStream\",{\"msg\":{\"id\":5},\"socketgd\":9}]"})");
  EXPECT_EQ(server->NextReceived(), "42[\"socketgd_ack\",{\"id\":9}]");
  ASSERT_TRUE(recorder_.log.WaitFor("added:{\"id\":5}")) << Dump();

  // Requests are now wrapped with the client's own delivery numbers.
  EXPECT_EQ(connector_->SubscribeToStream("7", 1), 1);
  // Request 1 carries delivery 0: the two counters run apart.
  EXPECT_EQ(server->NextReceived().value_or("").rfind("421[\"subscribe\",{\"socketgd\":0,", 0), 0u);
  EXPECT_EQ(connector_->SubscribeToStream("8", 1), 2);
  EXPECT_EQ(server->NextReceived().value_or("").rfind("422[\"subscribe\",{\"socketgd\":1,", 0), 0u);
}

TEST_F(LicodeConnectorTest, AcknowledgementsAreReadByTheirContent) {
  auto server = StartRawPeer();
  Connect(*server);
  ASSERT_TRUE(server->NextEvent("connection"));
  server->Command(R"({"cmd":"raw","text":"40"})");
  ASSERT_TRUE(server->NextReceived());
  const size_t mark = LogCapture::Mark();
  // Packets 43n are Socket.IO acks for request n, read by their content. Escaped quotes survive
  // the command's JSON, so the peer sends plain quotes.
  const char* packets[] = {
      R"(437[98765])",                 // publish reply without ids
      R"(438[\"refused\",{}])",       // a refusal
      R"(439[false])",                 // a failed subscription
      R"(4310[true,\"e1\",\"c1\"])",  // subscribe reply
      R"(4311[98765,\"e2\",\"c2\"])",  // publish reply
      R"(430[\"success\",{\"id\":\"r\"}])",
  };
  for (const char* packet : packets) {
    server->Command(std::string(R"({"cmd":"raw","text":")") + packet + "\"}");
  }
  ASSERT_TRUE(recorder_.log.WaitFor("connected:")) << Dump();
  // Only the subscribe reply, the publish reply with ids and the success join make calls, in that
  // order.
  EXPECT_EQ(recorder_.log.Events(),
            (std::vector<std::string>{"subscribed:10:e1:c1", "published:11:98765:e2:c2",
                                      "connected:{\"id\":\"r\"}|me-1"}));
  const std::string log = LogCapture::Since(mark);
  EXPECT_NE(log.find("Unknown message format: 437[98765]"), std::string::npos) << log;
  EXPECT_NE(log.find("Recieved unknown message type: refused"), std::string::npos) << log;
  EXPECT_NE(log.find("Failed to subscribe to stream! 439[false]"), std::string::npos) << log;
  // A plain-mode join never acknowledges deliveries.
  EXPECT_FALSE(server->NextReceived(300ms));
}

// Truncated JSON in an event packet ends the connection.
TEST_F(LicodeConnectorTest, UndecodablePacketEndsTheConnectionWithAReport) {
  auto server = StartRawPeer();
  Connect(*server);
  ASSERT_TRUE(server->NextEvent("connection"));
  server->Command(R"({"cmd":"raw","text":"42[\"onAddStream\""})");
  ASSERT_TRUE(recorder_.log.WaitFor("failed:")) << Dump();
  // Only the prefix is fixed; the error code after it is left open.
  EXPECT_EQ(recorder_.log.Find("failed:").rfind("failed:Web socket error: Failed to parse JSON. Error code: ", 0),
            0u)
      << Dump();
}

}  // namespace
