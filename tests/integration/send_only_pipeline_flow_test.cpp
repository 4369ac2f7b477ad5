// The send-only pipeline with media flowing in real GStreamer pipelines:
// pushed frames and a (stand-in) camera reach the encoders and webrtcbin's
// sink pads as RTP with the fixed payload types and SSRCs, a new frame size
// reconfigures the caps once, frames that do not fit are refused, pushed and
// captured (under X) screen shares get there as a camera does, and REMB
// packets from the media server, fed into a real RTP session, set the
// encoder's bitrate through the sender-side estimator.

#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_elements/DeviceMonitor.h"
#include "media_elements/InternalPipeline.h"
#include "media_elements/WebRtcSendOnlyPipeline.h"
#include "media_elements/remb/KmsRtcpPsfbAfb.h"
#include "support/local_media.h"
#include "support/log_capture.h"
#include "support/recording_subscriber.h"
#include "support/test_device_provider.h"

using namespace orvane_sdk;
using namespace orvane_sdk::media_elements;
using orvane_test::BufferCounter;
using orvane_test::LogCapture;
using orvane_test::RtpCapture;

namespace {

constexpr int kCameraDevice = 4;

class Environment : public testing::Environment {
 public:
  void SetUp() override {
    LogCapture::Start();
    orvane_test::RegisterFakeDeviceProvider(
        {{"Video/Source", "Test camera", "video/x-raw, format=YUY2, width=320, height=240, framerate=30/1",
          {{"device.path", "/dev/video4"}}}});
    MediaPipeline::InitializeGStreamer();
    // The monitor loads the V4L2 plug-in, whose source the stand-in replaces.
    DeviceMonitor::GetInstance();
    ASSERT_TRUE(orvane_test::InstallCameraStandin());
  }
};
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new Environment);

class RecordingListener : public IPipelineListener {
 public:
  void UpdateQoE(long) override {}
  void UpdateVideoCaps(int, int, int) override {}
  void UpdateVideoBitrate(unsigned int bitrate) override {
    std::lock_guard<std::mutex> lock(mutex_);
    bitrates_.push_back(bitrate);
  }
  std::vector<unsigned> Bitrates() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bitrates_;
  }

 private:
  std::mutex mutex_;
  std::vector<unsigned> bitrates_;
};

StreamMediaSettings Pushed(int width, int height, VideoFormatType format = kRGBA) {
  StreamMediaSettings settings;
  settings.videoCodecType_ = kVP8;
  settings.bitrate = 2000;
  settings.media_settings_.sourceMode = kExternalSourceMode;
  settings.media_settings_.videoSettings.videoWidth = width;
  settings.media_settings_.videoSettings.videoHeight = height;
  settings.media_settings_.videoSettings.videoFormatType = format;
  return settings;
}

// Repeats |step| (one frame's worth) until |done| or a bound of 20 s.
bool KeepPushingUntil(const std::function<bool()>& done, const std::function<void()>& step) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    step();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

size_t Occurrences(const std::string& text, const std::string& pattern) {
  size_t count = 0;
  for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1)) {
    ++count;
  }
  return count;
}

GstPad* SinkPadOf(GstElement* element) { return gst_element_get_static_pad(element, "sink"); }
GstPad* SrcPadOf(GstElement* element) { return gst_element_get_static_pad(element, "src"); }

// Width and height of the caps on a pad now; 0 x 0 without caps.
std::pair<int, int> SizeOn(GstPad* pad) {
  int width = 0, height = 0;
  g_autoptr(GstCaps) caps = gst_pad_get_current_caps(pad);
  if (caps != nullptr) {
    gst_structure_get_int(gst_caps_get_structure(caps, 0), "width", &width);
    gst_structure_get_int(gst_caps_get_structure(caps, 0), "height", &height);
  }
  return {width, height};
}

guint TargetBitrate(GstElement* encoder) {
  gint bitrate = 0;
  g_object_get(encoder, "target-bitrate", &bitrate, nullptr);
  return static_cast<guint>(bitrate);
}

class SendFlowTest : public testing::Test {
 protected:
  void SetUp() override {
    media_ = std::make_shared<MediaPipeline>();
    webrtcbin_ = gst_element_factory_make("webrtcbin", nullptr);
    ASSERT_NE(webrtcbin_, nullptr);
    gst_bin_add(GST_BIN(media_->GetPipeline()), webrtcbin_);
  }
  void TearDown() override {
    gst_element_set_state(media_->GetPipeline(), GST_STATE_NULL);
    pipeline_.reset();
  }

  WebRtcSendOnlyPipeline* Start(const StreamMediaSettings& settings, bool video_only = true) {
    pipeline_ = std::make_unique<WebRtcSendOnlyPipeline>(media_, &listener_);
    if (video_only) {
      pipeline_->Configure(kVIDEO, settings);
    } else {
      pipeline_->Configure(settings);
    }
    pipeline_->ConnectToWebRtcBin(webrtcbin_, nullptr);
    EXPECT_TRUE(Play());
    return pipeline_.get();
  }

  // Frames are taken once the sources play (the sinks only get there with
  // the first frames).
  bool Play() {
    if (gst_element_set_state(media_->GetPipeline(), GST_STATE_PLAYING) ==
        GST_STATE_CHANGE_FAILURE) {
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (MediaType type : {kAUDIO, kVIDEO}) {
      InternalPipeline* local = pipeline_->GetInternalPipeline(type);
      GstElement* source = local != nullptr ? local->GetSourcePipeline().source : nullptr;
      while (source != nullptr && GST_STATE(source) != GST_STATE_PLAYING) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return true;
  }

  InternalPipeline* Video() { return pipeline_->GetInternalPipeline(kVIDEO); }
  // What feeds webrtcbin's sink pad of that name. webrtcbin holds data back
  // inside the pad until a session is negotiated, so the packets are watched
  // where they enter it.
  GstPad* WebRtcSink(const char* name) {
    g_autoptr(GstPad) sink = gst_element_get_static_pad(webrtcbin_, name);
    return sink != nullptr ? gst_pad_get_peer(sink) : nullptr;
  }

  std::shared_ptr<MediaPipeline> media_;
  GstElement* webrtcbin_ = nullptr;  // owned by the pipeline
  RecordingListener listener_;
  std::unique_ptr<WebRtcSendOnlyPipeline> pipeline_;
};

TEST_F(SendFlowTest, PushedAudioAndVideoReachWebRtcBinAsRtp) {
  WebRtcSendOnlyPipeline* pipeline = Start(Pushed(320, 240), false);
  g_autoptr(GstPad) audio_pad = WebRtcSink("sink_0");
  g_autoptr(GstPad) video_pad = WebRtcSink("sink_1");
  ASSERT_NE(audio_pad, nullptr);
  ASSERT_NE(video_pad, nullptr);
  RtpCapture audio(audio_pad);
  RtpCapture video(video_pad);

  std::vector<uint8_t> frame =
      orvane_test::RgbaFrame(320, 240, [](int x, int) { return x < 160 ? 0xFF0000FFu : 0x0000FFFFu; });
  // 10 ms of 48 kHz stereo S16LE, the default audio settings.
  std::vector<uint8_t> samples(480 * 2 * 2, 0);
  bool pushed = true;
  EXPECT_TRUE(KeepPushingUntil(
      // webrtcbin takes the first packet of each and keeps the rest for a
      // negotiated session.
      [&] { return !audio.Packets().empty() && !video.Packets().empty(); },
      [&] {
        pushed = pipeline->PutVideoFrame(frame.data(), frame.size(), 320 * 4) && pushed;
        pushed = pipeline->PutAudioFrame(samples.data(), samples.size()) && pushed;
      }))
      << audio.Packets().size() << " audio and " << video.Packets().size() << " video packets";
  EXPECT_TRUE(pushed);
  // The video carries its send time for the media server's estimate of the
  // uplink, under the id the offer gives it.
  for (const auto& packet : audio.Packets()) {
    EXPECT_EQ(packet.payload_type, 104u);
    EXPECT_EQ(packet.ssrc, 223344u);
    EXPECT_FALSE(packet.abs_send_time);
  }
  for (const auto& packet : video.Packets()) {
    EXPECT_EQ(packet.payload_type, 105u);
    EXPECT_EQ(packet.ssrc, 112233u);
    EXPECT_TRUE(packet.abs_send_time);
  }
  // The frames were taken at the configured size: nothing was reconfigured.
  EXPECT_EQ(pipeline->GetVideoWidth(), 320);
  EXPECT_EQ(pipeline->GetVideoHeight(), 240);
}

TEST_F(SendFlowTest, FramesOfEachFormatReconfigureOnceForANewSize) {
  struct Case {
    VideoFormatType format;
    size_t stride;
    size_t size;
    int width, height;
  };
  const Case cases[] = {
      {kRGBA, 5120, 2949120, 1280, 576},
      {kNV12, 480, 480 * 160, 320, 160},     // two thirds of the stride
      {kUYVY, 352, 352 * 144, 176, 144},     // half the stride
      {kGRAY8, 200, 200 * 120, 200, 120},
      {kI420, 240, 240 * 120, 160, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " stride " + std::to_string(c.stride));
    TearDown();
    SetUp();
    WebRtcSendOnlyPipeline* pipeline = Start(Pushed(640, 480, c.format));
    g_autoptr(GstPad) encoder_sink = SinkPadOf(Video()->GetPublishPipeline(false).encoder);
    g_autoptr(GstPad) encoder_src = SrcPadOf(Video()->GetPublishPipeline(false).encoder);
    BufferCounter encoded(encoder_src);

    std::vector<uint8_t> frame(c.size, 0x80);
    const size_t mark = LogCapture::Mark();
    bool pushed = true;
    EXPECT_TRUE(KeepPushingUntil([&] { return encoded.Buffers() >= 3; }, [&] {
      pushed = pipeline->PutVideoFrame(frame.data(), frame.size(), c.stride) && pushed;
    }));
    EXPECT_TRUE(pushed);
    EXPECT_EQ(Occurrences(LogCapture::Since(mark), "ReconfigureVideoOnNewSize app caps: "), 1u);
    EXPECT_EQ(pipeline->GetVideoWidth(), c.width);
    EXPECT_EQ(pipeline->GetVideoHeight(), c.height);
    EXPECT_EQ(SizeOn(encoder_sink), std::make_pair(c.width, c.height));

    g_autoptr(GstCaps) app_caps = nullptr;
    g_object_get(Video()->GetAppSource(), "caps", &app_caps, nullptr);
    ASSERT_NE(app_caps, nullptr);
    int width = 0, height = 0, fps_n = 0, fps_d = 0;
    const GstStructure* structure = gst_caps_get_structure(app_caps, 0);
    gst_structure_get_int(structure, "width", &width);
    gst_structure_get_int(structure, "height", &height);
    gst_structure_get_fraction(structure, "framerate", &fps_n, &fps_d);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(fps_n, 30);
    EXPECT_EQ(fps_d, 1);
  }
}

TEST_F(SendFlowTest, FramesThatDoNotFitTheirStrideAreRefused) {
  WebRtcSendOnlyPipeline* pipeline = Start(Pushed(320, 240, kNV12));
  std::vector<uint8_t> frame(480 * 240, 0x10);
  struct Case {
    const char* name;
    unsigned char* data;
    size_t size;
    size_t stride;
  };
  const Case cases[] = {
      {"no data", nullptr, frame.size(), 480},
      {"zero stride", frame.data(), frame.size(), 0},
      {"empty", frame.data(), 0, 480},
      {"less than one row", frame.data(), 479, 480},
      // 320 x 3 NV12 needs two chroma rows: 1600 bytes, not 1440.
      {"short of the chroma rows", frame.data(), 480 * 3, 480},
  };
  const size_t mark = LogCapture::Mark();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(pipeline->PutVideoFrame(c.data, c.size, c.stride));
    EXPECT_EQ(pipeline->GetVideoWidth(), 320);
    EXPECT_EQ(pipeline->GetVideoHeight(), 240);
  }
  const std::string log = LogCapture::Since(mark);
  EXPECT_EQ(Occurrences(log, "Refused a video frame"), 5u) << log;
  EXPECT_EQ(Occurrences(log, "ReconfigureVideoOnNewSize"), 0u);

  // The stream goes on with frames that fit.
  g_autoptr(GstPad) encoder_src = SrcPadOf(Video()->GetPublishPipeline(false).encoder);
  BufferCounter encoded(encoder_src);
  EXPECT_TRUE(KeepPushingUntil([&] { return encoded.Buffers() >= 2; }, [&] {
    EXPECT_TRUE(pipeline->PutVideoFrame(frame.data(), frame.size(), 480));
  }));
  EXPECT_FALSE(pipeline->PutAudioFrame(frame.data(), 64)) << "no audio was configured";
}

// A frame stamped before the pipeline plays would carry the clock's absolute
// time and hold every later frame back behind it.
TEST_F(SendFlowTest, FramesArriveOnlyOnceThePipelinePlays) {
  pipeline_ = std::make_unique<WebRtcSendOnlyPipeline>(media_, &listener_);
  pipeline_->Configure(kVIDEO, Pushed(320, 240));
  pipeline_->ConnectToWebRtcBin(webrtcbin_, nullptr);
  std::vector<uint8_t> frame(320 * 4 * 240, 0x30);
  EXPECT_FALSE(pipeline_->PutVideoFrame(frame.data(), frame.size(), 320 * 4));
  gst_element_set_state(media_->GetPipeline(), GST_STATE_PAUSED);
  EXPECT_FALSE(pipeline_->PutVideoFrame(frame.data(), frame.size(), 320 * 4));

  struct FirstStamp {
    std::mutex mutex;
    GstClockTime pts = GST_CLOCK_TIME_NONE;
  } first;
  g_autoptr(GstPad) encoder_sink = SinkPadOf(Video()->GetPublishPipeline(false).encoder);
  const gulong probe = gst_pad_add_probe(
      encoder_sink, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* stamp = static_cast<FirstStamp*>(data);
        std::lock_guard<std::mutex> lock(stamp->mutex);
        if (!GST_CLOCK_TIME_IS_VALID(stamp->pts)) stamp->pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
        return GST_PAD_PROBE_OK;
      },
      &first, nullptr);
  ASSERT_TRUE(Play());
  EXPECT_TRUE(KeepPushingUntil(
      [&] {
        std::lock_guard<std::mutex> lock(first.mutex);
        return GST_CLOCK_TIME_IS_VALID(first.pts);
      },
      [&] { EXPECT_TRUE(pipeline_->PutVideoFrame(frame.data(), frame.size(), 320 * 4)); }));
  gst_pad_remove_probe(encoder_sink, probe);
  std::lock_guard<std::mutex> lock(first.mutex);
  // The running time of a pipeline that has just started.
  EXPECT_LT(first.pts, 60 * GST_SECOND);
}

TEST_F(SendFlowTest, SecondLayerFollowsThePushedFrameSize) {
  StreamMediaSettings settings = Pushed(1920, 1080);
  settings.simulcast_ = true;
  WebRtcSendOnlyPipeline* pipeline = Start(settings);
  // Only the reports of a new size are looked at here, not the periodic
  // measurement of the encoder output (a slow run may reach its period).
  Video()->SetBitrateMeasurementInterval(std::chrono::hours(1));
  const PublishPipeline& main_chain = Video()->GetPublishPipeline(false);
  const PublishPipeline& layer = Video()->GetPublishPipeline(true);
  ASSERT_NE(layer.encoder, nullptr);
  g_autoptr(GstPad) layer_sink = SinkPadOf(layer.encoder);
  g_autoptr(GstPad) main_src = SrcPadOf(main_chain.encoder);
  g_autoptr(GstPad) layer_src = SrcPadOf(layer.encoder);
  BufferCounter main_encoded(main_src);
  BufferCounter layer_encoded(layer_src);

  std::vector<uint8_t> frame(1280 * 4 * 720, 0x40);
  EXPECT_TRUE(KeepPushingUntil(
      [&] { return main_encoded.Buffers() >= 2 && layer_encoded.Buffers() >= 2; },
      [&] { pipeline->PutVideoFrame(frame.data(), frame.size(), 1280 * 4); }));
  // 1280 x 720 sends a 858 x 480 layer at that row's target.
  EXPECT_EQ(SizeOn(layer_sink), std::make_pair(858, 480));
  EXPECT_EQ(TargetBitrate(layer.encoder), 1200000u);
  EXPECT_EQ(listener_.Bitrates(), std::vector<unsigned>{1200000});

  // 640 x 480 has no second layer: nothing is reported and the layer keeps
  // its last size.
  std::vector<uint8_t> small(640 * 4 * 480, 0x40);
  const size_t before = main_encoded.Buffers();
  EXPECT_TRUE(KeepPushingUntil([&] { return main_encoded.Buffers() >= before + 2; },
                               [&] { pipeline->PutVideoFrame(small.data(), small.size(), 640 * 4); }));
  EXPECT_EQ(pipeline->GetVideoWidth(), 640);
  EXPECT_EQ(listener_.Bitrates(), std::vector<unsigned>{1200000});
  g_autoptr(GstCaps) layer_caps = nullptr;
  g_object_get(layer.capsfilter, "caps", &layer_caps, nullptr);
  ASSERT_NE(layer_caps, nullptr);
  int width = 0, height = 0;
  gst_structure_get_int(gst_caps_get_structure(layer_caps, 0), "width", &width);
  gst_structure_get_int(gst_caps_get_structure(layer_caps, 0), "height", &height);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(858, 480));
}

TEST_F(SendFlowTest, MeasuredEncoderOutputReachesTheStream) {
  WebRtcSendOnlyPipeline* pipeline = Start(Pushed(320, 240));
  Video()->SetBitrateMeasurementInterval(std::chrono::milliseconds(200));
  std::vector<uint8_t> frame(320 * 4 * 240);
  int tick = 0;
  EXPECT_TRUE(KeepPushingUntil(
      [&] {
        for (unsigned bitrate : listener_.Bitrates()) {
          if (bitrate > 0) return true;
        }
        return false;
      },
      [&] {
        for (size_t i = 0; i < frame.size(); i += 3) frame[i] = static_cast<uint8_t>(i * tick);
        ++tick;
        pipeline->PutVideoFrame(frame.data(), frame.size(), 320 * 4);
      }));
}

TEST_F(SendFlowTest, FollowerGetsLocalFramesAtItsSize) {
  WebRtcSendOnlyPipeline* pipeline = Start(Pushed(320, 240));
  orvane_test::RecordingSubscriber follower;
  pipeline->SetStreamSubscriber(&follower);
  MediaSettings settings = Pushed(320, 240).media_settings_;
  settings.videoSettings.videoWidth = 160;
  settings.videoSettings.videoHeight = 120;
  pipeline->ReconfigurePipeline(settings);

  std::vector<uint8_t> frame(320 * 4 * 240, 0x20);
  EXPECT_TRUE(KeepPushingUntil(
      [&] {
        return follower.WaitForVideo(
            [](const orvane_test::RecordingSubscriber::Video& v) {
              return v.stride == 160 * 4 && v.size == 160 * 4 * 120;
            },
            0, std::chrono::milliseconds(1));
      },
      [&] { pipeline->PutVideoFrame(frame.data(), frame.size(), 320 * 4); }));
  pipeline->SetStreamSubscriber(nullptr);
}

TEST_F(SendFlowTest, CameraFramesReachWebRtcBin) {
  StreamMediaSettings camera = Pushed(320, 240);
  camera.media_settings_.sourceMode = kInternalSourceMode;
  camera.video_source_config.device_id_ = kCameraDevice;
  WebRtcSendOnlyPipeline* pipeline = Start(camera);
  EXPECT_EQ(pipeline->GetVideoWidth(), 320);
  g_autoptr(GstPad) video_pad = WebRtcSink("sink_0");
  ASSERT_NE(video_pad, nullptr);
  RtpCapture video(video_pad);
  ASSERT_TRUE(video.WaitForPackets(1));
  for (const auto& packet : video.Packets()) {
    EXPECT_EQ(packet.payload_type, 105u);
    EXPECT_EQ(packet.ssrc, 112233u);
  }
  // Pushed frames are not the camera's: refused, its caps untouched.
  std::vector<uint8_t> frame(640 * 4 * 480, 0);
  EXPECT_FALSE(pipeline->PutVideoFrame(frame.data(), frame.size(), 640 * 4));
  EXPECT_EQ(pipeline->GetVideoWidth(), 320);
}

// A pushed screen share carries both media like a pushed camera, and its
// frames describe themselves whether or not they have the configured size.
TEST_F(SendFlowTest, PushedScreenReachesWebRtcBinAtItsFrameSize) {
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{320, 240}, Case{640, 360}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    TearDown();
    SetUp();
    StreamMediaSettings screen = Pushed(320, 240);
    screen.type_ = eScreen;
    WebRtcSendOnlyPipeline* pipeline = Start(screen, false);
    g_autoptr(GstPad) audio_pad = WebRtcSink("sink_0");
    g_autoptr(GstPad) video_pad = WebRtcSink("sink_1");
    ASSERT_NE(audio_pad, nullptr);
    ASSERT_NE(video_pad, nullptr);
    RtpCapture audio(audio_pad);
    RtpCapture video(video_pad);
    g_autoptr(GstPad) encoder_sink = SinkPadOf(Video()->GetPublishPipeline(false).encoder);

    std::vector<uint8_t> frame(static_cast<size_t>(c.width) * 4 * c.height, 0x60);
    std::vector<uint8_t> samples(480 * 2 * 2, 0);
    bool pushed = true;
    EXPECT_TRUE(KeepPushingUntil(
        [&] { return !audio.Packets().empty() && !video.Packets().empty(); },
        [&] {
          pushed = pipeline->PutVideoFrame(frame.data(), frame.size(), c.width * 4) && pushed;
          pushed = pipeline->PutAudioFrame(samples.data(), samples.size()) && pushed;
        }))
        << audio.Packets().size() << " audio and " << video.Packets().size() << " video packets";
    EXPECT_TRUE(pushed);
    EXPECT_EQ(SizeOn(encoder_sink), std::make_pair(c.width, c.height));
    for (const auto& packet : video.Packets()) {
      EXPECT_EQ(packet.payload_type, 105u);
      EXPECT_EQ(packet.ssrc, 112233u);
    }
  }
}

// A captured screen (video only, as the stream builds it) is grabbed at the
// display's size and sent at the configured one.
TEST_F(SendFlowTest, CapturedScreenReachesWebRtcBinUnderX) {
  if (g_getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (xvfb-run)";
  StreamMediaSettings screen = Pushed(320, 240);
  screen.media_settings_.sourceMode = kInternalSourceMode;
  screen.type_ = eScreen;
  screen.desktop_share_options_.fps = 10;
  screen.desktop_share_options_.end_x = 639;
  screen.desktop_share_options_.end_y = 479;
  WebRtcSendOnlyPipeline* pipeline = Start(screen);
  EXPECT_EQ(pipeline->GetInternalPipeline(kAUDIO), nullptr);
  g_autoptr(GstPad) video_pad = WebRtcSink("sink_0");
  ASSERT_NE(video_pad, nullptr);
  RtpCapture video(video_pad);
  ASSERT_TRUE(video.WaitForPackets(1));
  for (const auto& packet : video.Packets()) {
    EXPECT_EQ(packet.payload_type, 105u);
    EXPECT_EQ(packet.ssrc, 112233u);
  }
  g_autoptr(GstPad) grabbed = SrcPadOf(Video()->GetSourcePipeline().source);
  EXPECT_EQ(SizeOn(grabbed), std::make_pair(640, 480));
  g_autoptr(GstPad) encoder_sink = SinkPadOf(Video()->GetPublishPipeline(false).encoder);
  EXPECT_EQ(SizeOn(encoder_sink), std::make_pair(320, 240));
  // The application's frames are not the screen's.
  std::vector<uint8_t> frame(320 * 4 * 240, 0);
  EXPECT_FALSE(pipeline->PutVideoFrame(frame.data(), frame.size(), 320 * 4));
}

// The send session of webrtcbin stood in by an "rtpsession" element: the
// media server's RTCP goes in through its receive pad.
class RembTest : public SendFlowTest {
 protected:
  void SetUp() override {
    SendFlowTest::SetUp();
    session_element_ = gst_element_factory_make("rtpsession", nullptr);
    ASSERT_NE(session_element_, nullptr);
    g_object_get(session_element_, "internal-session", &session_, nullptr);
    rtcp_ = gst_harness_new_with_element(session_element_, "recv_rtcp_sink", "send_rtcp_src");
    rtcp_pad_ = gst_element_get_static_pad(session_element_, "recv_rtcp_sink");
  }
  void TearDown() override {
    SendFlowTest::TearDown();
    gst_clear_object(&rtcp_pad_);
    gst_harness_teardown(rtcp_);
    g_clear_object(&session_);
  }

  // A compound as the media server sends it: its receiver report, then the REMB.
  void PushRemb(guint32 sender, guint32 bitrate) {
    GstBuffer* buffer = gst_rtcp_buffer_new(1400);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp);
    GstRTCPPacket packet;
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RR, &packet);
    gst_rtcp_packet_rr_set_ssrc(&packet, sender);
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_PSFB, &packet);
    KmsRTCPPSFBAFBREMBPacket remb = {};
    remb.bitrate = bitrate;
    remb.n_ssrcs = 1;
    remb.ssrcs[0] = 112233;
    EXPECT_TRUE(kms_rtcp_psfb_afb_remb_marshall_packet(&packet, &remb, sender));
    gst_rtcp_buffer_unmap(&rtcp);
    EXPECT_EQ(gst_harness_push(rtcp_, buffer), GST_FLOW_OK);
  }

  GstElement* session_element_ = nullptr;  // owned by the harness
  GObject* session_ = nullptr;
  GstHarness* rtcp_ = nullptr;
  GstPad* rtcp_pad_ = nullptr;
};

TEST_F(RembTest, MediaServerRembSetsTheMainEncoderBitrate) {
  StreamMediaSettings settings = Pushed(1920, 1080);
  settings.simulcast_ = true;
  WebRtcSendOnlyPipeline* pipeline = Start(settings);
  GstElement* encoder = Video()->GetPublishPipeline(false).encoder;
  GstElement* layer = Video()->GetPublishPipeline(true).encoder;
  ASSERT_NE(layer, nullptr);
  const guint layer_bitrate = TargetBitrate(layer);

  pipeline->CreateRembManager(session_, 112233, rtcp_pad_, false);
  ASSERT_NE(pipeline->GetRembManager(), nullptr);
  // Each value handed over is for everything sent; the video encoder (the
  // only medium here) gets what packet overhead at 30 fps and the resend
  // reserve leave of it. The encoder keeps whole kbit/s.
  // The first RTCP caps hand over the start value, three quarters of the
  // room's 2000 kbit/s: 1500000 less 104840.
  gst_harness_set_src_caps_str(rtcp_, "application/x-rtcp");
  EXPECT_EQ(TargetBitrate(encoder), 1395000u);

  constexpr guint32 kServer = 0x13579BDF;
  struct Step {
    guint32 sender;
    guint32 remb;
    guint expected;
  };
  const Step steps[] = {
      {55543, 100000, 1395000},     // a sender that is never listened to
      {kServer, 300000, 1395000},   // still climbing below the start value
      // Falling: raised to the floor, a fifth of the room counted with 1024
      // bit/kbit (409600).
      {kServer, 200000, 409000},
      {kServer, 3000000, 1863000},  // the room's maximum, 2000000 less 136480
      {kServer, 1700000, 1582000},  // less 117560
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.remb);
    PushRemb(step.sender, step.remb);
    EXPECT_EQ(TargetBitrate(encoder), step.expected);
  }
  EXPECT_EQ(TargetBitrate(layer), layer_bitrate) << "the second layer is not driven by REMB";

  // Gone with the pipeline: later feedback reaches nothing.
  gst_element_set_state(media_->GetPipeline(), GST_STATE_NULL);
  pipeline_.reset();
  PushRemb(kServer, 500000);
}

}  // namespace
