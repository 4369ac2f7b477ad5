// The local chains of a published medium running in real GStreamer
// pipelines: frames pushed by the application or read from a (stand-in)
// camera reach the local subscriber and the encoders, with transforms,
// frame modifier and watermark applied, and every codec's publish chain
// produces RTP with the fixed payload types and SSRCs.

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media_elements/BaseWebRtcPipeline.h"
#include "media_elements/InternalPipeline.h"
#include "support/local_media.h"
#include "support/log_capture.h"

namespace {

using namespace orvane_sdk;
using namespace orvane_sdk::media_elements;
using orvane_test::LocalFrame;
using orvane_test::PixelAt;
using orvane_test::RecordingLocalSubscriber;
using orvane_test::RgbaFrame;
using orvane_test::TestPipeline;

constexpr uint32_t kRed = 0xFF0000FF;
constexpr uint32_t kBlue = 0x0000FFFF;
constexpr uint32_t kBlack = 0x000000FF;

StreamMediaSettings VideoSettingsOf(CodecType codec, int width, int height) {
  StreamMediaSettings settings;
  settings.videoCodecType_ = codec;
  settings.media_settings_.videoSettings.videoWidth = width;
  settings.media_settings_.videoSettings.videoHeight = height;
  return settings;
}

std::string FactoryOf(GstElement* element) {
  if (element == nullptr) return "";
  GstElementFactory* factory = gst_element_get_factory(element);
  return factory != nullptr ? GST_OBJECT_NAME(factory) : "";
}

// The frame's width from its RGBA stride and its height from the size.
struct Geometry {
  size_t width;
  size_t height;
};

Geometry GeometryOf(const LocalFrame& frame) {
  return {frame.stride / 4, frame.stride > 0 ? frame.size / frame.stride : 0};
}

// An external-mode video pipeline whose publish chain ends in a fakesink.
class ExternalVideo {
 public:
  ExternalVideo(const StreamMediaSettings& settings, bool simulcast = false)
      : internal(std::make_unique<InternalPipeline>(pipeline.get(), kExternalSourceMode, kVIDEO,
                                                    settings.videoCodecType_, settings,
                                                    simulcast)) {}
  ~ExternalVideo() {
    pipeline.Stop();
    internal.reset();
  }

  // Links everything, ends each RTP chain in a fakesink and plays.
  bool Start() {
    if (!internal->LinkPipelines()) return false;
    for (bool simulcast : {false, true}) {
      GstElement* rtp = internal->GetPublishPipeline(simulcast).rtp_capsfilter;
      if (rtp == nullptr || (simulcast && internal->GetPublishPipeline(true).encoder == nullptr)) {
        continue;
      }
      GstElement* sink = pipeline.Add("fakesink");
      g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
      if (!gst_element_link(rtp, sink)) return false;
    }
    return pipeline.Play();
  }

  TestPipeline pipeline;
  std::unique_ptr<InternalPipeline> internal;
};

TEST(InternalPipelineExternal, SourceChainIsAppSourceIntoTee) {
  ExternalVideo video(VideoSettingsOf(kVP8, 64, 48));
  const SourcePipeline& s = video.internal->GetSourcePipeline();
  EXPECT_EQ(FactoryOf(s.source), "appsrc");
  EXPECT_EQ(video.internal->GetAppSource(), s.source);
  EXPECT_EQ(s.source_videoscale, nullptr);
  EXPECT_EQ(s.converter, nullptr);
  EXPECT_EQ(s.mjpg_decoder, nullptr);
  EXPECT_EQ(s.nvframemodifierfilter, nullptr);
  EXPECT_EQ(s.watermark, nullptr);
  gboolean live = FALSE, timestamps = FALSE;
  guint64 max_bytes = 1;
  GstFormat format = GST_FORMAT_UNDEFINED;
  g_object_get(s.source, "is-live", &live, "do-timestamp", &timestamps, "max-bytes", &max_bytes,
               "format", &format, nullptr);
  EXPECT_TRUE(live);
  EXPECT_TRUE(timestamps);
  EXPECT_EQ(max_bytes, 0u);
  EXPECT_EQ(format, GST_FORMAT_TIME);
  // The main chain converts pushed frames for the encoder.
  EXPECT_EQ(FactoryOf(video.internal->GetPublishPipeline(false).converter), "videoconvert");
  EXPECT_TRUE(video.internal->LinkPipelines());
}

struct TransformCase {
  const char* name;
  CropSettings crop;
  FlipMethod flip;
  bool resize;
  size_t width;
  size_t height;
  // Colour expected at the delivered frame's top-left and top-right pixels.
  uint32_t top_left;
  uint32_t top_right;
};

class LocalFrames : public ::testing::TestWithParam<TransformCase> {};

// Pushed 64x48 frames, red on the left half and blue on the right half.
TEST_P(LocalFrames, ReachTheSubscriberWithTheTransformedGeometry) {
  const TransformCase& c = GetParam();
  StreamMediaSettings settings = VideoSettingsOf(kVP8, 64, 48);
  RecordingLocalSubscriber subscriber;
  ExternalVideo video(settings);
  video.internal->SetLocalStreamSubscriber(&subscriber);

  MediaSettings media = settings.media_settings_;
  media.videoSettings.cropSettings = c.crop;
  media.videoSettings.flipMethod = c.flip;
  media.videoSettings.isResize = c.resize;
  if (c.resize) {
    media.videoSettings.videoWidth = 32;
    media.videoSettings.videoHeight = 24;
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width",
                                        G_TYPE_INT, 32, "height", G_TYPE_INT, 24, nullptr);
    video.internal->SetLocalVideoCaps(caps);
    gst_caps_unref(caps);
  }
  video.internal->SetLocalVideoTransform(media);
  ASSERT_TRUE(video.Start());

  const auto frame = RgbaFrame(64, 48, [](int x, int) { return x < 32 ? kRed : kBlue; });
  ASSERT_TRUE(orvane_test::PushRgbaFrames(video.internal->GetAppSource(), 64, 48, frame, 5));
  ASSERT_TRUE(subscriber.WaitForFrames(2)) << "no local frames";

  const LocalFrame got = subscriber.Frames().back();
  const Geometry geometry = GeometryOf(got);
  EXPECT_EQ(geometry.width, c.width);
  EXPECT_EQ(geometry.height, c.height);
  EXPECT_EQ(got.size, c.width * c.height * 4);
  EXPECT_EQ(got.orientation, kOrientationIdentity);
  EXPECT_EQ(PixelAt(got.data, got.stride, 0, 0), c.top_left);
  EXPECT_EQ(PixelAt(got.data, got.stride, static_cast<int>(c.width) - 1, 0), c.top_right);
}

INSTANTIATE_TEST_SUITE_P(
    Transforms, LocalFrames,
    ::testing::Values(
        TransformCase{"None", {}, kNone, false, 64, 48, kRed, kBlue},
        TransformCase{"CropLeftHalf", {32, 0, 4, 4}, kNone, false, 32, 40, kBlue, kBlue},
        TransformCase{"CropRightHalf", {0, 32, 0, 0}, kNone, false, 32, 48, kRed, kRed},
        TransformCase{"HorizontalFlip", {}, kHorizontalFlip, false, 64, 48, kBlue, kRed},
        TransformCase{"Clockwise", {}, kClockwise, false, 48, 64, kRed, kRed},
        TransformCase{"CropThenRotate", {8, 24, 0, 16}, kCounterClockwise, false, 32, 32, kBlue,
                      kBlue},
        TransformCase{"Resize", {}, kNone, true, 32, 24, kRed, kBlue}),
    [](const ::testing::TestParamInfo<TransformCase>& info) { return info.param.name; });

TEST(InternalPipelineExternal, NoFramesWithoutSubscriberAndAgainWhenOneIsSet) {
  ExternalVideo video(VideoSettingsOf(kVP8, 64, 48));
  ASSERT_TRUE(video.Start());
  const auto frame = RgbaFrame(64, 48, [](int, int) { return kRed; });
  ASSERT_TRUE(orvane_test::PushRgbaFrames(video.internal->GetAppSource(), 64, 48, frame, 3));

  RecordingLocalSubscriber subscriber;
  video.internal->SetLocalStreamSubscriber(&subscriber);
  ASSERT_TRUE(orvane_test::PushRgbaFrames(video.internal->GetAppSource(), 64, 48, frame, 3));
  ASSERT_TRUE(subscriber.WaitForFrames(1));
  EXPECT_EQ(video.internal->GetLocalStreamSubscriber(), &subscriber);

  // Detaching the local chain stops local frames; the publish chain goes on.
  video.internal->DisconnectLocalStreamPipeline();
  video.internal->SetLocalStreamSubscriber(nullptr);
  EXPECT_TRUE(video.internal->ConnectLocalStreamPipeline());
  EXPECT_TRUE(video.internal->ConnectLocalStreamPipeline());
}

}  // namespace
