// Simulcast through the local media server: one library client publishes
// pushed 1280 x 720 frames in a room with two layers, so that it sends the
// main layer and an 858 x 480 second layer; another subscribes. The server
// forwards one layer per subscriber; the control channel fixes it, and the
// subscriber's decoded frames show the size and the picture of each layer.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvane_sdk/orvane_sdk.h"
#include "support/log_capture.h"
#include "support/media_room_test.h"

using namespace std::chrono_literals;
using orvane_test::DecodedFrame;
using orvane_test::FrameRecorder;
using orvane_test::JsonValue;
using orvane_test::RoomMember;
using orvane_test::WaitUntil;

namespace {

const char kConfig[] = R"json({
  "scheme": "new", "confirmation": "success", "statsIntervalMs": 0,
  "users": [
    {"name": "alice", "password": "alice-layers-pass", "role": "Moderator"},
    {"name": "bob", "password": "bob-layers-pass", "role": "Moderator"}
  ],
  "rooms": [{"name": "layers", "settings": {"videoCodec": "VP8", "resolution": "1280x720 (HD)",
                                            "bandwidth": 4096, "simulcastLayers": "2"}}],
  "media": {"backend": "sfu"}
})json";

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Left half red, right half blue.
std::vector<uint8_t> Picture() {
  std::vector<uint8_t> frame(kWidth * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* pixel = &frame[(y * kWidth + x) * 4];
      const bool left = x < kWidth / 2;
      pixel[0] = left ? 255 : 0;
      pixel[1] = 0;
      pixel[2] = left ? 0 : 255;
      pixel[3] = 255;
    }
  }
  return frame;
}

bool Near(uint32_t pixel, int red, int blue) {
  return std::abs(static_cast<int>(pixel >> 24) - red) < 60 &&
         static_cast<int>((pixel >> 16) & 0xFF) < 60 &&
         std::abs(static_cast<int>((pixel >> 8) & 0xFF) - blue) < 60;
}

// The picture at that size: red on the left, blue on the right.
bool ShowsPicture(const DecodedFrame& frame, int width, int height) {
  return frame.width == width && frame.height == height &&
         Near(frame.At(width / 4, height / 2), 255, 0) &&
         Near(frame.At(width * 3 / 4, height / 2), 0, 255);
}

// The size of the last video stream a subscription's decoder was given
// ("<width>x<height>"), from the library's log since the mark: the frames
// delivered are scaled to the room's size, the decoded stream is not.
std::string DecodedStreamSize(size_t mark) {
  const std::string log = orvane_test::LogCapture::Since(mark);
  const size_t line = log.rfind("GST_EVENT_CAPS video/x-vp8");
  if (line == std::string::npos) return "";
  const std::string caps = log.substr(line, log.find('\n', line) - line);
  auto field = [&](const std::string& name) {
    const size_t at = caps.find(name + "=(int)");
    return at == std::string::npos ? std::string()
                                   : std::to_string(std::atoi(caps.c_str() + at + name.size() + 6));
  };
  return field("width") + "x" + field("height");
}

class SimulcastTest : public orvane_test::MediaRoomTest<kConfig> {
 protected:
  RoomMember& Join(const std::string& user, const std::string& password) {
    orvane_sdk::OrvaneSettings settings;
    settings.webcam_media_settings = orvane_test::PushedMedia(kWidth, kHeight, 10);
    settings.screen_media_settings = settings.webcam_media_settings;
    return MediaRoomTest::Join("layers", user, password, orvane_sdk::kExternalSourceMode, settings);
  }
};

TEST_F(SimulcastTest, TheSubscriberSeesTheLayerTheServerForwardsAndSwitchesBetweenThem) {
  RoomMember& alice = Join("alice", "alice-layers-pass");
  Push(alice, kWidth, kHeight, 10, [](uint32_t n, std::vector<uint8_t>& frame) {
    if (n == 0) frame = Picture();
  });
  ASSERT_TRUE(alice.observer.WaitFor("OnPublishComplete", 1, 30s));
  const long camera = alice.observer.Local(orvane_sdk::eWebCam);
  RoomMember& bob = Join("bob", "bob-layers-pass");
  ASSERT_TRUE(WaitUntil([&] { return bob.observer.Remote(orvane_sdk::eWebCam) == camera; }));

  // Frames delivered at the room's size, whatever the layer.
  orvane_sdk::MediaSettings view;
  view.videoSettings.videoFormatType = orvane_sdk::kRGBA;
  size_t mark = orvane_test::LogCapture::Mark();
  ASSERT_TRUE(bob.client->Subscribe(camera, view, &seen_));

  // The main layer first (the server's choice for a new subscriber), then
  // the second one, then the main one again.
  struct Step {
    int layer, width, height;  // layer -1: as the server chose it
  };
  const Step steps[] = {{-1, kWidth, kHeight}, {1, 858, 480}, {0, kWidth, kHeight}};
  DecodedFrame last;
  for (const Step& step : steps) {
    SCOPED_TRACE("layer " + std::to_string(step.layer));
    if (step.layer >= 0) {
      mark = orvane_test::LogCapture::Mark();
      const std::string answer = control_->Post(
          "media/layer", R"({"streamId": ")" + std::to_string(camera) + R"(", "layer": )" +
                             std::to_string(step.layer) + "}");
      EXPECT_NE(JsonValue(answer, "affected"), "[]") << answer;
    }
    const std::string size = std::to_string(step.width) + "x" + std::to_string(step.height);
    EXPECT_TRUE(WaitUntil([&] { return DecodedStreamSize(mark) == size; }, 20s))
        << DecodedStreamSize(mark) << "\n"
        << control_->Get("media");
    EXPECT_TRUE(seen_.WaitForFrame(
        [&](const DecodedFrame& frame) { return ShowsPicture(frame, kWidth, kHeight); }, 20s,
        &last))
        << last.width << "x" << last.height << " " << std::hex
        << last.At(last.width / 4, last.height / 2) << " " << last.At(last.width * 3 / 4, last.height / 2);
  }

  // The publication offered two video sections and the server took both.
  const std::string media = control_->Get("media");
  EXPECT_NE(media.find("\"rank\":1"), std::string::npos) << media;
  EXPECT_EQ(bob.observer.Count("OnError"), 0u);
  EXPECT_EQ(alice.observer.Count("OnError"), 0u);
}

}  // namespace
