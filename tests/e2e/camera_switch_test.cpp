// Switching cameras while publishing, through the public interface and the
// local media server: two cameras of the test device provider show different
// pictures (red and blue), a subscriber checks the decoded colour before and
// after the switch, and the publication stays the same one. A camera that
// cannot be opened leaves the running one in place; the microphone switches
// too. The camera stand-in opens only the announced devices
// (support/local_media.h).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "media_elements/DeviceMonitor.h"
#include "media_elements/MediaPipeline.h"
#include "orvane_sdk/orvane_sdk.h"
#include "support/local_media.h"
#include "support/log_capture.h"
#include "support/media_room_test.h"
#include "support/test_device_provider.h"

using namespace std::chrono_literals;
using orvane_test::DecodedFrame;
using orvane_test::FrameRecorder;
using orvane_test::JsonText;
using orvane_test::RoomMember;
using orvane_test::WaitUntil;

namespace {

const char kConfig[] = R"json({
  "scheme": "new", "confirmation": "success", "statsIntervalMs": 0,
  "users": [
    {"name": "alice", "password": "alice-camera-pass", "role": "Moderator"},
    {"name": "bob", "password": "bob-camera-pass", "role": "Moderator"}
  ],
  "rooms": [{"name": "cameras", "settings": {"videoCodec": "VP8", "resolution": "640x480 (VGA)",
                                             "bandwidth": 1024}}],
  "media": {"backend": "sfu"}
})json";

// videotestsrc patterns of the two cameras.
constexpr int kRedPattern = 4;
constexpr int kBluePattern = 6;

class Environment : public testing::Environment {
 public:
  void SetUp() override {
    orvane_test::LogCapture::Start();
    // Before the process-wide device monitor starts. The first camera is
    // the default one.
    orvane_test::FakeDevice red{"Video/Source", "Red camera",
                                "video/x-raw, format=YUY2, width=640, height=480, framerate=30/1",
                                {{"device.path", "/dev/video0"}}};
    red.pattern = kRedPattern;
    orvane_test::FakeDevice blue{"Video/Source", "Blue camera",
                                 "video/x-raw, format=YUY2, width=320, height=240, framerate=30/1",
                                 {{"device.path", "/dev/video1"}}};
    blue.pattern = kBluePattern;
    orvane_test::RegisterFakeDeviceProvider(
        {red, blue,
         {"Audio/Source", "Microphone", "audio/x-raw, format=S16LE, rate=48000, channels=2",
          {{"device.string", "0"}}}});
    orvane_sdk::media_elements::MediaPipeline::InitializeGStreamer();
    // The monitor loads the capture plug-ins; the stand-ins replace their
    // elements afterwards.
    orvane_sdk::media_elements::DeviceMonitor::GetInstance()->GetDevicesInfo(orvane_sdk::eVideo);
    standins_ = orvane_test::InstallCameraStandin() && orvane_test::InstallMicrophoneStandin();
  }
  static bool standins_;
};
bool Environment::standins_ = false;
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new Environment);

bool IsColour(const DecodedFrame& frame, int red, int green, int blue) {
  if (frame.width == 0) return false;
  const uint32_t pixel = frame.At(frame.width / 2, frame.height / 2);
  return std::abs(static_cast<int>(pixel >> 24) - red) < 60 &&
         std::abs(static_cast<int>((pixel >> 16) & 0xFF) - green) < 60 &&
         std::abs(static_cast<int>((pixel >> 8) & 0xFF) - blue) < 60;
}
bool IsRed(const DecodedFrame& frame) { return IsColour(frame, 255, 0, 0); }
bool IsBlue(const DecodedFrame& frame) { return IsColour(frame, 0, 0, 255); }

class CameraSwitchTest : public orvane_test::MediaRoomTest<kConfig> {
 protected:
  RoomMember& Join(const std::string& user, const std::string& password) {
    orvane_sdk::OrvaneSettings settings;
    settings.webcam_media_settings.videoSettings.videoWidth = 320;
    settings.webcam_media_settings.videoSettings.videoHeight = 240;
    settings.webcam_media_settings.videoSettings.videoFps = 15;
    return MediaRoomTest::Join("cameras", user, password, orvane_sdk::kInternalSourceMode,
                               settings);
  }

  size_t Sent(const std::string& needle) {
    size_t count = 0;
    for (const auto& entry : control_->Log("channel=licode&dir=in")) {
      if (JsonText(entry, "text").find(needle) != std::string::npos) ++count;
    }
    return count;
  }
};

TEST_F(CameraSwitchTest, TheSubscriberSeesTheNewCameraAndTheOldOneStaysWhenTheNewCannotOpen) {
  ASSERT_TRUE(Environment::standins_);
  RoomMember& alice = Join("alice", "alice-camera-pass");
  ASSERT_TRUE(alice.observer.WaitFor("OnPublishComplete", 1, 30s));
  const long camera = alice.observer.Local(orvane_sdk::eWebCam);
  RoomMember& bob = Join("bob", "bob-camera-pass");
  ASSERT_TRUE(WaitUntil([&] { return bob.observer.Remote(orvane_sdk::eWebCam) == camera; }));

  orvane_sdk::MediaSettings view = orvane_test::RgbaView(320, 240);
  ASSERT_TRUE(bob.client->Subscribe(camera, view, &seen_));
  // No device was chosen: the default camera is the first one, red.
  DecodedFrame last;
  ASSERT_TRUE(seen_.WaitForFrame(IsRed, 20s, &last)) << last.At(last.width / 2, last.height / 2);
  const size_t publishes = Sent("\"publish\"");
  const size_t offers = Sent("\"offer\"");

  // To the blue camera: its frames reach the subscriber (how fast is the
  // benchmark's business; under load the wait here is generous).
  ASSERT_TRUE(alice.client->ChangeSource(orvane_sdk::eVideo, 1));
  EXPECT_TRUE(seen_.WaitForFrame(IsBlue, 5s, &last)) << last.At(last.width / 2, last.height / 2);

  // A camera that is not there: refused with a log line, the blue one goes on.
  const size_t mark = orvane_test::LogCapture::Mark();
  EXPECT_FALSE(alice.client->ChangeSource(orvane_sdk::eVideo, 7));
  EXPECT_NE(orvane_test::LogCapture::Since(mark).find(
                "Failed to open /dev/video7; the current source goes on"),
            std::string::npos);
  const long frames = seen_.VideoFrames();
  EXPECT_TRUE(seen_.WaitForFrame(IsBlue, 5s, &last));
  EXPECT_TRUE(WaitUntil([&] { return seen_.VideoFrames() > frames + 10; }, 10s));

  // And back to red, the default one.
  ASSERT_TRUE(alice.client->ChangeSource(orvane_sdk::eVideo, -1));
  EXPECT_TRUE(seen_.WaitForFrame(IsRed, 5s, &last));

  // The microphone switches the same way; its sound goes on.
  const size_t audio_mark = orvane_test::LogCapture::Mark();
  ASSERT_TRUE(alice.client->ChangeSource(orvane_sdk::eAudio, 1));
  EXPECT_NE(orvane_test::LogCapture::Since(audio_mark).find("Source switched to hw:1"),
            std::string::npos);
  const long sound = seen_.AudioFrames();
  EXPECT_TRUE(WaitUntil([&] { return seen_.AudioFrames() > sound + 20; }, 10s));

  // The same publication throughout: nothing was published or offered again,
  // and the subscriber saw no stream come or go.
  EXPECT_EQ(Sent("\"publish\""), publishes);
  EXPECT_EQ(Sent("\"offer\""), offers);
  EXPECT_EQ(alice.observer.Local(orvane_sdk::eWebCam), camera);
  EXPECT_EQ(bob.observer.Count("OnStreamRemoved"), 0u);
  EXPECT_EQ(bob.observer.Count("OnStreamCreated " + std::to_string(camera)), 1u);
  EXPECT_EQ(alice.observer.Count("OnError"), 0u);
}

}  // namespace
