// Capture chains of a published camera or screen: a live test source stands
// in for the V4L2 camera (no device is needed), the application's frame
// modifier changes what is encoded, local frames come from the source chain
// or, with a transform, from the local chain, and the watermark lands where
// its options say.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media_elements/GstText.h"
#include "media_elements/InternalPipeline.h"
#include "support/local_media.h"
#include "support/log_capture.h"

namespace {

using namespace orvane_sdk;
using namespace orvane_sdk::media_elements;
using orvane_test::CapsOf;
using orvane_test::LocalFrame;
using orvane_test::PixelAt;
using orvane_test::RecordingLocalSubscriber;
using orvane_test::RgbaFrame;
using orvane_test::TestPipeline;

// Opaque red and opaque black in the 32-bit packing compared against PixelAt results.
constexpr uint32_t kRed = 0xFF0000FF;
constexpr uint32_t kBlack = 0x000000FF;

// Paints every frame red and remembers what it was given.
class RedPainter : public IFrameModifier {
 public:
  // Ignores the stride and walks size bytes as packed 4-byte pixels, writing R=255, G=0, B=0 and
  // leaving alpha as it is. Each call's size and stride are recorded for the assertions.
  void ModifyFrame(unsigned char* data, size_t size, size_t stride) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // i + 3 < size keeps the last pixel's writes in bounds when size is not a multiple of 4.
    for (size_t i = 0; i + 3 < size; i += 4) {
      data[i] = 255;
      data[i + 1] = 0;
      data[i + 2] = 0;
    }
    sizes_.push_back(size);
    strides_.push_back(stride);
  }
  // Returns copies, so the test can read them while streaming threads keep appending.
  std::vector<size_t> Strides() {
    std::lock_guard<std::mutex> lock(mutex_);
    return strides_;
  }
  std::vector<size_t> Sizes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizes_;
  }

 private:
  std::mutex mutex_;
  std::vector<size_t> sizes_;
  std::vector<size_t> strides_;
};

class CameraChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    orvane_test::LogCapture::Start();
    ASSERT_TRUE(orvane_test::InstallCameraStandin());
  }

  static StreamMediaSettings Camera(int width, int height) {
    return orvane_test::VideoPublication(kVP8, width, height);
  }

  // Builds, configures as the send pipeline does, links and plays.
  void Start(const StreamMediaSettings& settings, int camera_width, int camera_height) {
    // Source caps, subscriber, encoder and convert caps are all set before LinkPipelines. The RTP
    // caps filter is linked to a sink only after that call.
    internal_ = std::make_unique<InternalPipeline>(pipeline_.get(), kInternalSourceMode, kVIDEO,
                                                   kVP8, settings, false);
    GstCaps* source = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, camera_width,
                                          "height", G_TYPE_INT, camera_height, "framerate",
                                          GST_TYPE_FRACTION, 30, 1, nullptr);
    internal_->SetSourceCaps(source);
    gst_caps_unref(source);
    internal_->SetLocalStreamSubscriber(&subscriber_);
    internal_->ConfigureEncoder(500000, false);
    GstCaps* convert = gst_caps_from_string("video/x-raw,format=I420");
    internal_->SetSourceConvertCaps(convert);
    gst_caps_unref(convert);
    ASSERT_TRUE(internal_->LinkPipelines());
    GstElement* sink = pipeline_.Add("fakesink");
    // With sync and async off, the sink neither waits on the clock nor holds up the change to
    // PLAYING.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    ASSERT_TRUE(gst_element_link(internal_->GetPublishPipeline(false).rtp_capsfilter, sink));
  }

  // Stopping before InternalPipeline is destroyed ensures no streaming thread still runs inside
  // its elements.
  void TearDown() override {
    pipeline_.Stop();
    internal_.reset();
  }

  // The frame modifier is called from streaming threads until the pipeline
  // stops: it lives longer than the pipeline.
  RedPainter painter_;
  RecordingLocalSubscriber subscriber_;
  TestPipeline pipeline_;
  std::unique_ptr<InternalPipeline> internal_;
};

// Checks the element in each slot of the software camera chain. It expects v4l2src, a scaler whose
// caps are the requested size, RGBA conversion ahead of nvframemodifier, and a JPEG decoder. There
// is no watermark and no app source without those options. The source chain's modifier has
// handle-alpha 1 and the local chain's has 2.
TEST_F(CameraChain, SoftwareCameraChainAndItsDevice) {
  StreamMediaSettings settings = Camera(320, 240);
  InternalPipeline camera(pipeline_.get(), kInternalSourceMode, kVIDEO, kVP8, settings, false);
  const SourcePipeline& s = camera.GetSourcePipeline();
  EXPECT_EQ(FactoryName(s.source), "v4l2src");
  EXPECT_EQ(FactoryName(s.source_videoscale), "videoscale");
  EXPECT_EQ(CapsOf(s.source_videoscale_capsfilter), "video/x-raw, width=(int)320, height=(int)240");
  EXPECT_EQ(FactoryName(s.nvframemodifierfilter_converter), "videoconvert");
  EXPECT_EQ(CapsOf(s.nvframemodifierfilter_capsfilter), "video/x-raw, format=(string)RGBA");
  EXPECT_EQ(FactoryName(s.nvframemodifierfilter), "nvframemodifier");
  gboolean sw_only = FALSE;
  gint handle_alpha = 0;
  g_object_get(s.nvframemodifierfilter, "sw-only", &sw_only, "handle-alpha", &handle_alpha,
               nullptr);
  EXPECT_TRUE(sw_only);
  EXPECT_EQ(handle_alpha, 1);
  EXPECT_EQ(FactoryName(s.converter), "videoconvert");
  EXPECT_EQ(FactoryName(s.mjpg_decoder), "jpegdec");
  EXPECT_EQ(s.watermark, nullptr);
  EXPECT_EQ(camera.GetAppSource(), nullptr);
  const LocalPipeline& l = camera.GetLocalPipeline();
  g_object_get(l.nvframemodifierfilter, "handle-alpha", &handle_alpha, nullptr);
  EXPECT_EQ(handle_alpha, 2);
  EXPECT_EQ(FactoryName(l.sink), "appsink");

  // Reads the v4l2src device property; g_object_get hands back a string the caller must free.
  auto device = [&] {
    gchar* value = nullptr;
    g_object_get(s.source, "device", &value, nullptr);
    std::string result = value != nullptr ? value : "";
    g_free(value);
    return result;
  };
  camera.SetSourceDevice(3);
  EXPECT_EQ(device(), "/dev/video3");
  // A negative index is ignored, so the device set by the previous call stays.
  camera.SetSourceDevice(-1);
  EXPECT_EQ(device(), "/dev/video3");

  // The camera's size is what its caps say; caps without a size leave it.
  GstCaps* caps = gst_caps_from_string("video/x-raw,width=1280,height=720");
  camera.SetSourceCaps(caps);
  gst_caps_unref(caps);
  caps = gst_caps_from_string("video/x-raw,format=YUY2");
  camera.SetSourceCaps(caps);
  gst_caps_unref(caps);
  EXPECT_EQ(camera.GetCameraOutputWidth(), 1280);
  EXPECT_EQ(camera.GetCameraOutputHeight(), 720);
}

// The scaler targets sourceWidth x sourceHeight only when both are non-zero. Otherwise it keeps
// the video size, so 640x0 still gives 320x240.
TEST_F(CameraChain, CaptureSizeIsTheSourceSizeOnlyWhenBothAreSet) {
  struct Case {
    int source_width, source_height;
    const char* caps;
  } cases[] = {{0, 0, "video/x-raw, width=(int)320, height=(int)240"},
               {640, 0, "video/x-raw, width=(int)320, height=(int)240"},
               {0, 480, "video/x-raw, width=(int)320, height=(int)240"},
               {640, 480, "video/x-raw, width=(int)640, height=(int)480"}};
  for (const Case& c : cases) {
    StreamMediaSettings settings = Camera(320, 240);
    settings.media_settings_.videoSettings.sourceWidth = c.source_width;
    settings.media_settings_.videoSettings.sourceHeight = c.source_height;
    InternalPipeline camera(pipeline_.get(), kInternalSourceMode, kVIDEO, kVP8, settings, false);
    EXPECT_EQ(CapsOf(camera.GetSourcePipeline().source_videoscale_capsfilter), c.caps)
        << c.source_width << "x" << c.source_height;
  }
}

// With MJPG on, the decoder is fed by the source caps filter, and mjpg_capsfilter after it feeds
// the scaler. The camera width, 640, comes from the JPEG caps.
TEST_F(CameraChain, JpegCameraIsDecodedBeforeScaling) {
  StreamMediaSettings settings = Camera(320, 240);
  InternalPipeline camera(pipeline_.get(), kInternalSourceMode, kVIDEO, kVP8, settings, false);
  camera.SetIsMjpg(true);
  GstCaps* jpeg = gst_caps_from_string("image/jpeg,width=640,height=480");
  camera.SetSourceCaps(jpeg);
  gst_caps_unref(jpeg);
  GstCaps* raw = gst_caps_from_string("video/x-raw");
  camera.SetSourceJpegCaps(raw);
  gst_caps_unref(raw);
  ASSERT_TRUE(camera.LinkPipelines());
  const SourcePipeline& s = camera.GetSourcePipeline();
  // g_autoptr releases each pad reference, including the peers returned by gst_pad_get_peer, when
  // the test ends.
  g_autoptr(GstPad) decoder_in = gst_element_get_static_pad(s.mjpg_decoder, "sink");
  g_autoptr(GstPad) from = gst_pad_get_peer(decoder_in);
  ASSERT_NE(from, nullptr);
  EXPECT_EQ(GST_OBJECT_PARENT(from), GST_OBJECT(s.capsfilter));
  g_autoptr(GstPad) scaler_in = gst_element_get_static_pad(s.source_videoscale, "sink");
  g_autoptr(GstPad) scaler_from = gst_pad_get_peer(scaler_in);
  EXPECT_EQ(GST_OBJECT_PARENT(scaler_from), GST_OBJECT(s.mjpg_capsfilter));
  EXPECT_EQ(CapsOf(s.mjpg_capsfilter), "video/x-raw");
  EXPECT_EQ(camera.GetCameraOutputWidth(), 640);
}

// The camera gives 320x240 while the settings ask for 160x120. The modifier therefore sees scaled
// RGBA frames with stride 160*4=640 and size 160*120*4=76800. The encoder receives the painted
// frames after conversion to I420.
TEST_F(CameraChain, FrameModifierChangesWhatIsEncodedWhileLocalFramesComeFromTheSource) {
  StreamMediaSettings settings = Camera(160, 120);
  settings.frame_modifier = &painter_;
  // The camera delivers a larger picture than is sent; the modifier gets the
  // scaled frames with their own stride.
  Start(settings, 320, 240);
  EXPECT_TRUE(internal_->GetFramesFromFrameModifier());
  EXPECT_FALSE(internal_->IsTransformActivated());
  g_autoptr(GstPad) encoder_in =
      gst_element_get_static_pad(internal_->GetPublishPipeline(false).encoder, "sink");
  orvane_test::BufferCounter input(encoder_in);
  ASSERT_TRUE(pipeline_.Play());

  ASSERT_TRUE(input.WaitForBuffers(3));
  ASSERT_TRUE(subscriber_.WaitForFrames(3));
  ASSERT_FALSE(painter_.Strides().empty());
  EXPECT_EQ(painter_.Strides().front(), 160u * 4);
  EXPECT_EQ(painter_.Sizes().front(), 160u * 120 * 4);

  // I420 red: Y about 81, U about 90, V about 240 (BT.601).
  const std::vector<uint8_t> frame = input.Last();
  // I420 has 12 bits per pixel: 19200 Y bytes plus two 80x60 chroma planes of 4800 bytes each,
  // 28800 in all.
  ASSERT_EQ(frame.size(), 160u * 120 * 3 / 2);
  // Centre samples: Y at row 60, column 80. The U plane starts after 19200 bytes and is read at
  // chroma row 30, column 40. The V plane starts 4800 bytes after U.
  const uint8_t y = frame[160 * 60 + 80];
  const uint8_t u = frame[160 * 120 + 80 * 30 + 40];
  const uint8_t v = frame[160 * 120 + 80 * 60 + 80 * 30 + 40];
  EXPECT_NEAR(y, 81, 6);
  EXPECT_NEAR(u, 90, 6);
  EXPECT_NEAR(v, 240, 6);

  // Local frames have the sent size and come before the modification.
  const LocalFrame local = subscriber_.Frames().back();
  EXPECT_EQ(local.stride, 160u * 4);
  EXPECT_EQ(local.size, 160u * 120 * 4);
  // The top-left local pixel is not red, so local frames were taken before painting.
  EXPECT_NE(PixelAt(local.data, local.stride, 0, 0), kRed);
}

// Cropping 40 from the left and 20 from the bottom of 160x120 gives 120x100 with stride 480. Every
// frame after Play must have that shape, so none may come from the untransformed source chain.
TEST_F(CameraChain, WithATransformLocalFramesComeOnlyFromTheLocalChain) {
  StreamMediaSettings settings = Camera(160, 120);
  Start(settings, 160, 120);
  MediaSettings media = settings.media_settings_;
  media.videoSettings.cropSettings.left = 40;
  media.videoSettings.cropSettings.bottom = 20;
  internal_->SetLocalVideoTransform(media);
  EXPECT_TRUE(internal_->IsTransformActivated());
  ASSERT_TRUE(pipeline_.Play());
  ASSERT_TRUE(subscriber_.WaitForFrames(6));
  for (const LocalFrame& frame : subscriber_.Frames()) {
    EXPECT_EQ(frame.stride, 120u * 4);
    EXPECT_EQ(frame.size, 120u * 100 * 4);
  }

  // Back without transform: the source chain's frames again.
  internal_->SetLocalVideoTransform(settings.media_settings_);
  // Two consecutive full-width frames are required, so a single late frame does not satisfy the
  // wait.
  ASSERT_TRUE(subscriber_.WaitUntil([](const std::vector<LocalFrame>& frames) {
    return frames.size() >= 2 && frames.back().stride == 160u * 4 &&
           frames[frames.size() - 2].stride == 160u * 4;
  }));
}

// The offsets take the sign of the corner: positive from the left or top edge, negative from the
// right or bottom. For example, TopRight with option offsets 10 and 20 gives x -10 and y 20.
// positioning-mode stays 0 for every corner, and after linking the overlay is fed by the frame
// modifier.
TEST_F(CameraChain, SoftwareWatermarkOverlaySitsBehindTheFrameModifier) {
  orvane_test::TempPng png(8, 6, kRed);
  struct Case {
    eWatermarkPosition position;
    int offset_x, offset_y;
  } cases[] = {{TopLeft, 10, 20}, {TopRight, -10, 20}, {BottomLeft, 10, -20}, {BottomRight, -10, -20}};
  for (const Case& c : cases) {
    StreamMediaSettings settings = Camera(160, 120);
    VideoSettings& video = settings.media_settings_.videoSettings;
    video.useWatermark = true;
    // In order: image path, width 100, height 50, x offset 10, y offset 20, corner, alpha 0.75.
    video.watermarkOptions = {png.path(), 100, 50, 10, 20, c.position, 0.75};
    InternalPipeline camera(pipeline_.get(), kInternalSourceMode, kVIDEO, kVP8, settings, false);
    GstElement* overlay = camera.GetSourcePipeline().watermark;
    ASSERT_EQ(FactoryName(overlay), "gdkpixbufoverlay");
    gchar* location = nullptr;
    gint width = 0, height = 0, x = 0, y = 0, mode = -1;
    gdouble alpha = 0;
    g_object_get(overlay, "location", &location, "overlay-width", &width, "overlay-height",
                 &height, "offset-x", &x, "offset-y", &y, "alpha", &alpha, "positioning-mode",
                 &mode, nullptr);
    EXPECT_EQ(std::string(location), png.path());
    g_free(location);
    EXPECT_EQ(width, 100);
    EXPECT_EQ(height, 50);
    EXPECT_EQ(x, c.offset_x) << c.position;
    EXPECT_EQ(y, c.offset_y) << c.position;
    EXPECT_DOUBLE_EQ(alpha, 0.75);
    EXPECT_EQ(mode, 0);
    ASSERT_TRUE(camera.LinkPipelines());
    g_autoptr(GstPad) overlay_in = gst_element_get_static_pad(overlay, "sink");
    g_autoptr(GstPad) from = gst_pad_get_peer(overlay_in);
    EXPECT_EQ(GST_OBJECT_PARENT(from), GST_OBJECT(camera.GetSourcePipeline().nvframemodifierfilter));
  }
}

// A missing image file is logged, the watermark slot stays null, and the chain still links and
// delivers frames.
TEST_F(CameraChain, MissingWatermarkImageIsReportedAndLeftOut) {
  StreamMediaSettings settings = Camera(160, 120);
  settings.media_settings_.videoSettings.useWatermark = true;
  settings.media_settings_.videoSettings.watermarkOptions.imageFileName = "/nonexistent/mark.png";
  // The mark is taken before Start builds the chain, so only messages from this construction are
  // searched.
  const size_t mark = orvane_test::LogCapture::Mark();
  Start(settings, 160, 120);
  EXPECT_EQ(internal_->GetSourcePipeline().watermark, nullptr);
  EXPECT_NE(orvane_test::LogCapture::Since(mark).find(
                "Failed to create watermark because provided image file /nonexistent/mark.png "
                "does not exist"),
            std::string::npos);
  ASSERT_TRUE(pipeline_.Play());
  EXPECT_TRUE(subscriber_.WaitForFrames(2));
}

// Frames pushed by the application: the overlay is drawn before the tee, so
// local frames show it where the options put it.
TEST(PushedFramesWatermark, LandsAtThePositionOfItsCorner) {
  orvane_test::TempPng png(8, 6, kRed);
  struct Case {
    eWatermarkPosition position;
    int left, top;  // expected top-left corner of the mark in a 64x48 frame
  } cases[] = {{TopLeft, 4, 2}, {TopRight, 52, 2}, {BottomLeft, 4, 40}, {BottomRight, 52, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    StreamMediaSettings settings;
    settings.videoCodecType_ = kVP8;
    VideoSettings& video = settings.media_settings_.videoSettings;
    video.videoWidth = 64;
    video.videoHeight = 48;
    video.useWatermark = true;
    // An 8x6 mark with offsets 4 and 2 in a 64x48 frame. Right-hand corners put its left edge at
    // 64-4-8=52, and bottom corners put its top edge at 48-2-6=40.
    video.watermarkOptions = {png.path(), 8, 6, 4, 2, c.position, 1.0};
    RecordingLocalSubscriber subscriber;
    TestPipeline pipeline;
    // In external source mode, frames come in through GetAppSource instead of a capture device.
    auto internal = std::make_unique<InternalPipeline>(pipeline.get(), kExternalSourceMode, kVIDEO,
                                                       kVP8, settings, false);
    internal->SetLocalStreamSubscriber(&subscriber);
    internal->ConfigureEncoder(500000, false);
    ASSERT_TRUE(internal->LinkPipelines());
    GstElement* sink = pipeline.Add("fakesink");
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    ASSERT_TRUE(gst_element_link(internal->GetPublishPipeline(false).rtp_capsfilter, sink));
    ASSERT_TRUE(pipeline.Play());
    const auto black = RgbaFrame(64, 48, [](int, int) { return kBlack; });
    // Four black frames are pushed; the check waits for two local frames and reads the last one.
    ASSERT_TRUE(orvane_test::PushRgbaFrames(internal->GetAppSource(), 64, 48, black, 4));
    ASSERT_TRUE(subscriber.WaitForFrames(2));
    const LocalFrame frame = subscriber.Frames().back();
    ASSERT_EQ(frame.stride, 64u * 4);
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        // Every pixel is checked: inside the 8x6 rectangle it must be exactly red at alpha 1.0,
        // and everywhere else it must still be black.
        const bool inside = x >= c.left && x < c.left + 8 && y >= c.top && y < c.top + 6;
        const uint32_t pixel = PixelAt(frame.data, frame.stride, x, y);
        ASSERT_EQ(pixel, inside ? kRed : kBlack) << "at " << x << "," << y;
      }
    }
    // Stopped inside the loop because the pipeline and subscriber belong to each case.
    pipeline.Stop();
  }
}

class ScreenChain : public ::testing::Test {};

// The share rectangle is passed to ximagesrc's startx, starty, endx and endy unchanged. An empty
// window name leaves xname null, while a given name is passed through as is.
TEST_F(ScreenChain, ScreenAreaAndWindowGoToTheCaptureElement) {
  struct Case {
    const char* window;
    const char* expected_xname;
  } cases[] = {{"", nullptr}, {"Shared window", "Shared window"}};
  for (const Case& c : cases) {
    StreamMediaSettings settings;
    settings.type_ = eScreen;
    settings.videoCodecType_ = kVP8;
    settings.desktop_share_options_.start_x = 10;
    settings.desktop_share_options_.start_y = 20;
    settings.desktop_share_options_.end_x = 330;
    settings.desktop_share_options_.end_y = 260;
    settings.desktop_share_options_.window_name = c.window;
    TestPipeline pipeline;
    InternalPipeline screen(pipeline.get(), kInternalSourceMode, kVIDEO, kVP8, settings, false);
    GstElement* source = screen.GetSourcePipeline().source;
    ASSERT_EQ(FactoryName(source), "ximagesrc");
    guint startx = 0, starty = 0, endx = 0, endy = 0;
    gchar* xname = nullptr;
    g_object_get(source, "startx", &startx, "starty", &starty, "endx", &endx, "endy", &endy,
                 "xname", &xname, nullptr);
    EXPECT_EQ(startx, 10u);
    EXPECT_EQ(starty, 20u);
    EXPECT_EQ(endx, 330u);
    EXPECT_EQ(endy, 260u);
    if (c.expected_xname == nullptr) {
      EXPECT_EQ(xname, nullptr);
    } else {
      EXPECT_STREQ(xname, c.expected_xname);
    }
    g_free(xname);
    // A screen has no device to choose.
    screen.SetSourceDevice(2);
    EXPECT_EQ(screen.GetSourcePipeline().watermark, nullptr);
  }
}

// Skipped without an X display. The captured area is scaled to 128x96 RGBA local frames, and at
// least one RTP packet must leave the caps filter.
TEST_F(ScreenChain, ScreenFramesReachTheSubscriberUnderX) {
  if (g_getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (xvfb-run)";
  StreamMediaSettings settings;
  settings.type_ = eScreen;
  settings.videoCodecType_ = kVP8;
  settings.media_settings_.videoSettings.videoWidth = 128;
  settings.media_settings_.videoSettings.videoHeight = 96;
  settings.desktop_share_options_.end_x = 255;
  settings.desktop_share_options_.end_y = 191;
  RecordingLocalSubscriber subscriber;
  TestPipeline pipeline;
  auto screen = std::make_unique<InternalPipeline>(pipeline.get(), kInternalSourceMode, kVIDEO,
                                                   kVP8, settings, false);
  GstCaps* caps = gst_caps_from_string("video/x-raw,framerate=5/1");
  screen->SetSourceCaps(caps);
  gst_caps_unref(caps);
  caps = gst_caps_from_string("video/x-raw,format=I420");
  screen->SetSourceConvertCaps(caps);
  gst_caps_unref(caps);
  screen->ConfigureEncoder(300000, false);
  screen->SetLocalStreamSubscriber(&subscriber);
  ASSERT_TRUE(screen->LinkPipelines());
  GstElement* sink = pipeline.Add("fakesink");
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  ASSERT_TRUE(gst_element_link(screen->GetPublishPipeline(false).rtp_capsfilter, sink));
  g_autoptr(GstPad) rtp_out =
      gst_element_get_static_pad(screen->GetPublishPipeline(false).rtp_capsfilter, "src");
  orvane_test::RtpCapture rtp(rtp_out);
  ASSERT_TRUE(pipeline.Play());
  ASSERT_TRUE(subscriber.WaitForFrames(2));
  EXPECT_EQ(subscriber.Frames().back().stride, 128u * 4);
  EXPECT_EQ(subscriber.Frames().back().size, 128u * 96 * 4);
  ASSERT_TRUE(rtp.WaitForPackets(1));
  pipeline.Stop();
}

}  // namespace
