// Crop, flip and resize of a subscription, checked by their pixels: a known
// picture (four coloured quadrants and a black marker that no flip maps onto
// itself) is published by one library client, forwarded by the local media
// server and decoded by another, whose one subscription gets each transform
// of a table while it plays. Where each colour and the marker land in the
// decoded frame is compared with a model of scale → crop → flip, within what
// the codec blurs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvane_sdk/orvane_sdk.h"
#include "support/media_room_test.h"

using namespace std::chrono_literals;
using orvane_sdk::FlipMethod;
using orvane_test::DecodedFrame;
using orvane_test::FrameRecorder;
using orvane_test::RoomMember;
using orvane_test::WaitUntil;

namespace {

const char kConfig[] = R"json({
  "scheme": "new", "confirmation": "success", "statsIntervalMs": 0,
  "users": [
    {"name": "alice", "password": "alice-view-pass", "role": "Moderator"},
    {"name": "bob", "password": "bob-view-pass", "role": "Moderator"}
  ],
  "rooms": [{"name": "views", "settings": {"videoCodec": "VP8", "resolution": "640x480 (VGA)",
                                           "bandwidth": 2048}}],
  "media": {"backend": "sfu"}
})json";

// The published picture.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr uint32_t kRed = 0xFF0000FF;
constexpr uint32_t kGreen = 0x00FF00FF;
constexpr uint32_t kBlue = 0x0000FFFF;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlack = 0x000000FF;
// The marker, inside the red quadrant and off every axis of symmetry.
constexpr int kMarkerLeft = 32, kMarkerTop = 16, kMarkerRight = 104, kMarkerBottom = 72;

uint32_t PictureAt(double x, double y) {
  if (x >= kMarkerLeft && x < kMarkerRight && y >= kMarkerTop && y < kMarkerBottom) return kBlack;
  const bool right = x >= kWidth / 2;
  const bool bottom = y >= kHeight / 2;
  if (!bottom) return right ? kGreen : kRed;
  return right ? kWhite : kBlue;
}

// Distance (in picture pixels) from (x, y) to the nearest edge between colours.
double DistanceToEdge(double x, double y) {
  auto span = [](double v, double low, double high) {
    // Distance to the boundary of [low, high) when v is near it on either side.
    return std::min(std::abs(v - low), std::abs(v - high));
  };
  double distance = std::min(std::abs(x - kWidth / 2.0), std::abs(y - kHeight / 2.0));
  const bool in_x = x > kMarkerLeft - 20 && x < kMarkerRight + 20;
  const bool in_y = y > kMarkerTop - 20 && y < kMarkerBottom + 20;
  if (in_y) distance = std::min(distance, span(x, kMarkerLeft, kMarkerRight));
  if (in_x) distance = std::min(distance, span(y, kMarkerTop, kMarkerBottom));
  return distance;
}

std::vector<uint8_t> Picture() {
  std::vector<uint8_t> frame(kWidth * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t colour = PictureAt(x, y);
      uint8_t* pixel = &frame[(y * kWidth + x) * 4];
      pixel[0] = colour >> 24;
      pixel[1] = (colour >> 16) & 0xFF;
      pixel[2] = (colour >> 8) & 0xFF;
      pixel[3] = colour & 0xFF;
    }
  }
  return frame;
}

bool Near(uint32_t a, uint32_t b) {
  for (int shift : {24, 16, 8}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
        70) {
      return false;
    }
  }
  return true;
}

std::string Hex(uint32_t colour) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", colour);
  return text;
}

// Points sampled per row and column of the delivered frame.
constexpr int kGrid = 32;

struct Transform {
  const char* name;
  int width, height;  // requested size (the picture is scaled to it first)
  int left, top, right, bottom;
  FlipMethod flip;
};

bool Turns(FlipMethod flip) {
  return flip == orvane_sdk::kClockwise || flip == orvane_sdk::kCounterClockwise ||
         flip == orvane_sdk::kUpperLeftDiagonal || flip == orvane_sdk::kUpperRightDiagonal;
}

// The model: the size of the delivered frame...
void ExpectedSize(const Transform& t, int* width, int* height) {
  const int cropped_width = t.width - t.left - t.right;
  const int cropped_height = t.height - t.top - t.bottom;
  *width = Turns(t.flip) ? cropped_height : cropped_width;
  *height = Turns(t.flip) ? cropped_width : cropped_height;
}

// ...and the picture point that a delivered pixel shows.
void SourcePoint(const Transform& t, int ox, int oy, double* sx, double* sy) {
  const int cw = t.width - t.left - t.right;
  const int ch = t.height - t.top - t.bottom;
  int cx = ox, cy = oy;
  switch (t.flip) {
    case orvane_sdk::kClockwise: cx = oy; cy = ch - 1 - ox; break;
    case orvane_sdk::kCounterClockwise: cx = cw - 1 - oy; cy = ox; break;
    case orvane_sdk::kRotate180: cx = cw - 1 - ox; cy = ch - 1 - oy; break;
    case orvane_sdk::kHorizontalFlip: cx = cw - 1 - ox; break;
    case orvane_sdk::kVerticalFlip: cy = ch - 1 - oy; break;
    case orvane_sdk::kUpperLeftDiagonal: cx = oy; cy = ox; break;
    case orvane_sdk::kUpperRightDiagonal: cx = cw - 1 - oy; cy = ch - 1 - ox; break;
    default: break;
  }
  *sx = (cx + t.left + 0.5) * kWidth / t.width;
  *sy = (cy + t.top + 0.5) * kHeight / t.height;
}

// Whether enough of the marker is left after the crop for the sample grid
// to land on it away from its edges.
bool MarkerStaysInView(const Transform& t, double margin) {
  const double scale_x = double{kWidth} / t.width;
  const double scale_y = double{kHeight} / t.height;
  const double left = std::max<double>(kMarkerLeft, t.left * scale_x);
  const double right = std::min<double>(kMarkerRight, (t.width - t.right) * scale_x);
  const double top = std::max<double>(kMarkerTop, t.top * scale_y);
  const double bottom = std::min<double>(kMarkerBottom, (t.height - t.bottom) * scale_y);
  const double step_x = (t.width - t.left - t.right) * scale_x / kGrid;
  const double step_y = (t.height - t.top - t.bottom) * scale_y / kGrid;
  return right - left - 2 * margin > 2 * step_x && bottom - top - 2 * margin > 2 * step_y;
}

// "" when the frame is the transformed picture, else what differs.
std::string Differences(const Transform& t, const DecodedFrame& frame) {
  int width = 0, height = 0;
  ExpectedSize(t, &width, &height);
  if (frame.width != width || frame.height != height) {
    return "size " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
           ", expected " + std::to_string(width) + "x" + std::to_string(height);
  }
  std::string wrong;
  int checked = 0, marker = 0;
  // Codec blur of about 8 delivered pixels, in picture pixels.
  const double margin =
      8.0 * std::max(double{kWidth} / t.width, double{kHeight} / t.height) + 2;
  for (int gy = 0; gy < kGrid; ++gy) {
    for (int gx = 0; gx < kGrid; ++gx) {
      const int ox = (2 * gx + 1) * width / (2 * kGrid);
      const int oy = (2 * gy + 1) * height / (2 * kGrid);
      double sx = 0, sy = 0;
      SourcePoint(t, ox, oy, &sx, &sy);
      if (DistanceToEdge(sx, sy) < margin) continue;
      const uint32_t expected = PictureAt(sx, sy);
      const uint32_t seen = frame.At(ox, oy);
      ++checked;
      if (expected == kBlack) ++marker;
      if (!Near(seen, expected) && wrong.size() < 400) {
        wrong += " (" + std::to_string(ox) + "," + std::to_string(oy) + ") is " + Hex(seen) +
                 " not " + Hex(expected) + ";";
      }
    }
  }
  if (checked < 100) wrong += " only " + std::to_string(checked) + " points checked";
  if (marker == 0 && MarkerStaysInView(t, margin)) {
    wrong += " the marker was not among the points checked";
  }
  return wrong;
}

orvane_sdk::MediaSettings View(const Transform& t) {
  orvane_sdk::MediaSettings settings = orvane_test::RgbaView(t.width, t.height);
  settings.videoSettings.cropSettings.left = t.left;
  settings.videoSettings.cropSettings.top = t.top;
  settings.videoSettings.cropSettings.right = t.right;
  settings.videoSettings.cropSettings.bottom = t.bottom;
  settings.videoSettings.flipMethod = t.flip;
  return settings;
}

class SubscriptionTransformTest : public orvane_test::MediaRoomTest<kConfig> {
 protected:
  // Every member publishes the picture.
  RoomMember& Join(const std::string& user, const std::string& password) {
    orvane_sdk::OrvaneSettings settings;
    settings.webcam_media_settings = orvane_test::PushedMedia(kWidth, kHeight, 15);
    settings.screen_media_settings = settings.webcam_media_settings;
    RoomMember& member =
        MediaRoomTest::Join("views", user, password, orvane_sdk::kExternalSourceMode, settings);
    Push(member, kWidth, kHeight, 15, [](uint32_t n, std::vector<uint8_t>& frame) {
      if (n == 0) frame = Picture();
    });
    return member;
  }
};

TEST_F(SubscriptionTransformTest, CropFlipAndResizePutEveryColourAndTheMarkerWhereTheyBelong) {
  using namespace orvane_sdk;
  const Transform cases[] = {
      {"as published", 320, 240, 0, 0, 0, 0, kNone},
      {"crop left", 320, 240, 64, 0, 0, 0, kNone},
      {"crop top", 320, 240, 0, 48, 0, 0, kNone},
      {"crop right", 320, 240, 0, 0, 96, 0, kNone},
      {"crop bottom", 320, 240, 0, 0, 0, 72, kNone},
      {"crop all four sides", 320, 240, 32, 16, 64, 40, kNone},
      {"horizontal flip", 320, 240, 0, 0, 0, 0, kHorizontalFlip},
      {"vertical flip", 320, 240, 0, 0, 0, 0, kVerticalFlip},
      {"90 degrees clockwise", 320, 240, 0, 0, 0, 0, kClockwise},
      {"180 degrees", 320, 240, 0, 0, 0, 0, kRotate180},
      {"270 degrees (counter-clockwise)", 320, 240, 0, 0, 0, 0, kCounterClockwise},
      {"upper-left diagonal", 320, 240, 0, 0, 0, 0, kUpperLeftDiagonal},
      {"upper-right diagonal", 320, 240, 0, 0, 0, 0, kUpperRightDiagonal},
      {"resize down", 160, 120, 0, 0, 0, 0, kNone},
      {"resize up, other aspect", 480, 240, 0, 0, 0, 0, kNone},
      {"resize, crop and turn", 480, 360, 48, 24, 96, 72, kClockwise},
      {"crop and mirror", 320, 240, 16, 32, 0, 0, kHorizontalFlip},
      {"resize, crop and diagonal", 256, 192, 0, 32, 64, 0, kUpperRightDiagonal},
      {"back as published", 320, 240, 0, 0, 0, 0, kNone},
  };

  RoomMember& alice = Join("alice", "alice-view-pass");
  ASSERT_TRUE(alice.observer.WaitFor("OnPublishComplete", 1, 30s));
  const long picture = alice.observer.Local(eWebCam);
  RoomMember& bob = Join("bob", "bob-view-pass");
  ASSERT_TRUE(WaitUntil([&] { return bob.observer.Remote(eWebCam) == picture; }));

  MediaSettings view = View(cases[0]);
  ASSERT_TRUE(bob.client->Subscribe(picture, view, &seen_));
  ASSERT_TRUE(WaitUntil([&] { return seen_.VideoFrames() > 0; }));

  for (const Transform& t : cases) {
    SCOPED_TRACE(t.name);
    MediaSettings settings = View(t);
    bob.client->ApplyTransform(picture, settings);
    DecodedFrame last;
    const bool shown = seen_.WaitForFrame(
        [&](const DecodedFrame& frame) { return Differences(t, frame).empty(); }, 8s, &last);
    EXPECT_TRUE(shown) << Differences(t, last);
  }
  EXPECT_EQ(bob.observer.Count("OnError"), 0u);
}

}  // namespace
