// Media through a bad network: a library client publishes coded frames (a
// counter, the send time and a checksum drawn into each picture) and another
// decodes them, through the local conference service's media server and its
// impairment relay (loss, blackouts, a rate cap, delay and jitter). The
// subscriber reads the code of every frame it is given: a frame whose code does
// not check is a broken picture. Every connection stays on loopback.
//
// The figures (share of frames, freezes, latency) are the media benchmark's;
// these tests check what must hold on any machine: no broken picture is ever
// shown, frames keep coming under loss and under delay with jitter, the media
// server's retransmission counters show that losses were asked for and
// repaired, and pictures come back after a blackout.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame_code.h"
#include "orvane_sdk/orvane_sdk.h"
#include "support/conference_service_test.h"
#include "support/frame_pusher.h"
#include "support/log_capture.h"
#include "support/room_member.h"
#include "support/service_control.h"

using namespace std::chrono_literals;
using orvane_test::JsonInteger;
using orvane_test::JsonValue;
using orvane_test::WaitUntil;
using Member = orvane_test::RoomMember;

namespace {

const char kConfig[] = R"json({
  "scheme": "new",
  "confirmation": "success",
  "statsIntervalMs": 0,
  "users": [
    {"name": "alice", "password": "alice-impaired-pass", "role": "Moderator"},
    {"name": "bob", "password": "bob-impaired-pass", "role": "Moderator"}
  ],
  "rooms": [
    {"name": "impaired",
     "settings": {"videoCodec": "VP8", "resolution": "640x480 (VGA)", "bandwidth": 1024}}
  ],
  "media": {"backend": "sfu"}
})json";

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 15;


// What the subscriber saw of the coded frames.
struct Seen {
  long long at_ms;       // wall clock when it was delivered
  uint32_t counter;      // the frame's number
  long long latency_ms;  // delivery − send time
};

// Reads the code of every frame it is given.
class CodeReader : public orvane_sdk::IStreamSubscriber {
 public:
  void OnVideoFrame(unsigned char* data, size_t size, size_t stride,
                    orvane_sdk::VideoOrientation) override {
    const long long now = orvane_bench::WallClockMs();
    const int width = static_cast<int>(stride / 4);
    const int height = stride > 0 ? static_cast<int>(size / stride) : 0;
    auto code = orvane_bench::ReadFrameCode(data, width, height, stride);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!code) {
      ++broken_;
      return;
    }
    seen_.push_back({now, code->counter, now - orvane_bench::SendTimeMs(code->sent_low, now)});
  }
  void OnAudioFrame(unsigned char*, size_t, int, int) override {}

  std::vector<Seen> Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  long Broken() {
    std::lock_guard<std::mutex> lock(mutex_);
    return broken_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;  // guarded by mutex_
  long broken_ = 0;         // guarded by mutex_
};

// Figures of the frames delivered in [from, to) (wall-clock ms).
struct Window {
  size_t frames = 0;          // intact frames delivered
  long long longest_gap = 0;  // longest time without an intact frame, ms
  long long p50 = 0;          // latency
  long long p95 = 0;
  std::string Text() const {
    std::ostringstream text;
    text << frames << " frames, longest gap " << longest_gap << " ms, latency p50 " << p50
         << " ms, p95 " << p95 << " ms";
    return text.str();
  }
};

Window Measure(const std::vector<Seen>& seen, long long from, long long to) {
  Window window;
  std::vector<long long> latencies;
  long long previous = from;
  for (const Seen& frame : seen) {
    if (frame.at_ms < from || frame.at_ms >= to) continue;
    ++window.frames;
    latencies.push_back(frame.latency_ms);
    window.longest_gap = std::max(window.longest_gap, frame.at_ms - previous);
    previous = frame.at_ms;
  }
  window.longest_gap = std::max(window.longest_gap, to - previous);
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    window.p50 = latencies[latencies.size() / 2];
    window.p95 = latencies[std::min(latencies.size() - 1, latencies.size() * 95 / 100)];
  }
  return window;
}

// Draws the frame's code: its number, the send time and a checksum.
orvane_test::FramePusher::Draw FrameCoder() {
  return [noise = orvane_bench::Noise(7)](uint32_t n, std::vector<uint8_t>& frame) mutable {
    orvane_bench::FrameCode code;
    code.counter = n;
    code.sent_low = static_cast<uint32_t>(orvane_bench::WallClockMs());
    orvane_bench::DrawFrameCode(code, frame.data(), kWidth, kHeight, kWidth * 4, noise);
  };
}

// One publisher (alice) and one subscriber (bob), joined once for the suite;
// each test sets its impairment and clears it afterwards.
class MediaImpairmentTest : public orvane_test::ConferenceServiceTest<kConfig> {
 protected:
  static void SetUpTestSuite() {
    orvane_test::LogCapture::Start();
    orvane_test::UseLoopbackMedia();
    ConferenceServiceTest::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    call_.reset();
    ConferenceServiceTest::TearDownTestSuite();
  }

  void SetUp() override {
    ConferenceServiceTest::SetUp();
    control_->Post("impairment/clear");
    if (!call_) call_ = std::make_unique<Call>(*control_, service_->Host());
    ASSERT_TRUE(call_->ok) << call_->failure;
    // Every test starts from a flowing picture.
    const size_t before = call_->reader.Count();
    ASSERT_TRUE(WaitUntil([&] { return call_->reader.Count() > before + kFps; }))
        << Media();
  }
  void TearDown() override { control_->Post("impairment/clear"); }

  struct Call {
    Call(orvane_test::ServiceControl& control, const std::string& host) {
      Join(alice, host, "alice", "alice-impaired-pass");
      pusher = std::make_unique<orvane_test::FramePusher>(alice.client, kWidth, kHeight, kFps,
                                                          FrameCoder());
      Join(bob, host, "bob", "bob-impaired-pass");
      if (!alice.observer.WaitFor("OnPublishComplete", 1, 30s)) {
        failure = "alice did not publish";
        return;
      }
      if (!WaitUntil([&] {
            return bob.observer.Remote(orvane_sdk::eWebCam) ==
                   alice.observer.Local(orvane_sdk::eWebCam);
          })) {
        failure = "bob was not told of alice's camera";
        return;
      }
      orvane_sdk::MediaSettings view = orvane_test::RgbaView(kWidth, kHeight);
      if (!bob.client->Subscribe(bob.observer.Remote(orvane_sdk::eWebCam), view, &reader)) {
        failure = "bob could not subscribe";
        return;
      }
      ok = WaitUntil([&] { return reader.Count() > 0; });
      if (!ok) failure = "no frame reached bob: " + control.Get("media");
    }
    ~Call() {
      pusher.reset();
      for (Member* member : {&bob, &alice}) {
        if (member->client) member->client->Disconnect();
      }
      for (Member* member : {&bob, &alice}) {
        if (member->client) member->observer.WaitFor("OnRoomDisconnected", 1, 30s);
      }
    }
    static void Join(Member& member, const std::string& host, const char* user,
                     const char* password) {
      orvane_sdk::OrvaneSettings settings;
      settings.webcam_media_settings = orvane_test::PushedMedia(kWidth, kHeight, kFps);
      settings.screen_media_settings = settings.webcam_media_settings;
      member.client = orvane_test::JoinRoom(host, "impaired", user, password, &member.observer,
                                            orvane_sdk::kExternalSourceMode, settings);
    }

    Member alice;
    Member bob;
    CodeReader reader;
    std::unique_ptr<orvane_test::FramePusher> pusher;
    bool ok = false;
    std::string failure;
  };

  std::string Media() { return "\nmedia: " + control_->Get("media"); }

  // Lets the call run for |duration| and measures what bob saw meanwhile.
  Window Run(std::chrono::milliseconds duration) {
    const long long from = orvane_bench::WallClockMs();
    std::this_thread::sleep_for(duration);
    return Measure(call_->reader.Frames(), from, orvane_bench::WallClockMs());
  }

  // The publication and the subscription of the media answer.
  std::string Publication(const std::string& media) {
    return FindConnection(media, "publish");
  }
  std::string Subscription(const std::string& media) {
    return FindConnection(media, "subscribe");
  }
  static std::string FindConnection(const std::string& media, const std::string& kind) {
    for (int i = 0;; ++i) {
      const std::string connection = JsonValue(media, "connections." + std::to_string(i));
      if (connection.empty()) return "";
      if (orvane_test::JsonText(connection, "kind") == kind) return connection;
    }
  }

  static std::unique_ptr<Call> call_;
};

std::unique_ptr<MediaImpairmentTest::Call> MediaImpairmentTest::call_;

// 3 % loss on every hop (publisher's and subscriber's links, both ways): the
// publisher resends what the media server asks for, the subscriber asks for
// the video only, most frames arrive intact and none is shown broken.
TEST_F(MediaImpairmentTest, RandomLossIsRepairedAndNoBrokenPictureIsShown) {
  const std::string before = control_->Get("media");
  const long broken_before = call_->reader.Broken();
  const uint32_t pushed_before = call_->pusher->Pushed();
  control_->Post("impairment", R"({"loss": 3, "seed": 12})");
  const Window window = Run(10s);
  control_->Post("impairment/clear");
  const uint32_t pushed = call_->pusher->Pushed() - pushed_before;
  const std::string media = control_->Get("media");
  std::cout << "3% loss: " << window.Text() << " of " << pushed << " pushed" << std::endl;

  EXPECT_EQ(call_->reader.Broken(), broken_before) << window.Text();
  // The figure itself (at least 95 %) is the benchmark's; here, that losses
  // do not cost a large share of the picture.
  EXPECT_GE(window.frames * 10, pushed * 8u) << window.Text() << Media();
  const std::string publication = Publication(media);
  const std::string subscription = Subscription(media);
  const long long asked = JsonInteger(publication, "nack.requested") -
                          JsonInteger(Publication(before), "nack.requested");
  const long long recovered = JsonInteger(publication, "nack.recovered") -
                              JsonInteger(Publication(before), "nack.recovered");
  EXPECT_GT(asked, 0) << publication;
  EXPECT_GE(recovered * 10, asked * 8) << "the publisher left requests unanswered: " << publication;
  EXPECT_GT(JsonInteger(subscription, "nack.received"),
            JsonInteger(Subscription(before), "nack.received"))
      << "the subscriber never asked for a lost packet: " << subscription;
  EXPECT_EQ(JsonInteger(subscription, "nack.otherSsrc"), 0)
      << "lost audio was asked for without NACK: " << subscription;
}

// A 2 s blackout of everything: pictures come back once the network returns,
// and none is shown broken meanwhile.
TEST_F(MediaImpairmentTest, PicturesResumeAfterABlackout) {
  const long broken_before = call_->reader.Broken();
  control_->Post("impairment/blackout", R"({"ms": 2000})");
  const long long returned = orvane_bench::WallClockMs() + 2000;
  std::this_thread::sleep_for(2000ms);
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const Seen& frame : call_->reader.Frames()) {
          if (frame.at_ms >= returned && frame.at_ms - frame.latency_ms >= returned) return true;
        }
        return false;
      },
      10s))
      << "no new frame after the blackout" << Media();
  long long first = 0;
  for (const Seen& frame : call_->reader.Frames()) {
    if (frame.at_ms >= returned && frame.at_ms - frame.latency_ms >= returned) {
      first = frame.at_ms;
      break;
    }
  }
  std::cout << "blackout: first new frame " << first - returned << " ms after the network returned"
            << std::endl;
  const Window after = Run(2s);
  EXPECT_GE(after.frames, static_cast<size_t>(kFps)) << after.Text();
  EXPECT_EQ(call_->reader.Broken(), broken_before);
}

// 100 ms of delay with ±30 ms of jitter on every hop: once the receive path
// has adapted, frames keep coming whole, and each took at least the delay.
TEST_F(MediaImpairmentTest, FramesKeepComingThroughDelayAndJitter) {
  const long broken_before = call_->reader.Broken();
  control_->Post("impairment", R"({"delayMs": 100, "jitterMs": 30, "seed": 7})");
  std::this_thread::sleep_for(2s);
  const uint32_t pushed_before = call_->pusher->Pushed();
  const Window window = Run(4s);
  const uint32_t pushed = call_->pusher->Pushed() - pushed_before;
  control_->Post("impairment/clear");
  std::cout << "100 ms ± 30 ms: " << window.Text() << " of " << pushed << " pushed" << std::endl;

  EXPECT_EQ(call_->reader.Broken(), broken_before) << window.Text();
  EXPECT_GE(window.frames * 10, pushed * 8u) << window.Text() << Media();
  // The delay is the relay's, on the publisher's hop and the subscriber's
  // (at least 70 ms each); how close to it the latency stays is the
  // benchmark's.
  EXPECT_GE(window.p50, 140) << window.Text();
}

}  // namespace
