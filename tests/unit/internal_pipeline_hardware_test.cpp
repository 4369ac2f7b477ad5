// The hardware path of the local chains, on a machine without Jetson: fakes
// and stand-ins registered under the platform's factory names make
// HardwarePlatform choose it, and keep what they were asked (encoder rate
// properties and restarts, forced IDR frames, watermark properties).

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media_elements/GstText.h"
#include "media_elements/HardwarePlatform.h"
#include "media_elements/InternalPipeline.h"
#include "nvbuf_standin_stats.h"
#include "support/fake_jetson.h"
#include "support/gst_log_capture.h"
#include "support/hardware_standins.h"
#include "support/local_media.h"

namespace {

using namespace orvane_sdk;
using namespace orvane_sdk::media_elements;
using orvane_test::CapsOf;
using orvane_test::TestPipeline;

// Reads one guint property; the named property must really be of type guint, since g_object_get
// writes by the property's own type.
guint UintOf(GstElement* element, const char* name) {
  guint value = 0;
  g_object_get(element, name, &value, nullptr);
  return value;
}

gint IntOf(GstElement* element, const char* name) {
  gint value = 0;
  g_object_get(element, name, &value, nullptr);
  return value;
}

gboolean BoolOf(GstElement* element, const char* name) {
  gboolean value = FALSE;
  g_object_get(element, name, &value, nullptr);
  return value;
}

StreamMediaSettings Camera(CodecType codec, int width, int height) {
  return orvane_test::VideoPublication(codec, width, height);
}

// Fixture order matters. The fake frame modifier is registered before the library registers its
// own. Then come the fake encoders, the converter and decoder names, and the camera source.
// Finally the suite checks that H.264, H.265 and VP9 all take the hardware path, so no test starts
// on the wrong path.
class HardwarePath : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The fake frame modifier must be in place before the library registers
    // its own (software) element.
    ASSERT_TRUE(orvane_test::RegisterFakeHardwareFrameModifier());
    ASSERT_TRUE(orvane_test::RegisterFakeJetsonEncoders());
    standins_ = std::make_unique<orvane_test::HardwareStandins>(
        std::vector<std::string>{"nvvidconv", "nvv4l2decoder"});
    ASSERT_TRUE(orvane_test::InstallCameraStandin(HardwarePlatform::kCameraSource));
    ASSERT_TRUE(HardwarePlatform::UseHardwareVideo(kH264));
    ASSERT_TRUE(HardwarePlatform::UseHardwareVideo(kH265));
    ASSERT_TRUE(HardwarePlatform::UseHardwareVideo(kVP9));
  }
  // Dropping the registrations here removes the factory names after the last test of the suite.
  static void TearDownTestSuite() { standins_.reset(); }

  // Static, so the factory registrations last for every test in the suite rather than one.
  static std::unique_ptr<orvane_test::HardwareStandins> standins_;
  // Each test gets its own pipeline to build its chains in.
  TestPipeline pipeline_;
};

std::unique_ptr<orvane_test::HardwareStandins> HardwarePath::standins_;

TEST_F(HardwarePath, CameraChainsStayInHardwareBuffers) {
  InternalPipeline camera(pipeline_.get(), kInternalSourceMode, kVIDEO, kH264,
                          Camera(kH264, 1280, 720), false);
  const SourcePipeline& s = camera.GetSourcePipeline();
  EXPECT_EQ(FactoryName(s.source), "nvv4l2camerasrc");
  EXPECT_EQ(FactoryName(s.source_videoscale), "nvvidconv");
  // The scaler's capsfilter keeps the requested 1280x720 in NVMM memory.
  EXPECT_EQ(CapsOf(s.source_videoscale_capsfilter),
            "video/x-raw(memory:NVMM), width=(int)1280, height=(int)720");
  EXPECT_EQ(FactoryName(s.nvframemodifierfilter_converter), "nvvidconv");
  EXPECT_EQ(CapsOf(s.nvframemodifierfilter_capsfilter),
            "video/x-raw(memory:NVMM), format=(string)RGBA");
  ASSERT_EQ(FactoryName(s.nvframemodifierfilter), "nvframemodifier");
  EXPECT_FALSE(BoolOf(s.nvframemodifierfilter, "sw-only"));
  EXPECT_EQ(IntOf(s.nvframemodifierfilter, "handle-alpha"), 1);
  EXPECT_EQ(FactoryName(s.converter), "nvvidconv");
  // With no watermark asked for, no separate watermark element is made.
  EXPECT_EQ(s.watermark, nullptr);

  const LocalPipeline& l = camera.GetLocalPipeline();
  EXPECT_EQ(FactoryName(l.converter), "nvvidconv");
  // The local chain builds no software scale, crop or flip element; nvvidconv is used as both
  // converter and transformer.
  EXPECT_EQ(l.videoscale, nullptr);
  EXPECT_EQ(l.videocrop, nullptr);
  EXPECT_EQ(l.videoflip, nullptr);
  EXPECT_EQ(FactoryName(l.transformer), "nvvidconv");
  EXPECT_EQ(CapsOf(l.transform_capsfilter), "video/x-raw(memory:NVMM)");
  EXPECT_EQ(FactoryName(l.nvframemodifierfilter_converter_after), "nvvidconv");
  EXPECT_FALSE(BoolOf(l.nvframemodifierfilter, "sw-only"));
  EXPECT_EQ(IntOf(l.nvframemodifierfilter, "handle-alpha"), 2);

  const PublishPipeline& p = camera.GetPublishPipeline(false);
  EXPECT_EQ(FactoryName(p.encoder), "nvv4l2h264enc");
  // The publish chain has no converter of its own in front of the hardware encoder.
  EXPECT_EQ(p.converter, nullptr);
  EXPECT_EQ(FactoryName(p.parser), "h264parse");
  EXPECT_EQ(FactoryName(p.payloader), "rtph264pay");

  GstCaps* caps = gst_caps_from_string("video/x-raw(memory:NVMM),width=1280,height=720");
  // The source caps are set before LinkPipelines, which is the order this test uses for a
  // successful link.
  camera.SetSourceCaps(caps);
  gst_caps_unref(caps);
  EXPECT_TRUE(camera.LinkPipelines());
}

TEST_F(HardwarePath, EncoderSettingsPerFamily) {
  // Each case lists the values ConfigureEncoder(2000000, false) must leave on the encoder of that
  // codec family; the bitrate entry is the argument passed in.
  struct Case {
    CodecType codec;
    const char* factory;
    std::vector<std::pair<const char*, guint>> expected;
  } cases[] = {
      {kH264,
       "nvv4l2h264enc",
       {{"preset-level", 3}, {"ratecontrol-enable", 1}, {"maxperf-enable", 0},
        {"iframeinterval", 3000}, {"MeasureEncoderLatency", 0}, {"bitrate", 2000000},
        {"profile", 9}}},
      {kH265,
       "nvv4l2h265enc",
       {{"profile", 0}, {"preset-level", 3}, {"ratecontrol-enable", 1}, {"maxperf-enable", 0},
        {"iframeinterval", 3000}, {"MeasureEncoderLatency", 0}, {"bitrate", 2000000}}},
      {kVP9,
       "nvv4l2vp9enc",
       {{"control-rate", 1}, {"preset-level", 1}, {"iframeinterval", 0},
        {"MeasureEncoderLatency", 0}, {"bitrate", 2000000}, {"maxperf-enable", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factory);
    InternalPipeline camera(pipeline_.get(), kInternalSourceMode, kVIDEO, c.codec,
                            Camera(c.codec, 640, 480), false);
    GstElement* encoder = camera.GetPublishPipeline(false).encoder;
    ASSERT_EQ(FactoryName(encoder), c.factory);
    camera.ConfigureEncoder(2000000, false);
    for (const auto& property : c.expected) {
      GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(encoder), property.first);
      ASSERT_NE(spec, nullptr);
      // Boolean properties are read into a gboolean and the rest into a guint, because
      // g_object_get writes by the property's type and the storage must match it.
      const guint value = spec->value_type == G_TYPE_BOOLEAN ? BoolOf(encoder, property.first)
                                                             : UintOf(encoder, property.first);
      EXPECT_EQ(value, property.second) << property.first;
    }
  }
}

TEST_F(HardwarePath, WatermarkIsBlendedByTheFrameModifierAtItsCorner) {
  // A 100x50 image to blend.
  orvane_test::TempPng png(100, 50, 0x00FF00FF);
  struct Case {
    eWatermarkPosition position;
    int x, y;
  } cases[] = {{TopLeft, 10, 20}, {TopRight, 1170, 20}, {BottomLeft, 10, 650},
               {BottomRight, 1170, 650}};
  // Baseline of live buffers in NvBufferStandinStats; each watermarked chain must add exactly one
  // while it exists and give it back when destroyed.
  const int live_before = orvane_platform::GetNvBufferStandinStats().live;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    StreamMediaSettings settings = Camera(kH264, 1280, 720);
    settings.media_settings_.videoSettings.useWatermark = true;
    settings.media_settings_.videoSettings.watermarkOptions = {png.path(), 100, 50, 10,
                                                               20, c.position, 0.5};
    {
      InternalPipeline camera(pipeline_.get(), kInternalSourceMode, kVIDEO, kH264, settings,
                              false);
      GstElement* modifier = camera.GetSourcePipeline().nvframemodifierfilter;
      ASSERT_NE(modifier, nullptr);
      // The modifier blends the image, so the source chain builds no watermark element.
      EXPECT_EQ(camera.GetSourcePipeline().watermark, nullptr);
      // The image buffer already exists once the chain is built, before any caps are known.
      EXPECT_EQ(orvane_platform::GetNvBufferStandinStats().live, live_before + 1);
      // Not before the camera's size is known.
      EXPECT_EQ(IntOf(modifier, "watermark-fd"), 0);
      GstCaps* caps = gst_caps_from_string("video/x-raw(memory:NVMM),width=1280,height=720");
      camera.SetSourceCaps(caps);
      gst_caps_unref(caps);
      // Once the size is known, the modifier gets a positive fd and the corner computed for this
      // case.
      EXPECT_GT(IntOf(modifier, "watermark-fd"), 0);
      EXPECT_EQ(IntOf(modifier, "watermark-x"), c.x);
      EXPECT_EQ(IntOf(modifier, "watermark-y"), c.y);
      gdouble alpha = 0;
      g_object_get(modifier, "watermark-alpha", &alpha, nullptr);
      EXPECT_DOUBLE_EQ(alpha, 0.5);
    }
    // Destroying the chain frees its buffer, so the count returns to the baseline.
    EXPECT_EQ(orvane_platform::GetNvBufferStandinStats().live, live_before);
  }

  StreamMediaSettings missing = Camera(kH264, 1280, 720);
  missing.media_settings_.videoSettings.useWatermark = true;
  // An unreadable image leaves watermark-fd at 0 and no buffer left live.
  missing.media_settings_.videoSettings.watermarkOptions.imageFileName = "/nonexistent.png";
  InternalPipeline camera(pipeline_.get(), kInternalSourceMode, kVIDEO, kH264, missing, false);
  GstCaps* caps = gst_caps_from_string("video/x-raw(memory:NVMM),width=1280,height=720");
  camera.SetSourceCaps(caps);
  gst_caps_unref(caps);
  EXPECT_EQ(IntOf(camera.GetSourcePipeline().nvframemodifierfilter, "watermark-fd"), 0);
  EXPECT_EQ(orvane_platform::GetNvBufferStandinStats().live, live_before);
}

// Pushed hardware frames through the main chain into a fake encoder, which
// lets encoder restarts happen behind the blocked converter pad.
class RunningHardwareEncoder : public HardwarePath {
 protected:
  // Builds the main chain in external-source mode so frames come from the app source. It
  // configures the encoder, gives the app source NVMM caps of 64x48, links the chains and plays.
  // It then pushes one frame, so each test starts with the encoder already running.
  void Start(CodecType codec, guint bitrate) {
    internal_ = std::make_unique<InternalPipeline>(pipeline_.get(), kExternalSourceMode, kVIDEO,
                                                   codec, Camera(codec, 64, 48), false);
    encoder_ = internal_->GetPublishPipeline(false).encoder;
    internal_->ConfigureEncoder(bitrate, false);
    GstCaps* caps = gst_caps_from_string(
        "video/x-raw(memory:NVMM),format=RGBA,width=64,height=48,framerate=30/1");
    g_object_set(internal_->GetAppSource(), "caps", caps, nullptr);
    gst_caps_unref(caps);
    ASSERT_TRUE(internal_->LinkPipelines());
    // The local chain takes system memory only.
    internal_->DisconnectLocalStreamPipeline();
    ASSERT_TRUE(pipeline_.Play());
    PushFrame();
  }

  void PushFrame() {
    const guint before = UintOf(encoder_, "buffers");
    // 64 * 48 * 4 = 12288 bytes, one RGBA frame of the size in the caps.
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 64 * 48 * 4, nullptr);
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(internal_->GetAppSource()), buffer),
              GST_FLOW_OK);
    // Polls the encoder's buffer counter every 2 ms for up to 10 seconds; if the count never
    // grows, the assertion fails.
    const gint64 give_up = g_get_monotonic_time() + 10 * G_TIME_SPAN_SECOND;
    while (UintOf(encoder_, "buffers") == before && g_get_monotonic_time() < give_up) {
      g_usleep(2000);
    }
    ASSERT_GT(UintOf(encoder_, "buffers"), before) << "frame did not reach the encoder";
  }

  void TearDown() override {
    // The pipeline is stopped before the InternalPipeline whose elements it holds is destroyed.
    pipeline_.Stop();
    internal_.reset();
  }

  std::unique_ptr<InternalPipeline> internal_;
  // Borrowed from the publish chain; it is valid only while internal_ exists.
  GstElement* encoder_ = nullptr;
};

TEST_F(RunningHardwareEncoder, SmallChangesMoveThePeakAndLargeOnesRestartTheEncoder) {
  Start(kH264, 2000000);
  // Sets a known peak so the test can see what SetBitrate changes.
  g_object_set(encoder_, "peak-bitrate", 2000000u, nullptr);

  // 2400000 is 400000 above the configured 2000000, below the restart step, so only the peak moves
  // and the bitrate stays.
  internal_->SetBitrate(2400000, false);
  EXPECT_EQ(UintOf(encoder_, "peak-bitrate"), 2400000u);
  EXPECT_EQ(UintOf(encoder_, "bitrate"), 2000000u);

  g_object_set(encoder_, "peak-bitrate", 2000000u, nullptr);
  internal_->SetBitrate(2000300, false);  // the same whole kbit/s
  // 2000300 rounds to the same 2000 kbit/s as the peak, so the peak is not touched.
  EXPECT_EQ(UintOf(encoder_, "peak-bitrate"), 2000000u);
  // A target of 0 changes nothing.
  internal_->SetBitrate(0, false);
  EXPECT_EQ(UintOf(encoder_, "peak-bitrate"), 2000000u);

  // 2500000 - 2000000 = 500000, which takes the restart path instead of moving the peak.
  internal_->SetBitrate(2500000, false);  // exactly the threshold away
  EXPECT_EQ(UintOf(encoder_, "restarts"), 0u) << "restarts only when data reaches it";
  PushFrame();
  EXPECT_EQ(UintOf(encoder_, "restarts"), 1u);
  EXPECT_EQ(UintOf(encoder_, "bitrate"), 2500000u);
  // After the restart, the encoder is set up again with the same preset level that
  // ConfigureEncoder gave it.
  EXPECT_EQ(UintOf(encoder_, "preset-level"), 3u);
  PushFrame();  // and it goes on encoding
  EXPECT_EQ(UintOf(encoder_, "restarts"), 1u);
}

TEST_F(RunningHardwareEncoder, StepsAddUpAgainstTheConfiguredRateNotThePeak) {
  Start(kH264, 2000000);
  // 2200000 and 2400000 are each less than 500000 above the configured 2000000, so each only
  // raises the peak.
  for (guint target : {2200000u, 2400000u}) {
    internal_->SetBitrate(target, false);
    PushFrame();
    EXPECT_EQ(UintOf(encoder_, "peak-bitrate"), target);
    EXPECT_EQ(UintOf(encoder_, "bitrate"), 2000000u);
  }
  // 2600000 is only 200000 above the last peak but 600000 above the configured rate, and the
  // configured rate decides, so the encoder restarts.
  internal_->SetBitrate(2600000, false);
  PushFrame();
  EXPECT_EQ(UintOf(encoder_, "restarts"), 1u);
  EXPECT_EQ(UintOf(encoder_, "bitrate"), 2600000u);
}

TEST_F(RunningHardwareEncoder, HardwareVp9RetunesItsBitrateInPlace) {
  // On the VP9 encoder, SetBitrate writes the bitrate property directly instead of moving a peak.
  Start(kVP9, 1000000);
  internal_->SetBitrate(1200000, false);
  EXPECT_EQ(UintOf(encoder_, "bitrate"), 1200000u);
  // 1200400 is the same 1200 kbit/s as the current rate, so the property stays 1200000.
  internal_->SetBitrate(1200400, false);
  EXPECT_EQ(UintOf(encoder_, "bitrate"), 1200000u);
  PushFrame();
  // The in-place change needs no restart, even after a frame has passed.
  EXPECT_EQ(UintOf(encoder_, "restarts"), 0u);
}

struct RtpSession {
  // Requesting send pad 0 makes rtpbin create session 0, whose internal session object is then
  // fetched through the signal.
  RtpSession() {
    rtpbin = gst_element_factory_make("rtpbin", nullptr);
    gst_object_ref_sink(rtpbin);
    pad = gst_element_request_pad_simple(rtpbin, "send_rtp_sink_0");
    g_signal_emit_by_name(rtpbin, "get-internal-session", 0u, &session);
  }
  // Releases in reverse order: the session reference from the signal, the requested pad and then
  // the bin.
  ~RtpSession() {
    if (session != nullptr) g_object_unref(session);
    gst_element_release_request_pad(rtpbin, pad);
    gst_object_unref(pad);
    gst_object_unref(rtpbin);
  }
  // Emits feedback of the given RTCP type and feedback type, with sender SSRC 1 and media SSRC
  // kMainVideoSsrc and no FCI data, as if the peer had sent it about the main video stream.
  void Feedback(guint type, guint fbtype) {
    g_signal_emit_by_name(session, "on-feedback-rtcp", type, fbtype, 1u,
                          orvane_sdk::media_elements::kMainVideoSsrc, nullptr);
  }
  GstElement* rtpbin = nullptr;
  GstPad* pad = nullptr;
  GObject* session = nullptr;
};

TEST_F(HardwarePath, PictureLossForcesAnIdrOnTheMainHardwareEncoderOnly) {
  orvane_test::GstDebugCapture debug("orvane-internalpipeline", GST_LEVEL_DEBUG);
  InternalPipeline camera(pipeline_.get(), kInternalSourceMode, kVIDEO, kH264,
                          Camera(kH264, 1920, 1080), /*simulcast=*/true);
  GstElement* main_encoder = camera.GetPublishPipeline(false).encoder;
  GstElement* layer_encoder = camera.GetPublishPipeline(true).encoder;
  ASSERT_EQ(FactoryName(layer_encoder), "nvv4l2h264enc");
  EXPECT_EQ(FactoryName(camera.GetPublishPipeline(true).converter), "nvvidconv");
  EXPECT_EQ(camera.GetPublishPipeline(true).resampler, nullptr);
  // Both payloaders wait for a key frame before they send.
  const GQuark dropping = g_quark_from_static_string("DROPPING_UNTIL_KEY_FRAME");
  for (bool simulcast : {false, true}) {
    g_autoptr(GstPad) pad =
        gst_element_get_static_pad(camera.GetPublishPipeline(simulcast).payloader, "sink");
    EXPECT_NE(g_object_get_qdata(G_OBJECT(pad), dropping), nullptr) << simulcast;
  }

  RtpSession rtp;
  ASSERT_NE(rtp.session, nullptr);
  // Connects the main chain's key-frame handling to the session's feedback.
  camera.EnableKeyframeHandling(rtp.session);
  rtp.Feedback(206, 1);  // PLI
  EXPECT_EQ(UintOf(main_encoder, "force-idr-count"), 1u);
  // The feedback names the main SSRC, so only the main encoder is told to force an IDR frame; the
  // layer encoder's count stays 0.
  EXPECT_EQ(UintOf(layer_encoder, "force-idr-count"), 0u);
  EXPECT_TRUE(debug.Contains("PLI is requested"));
  rtp.Feedback(205, 1);  // NACK
  rtp.Feedback(206, 15);  // REMB is not a picture loss
  EXPECT_EQ(UintOf(main_encoder, "force-idr-count"), 1u);
  EXPECT_TRUE(debug.Contains("NACK is requested"));
}

TEST_F(HardwarePath, PictureLossIsNotHandledHereForSoftwareEncoders) {
  orvane_test::GstDebugCapture debug("orvane-internalpipeline", GST_LEVEL_DEBUG);
  // VP8 uses the software vp8enc, so the PLI leaves no "PLI is requested" line in this pipeline's
  // debug log.
  InternalPipeline camera(pipeline_.get(), kInternalSourceMode, kVIDEO, kVP8,
                          Camera(kVP8, 640, 480), false);
  ASSERT_EQ(FactoryName(camera.GetPublishPipeline(false).encoder), "vp8enc");
  RtpSession rtp;
  camera.EnableKeyframeHandling(rtp.session);
  rtp.Feedback(206, 1);
  EXPECT_FALSE(debug.Contains("PLI is requested"));
}

}  // namespace
