// A room that loses a connection recovers by itself: two library clients
// (alice publishes pushed frames of one colour, bob subscribes to her camera)
// on the local conference service, which breaks a connection through its
// control channel, is silenced, or is killed and restarted. After the fault
// bob's same subscriber decodes alice's colour again, and each client reports
// one recovery. Every connection stays on loopback.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvane_sdk/orvane_sdk.h"
#include "support/conference_service.h"
#include "support/conference_service_test.h"
#include "support/frame_pusher.h"
#include "support/log_capture.h"
#include "support/room_member.h"
#include "support/service_control.h"

using namespace std::chrono_literals;
using orvane_sdk::IOrvaneClientPtr;
using orvane_test::FramePusher;
using orvane_test::WaitUntil;
using Clock = std::chrono::steady_clock;

namespace {

// Engine.IO keep-alive of 1 s + 2 s: a silent media server is noticed within
// about 3 s.
const char kConfig[] = R"json({
  "scheme": "new",
  "confirmation": "success",
  "statsIntervalMs": 0,
  "pingInterval": 1000,
  "pingTimeout": 2000,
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

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// alice's frames: one colour (RGBA).
constexpr unsigned char kRed = 200, kGreen = 60, kBlue = 120;

// Counts bob's decoded frames and keeps the middle pixel of the last one.
class ColourSubscriber : public orvane_sdk::IStreamSubscriber {
 public:
  void OnVideoFrame(unsigned char* data, size_t size, size_t stride,
                    orvane_sdk::VideoOrientation) override {
    const size_t middle = (kHeight / 2) * stride + (kWidth / 2) * 4;
    if (middle + 3 >= size) return;
    std::lock_guard<std::mutex> lock(mutex_);
    pixel_ = {data[middle], data[middle + 1], data[middle + 2]};
    ++video_;
    if (marked_) times_.push_back(Clock::now());
  }
  void OnAudioFrame(unsigned char*, size_t, int, int) override {}

  long Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return video_;
  }
  // From now on the arrival time of every frame is noted.
  void Mark() {
    std::lock_guard<std::mutex> lock(mutex_);
    marked_ = true;
    times_.clear();
    times_.push_back(Clock::now());
  }
  // The longest pause between frames since Mark, and the frame that ended it.
  void LongestPause(Clock::duration* pause, Clock::time_point* resumed) {
    std::lock_guard<std::mutex> lock(mutex_);
    *pause = Clock::duration::zero();
    *resumed = Clock::time_point();
    for (size_t i = 1; i < times_.size(); ++i) {
      if (times_[i] - times_[i - 1] > *pause) {
        *pause = times_[i] - times_[i - 1];
        *resumed = times_[i];
      }
    }
  }
  bool ShowsAlice() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto near = [](int a, int b) { return std::abs(a - b) <= 24; };
    return near(pixel_[0], kRed) && near(pixel_[1], kGreen) && near(pixel_[2], kBlue);
  }
  std::string Pixel() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::to_string(pixel_[0]) + "," + std::to_string(pixel_[1]) + "," +
           std::to_string(pixel_[2]);
  }

 private:
  std::mutex mutex_;
  long video_ = 0;
  bool marked_ = false;
  std::vector<Clock::time_point> times_;
  std::array<int, 3> pixel_{{0, 0, 0}};
};

// The application's view: stream ids by kind, and the recovery reports.
class AppObserver : public orvane_test::StreamIdObserver, public orvane_sdk::IConnectionObserver {
 public:
  void OnReconnecting(const std::string& reason, int attempt) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      attempts_.push_back(attempt);
    }
    OnTranscript("reconnecting", reason, std::to_string(attempt));
  }
  void OnReconnected() override { OnTranscript("reconnected", "", ""); }

  std::vector<int> Attempts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return attempts_;
  }
  size_t Reconnected() const { return Count("OnTranscript reconnected|"); }

 private:
  std::mutex mutex_;
  std::vector<int> attempts_;  // guarded by mutex_
};

struct Member {
  AppObserver observer;
  IOrvaneClientPtr client;
};

orvane_sdk::ReconnectionSettings TestSettings() {
  orvane_sdk::ReconnectionSettings settings;
  settings.firstRetryDelayMs = 300;
  settings.maxRetryDelayMs = 2000;
  settings.totalLimitMs = 40000;
  settings.attemptLimitMs = 8000;
  settings.mediaDisconnectedLimitMs = 1500;
  settings.moderationKeepAliveMs = 3000;
  return settings;
}

class ReconnectionTest : public orvane_test::ConferenceServiceTest<kConfig> {
 protected:
  static void SetUpTestSuite() {
    orvane_test::LogCapture::Start();
    orvane_test::UseLoopbackMedia();
    ConferenceServiceTest::SetUpTestSuite();
  }

  void SetUp() override {
    ConferenceServiceTest::SetUp();
    orvane_sdk::SetReconnectionSettings(TestSettings());
  }

  void TearDown() override {
    control_->Post("faults/clear");
    control_->Post("impairment/clear");
    pushers_.clear();
    for (auto& member : members_) {
      if (member->client) member->client->Disconnect();
    }
    for (auto& member : members_) {
      EXPECT_TRUE(member->observer.WaitFor("OnRoomDisconnected", 1, 30s)) << Dump(*member);
      EXPECT_EQ(member->observer.Count("OnRoomDisconnected"), 1u) << Dump(*member);
      member->client->SetConnectionObserver(nullptr);
    }
    members_.clear();
    orvane_sdk::SetReconnectionSettings(orvane_sdk::ReconnectionSettings());
  }

  Member& Join(const std::string& user, const std::string& password) {
    members_.push_back(std::make_unique<Member>());
    Member& member = *members_.back();
    orvane_sdk::OrvaneSettings settings;
    settings.webcam_media_settings = orvane_test::PushedMedia(kWidth, kHeight, 15);
    settings.screen_media_settings = settings.webcam_media_settings;
    member.client = orvane_test::JoinRoom(service_->Host(), "media", user, password,
                                          &member.observer, orvane_sdk::kExternalSourceMode,
                                          settings, &member.observer);
    // Frames flow from the start: webrtcbin offers only once it has seen caps.
    pushers_.push_back(std::make_unique<FramePusher>(
        member.client, kWidth, kHeight, 15,
        orvane_test::SolidColour(uint32_t{kRed} << 24 | uint32_t{kGreen} << 16 |
                                 uint32_t{kBlue} << 8 | 0xFF)));
    return member;
  }

  // alice publishes; bob subscribes to her camera and decodes her colour.
  void JoinBoth() {
    alice_ = &Join("alice", "alice-e2e-pass");
    ASSERT_TRUE(alice_->observer.WaitFor("OnPublishComplete", 1, 30s)) << Dump(*alice_);
    const long camera = alice_->observer.Local(orvane_sdk::eWebCam);
    bob_ = &Join("bob", "bob-e2e-pass");
    ASSERT_TRUE(bob_->observer.WaitFor("OnPublishComplete", 1, 30s)) << Dump(*bob_);
    ASSERT_TRUE(WaitUntil([&] { return bob_->observer.Remote(orvane_sdk::eWebCam) == camera; }))
        << Dump(*bob_);
    orvane_sdk::MediaSettings view = orvane_test::RgbaView(kWidth, kHeight);
    ASSERT_TRUE(bob_->client->Subscribe(camera, view, &bob_sees_alice_));
    ASSERT_TRUE(WaitUntil([&] { return bob_sees_alice_.Frames() > 5 && bob_sees_alice_.ShowsAlice(); }))
        << "pixel " << bob_sees_alice_.Pixel() << Dump(*bob_);
  }

  // After the fault has ended: both clients recover, and bob's subscriber
  // decodes alice's colour again. Prints the time to the first frame.
  void ExpectRecovered(const std::string& name, Clock::time_point fault_end,
                       bool one_attempt) {
    for (Member* member : {alice_, bob_}) {
      EXPECT_TRUE(WaitUntil([&] { return member->observer.Reconnected() >= 1; }, 45s))
          << Dump(*member);
    }
    const long before = bob_sees_alice_.Frames();
    EXPECT_TRUE(WaitUntil(
        [&] { return bob_sees_alice_.Frames() > before + 15 && bob_sees_alice_.ShowsAlice(); },
        30s))
        << "frames " << bob_sees_alice_.Frames() << " pixel " << bob_sees_alice_.Pixel()
        << Dump(*bob_);
    // The figure for the closing note: when bob's frames resumed.
    Clock::duration pause;
    Clock::time_point resumed;
    bob_sees_alice_.LongestPause(&pause, &resumed);
    auto ms = [](Clock::duration d) {
      return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    std::printf("[ recovery ] %s: frames paused %lld ms, resumed %lld ms after the fault ended\n",
                name.c_str(), ms(pause), ms(resumed - fault_end));
    std::fflush(stdout);
    // No late second recovery.
    std::this_thread::sleep_for(1s);
    for (Member* member : {alice_, bob_}) {
      EXPECT_EQ(member->observer.Reconnected(), 1u) << Dump(*member);
      const std::vector<int> attempts = member->observer.Attempts();
      ASSERT_FALSE(attempts.empty()) << Dump(*member);
      for (size_t i = 0; i < attempts.size(); ++i) EXPECT_EQ(attempts[i], int(i + 1));
      if (one_attempt) EXPECT_EQ(attempts.size(), 1u) << Dump(*member);
      EXPECT_EQ(member->observer.Count("OnError"), 0u) << Dump(*member);
      EXPECT_EQ(member->observer.Count("OnRoomDisconnected"), 0u) << Dump(*member);
      EXPECT_EQ(member->observer.Count("OnRoomConnected"), 1u) << Dump(*member);
    }
  }

  std::string Dump(Member& member) {
    std::string text;
    for (const auto& event : member.observer.Events()) text += "\n  " + event;
    return text;
  }

  std::vector<std::unique_ptr<Member>> members_;
  std::vector<std::unique_ptr<FramePusher>> pushers_;
  Member* alice_ = nullptr;
  Member* bob_ = nullptr;
  ColourSubscriber bob_sees_alice_;
};

// A fault driven through the control channel; it has ended when Run returns.
struct Fault {
  const char* name;
  std::function<void(orvane_test::ServiceControl&)> run;
  bool one_attempt;  // the service is there at once: the first attempt succeeds
};

void Post(orvane_test::ServiceControl& control, const char* call, const char* body) {
  control.Post(call, body);
}

const Fault kFaults[] = {
    {"LicodeDropped",
     [](orvane_test::ServiceControl& c) { Post(c, "drop", R"({"channel":"licode"})"); }, true},
    {"ModerationDropped",
     [](orvane_test::ServiceControl& c) { Post(c, "drop", R"({"channel":"moderation"})"); },
     true},
    {"BothClosedInOrder",
     [](orvane_test::ServiceControl& c) {
       Post(c, "close", R"({"channel":"licode"})");
       Post(c, "close", R"({"channel":"moderation"})");
     },
     true},
    {"LicodeSilent",
     [](orvane_test::ServiceControl& c) { Post(c, "silence", R"({"channel":"licode","ms":6000})"); }, true},
    {"ModerationSilent",
     [](orvane_test::ServiceControl& c) { Post(c, "silence", R"({"channel":"moderation","ms":6000})"); },
     true},
    {"MediaBlackout",
     [](orvane_test::ServiceControl& c) {
       Post(c, "impairment/blackout", R"({"ms":4000})");
       std::this_thread::sleep_for(4s);
     },
     false},
};

class ReconnectionFaultTest : public ReconnectionTest,
                              public ::testing::WithParamInterface<Fault> {};

TEST_P(ReconnectionFaultTest, MediaResumesInTheSameSubscriber) {
  JoinBoth();
  if (HasFatalFailure()) return;
  const long alice_camera = alice_->observer.Local(orvane_sdk::eWebCam);
  bob_sees_alice_.Mark();
  GetParam().run(*control_);
  const auto fault_end = Clock::now();
  ExpectRecovered(GetParam().name, fault_end, GetParam().one_attempt);
  // alice published anew: her new camera reached bob's same subscriber.
  EXPECT_GE(alice_->observer.Count("OnPublishComplete"), 2u) << Dump(*alice_);
  EXPECT_NE(alice_->observer.Local(orvane_sdk::eWebCam), alice_camera) << Dump(*alice_);
}

INSTANTIATE_TEST_SUITE_P(Faults, ReconnectionFaultTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ReconnectionTest, ServiceRestartedWithItsStateDirectory) {
  JoinBoth();
  if (HasFatalFailure()) return;
  bob_sees_alice_.Mark();
  service_->Restart(1s);
  control_ = std::make_unique<orvane_test::ServiceControl>(*service_);
  ExpectRecovered("ServiceRestarted", Clock::now(), false);
  // Frames pushed while alice's publication was replaced were refused.
  EXPECT_GT(pushers_.front()->Refused(), 0);
}

// A service that cannot be joined again (every HTTPS request fails) makes
// both rooms give up once the limit has passed: one OnError, one
// OnRoomDisconnected, no OnReconnected.
TEST_F(ReconnectionTest, GivesUpAfterTheLimit) {
  orvane_sdk::ReconnectionSettings settings = TestSettings();
  settings.totalLimitMs = 3000;
  orvane_sdk::SetReconnectionSettings(settings);
  JoinBoth();
  if (HasFatalFailure()) return;
  control_->Post("faults", R"({"kind":"restStatus","name":"*","status":503,"count":-1})");
  control_->Post("drop", R"({"channel":"licode"})");
  for (Member* member : {alice_, bob_}) {
    EXPECT_TRUE(member->observer.WaitFor("OnRoomDisconnected", 1, 20s)) << Dump(*member);
  }
  std::this_thread::sleep_for(1s);
  for (Member* member : {alice_, bob_}) {
    EXPECT_EQ(member->observer.Count("OnError Could not recover the connection"), 1u)
        << Dump(*member);
    EXPECT_EQ(member->observer.Count("OnError"), 1u) << Dump(*member);
    EXPECT_EQ(member->observer.Count("OnRoomDisconnected"), 1u) << Dump(*member);
    EXPECT_EQ(member->observer.Reconnected(), 0u) << Dump(*member);
    EXPECT_GE(member->observer.Attempts().size(), 2u) << Dump(*member);
  }
}

// Disconnect while attempts fail returns at once and ends the recovery.
TEST_F(ReconnectionTest, DisconnectStopsARecovery) {
  JoinBoth();
  if (HasFatalFailure()) return;
  control_->Post("faults", R"({"kind":"restStatus","name":"*","status":503,"count":-1})");
  control_->Post("drop", R"({"channel":"moderation"})");
  ASSERT_TRUE(bob_->observer.WaitFor("OnTranscript reconnecting|", 2, 20s)) << Dump(*bob_);
  const auto start = Clock::now();
  bob_->client->Disconnect();
  const auto took = Clock::now() - start;
  EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms";
  EXPECT_TRUE(bob_->observer.WaitFor("OnRoomDisconnected", 1, 5s)) << Dump(*bob_);
  const size_t attempts = bob_->observer.Attempts().size();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(bob_->observer.Attempts().size(), attempts) << Dump(*bob_);
  EXPECT_EQ(bob_->observer.Reconnected(), 0u) << Dump(*bob_);
  EXPECT_EQ(bob_->observer.Count("OnRoomDisconnected"), 1u) << Dump(*bob_);
  EXPECT_EQ(bob_->observer.Count("OnError"), 0u) << Dump(*bob_);
}

}  // namespace
