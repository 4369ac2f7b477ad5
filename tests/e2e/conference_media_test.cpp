// Media end to end through the public interface: library clients publish and
// subscribe through the local conference service's forwarding media server
// (werift, ICE-lite on 127.0.0.1). Every connection stays on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvane_sdk/orvane_sdk.h"
#include "support/media_room_test.h"
#include "support/node_server.h"
#include "support/service_control.h"

using namespace std::chrono_literals;
using orvane_test::JsonInteger;
using orvane_test::JsonText;
using orvane_test::JsonValue;
using orvane_test::NodeServer;
using orvane_test::WaitUntil;
using Member = orvane_test::RoomMember;
using orvane_test::ServiceControl;

namespace {

// Service configuration read by MediaRoomTest: the two moderator accounts every test joins with,
// and the one room, "media", that all of them use.
const char kConfig[] = R"json({
  "scheme": "new",
  "confirmation": "success",
  "statsIntervalMs": 0,
  "guestJoin": true,
  "users": [
    {"name": "alice", "password": "alice-e2e-pass", "role": "Moderator"},
    {"name": "bob", "password": "bob-e2e-pass", "role": "Moderator"}
  ],
  "rooms": [
    {"name": "media", "inviteToken": "media-invite",
     "settings": {"videoCodec": "VP8", "resolution": "640x480 (VGA)", "bandwidth": 1024}}
  ],
  "media": {"backend": "sfu"}
})json";

// Size of the pushed camera and screen frames and of every RGBA view the subscribers ask for.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Counts decoded frames of one subscription.
class FrameCounter : public orvane_sdk::IStreamSubscriber {
 public:
  // Keeps only the newest size and stride plus a running count; the members are atomics so the
  // test thread can poll them through WaitUntil while frames are being delivered.
  void OnVideoFrame(unsigned char* data, size_t size, size_t stride,
                    orvane_sdk::VideoOrientation) override {
    last_size_ = size;
    last_stride_ = stride;
    ++video_;
  }
  void OnAudioFrame(unsigned char*, size_t size, int channels, int bps) override {
    channels_ = channels;
    // Empty audio buffers are not counted, so audio_ > 10 means more than ten buffers that carried
    // sound.
    if (size > 0) ++audio_;
  }
  std::atomic<long> video_{0};
  std::atomic<long> audio_{0};
  std::atomic<size_t> last_size_{0};
  std::atomic<size_t> last_stride_{0};
  std::atomic<int> channels_{0};
};

// Both the camera and the screen publish 320x240 at 15 fps.
orvane_sdk::MediaSettings PublishSettings() { return orvane_test::PushedMedia(kWidth, kHeight, 15); }

// A changing picture and a tone, one frame's worth of mono S16 each time.
void DrawPattern(uint32_t n, std::vector<uint8_t>& frame) {
  // Byte i of frame n is (i + 7n) mod 256, so every frame differs: byte 3 is 3 in frame 0 and 10
  // in frame 1.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(i + n * 7);
}
std::vector<uint8_t> Tone() {
  // 48000 / 15 * 2 = 6400 bytes, that is 3200 two-byte samples, one 15-fps frame of audio at 48
  // kHz.
  std::vector<uint8_t> audio(48000 / 15 * 2);
  // Only the second byte of each sample is set, to i % 64 for even i, so it runs 0, 2, ..., 62 and
  // repeats every 32 samples.
  for (size_t i = 0; i < audio.size(); i += 2) audio[i + 1] = static_cast<unsigned char>(i % 64);
  return audio;
}

class ConferenceMediaTest : public orvane_test::MediaRoomTest<kConfig> {
 protected:
  // Camera and screen settings are both PublishSettings in external source mode, so the frames
  // come from the pusher started below rather than from a device.
  Member& Join(const std::string& user, const std::string& password) {
    orvane_sdk::OrvaneSettings settings;
    settings.webcam_media_settings = PublishSettings();
    settings.screen_media_settings = PublishSettings();
    Member& member =
        MediaRoomTest::Join("media", user, password, orvane_sdk::kExternalSourceMode, settings);
    // Frames flow from the start: webrtcbin offers only once it has seen caps.
    Push(member, kWidth, kHeight, 15, DrawPattern, Tone());
    return member;
  }

  // Texts of what the clients sent on a channel ("licode", "moderation")
  // that contain |needle|.
  std::vector<std::string> Sent(const std::string& channel, const std::string& needle) {
    std::vector<std::string> texts;
    // dir=in selects messages the service received; matching is by substring of each entry's text,
    // and results keep log order.
    for (const auto& entry : control_->Log("channel=" + channel + "&dir=in")) {
      std::string text = JsonText(entry, "text");
      if (text.find(needle) != std::string::npos) texts.push_back(std::move(text));
    }
    return texts;
  }
  // Publish messages whose text holds "screen":true; the match depends on that exact compact
  // spelling, so a space after the colon would not be counted.
  size_t ScreenPublishes() {
    size_t count = 0;
    // The quotes are part of the needle, so "unpublish" messages, where publish follows an n
    // rather than a quote, are not counted.
    for (const auto& text : Sent("licode", "\"publish\"")) {
      if (text.find("\"screen\":true") != std::string::npos) ++count;
    }
    return count;
  }

  std::string Dump(Member& member) {
    std::string text;
    for (const auto& event : member.observer.Events()) text += "\n  " + event;
    return text + "\nmedia: " + control_->Get("media");
  }
};

TEST_F(ConferenceMediaTest, PublishedMediaReachesAnotherClientDecodedAndLeavingRemovesIt) {
  Member& alice = Join("alice", "alice-e2e-pass");
  ASSERT_TRUE(alice.observer.WaitFor("OnRoomConnected", 1, 30s)) << Dump(alice);
  ASSERT_TRUE(alice.observer.WaitFor("OnPublishComplete", 1, 30s)) << Dump(alice);
  // The id of alice's own camera publication, which must be nonzero and must have completed
  // publishing exactly once.
  const long alice_camera = alice.observer.Local(orvane_sdk::eWebCam);
  ASSERT_NE(alice_camera, 0) << Dump(alice);
  EXPECT_EQ(alice.observer.Count("OnPublishComplete " + std::to_string(alice_camera)), 1u);

  Member& bob = Join("bob", "bob-e2e-pass");
  ASSERT_TRUE(bob.observer.WaitFor("OnPublishComplete", 1, 30s)) << Dump(bob);
  // Bob learns of alice's camera asynchronously, so the test polls until Remote reports a nonzero
  // id and then requires it to be the very id alice published.
  ASSERT_TRUE(WaitUntil([&] { return bob.observer.Remote(orvane_sdk::eWebCam) != 0; }))
      << Dump(bob);
  EXPECT_EQ(bob.observer.Remote(orvane_sdk::eWebCam), alice_camera);

  FrameCounter bob_sees_alice;
  orvane_sdk::MediaSettings view = orvane_test::RgbaView(kWidth, kHeight);
  ASSERT_TRUE(bob.client->Subscribe(alice_camera, view, &bob_sees_alice));
  // And the other way: alice is told of bob's camera and watches it.
  ASSERT_TRUE(WaitUntil([&] { return alice.observer.Remote(orvane_sdk::eWebCam) != 0; }))
      << Dump(alice);
  FrameCounter alice_sees_bob;
  orvane_sdk::MediaSettings alice_view = orvane_test::RgbaView(kWidth, kHeight);
  ASSERT_TRUE(alice.client->Subscribe(alice.observer.Remote(orvane_sdk::eWebCam), alice_view,
                                      &alice_sees_bob));

  // Both directions must decode more than ten video frames; bob's side must also get more than ten
  // non-empty audio buffers.
  EXPECT_TRUE(WaitUntil([&] { return bob_sees_alice.video_ > 10 && bob_sees_alice.audio_ > 10; }))
      << "video " << bob_sees_alice.video_ << ", audio " << bob_sees_alice.audio_ << Dump(bob);
  // The view delivers packed RGBA at the published size: 320*240*4 = 307200 bytes per frame and
  // 320*4 = 1280 bytes per row.
  EXPECT_EQ(bob_sees_alice.last_size_.load(), static_cast<size_t>(kWidth * kHeight * 4));
  EXPECT_EQ(bob_sees_alice.last_stride_.load(), static_cast<size_t>(kWidth * 4));
  EXPECT_TRUE(WaitUntil([&] { return alice_sees_bob.video_ > 10; }))
      << "video " << alice_sees_bob.video_ << Dump(alice);

  // Every media connection ran on loopback.
  const std::string media = control_->Get("media");
  // Plain substring checks on the media state: no connection may report "connected":false or
  // "failed":true, in the service's compact JSON spelling.
  EXPECT_EQ(media.find("\"connected\":false"), std::string::npos) << media;
  EXPECT_EQ(media.find("\"failed\":true"), std::string::npos) << media;

  // Alice leaves: bob's view of her camera goes.
  alice.client->Disconnect();
  EXPECT_TRUE(alice.observer.WaitFor("OnRoomDisconnected", 1, 30s)) << Dump(alice);
  // Bob's removal event must name alice's camera id, so the removal of some other stream does not
  // satisfy it.
  EXPECT_TRUE(bob.observer.WaitFor("OnStreamRemoved " + std::to_string(alice_camera), 1, 30s))
      << Dump(bob);
  EXPECT_EQ(bob.observer.Count("OnError"), 0u) << Dump(bob);
  EXPECT_EQ(alice.observer.Count("OnError"), 0u) << Dump(alice);
}

TEST_F(ConferenceMediaTest, ScreenShareIsAnnouncedWatchedAndRemovedWhenStopped) {
  Member& alice = Join("alice", "alice-e2e-pass");
  ASSERT_TRUE(alice.observer.WaitFor("OnPublishComplete", 1, 30s)) << Dump(alice);
  Member& bob = Join("bob", "bob-e2e-pass");
  ASSERT_TRUE(bob.observer.WaitFor("OnPublishComplete", 1, 30s)) << Dump(bob);
  // Clears the service's log so Sent and ScreenPublishes below count only messages from the share
  // onward, not the camera publications of both joins.
  control_->Post("log/clear");

  DesktopShareOptions options;
  options.fps = 10;
  alice.client->StartScreenSharing(PublishSettings(), options);
  // The share's id is awaited first, so that the completion awaited below belongs to that stream
  // alone.
  ASSERT_TRUE(WaitUntil([&] { return alice.observer.Local(orvane_sdk::eScreen) != 0; }))
      << Dump(alice);
  const long screen = alice.observer.Local(orvane_sdk::eScreen);
  // front() is alice's pusher, started by the first Join; screen frames must flow before the share
  // can be offered, as with the camera in Join.
  pushers_.front()->PushScreenToo(true);
  ASSERT_TRUE(alice.observer.WaitFor("OnPublishComplete " + std::to_string(screen), 1, 30s))
      << Dump(alice);
  ASSERT_TRUE(WaitUntil([&] { return bob.observer.Remote(orvane_sdk::eScreen) == screen; }))
      << Dump(bob);
  // The moderation server hears of the share with its id.
  EXPECT_EQ(Sent("moderation", "part-screen-share").size(), 1u);
  EXPECT_NE(Sent("moderation", "part-screen-share").front().find(std::to_string(screen)),
            std::string::npos);

  FrameCounter bob_sees_screen;
  orvane_sdk::MediaSettings view = orvane_test::RgbaView(kWidth, kHeight);
  ASSERT_TRUE(bob.client->Subscribe(screen, view, &bob_sees_screen));
  EXPECT_TRUE(WaitUntil([&] { return bob_sees_screen.video_ > 5; }))
      << "video " << bob_sees_screen.video_ << Dump(bob);
  EXPECT_EQ(bob_sees_screen.last_stride_.load(), static_cast<size_t>(kWidth * 4));

  // Started again while it runs: refused, nothing more is published.
  alice.client->StartScreenSharing(PublishSettings());
  alice.client->StopScreenSharing();
  alice.client->StopScreenSharing();
  EXPECT_TRUE(bob.observer.WaitFor("OnStreamRemoved " + std::to_string(screen), 1, 30s))
      << Dump(bob);
  EXPECT_TRUE(alice.observer.WaitFor("OnStreamRemoved " + std::to_string(screen), 1, 30s))
      << Dump(alice);
  EXPECT_EQ(ScreenPublishes(), 1u);
  EXPECT_EQ(Sent("licode", "\"unpublish\"").size(), 1u);
  EXPECT_EQ(Sent("moderation", "stop-sharing").size(), 1u);
  // The camera publications are untouched.
  EXPECT_EQ(bob.observer.Count("OnStreamRemoved"), 1u) << Dump(bob);
  EXPECT_EQ(alice.observer.Count("OnStreamRemoved"), 1u) << Dump(alice);
  EXPECT_EQ(alice.observer.Count("OnError"), 0u) << Dump(alice);
  EXPECT_EQ(bob.observer.Count("OnError"), 0u) << Dump(bob);
}

// The media server is slow to acknowledge the share: a second start meanwhile
// is refused, and a stop withdraws the share as soon as its id arrives. The
// camera keeps its publication, and the next share works as usual.
TEST_F(ConferenceMediaTest, ScreenShareStoppedBeforeItsAcknowledgementIsWithdrawn) {
  Member& alice = Join("alice", "alice-e2e-pass");
  ASSERT_TRUE(alice.observer.WaitFor("OnPublishComplete", 1, 30s)) << Dump(alice);
  const long camera = alice.observer.Local(orvane_sdk::eWebCam);
  // Screen frames flow before the share starts, so only the delayed acknowledgement holds its
  // publication back.
  pushers_.front()->PushScreenToo(true);
  control_->Post("log/clear");
  // Delays publish on the licode channel by 1500 ms, long enough for the start, second start and
  // stop below to happen before the share has an id.
  control_->Post("faults", R"({"kind":"delay","channel":"licode","name":"publish","ms":1500})");

  alice.client->StartScreenSharing(PublishSettings());
  alice.client->StartScreenSharing(PublishSettings());
  alice.client->StopScreenSharing();
  // The stop must turn into an unpublish once the delayed id arrives; an empty result fails the
  // expectation.
  EXPECT_FALSE(control_->WaitForLog("channel=licode&dir=in", [](const std::string& entry) {
                 return JsonText(entry, "text").find("\"unpublish\"") != std::string::npos;
               }).empty())
      << Dump(alice);
  // Polled until no publication in the service's state is marked as a screen.
  EXPECT_TRUE(WaitUntil([&] {
    return control_->Get("state").find("\"screen\":true") == std::string::npos;
  })) << control_->Get("state");
  // One screen publish in all: the second start sent nothing, and moderation never heard of the
  // withdrawn share.
  EXPECT_EQ(ScreenPublishes(), 1u);
  EXPECT_TRUE(Sent("moderation", "part-screen-share").empty());
  // Alice's observer is left with no screen id and saw no removal, and the camera's id is still in
  // the service's state.
  EXPECT_EQ(alice.observer.Local(orvane_sdk::eScreen), 0) << Dump(alice);
  EXPECT_EQ(alice.observer.Count("OnStreamRemoved"), 0u) << Dump(alice);
  EXPECT_NE(control_->Get("state").find("\"id\":" + std::to_string(camera)), std::string::npos);

  alice.client->StartScreenSharing(PublishSettings());
  ASSERT_TRUE(WaitUntil([&] { return alice.observer.Local(orvane_sdk::eScreen) != 0; }))
      << Dump(alice);
  const long screen = alice.observer.Local(orvane_sdk::eScreen);
  EXPECT_NE(screen, camera);
  EXPECT_TRUE(alice.observer.WaitFor("OnPublishComplete " + std::to_string(screen), 1, 30s))
      << Dump(alice);
  alice.client->StopScreenSharing();
  EXPECT_TRUE(alice.observer.WaitFor("OnStreamRemoved " + std::to_string(screen), 1, 30s))
      << Dump(alice);
  EXPECT_EQ(alice.observer.Count("OnStreamRemoved"), 1u) << Dump(alice);
  // The camera completed publishing once in all, so neither share republished it.
  EXPECT_EQ(alice.observer.Count("OnPublishComplete " + std::to_string(camera)), 1u);
  EXPECT_EQ(alice.observer.Count("OnError"), 0u) << Dump(alice);
}

// Asked for before the media server confirmed the join, a share is refused:
// it could not be published yet, and the camera's publication, which follows
// the join, stays the camera.
TEST_F(ConferenceMediaTest, ScreenShareBeforeTheJoinIsRefused) {
  control_->Post("log/clear");
  // Delays the licode token step by 1000 ms, so the share below is asked for while the join is
  // still pending.
  control_->Post("faults", R"({"kind":"delay","channel":"licode","name":"token","ms":1000})");
  Member& alice = Join("alice", "alice-e2e-pass");
  alice.client->StartScreenSharing(PublishSettings());
  ASSERT_TRUE(alice.observer.WaitFor("OnPublishComplete", 1, 30s)) << Dump(alice);
  EXPECT_NE(alice.observer.Local(orvane_sdk::eWebCam), 0) << Dump(alice);
  // The camera published after the join, while no screen id, screen publish or moderation message
  // followed the refused share.
  EXPECT_EQ(alice.observer.Local(orvane_sdk::eScreen), 0) << Dump(alice);
  EXPECT_EQ(ScreenPublishes(), 0u);
  EXPECT_TRUE(Sent("moderation", "part-screen-share").empty());
}

// A Chromium participant of the service's participant page, driven through
// tests/servers/browser_participant.js. Closed (browser and all) when it goes.
class BrowserParticipant {
 public:
  // An "unavailable" event within 1 s keeps its message and leaves opened_ false; otherwise up to
  // 60 s are allowed for "opened".
  explicit BrowserParticipant(const std::string& host) : node_("browser_participant.js", {}) {
    node_.Command(R"({"cmd":"open","host":")" + host + R"("})");
    if (auto unavailable = node_.NextEvent("unavailable", 1s)) {
      unavailable_ = JsonText(*unavailable, "message");
      return;
    }
    opened_ = node_.NextEvent("opened", 60s).has_value();
  }
  // Waits up to 20 s for "closed"; it runs before node_ is destroyed, so the close command still
  // reaches the script.
  ~BrowserParticipant() {
    node_.Command(R"({"cmd":"close"})");
    node_.NextEvent("closed", 20s);
  }

  const std::string& Unavailable() const { return unavailable_; }
  bool Opened() const { return opened_; }

  // The browser's publication id, or "" when the join failed.
  std::string Join(const std::string& room, const std::string& user, const std::string& password) {
    // Values go into the command unescaped, so room, user and password must not contain quotes or
    // backslashes; no "joined" event within 60 s yields "".
    node_.Command(R"({"cmd":"join","room":")" + room + R"(","user":")" + user +
                  R"(","password":")" + password + R"("})");
    auto joined = node_.NextEvent("joined", 60s);
    return joined ? JsonText(*joined, "streamId") : "";
  }
  std::string Status() {
    // The page's latest status, or "" when no status event comes within 20 s.
    node_.Command(R"({"cmd":"status"})");
    auto status = node_.NextEvent("status", 20s);
    return status ? JsonValue(*status, "status") : "";
  }
  void Leave() {
    node_.Command(R"({"cmd":"leave"})");
    node_.NextEvent("left", 20s);
  }
  std::string Errors() {
    std::string text;
    for (const auto& line : node_.Lines()) {
      if (line.find("\"error\"") != std::string::npos || line.find("\"log\"") != std::string::npos) {
        text += "\n  " + line;
      }
    }
    return text;
  }

 private:
  NodeServer node_;
  std::string unavailable_;
  bool opened_ = false;
};

// The library and a browser watch each other through the media server.
TEST_F(ConferenceMediaTest, LibraryAndBrowserParticipantWatchEachOther) {
  std::unique_ptr<BrowserParticipant> browser;
  // A throw from the constructor, like an unavailable report, skips the test rather than failing
  // it.
  try {
    browser = std::make_unique<BrowserParticipant>(service_->Host());
  } catch (const std::exception& error) {
    GTEST_SKIP() << "no browser participant here: " << error.what();
  }
  if (!browser->Unavailable().empty()) GTEST_SKIP() << browser->Unavailable();
  ASSERT_TRUE(browser->Opened()) << browser->Errors();

  Member& alice = Join("alice", "alice-e2e-pass");
  ASSERT_TRUE(alice.observer.WaitFor("OnPublishComplete", 1, 30s)) << Dump(alice);
  const long alice_camera = alice.observer.Local(orvane_sdk::eWebCam);

  // The browser joins as bob; its stream id is compared as text with the decimal id alice's
  // observer gives, which also ensures std::stol below gets a number.
  const std::string browser_stream = browser->Join("media", "bob", "bob-e2e-pass");
  ASSERT_FALSE(browser_stream.empty()) << browser->Errors();
  ASSERT_TRUE(WaitUntil([&] {
    return std::to_string(alice.observer.Remote(orvane_sdk::eWebCam)) == browser_stream;
  })) << Dump(alice);

  // The library decodes the browser's camera...
  FrameCounter alice_sees_browser;
  orvane_sdk::MediaSettings view = orvane_test::RgbaView(kWidth, kHeight);
  ASSERT_TRUE(alice.client->Subscribe(std::stol(browser_stream), view, &alice_sees_browser));
  EXPECT_TRUE(WaitUntil([&] {
    return alice_sees_browser.video_ > 10 && alice_sees_browser.audio_ > 10;
  })) << "video " << alice_sees_browser.video_ << ", audio " << alice_sees_browser.audio_
      << Dump(alice);
  EXPECT_EQ(alice_sees_browser.last_size_.load(), static_cast<size_t>(kWidth * kHeight * 4));

  // ...and the browser decodes the library's pushed frames.
  const std::string path = "subscriptions." + std::to_string(alice_camera) + ".framesDecoded";
  std::string status;
  EXPECT_TRUE(WaitUntil([&] {
    status = browser->Status();
    return JsonInteger(status, path) > 10;
  })) << status << browser->Errors();

  // The browser leaves: its camera goes from the library's view.
  browser->Leave();
  // The browser's departure must reach alice as the removal of exactly the stream id it joined
  // with.
  EXPECT_TRUE(alice.observer.WaitFor("OnStreamRemoved " + browser_stream, 1, 30s)) << Dump(alice);
  EXPECT_EQ(alice.observer.Count("OnError"), 0u) << Dump(alice);
}

}  // namespace
