// The send-only pipeline's decisions and what it builds, in real GStreamer
// pipelines: the simulcast table, bitrates, the caps given to every capsfilter
// (camera modes through the device monitor with fake devices, hardware path
// with Jetson stand-ins), preview reconfiguration, the local preview
// connection, source changes and the links into webrtcbin. Media flow, pushed
// frames and REMB are in tests/integration/send_only_pipeline_flow_test.

#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "media_elements/BaseWebRtcPipeline.h"
#include "media_elements/GstText.h"
#include "media_elements/HardwarePlatform.h"
#include "media_elements/InternalPipeline.h"
#include "media_elements/WebRtcSendOnlyPipeline.h"
#include "support/hardware_standins.h"
#include "support/log_capture.h"
#include "support/recording_subscriber.h"
#include "support/test_device_provider.h"

using namespace orvane_sdk;
using namespace orvane_sdk::media_elements;

namespace {

// Camera modes as v4l2 devices announce them, largest raw mode first.
constexpr int kSmallRawBigJpeg = 10;
// Each device number here equals the N of the /dev/videoN path that Environment registers for that
// camera, so a test can predict the device path from the number it passes.
constexpr int kUltraHd = 11;
constexpr int kBigRawSmallJpeg = 12;
constexpr int kSlowBigRawNoJpeg = 13;
// No fake camera is registered under this number, so the device monitor finds no modes for it: the
// source capsfilter stays open and the requested 1920x1080 size is kept, with no report to the
// listener.
constexpr int kUnknownDevice = 99;

// Registered once as a global environment, so gtest runs SetUp before the first test of the
// binary. Every test then shares the same fake cameras and the same GStreamer initialization.
class Environment : public testing::Environment {
 public:
  void SetUp() override {
    // Capture starts before any other set-up, so tests can later take a Mark and read what was
    // logged after it with Since.
    orvane_test::LogCapture::Start();
    // Before the process-wide device monitor starts. The system names the
    // third camera its default one.
    std::vector<orvane_test::FakeDevice> cameras({
        {"Video/Source", "Small raw, big JPEG",
         "video/x-raw, format=YUY2, width=640, height=480, framerate=30/1; "
         "image/jpeg, width=1920, height=1080, framerate=30/1",
         {{"device.path", "/dev/video10"}}},
        {"Video/Source", "Ultra HD",
         "video/x-raw, format=YUY2, width=3840, height=2160, framerate=30/1; "
         "image/jpeg, width=3840, height=2160, framerate=30/1",
         {{"device.path", "/dev/video11"}}},
        {"Video/Source", "Big raw, small JPEG",
         "video/x-raw, format=YUY2, width=1280, height=720, framerate={ 25/1, 15/1 }; "
         "image/jpeg, width=640, height=480, framerate=30/1",
         {{"device.path", "/dev/video12"}}},
        {"Video/Source", "Slow big raw, no JPEG",
         "video/x-raw, format=YUY2, width=1920, height=1080, framerate=3/1; "
         "video/x-raw, format=YUY2, width=640, height=480, framerate=30/1",
         {{"device.path", "/dev/video13"}}},
    });
    // Index 2 is "Big raw, small JPEG" at /dev/video12. The tests that pass -1 as the device
    // expect that path and its 1280x720 mode at 25 fps.
    cameras[2].is_default = true;
    orvane_test::RegisterFakeDeviceProvider(cameras);
    MediaPipeline::InitializeGStreamer();
  }
};
// gtest takes ownership of the environment. The pointer is kept only so that the registration runs
// during static initialization, before main starts the tests.
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new Environment);

// The Jetson camera element as far as linking goes: a source of NVMM frames.
void NvCameraClassInit(gpointer klass, gpointer) {
  // The class_init callback for the type registered in NvCameraStandin. It gives the class the pad
  // template and metadata that element registration and linking look for.
  auto* element_class = GST_ELEMENT_CLASS(klass);
  GstCaps* caps = gst_caps_from_string("video/x-raw(memory:NVMM)");
  // An always-present "src" pad template announcing NVMM caps. Linking code that inspects the
  // factory's templates therefore sees a source of NVMM frames.
  gst_element_class_add_pad_template(element_class,
                                     gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  // gst_pad_template_new adds its own reference to the caps, so the local reference is dropped
  // here.
  gst_caps_unref(caps);
  // Element classes carry metadata that gst_element_register expects to find. Without it,
  // registration of the factory would warn about a class with no metadata.
  gst_element_class_set_static_metadata(element_class, "Camera stand-in", "Source/Video/Hardware",
                                        "Announces NVMM frames", "Orvane SDK tests");
}

// While an instance lives, a factory named HardwarePlatform::kCameraSource is in the registry, and
// HardwarePlatform has rescanned with it present. Its destructor removes the factory and rescans
// again, so a camera test outside the instance's scope sees no such camera.
class NvCameraStandin {
 public:
  NvCameraStandin() {
    // A GType name can be registered only once per process. The static lambda therefore registers
    // it on the first construction only, and every later instance reuses that type.
    static const GType type = [] {
      GTypeQuery query;
      // The subtype adds no fields or class members. It copies the parent's class and instance
      // sizes from the query, so GstBaseSrc's own initialization covers everything.
      g_type_query(GST_TYPE_BASE_SRC, &query);
      GTypeInfo info{};
      // GTypeInfo stores these sizes as guint16, hence the narrowing casts.
      info.class_size = static_cast<guint16>(query.class_size);
      info.class_init = NvCameraClassInit;
      info.instance_size = static_cast<guint16>(query.instance_size);
      return g_type_register_static(GST_TYPE_BASE_SRC, "OrvaneTestNvCamera", &info,
                                    static_cast<GTypeFlags>(0));
    }();
    // Each construction registers the factory again, because the destructor removes it. Rank none
    // keeps autoplugging from ever choosing it; only code that asks for the name by itself finds
    // it.
    gst_element_register(nullptr, HardwarePlatform::kCameraSource, GST_RANK_NONE, type);
    // HardwarePlatform reads what is available only when it scans. Without this call, pipelines
    // built next would not see the new camera element.
    HardwarePlatform::Rescan();
  }
  // Runs at the end of a scope that wanted the hardware camera. Later builds in the same process
  // must fall back to v4l2src.
  ~NvCameraStandin() {
    GstPluginFeature* feature =
        gst_registry_lookup_feature(gst_registry_get(), HardwarePlatform::kCameraSource);
    if (feature != nullptr) {
      gst_registry_remove_feature(gst_registry_get(), feature);
      // The element class keeps pointing at its factory for the process' life.
      static std::vector<GstPluginFeature*> retired;
      // The reference returned by gst_registry_lookup_feature is kept here instead of being
      // dropped. The factory object therefore outlives its removal from the registry.
      retired.push_back(feature);
    }
    HardwarePlatform::Rescan();
  }
};

// A width, height and frame rate as the listener receives them. operator== lets tests compare a
// whole report against an expected size in one check.
struct VideoCaps {
  int width, height, fps;
  bool operator==(const VideoCaps& other) const {
    return width == other.width && height == other.height && fps == other.fps;
  }
};

// Records the caps and bitrate callbacks that a send pipeline makes on its listener. Each access
// holds the same mutex, and the getters return copies, so a test reads a consistent snapshot even
// if callbacks arrive while it reads.
class RecordingListener : public IPipelineListener {
 public:
  // QoE values are not checked by these tests and are discarded.
  void UpdateQoE(long) override {}
  void UpdateVideoCaps(int width, int height, int fps) override {
    std::lock_guard<std::mutex> lock(mutex_);
    caps_.push_back({width, height, fps});
  }
  void UpdateVideoBitrate(unsigned int bitrate) override {
    std::lock_guard<std::mutex> lock(mutex_);
    bitrates_.push_back(bitrate);
  }
  // Returns every caps report in arrival order. Tests compare its size before and after a build to
  // count the reports that build caused.
  std::vector<VideoCaps> Caps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return caps_;
  }
  std::vector<unsigned> Bitrates() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bitrates_;
  }

 private:
  std::mutex mutex_;
  std::vector<VideoCaps> caps_;
  std::vector<unsigned> bitrates_;
};

// Turns caps into GStreamer's own text for failure messages, or "(null)" for no caps. The
// std::string is built in the return statement, before g_autofree releases the buffer.
std::string Text(GstCaps* caps) {
  if (caps == nullptr) return "(null)";
  g_autofree gchar* text = gst_caps_to_string(caps);
  return text;
}

// The caps of a capsfilter as text; "(none)" when it has none or any.
std::string CapsOf(GstElement* capsfilter) {
  // "(no element)" differs from "(none)", so a missing capsfilter cannot pass as one that has no
  // caps.
  if (capsfilter == nullptr) return "(no element)";
  g_autoptr(GstCaps) caps = nullptr;
  // g_object_get hands back a new reference to the caps. g_autoptr drops it on return.
  g_object_get(capsfilter, "caps", &caps, nullptr);
  // A capsfilter whose caps were never set reports ANY caps. That case counts as "(none)", the
  // same as no caps at all.
  if (caps == nullptr || gst_caps_is_any(caps)) return "(none)";
  return Text(caps);
}

// Caps compared by content, so that tests need not spell GStreamer's text.
bool Same(GstCaps* caps, const char* expected) {
  // If the expected string does not parse, wanted is null and the check fails instead of comparing
  // against nothing.
  g_autoptr(GstCaps) wanted = gst_caps_from_string(expected);
  // gst_caps_is_equal compares fields and values, not text. For example, "width=1280" equals the
  // "width=(int)1280" that gst_caps_to_string would print.
  return caps != nullptr && wanted != nullptr && gst_caps_is_equal(caps, wanted);
}

// Takes ownership of |caps|, as the caps builders hand it over.
bool Is(GstCaps* caps, const char* expected) {
  // The comparison must come before the unref, because after it the caller's caps may already be
  // freed.
  const bool same = Same(caps, expected);
  if (caps != nullptr) gst_caps_unref(caps);
  return same;
}

// Like CapsOf, but compares content through Same. Null elements and unset caps both yield false.
bool HasCaps(GstElement* capsfilter, const char* expected) {
  if (capsfilter == nullptr) return false;
  g_autoptr(GstCaps) caps = nullptr;
  g_object_get(capsfilter, "caps", &caps, nullptr);
  return Same(caps, expected);
}

// Takes ownership of |caps|.
std::string Owned(GstCaps* caps) {
  std::string text = Text(caps);
  if (caps != nullptr) gst_caps_unref(caps);
  return text;
}

// True only when the element's static "sink" pad has a peer. Tests use it to see whether the JPEG
// decoder sits in the source chain and whether the preview queue is connected.
bool SinkLinked(GstElement* element) {
  if (element == nullptr) return false;
  g_autoptr(GstPad) pad = gst_element_get_static_pad(element, "sink");
  return pad != nullptr && gst_pad_is_linked(pad);
}

// Settings with OPUS audio, a bitrate of 2000 (the room bandwidth, in kbit/s as the bitrate test
// treats it) and the requested frame size. The default external source mode builds an appsrc for
// pushed frames.
StreamMediaSettings Settings(CodecType codec, int width, int height,
                             SourceMode mode = kExternalSourceMode) {
  StreamMediaSettings settings;
  settings.audioCodecType_ = kOPUS;
  settings.videoCodecType_ = codec;
  settings.bitrate = 2000;
  settings.media_settings_.sourceMode = mode;
  settings.media_settings_.videoSettings.videoWidth = width;
  settings.media_settings_.videoSettings.videoHeight = height;
  return settings;
}

// Camera settings in internal source mode that ask for 1920x1080. The device number picks one of
// the fake cameras; -1 stands for the system's default camera in the tests below.
StreamMediaSettings Camera(int device, bool allow_mjpg, CodecType codec = kVP8) {
  StreamMediaSettings settings = Settings(codec, 1920, 1080, kInternalSourceMode);
  settings.video_source_config.device_id_ = device;
  settings.media_settings_.videoSettings.allowMJPG = allow_mjpg;
  return settings;
}

class SendPipelineTest : public testing::Test {
 protected:
  // Each test gets a new MediaPipeline, shared by every send pipeline that test builds.
  void SetUp() override { media_ = std::make_shared<MediaPipeline>(); }
  void TearDown() override {
    // As the stream does: stop first, then release the internal pipeline.
    gst_element_set_state(media_->GetPipeline(), GST_STATE_NULL);
    // The send pipeline is destroyed only after the GStreamer pipeline is in NULL state, so no
    // streaming thread is still running through its elements.
    pipeline_.reset();
  }

  // Builds a new send pipeline into the fixture's shared MediaPipeline and returns a pointer that
  // stays valid until the next Build or TearDown.
  WebRtcSendOnlyPipeline* Build(const StreamMediaSettings& settings, bool video_only = true) {
    // The previous send pipeline is destroyed before the next is constructed. Otherwise both would
    // exist at once on the same MediaPipeline and listener.
    pipeline_.reset();
    pipeline_ = std::make_unique<WebRtcSendOnlyPipeline>(media_, &listener_);
    // The video-only path calls Configure for kVIDEO alone. The other overload takes the whole
    // settings, which in PublishChainsAreLinkedIntoWebRtcBin yields both an audio and a video
    // chain.
    if (video_only) {
      pipeline_->Configure(kVIDEO, settings);
    } else {
      pipeline_->Configure(settings);
    }
    return pipeline_.get();
  }

  InternalPipeline* Video() { return pipeline_->GetInternalPipeline(kVIDEO); }

  std::shared_ptr<MediaPipeline> media_;
  RecordingListener listener_;
  std::unique_ptr<WebRtcSendOnlyPipeline> pipeline_;
};

// Returns the message of an exception of type Error, or "(nothing thrown)". An exception of any
// other type propagates and fails the calling test.
template <typename Error>
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  return "(nothing thrown)";
}

TEST_F(SendPipelineTest, RefusesWhatCannotBeBuiltWithItsReason) {
  // A null MediaPipeline is refused in the constructor, with the message compared here word for
  // word.
  EXPECT_EQ(ErrorOf<std::invalid_argument>(
                [] { WebRtcSendOnlyPipeline pipeline(nullptr, nullptr); }),
            "pipeline can't be null");

  // The base class factory picks the concrete class from the direction. The result must be the
  // send-only class and report the listener it was given.
  auto made = BaseWebRtcPipeline::CreateWebRtcPipeline(kSENDONLY, media_, &listener_);
  ASSERT_NE(dynamic_cast<WebRtcSendOnlyPipeline*>(made.get()), nullptr);
  EXPECT_EQ(made->GetDirection(), GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY);
  EXPECT_EQ(made->GetPipelineListener(), &listener_);
  // Released before the next pipeline is constructed on the same MediaPipeline.
  made.reset();

  WebRtcSendOnlyPipeline pipeline(media_, &listener_);
  StreamMediaSettings settings = Settings(kVP8, 640, 480);
  // A video codec given as the audio codec, so that Configure for audio must refuse it.
  settings.audioCodecType_ = kVP8;
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { pipeline.Configure(kAUDIO, settings); }),
            "Codec type 0 is not compatible with media type 0");
  settings.videoCodecType_ = kOPUS;
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { pipeline.Configure(kVIDEO, settings); }),
            "Codec type 4 is not compatible with media type 1");
  // A MediaType value outside the enumerators, to reach the unsupported-type branch.
  EXPECT_EQ(ErrorOf<std::invalid_argument>(
                [&] { pipeline.Configure(static_cast<MediaType>(5), settings); }),
            "Media type 5is not supported");
  // This machine has no ALSA source: the microphone chain cannot be linked.
  EXPECT_EQ(ErrorOf<std::runtime_error>(
                [&] { pipeline.Configure(kAUDIO, Camera(kUnknownDevice, false)); }),
            "Failed to link internal elements for media type 0");

  // Nothing configured for video: every operation on it is refused quietly.
  const size_t mark = orvane_test::LogCapture::Mark();
  // A 16-byte frame with a stride of 4, pushed while no video chain exists.
  unsigned char frame[16] = {};
  EXPECT_FALSE(pipeline.PutVideoFrame(frame, sizeof frame, 4));
  EXPECT_NE(orvane_test::LogCapture::Since(mark).find("pipeline is null"), std::string::npos);
  EXPECT_FALSE(pipeline.ChangeSource(eVideo, 1));
  // A null webrtcbin is refused before anything about the pipeline's own chains is checked.
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { pipeline.ConnectToWebRtcBin(nullptr, nullptr); }),
            "webrtcbin is invalid");
}

// Maps a frame size to a row of kSimulcastFormats and checks each expected row index. The cases
// cover exact sizes, sizes where only one dimension matches, sizes between rows and a size above
// every row.
TEST(SimulcastFormat, SizesFindTheirRow) {
  struct Case {
    int width, height;
    size_t row;
  };
  const Case cases[] = {
      {3840, 2160, 0}, {1920, 1080, 1}, {1280, 720, 2}, {858, 480, 3},  {640, 480, 3},
      {480, 360, 5},   {352, 240, 6},   {0, 0, 7},
      {1920, 5, 1},     // the width alone matches
      {7, 720, 2},      // the height alone matches
      {1000, 600, 2},   // between 858 and 1280 wide
      {854, 470, 3},    // between 640 and 858 wide
      {100, 100, 6},    // between 0 and 352
      {5000, 5000, 7},  // above every row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // The lookup returns a reference into the table itself. Comparing addresses checks the exact
    // row rather than a row that merely has equal values.
    EXPECT_EQ(&WebRtcSendOnlyPipeline::GetSimulcastFormat(c.width, c.height),
              &WebRtcSendOnlyPipeline::kSimulcastFormats[c.row]);
  }
  // A 640 x 480 frame matches the 858 x 480 row by its height first.
  EXPECT_EQ(WebRtcSendOnlyPipeline::kSimulcastFormats[3].width, 858u);
}

// The sizes expected for the second layer are those of the next table row below the sent size:
// 1920x1080 gives 1280x720, 1280x720 gives 858x480, and 3840x2160 gives 1920x1080. VP9, 640x480,
// and simulcast not allowed all give no layer.
TEST_F(SendPipelineTest, SimulcastLayerOnlyWhereTheTableHasOne) {
  struct Case {
    CodecType codec;
    int width, height;
    bool allowed;
    bool layer;
    std::pair<int, int> layer_size;
  };
  const Case cases[] = {
      {kVP8, 1920, 1080, true, true, {1280, 720}},
      {kVP8, 1280, 720, true, true, {858, 480}},
      {kH264, 3840, 2160, true, true, {1920, 1080}},
      {kVP9, 1920, 1080, true, false, {}},
      {kVP8, 640, 480, true, false, {}},
      {kVP8, 1920, 1080, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.codec) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height) + (c.allowed ? " allowed" : ""));
    StreamMediaSettings settings = Settings(c.codec, c.width, c.height);
    settings.simulcast_ = c.allowed;
    WebRtcSendOnlyPipeline* pipeline = Build(settings);
    EXPECT_EQ(pipeline->IsSimulcast(), c.layer);
    // GetPublishPipeline(true) is the second-layer chain. Its encoder is null whenever no layer
    // was built.
    GstElement* encoder = Video()->GetPublishPipeline(true).encoder;
    EXPECT_EQ(encoder != nullptr, c.layer);
    if (c.layer) {
      // The layer is scaled in system memory to the second size.
      GstElement* capsfilter = Video()->GetPublishPipeline(true).capsfilter;
      g_autoptr(GstCaps) caps = nullptr;
      g_object_get(capsfilter, "caps", &caps, nullptr);
      ASSERT_NE(caps, nullptr);
      std::pair<int, int> size;
      // Only the first structure is read. The test requires it to be system-memory raw video
      // carrying the layer's width and height.
      const GstStructure* structure = gst_caps_get_structure(caps, 0);
      EXPECT_STREQ(gst_structure_get_name(structure), "video/x-raw");
      gst_structure_get_int(structure, "width", &size.first);
      gst_structure_get_int(structure, "height", &size.second);
      EXPECT_EQ(size, c.layer_size) << Text(caps);
    }
  }
}

// Each case rebuilds the pipeline with a new room bandwidth. The expected floors are a fifth of
// bandwidth times 1024, truncated: 2000 gives 409600, 2001 gives 409804.8, which becomes 409804,
// and 3 gives 614. The expected min and target without simulcast are the same for both large sizes
// and zero at 3 kbit/s, while the second-layer pair differs with the frame size.
TEST_F(SendPipelineTest, BitratesFollowTheRoomBandwidthAndTheLayerSize) {
  struct Case {
    int bandwidth;  // kbit/s
    int width, height;
    int min, target, floor;                     // without simulcast, bit/s
    int simulcast_min, simulcast_target;        // of the second layer, bit/s
  };
  const Case cases[] = {
      {2000, 1920, 1080, 500000, 1500000, 409600, 600000, 2000000},
      {2001, 3840, 2160, 500000, 1500000, 409804, 800000, 2300000},
      {3, 1280, 720, 0, 0, 614, 350000, 1200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bandwidth);
    StreamMediaSettings settings = Settings(kVP8, c.width, c.height);
    settings.bitrate = c.bandwidth;
    WebRtcSendOnlyPipeline* pipeline = Build(settings);
    EXPECT_EQ(pipeline->FindMinBitrate(false), c.min);
    EXPECT_EQ(pipeline->FindTargetBitrate(false), c.target);
    EXPECT_EQ(pipeline->GetMinBitrateBits(), c.floor);
    EXPECT_EQ(pipeline->FindMinBitrate(true), c.simulcast_min);
    EXPECT_EQ(pipeline->FindTargetBitrate(true), c.simulcast_target);
  }
}

TEST_F(SendPipelineTest, CapsBuildersForSoftwareAndHardwareVideo) {
  StreamMediaSettings settings = Settings(kVP8, 1280, 720);
  settings.media_settings_.videoSettings.videoFps = 25;
  WebRtcSendOnlyPipeline* pipeline = Build(settings);
  // Is compares content, for caps whose textual form is not the point. Owned is used below where
  // the exact text matters.
  EXPECT_TRUE(Is(pipeline->CreateRawSizeCaps(kVIDEO, false), "video/x-raw, width=1280, height=720"));
  // With true, the size is the second layer's. For 1280x720 that is the next row, 858x480.
  EXPECT_EQ(Owned(pipeline->CreateRawSizeCaps(kVIDEO, true)), "video/x-raw, width=(int)858, height=(int)480");
  EXPECT_EQ(Owned(pipeline->CreateRawCaps(kVIDEO, false)),
            "video/x-raw, format=(string)RGBA, width=(int)1280, height=(int)720, "
            "framerate=(fraction)25/1");
  // The I420 caps carry only the format, leaving size and rate to the rest of the chain.
  EXPECT_EQ(Owned(pipeline->CreateI420RawSizeCaps(kVIDEO)), "video/x-raw, format=(string)I420");
  EXPECT_EQ(pipeline->CreateMjpgSizeCaps(false), nullptr) << "MJPG is not allowed";
  // Raw caps are built for video only. For audio both builders return null.
  EXPECT_EQ(pipeline->CreateRawCaps(kAUDIO, false), nullptr);
  EXPECT_EQ(pipeline->CreateRawSizeCaps(kAUDIO, false), nullptr);
  // Pushed frames go through the software converter whatever the codec.
  EXPECT_EQ(FactoryName(Video()->GetPublishPipeline(false).encoder), "vp8enc");
  EXPECT_EQ(FactoryName(Video()->GetPublishPipeline(false).converter), "videoconvert");

  settings.media_settings_.videoSettings.allowMJPG = true;
  pipeline = Build(settings);
  EXPECT_EQ(Owned(pipeline->CreateMjpgSizeCaps(false)), "image/jpeg, width=(int)1280, height=(int)720");
  EXPECT_EQ(Owned(pipeline->CreateMjpgSizeCaps(true)), "image/jpeg, width=(int)858, height=(int)480");

  {
    // The hardware elements exist only inside this block. Their destructor removes them again
    // before the software H.264 check after it.
    orvane_test::HardwareStandins standins(orvane_test::HardwareStandins::JetsonVideo());
    // An unknown camera keeps the requested 1920x1080, so the hardware caps below show that size
    // in NVMM memory, and 1280x720 for the second layer.
    pipeline = Build(Camera(kUnknownDevice, false, kH264));
    EXPECT_EQ(FactoryName(Video()->GetPublishPipeline(false).encoder), "nvv4l2h264enc");
    EXPECT_TRUE(Is(pipeline->CreateRawSizeCaps(kVIDEO, false),
                     "video/x-raw(memory:NVMM), width=1920, height=1080"));
    EXPECT_TRUE(Is(pipeline->CreateRawSizeCaps(kVIDEO, true),
                     "video/x-raw(memory:NVMM), width=1280, height=720"));
    EXPECT_TRUE(Is(pipeline->CreateI420RawSizeCaps(kVIDEO),
                     "video/x-raw(memory:NVMM), format=I420"));
    // The source chain's converter output is also pinned to I420 in NVMM memory when the hardware
    // path is taken.
    EXPECT_TRUE(HasCaps(Video()->GetSourcePipeline().convert_capsfilter,
                        "video/x-raw(memory:NVMM), format=I420"))
        << CapsOf(Video()->GetSourcePipeline().convert_capsfilter);

    // Pushed frames stay in system memory even with the hardware encoder.
    pipeline = Build(Settings(kH264, 1920, 1080));
    EXPECT_EQ(Owned(pipeline->CreateI420RawSizeCaps(kVIDEO)), "video/x-raw, format=(string)I420");

    // VP8 never takes the hardware path.
    pipeline = Build(Camera(kUnknownDevice, false, kVP8));
    EXPECT_TRUE(Is(pipeline->CreateRawSizeCaps(kVIDEO, false), "video/x-raw, width=1920, height=1080"));
    EXPECT_TRUE(HasCaps(Video()->GetSourcePipeline().convert_capsfilter, "video/x-raw, format=I420"));
  }
  // Without the Jetson elements H.264 is encoded in software, in system memory.
  pipeline = Build(Camera(kUnknownDevice, false, kH264));
  // After the hardware elements are gone, the same camera settings pick x264enc and system-memory
  // caps.
  EXPECT_EQ(FactoryName(Video()->GetPublishPipeline(false).encoder), "x264enc");
  EXPECT_TRUE(Is(pipeline->CreateRawSizeCaps(kVIDEO, false), "video/x-raw, width=1920, height=1080"));
}

TEST_F(SendPipelineTest, CameraModeIsChosenThroughTheDeviceMonitor) {
  struct Case {
    const char* name;
    StreamMediaSettings settings;
    int hardware;             // 0: none, 1: Jetson codecs, 2: and the Jetson camera
    const char* source_caps;  // nullptr: left open
    bool mjpg;
    VideoCaps size;           // the sent size afterwards
    bool reported;            // the listener heard of it
    bool simulcast;
  };
  // H.264 with UYVY on device 10. With the hardware camera present, the source caps become NVMM
  // UYVY at 640x480, device 10's raw size, and carry no framerate field.
  StreamMediaSettings uyvy_hardware = Camera(kSmallRawBigJpeg, false, kH264);
  uyvy_hardware.media_settings_.videoSettings.videoFormatType = kUYVY;
  StreamMediaSettings small_with_simulcast = Camera(kSmallRawBigJpeg, false);
  small_with_simulcast.simulcast_ = true;
  StreamMediaSettings big_jpeg_with_simulcast = Camera(kSmallRawBigJpeg, true);
  big_jpeg_with_simulcast.simulcast_ = true;
  // Worked cases: device 10 has raw 640x480 but JPEG 1920x1080, so with JPEG allowed it opens in
  // JPEG. Device 12's JPEG is smaller than its 1280x720 raw mode, so raw wins, and the first
  // listed rate, 25, is reported. Device 13 is expected to open at 640x480@30 rather than its
  // 1920x1080 mode at 3 fps.
  const Case cases[] = {
      {"raw too small, JPEG allowed and bigger", Camera(kSmallRawBigJpeg, true), false,
       "image/jpeg, width=1920, height=1080, framerate=30/1", true, {1920, 1080, 30}, true,
       false},
      {"JPEG not allowed", Camera(kSmallRawBigJpeg, false), false,
       "video/x-raw, format=YUY2, width=640, height=480, framerate=30/1", false, {640, 480, 30},
       true, false},
      {"largest raw mode", Camera(kUltraHd, true), false,
       "video/x-raw, format=YUY2, width=3840, height=2160, framerate=30/1", false,
       {3840, 2160, 30}, true, false},
      {"JPEG smaller than raw", Camera(kBigRawSmallJpeg, true), false,
       "video/x-raw, format=YUY2, width=1280, height=720, framerate={ 25/1, 15/1 }", false,
       {1280, 720, 25}, true, false},
      {"no JPEG mode at all", Camera(kSlowBigRawNoJpeg, true), false,
       "video/x-raw, format=YUY2, width=640, height=480, framerate=30/1", false, {640, 480, 30},
       true, false},
      {"unknown device", Camera(kUnknownDevice, true), false, nullptr, false, {1920, 1080, 30},
       false, false},
      {"default camera: the system's default device", Camera(-1, true), false,
       "video/x-raw, format=YUY2, width=1280, height=720, framerate={ 25/1, 15/1 }", false,
       {1280, 720, 25}, true, false},
      {"hardware path", uyvy_hardware, 2,
       "video/x-raw(memory:NVMM), width=640, height=480, format=UYVY", false, {640, 480, 30},
       true, false},
      {"hardware codecs, V4L2 camera", uyvy_hardware, 1,
       "video/x-raw, format=YUY2, width=640, height=480, framerate=30/1", false, {640, 480, 30},
       true, false},
      {"camera too small for a second layer", small_with_simulcast, false,
       "video/x-raw, format=YUY2, width=640, height=480, framerate=30/1", false, {640, 480, 30},
       true, false},
      {"camera big enough for a second layer", big_jpeg_with_simulcast, false,
       "image/jpeg, width=1920, height=1080, framerate=30/1", true, {1920, 1080, 30}, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pipeline_.reset();  // the camera stand-in goes with its elements
    // Declared in this order, the camera element goes away before the hardware elements at the end
    // of each iteration.
    std::unique_ptr<orvane_test::HardwareStandins> standins;
    std::unique_ptr<NvCameraStandin> camera;
    if (c.hardware > 0) {
      standins = std::make_unique<orvane_test::HardwareStandins>(
          orvane_test::HardwareStandins::JetsonVideo());
    }
    if (c.hardware > 1) camera = std::make_unique<NvCameraStandin>();
    // The listener is shared by every case in this test, so only the reports added by this build
    // are counted.
    const size_t reports = listener_.Caps().size();
    WebRtcSendOnlyPipeline* pipeline = Build(c.settings);
    const SourcePipeline& source = Video()->GetSourcePipeline();
    if (c.source_caps != nullptr) {
      EXPECT_TRUE(HasCaps(source.capsfilter, c.source_caps)) << CapsOf(source.capsfilter);
    } else {
      EXPECT_EQ(CapsOf(source.capsfilter), "(none)");
    }
    // The JPEG decoder is linked into the source chain only when the camera opened in its JPEG
    // mode.
    EXPECT_EQ(SinkLinked(source.mjpg_decoder), c.mjpg);
    // After decoding, the chain is pinned to raw video in system memory.
    if (c.mjpg) EXPECT_TRUE(HasCaps(source.mjpg_capsfilter, "video/x-raw"));
    EXPECT_EQ(pipeline->GetVideoWidth(), c.size.width);
    EXPECT_EQ(pipeline->GetVideoHeight(), c.size.height);
    // The chosen mode also replaces the width stored in the pipeline's settings, not just the
    // caps.
    EXPECT_EQ(pipeline->GetSettings().media_settings_.videoSettings.videoWidth, c.size.width);
    const std::vector<VideoCaps> heard = listener_.Caps();
    if (c.reported) {
      // Each build that found the camera reports its chosen size exactly once.
      ASSERT_EQ(heard.size(), reports + 1);
      EXPECT_TRUE(heard.back() == c.size) << heard.back().width << "x" << heard.back().height
                                          << "@" << heard.back().fps;
    } else {
      EXPECT_EQ(heard.size(), reports);
    }
    EXPECT_EQ(Video()->GetPublishPipeline(true).encoder != nullptr, c.simulcast);
    // With only the hardware codecs present, the camera is still opened through v4l2src. Only the
    // camera element itself switches the source.
    EXPECT_EQ(FactoryName(source.source), c.hardware > 1 ? "nvv4l2camerasrc" : "v4l2src");
    // The converter's output memory follows the hardware codecs, even when the camera is a v4l2
    // one.
    EXPECT_TRUE(HasCaps(source.convert_capsfilter,
                        c.hardware > 0 ? "video/x-raw(memory:NVMM), format=I420"
                                   : "video/x-raw, format=I420"))
        << CapsOf(source.convert_capsfilter);
  }
}

TEST_F(SendPipelineTest, ScreenAndPushedFramesGetTheirSourceCaps) {
  StreamMediaSettings screen = Settings(kVP8, 1280, 720, kInternalSourceMode);
  screen.type_ = eScreen;
  screen.desktop_share_options_.fps = 7;
  // A screen share in internal mode captures with ximagesrc. The capsfilter carries only the
  // share's frame rate, not the requested size.
  Build(screen);
  EXPECT_EQ(FactoryName(Video()->GetSourcePipeline().source), "ximagesrc");
  EXPECT_TRUE(HasCaps(Video()->GetSourcePipeline().capsfilter, "video/x-raw, framerate=7/1"));
  // Screen capture reports no caps to the listener, unlike a camera.
  EXPECT_TRUE(listener_.Caps().empty());

  StreamMediaSettings pushed = Settings(kVP8, 320, 240);
  // Pushed frames are described fully by the settings: format, size, and a rate of 30, though this
  // test sets no frame rate.
  pushed.media_settings_.videoSettings.videoFormatType = kI420;
  Build(pushed);
  EXPECT_EQ(FactoryName(Video()->GetSourcePipeline().source), "appsrc");
  EXPECT_TRUE(HasCaps(Video()->GetSourcePipeline().capsfilter,
                      "video/x-raw, format=I420, width=320, height=240, framerate=30/1"))
      << CapsOf(Video()->GetSourcePipeline().capsfilter);

  // A pushed screen is described like a pushed camera: the app source has
  // nothing else to negotiate with.
  pushed.type_ = eScreen;
  Build(pushed);
  EXPECT_EQ(FactoryName(Video()->GetSourcePipeline().source), "appsrc");
  EXPECT_TRUE(HasCaps(Video()->GetSourcePipeline().capsfilter,
                      "video/x-raw, format=I420, width=320, height=240, framerate=30/1"))
      << CapsOf(Video()->GetSourcePipeline().capsfilter);
}

// The preview caps drop the format when a preview window id is set, and pin it to I420 when the id
// is 0. The hardware path adds NVMM memory to either form.
TEST_F(SendPipelineTest, LocalPreviewCapsFollowTheFollowersSettings) {
  struct Case {
    bool hardware;
    unsigned window;
    const char* caps;
  };
  const Case cases[] = {
      {true, 77, "video/x-raw(memory:NVMM), width=640, height=360"},
      {false, 77, "video/x-raw, width=640, height=360"},
      {true, 0, "video/x-raw(memory:NVMM), format=I420, width=640, height=360"},
      {false, 0, "video/x-raw, format=I420, width=640, height=360"},
  };
  MediaSettings follower;
  follower.videoSettings.videoWidth = 640;
  follower.videoSettings.videoHeight = 360;
  follower.videoSettings.videoFormatType = kI420;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hardware) + " " + std::to_string(c.window));
    // The hardware elements live for one iteration only, so each case's build sees exactly the
    // platform it names.
    std::unique_ptr<orvane_test::HardwareStandins> standins;
    if (c.hardware) {
      standins = std::make_unique<orvane_test::HardwareStandins>(
          orvane_test::HardwareStandins::JetsonVideo());
    }
    WebRtcSendOnlyPipeline* pipeline = Build(Camera(kUnknownDevice, false, kH264));
    follower.previewWindowId = c.window;
    g_autoptr(GstCaps) caps = pipeline->CreateLocalVideoCaps(follower);
    EXPECT_TRUE(Same(caps, c.caps)) << Text(caps);
  }
  // Pushed frames never take the hardware path; a size of 0 is left open.
  orvane_test::HardwareStandins standins(orvane_test::HardwareStandins::JetsonVideo());
  WebRtcSendOnlyPipeline* pipeline = Build(Settings(kH264, 1280, 720));
  follower.previewWindowId = 0;
  // With the height at 0, the expected caps carry neither height nor the width of 640.
  follower.videoSettings.videoHeight = 0;
  g_autoptr(GstCaps) caps = pipeline->CreateLocalVideoCaps(follower);
  EXPECT_TRUE(Same(caps, "video/x-raw, format=I420")) << Text(caps);
}

TEST_F(SendPipelineTest, FollowingOwnStreamReconfiguresThePreview) {
  WebRtcSendOnlyPipeline* pipeline = Build(Settings(kVP8, 1280, 720));
  const LocalPipeline& local = Video()->GetLocalPipeline();

  MediaSettings follower;
  follower.videoSettings.videoWidth = 320;
  follower.videoSettings.videoHeight = 180;
  follower.videoSettings.cropSettings.left = 8;
  follower.videoSettings.flipMethod = kRotate180;
  // The follower's size, crop and flip go to the preview chain's capsfilter, videocrop and
  // videoflip.
  pipeline->ReconfigurePipeline(follower);
  // The size reaches the preview chain; crop and flip its transform elements.
  g_autoptr(GstCaps) local_caps = nullptr;
  g_object_get(local.capsfilter, "caps", &local_caps, nullptr);
  ASSERT_NE(local_caps, nullptr);
  int width = 0, height = 0;
  const GstStructure* structure = gst_caps_get_structure(local_caps, 0);
  EXPECT_TRUE(gst_structure_get_int(structure, "width", &width) && width == 320) << Text(local_caps);
  EXPECT_TRUE(gst_structure_get_int(structure, "height", &height) && height == 180);
  int left = 0, direction = 0;
  g_object_get(local.videocrop, "left", &left, nullptr);
  g_object_get(local.videoflip, "video-direction", &direction, nullptr);
  EXPECT_EQ(left, 8);
  // The value 2 is GStreamer's 180-degree video orientation, which kRotate180 maps to.
  EXPECT_EQ(direction, 2);
  // Following changes nothing of what is sent.
  EXPECT_EQ(pipeline->GetSettings().media_settings_.videoSettings.cropSettings.left, 0);

  // A transform applied to the stream is kept in its settings.
  follower.videoSettings.cropSettings.left = 4;
  // Unlike ReconfigurePipeline, ApplyTransform also writes the crop into the pipeline's stored
  // settings.
  pipeline->ApplyTransform(follower);
  g_object_get(local.videocrop, "left", &left, nullptr);
  EXPECT_EQ(left, 4);
  EXPECT_EQ(pipeline->GetSettings().media_settings_.videoSettings.cropSettings.left, 4);
}

TEST_F(SendPipelineTest, NewMediaSettingsResetTheSourceCaps) {
  MediaSettings update;
  update.videoSettings.videoWidth = 800;
  update.videoSettings.videoHeight = 600;
  update.videoSettings.cropSettings.top = 6;

  // Pushed frames: the application announces its new frame size.
  WebRtcSendOnlyPipeline* pipeline = Build(Settings(kVP8, 1280, 720));
  // For pushed frames, the source capsfilter is replaced by the update's size alone. The crop
  // reaches the preview and the stored settings.
  pipeline->UpdateMediaSettings(update);
  EXPECT_TRUE(HasCaps(Video()->GetSourcePipeline().capsfilter, "video/x-raw, width=800, height=600"))
      << CapsOf(Video()->GetSourcePipeline().capsfilter);
  int top = 0;
  g_object_get(Video()->GetLocalPipeline().videocrop, "top", &top, nullptr);
  EXPECT_EQ(top, 6);
  EXPECT_EQ(pipeline->GetSettings().media_settings_.videoSettings.cropSettings.top, 6);

  // A camera keeps the size it was opened with.
  pipeline = Build(Camera(kBigRawSmallJpeg, true));
  // Device 12 opened its raw 1280x720 mode, and the update's 800x600 does not replace it.
  pipeline->UpdateMediaSettings(update);
  EXPECT_TRUE(HasCaps(Video()->GetSourcePipeline().capsfilter, "video/x-raw, width=1280, height=720"))
      << CapsOf(Video()->GetSourcePipeline().capsfilter);

  // A camera opened in its JPEG mode stays in it.
  pipeline = Build(Camera(kSmallRawBigJpeg, true));
  // Device 10 was opened in JPEG at 1920x1080, and the capsfilter stays in that mode after the
  // update.
  pipeline->UpdateMediaSettings(update);
  EXPECT_TRUE(HasCaps(Video()->GetSourcePipeline().capsfilter, "image/jpeg, width=1920, height=1080"))
      << CapsOf(Video()->GetSourcePipeline().capsfilter);

  // A screen is captured at its own size.
  StreamMediaSettings screen = Settings(kVP8, 1280, 720, kInternalSourceMode);
  screen.type_ = eScreen;
  pipeline = Build(screen);
  pipeline->UpdateMediaSettings(update);
  // After the update, the screen's capsfilter holds only a framerate of 5/1 and no size, although
  // this test set no share frame rate.
  EXPECT_TRUE(HasCaps(Video()->GetSourcePipeline().capsfilter, "video/x-raw, framerate=5/1"))
      << CapsOf(Video()->GetSourcePipeline().capsfilter);
}

TEST_F(SendPipelineTest, PreviewIsConnectedOnlyWhileSomeoneFollows) {
  WebRtcSendOnlyPipeline* pipeline = Build(Settings(kVP8, 320, 240));
  GstElement* queue = Video()->GetLocalPipeline().queue;
  // A freshly built pipeline already has its preview queue linked.
  EXPECT_TRUE(SinkLinked(queue));
  // Clearing the subscriber unlinks the preview queue, and setting one links it again.
  pipeline->SetStreamSubscriber(nullptr);
  EXPECT_FALSE(SinkLinked(queue));
  EXPECT_EQ(pipeline->GetStreamSubscriber(), nullptr);

  orvane_test::RecordingSubscriber subscriber;
  pipeline->SetStreamSubscriber(&subscriber);
  EXPECT_TRUE(SinkLinked(queue));
  EXPECT_EQ(pipeline->GetStreamSubscriber(), &subscriber);

  // Local frames go to the follower only while it follows.
  unsigned char pixels[8] = {};
  // One frame is sent while subscribed and one after unsubscribing. The first wait expects a
  // recorded frame of 8 bytes with stride 4; the second wait, with 1 instead of 0, expects none to
  // match.
  pipeline->OnVideoFrame(pixels, sizeof pixels, 4, kOrientationIdentity);
  pipeline->SetStreamSubscriber(nullptr);
  pipeline->OnVideoFrame(pixels, sizeof pixels, 4, kOrientationIdentity);
  EXPECT_TRUE(subscriber.WaitForVideo([](const orvane_test::RecordingSubscriber::Video& v) {
    return v.size == 8 && v.stride == 4;
  }, 0, std::chrono::milliseconds(1)));
  EXPECT_FALSE(subscriber.WaitForVideo([](const orvane_test::RecordingSubscriber::Video&) {
    return true;
  }, 1, std::chrono::milliseconds(1)));

  // The measured encoder output goes to the stream.
  pipeline->OnBitrateUpdated(1000000);
  EXPECT_EQ(listener_.Bitrates(), std::vector<unsigned>{1000000});
}

TEST_F(SendPipelineTest, SourceChangeSetsTheDeviceOfThatMedium) {
  // The source's device path comes from the device number: 11 gives /dev/video11.
  WebRtcSendOnlyPipeline* pipeline = Build(Camera(kUltraHd, false));
  g_autofree gchar* device = nullptr;
  g_object_get(Video()->GetSourcePipeline().source, "device", &device, nullptr);
  EXPECT_STREQ(device, "/dev/video11");

  // Number 3 has no fake camera, yet the path is still /dev/video3. The expected path follows the
  // number itself, not the monitor's list.
  EXPECT_TRUE(pipeline->ChangeSource(eVideo, 3));
  g_autofree gchar* changed = nullptr;
  g_object_get(Video()->GetSourcePipeline().source, "device", &changed, nullptr);
  EXPECT_STREQ(changed, "/dev/video3");
  // -1 resolves to the system's default camera, the one Environment marked as default.
  EXPECT_TRUE(pipeline->ChangeSource(eVideo, -1));
  g_autofree gchar* default_device = nullptr;
  g_object_get(Video()->GetSourcePipeline().source, "device", &default_device, nullptr);
  EXPECT_STREQ(default_device, "/dev/video12") << "the system's default camera";
  // The build was video-only, so there is no audio source to change and the call returns false.
  EXPECT_FALSE(pipeline->ChangeSource(eAudio, 2)) << "no microphone was configured";
}

TEST_F(SendPipelineTest, PublishChainsAreLinkedIntoWebRtcBin) {
  // The webrtcbin must be in the same bin as the chains before they can be linked to it.
  GstElement* webrtcbin = gst_element_factory_make("webrtcbin", nullptr);
  ASSERT_NE(webrtcbin, nullptr);
  gst_bin_add(GST_BIN(media_->GetPipeline()), webrtcbin);

  // Audio first, then video: mid 0 and mid 1 of the offer.
  WebRtcSendOnlyPipeline* pipeline = Build(Settings(kVP8, 320, 240), false);
  pipeline->ConnectToWebRtcBin(webrtcbin, nullptr);
  auto peer_of = [](GstElement* capsfilter) {
    g_autoptr(GstPad) src = gst_element_get_static_pad(capsfilter, "src");
    g_autoptr(GstPad) peer = gst_pad_get_peer(src);
    return peer != nullptr ? std::string(GST_OBJECT_NAME(peer)) : std::string("(none)");
  };
  // The peer's pad name shows which webrtcbin sink each chain's RTP capsfilter was linked to.
  EXPECT_EQ(peer_of(pipeline->GetInternalPipeline(kAUDIO)->GetPublishPipeline(false).rtp_capsfilter),
            "sink_0");
  EXPECT_EQ(peer_of(Video()->GetPublishPipeline(false).rtp_capsfilter), "sink_1");
  g_autoptr(GstCaps) audio_caps = nullptr;
  g_object_get(pipeline->GetInternalPipeline(kAUDIO)->GetPublishPipeline(false).rtp_capsfilter,
               "caps", &audio_caps, nullptr);
  // The audio RTP caps are compared by content against the fixed values this test expects.
  EXPECT_TRUE(Same(audio_caps, "application/x-rtp, media=audio, encoding-name=OPUS, payload=104, "
                               "clock-rate=48000, ssrc=(uint)223344"))
      << Text(audio_caps);

  // A video-only stream (a screen share) connects its video alone.
  StreamMediaSettings screen = Settings(kVP8, 1280, 720, kInternalSourceMode);
  screen.type_ = eScreen;
  pipeline = Build(screen);
  // A screen share is built without an audio chain. Connecting must still succeed and link the
  // video chain.
  EXPECT_EQ(pipeline->GetInternalPipeline(kAUDIO), nullptr);
  EXPECT_NO_THROW(pipeline->ConnectToWebRtcBin(webrtcbin, nullptr));
  EXPECT_NE(peer_of(Video()->GetPublishPipeline(false).rtp_capsfilter), "(none)");

  // Something that takes no RTP.
  GstElement* source = gst_element_factory_make("fakesrc", nullptr);
  gst_bin_add(GST_BIN(media_->GetPipeline()), source);
  pipeline = Build(Settings(kVP8, 320, 240));
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { pipeline->ConnectToWebRtcBin(source, nullptr); }),
            "Failed to connect to webrtcbin");
}

TEST_F(SendPipelineTest, RembEstimatorIsCreatedOncePerPipeline) {
  WebRtcSendOnlyPipeline* pipeline = Build(Settings(kVP8, 640, 480));
  // With no session, no REMB manager is made.
  pipeline->CreateRembManager(nullptr, 112233, nullptr, false);
  EXPECT_EQ(pipeline->GetRembManager(), nullptr);

  GstElement* session_element = gst_element_factory_make("rtpsession", nullptr);
  gst_bin_add(GST_BIN(media_->GetPipeline()), session_element);
  GObject* session = nullptr;
  // The rtpsession element's internal session is read through its property, which returns a
  // reference that is dropped at the end of the test.
  g_object_get(session_element, "internal-session", &session, nullptr);
  ASSERT_NE(session, nullptr);
  g_autoptr(GstPad) pad = gst_element_request_pad_simple(session_element, "recv_rtcp_sink");
  // With a real session and an RTCP sink pad, a manager is made for the local SSRC. Its bounds
  // come from the room's bandwidth in the default settings.
  pipeline->CreateRembManager(session, 112233, pad, true);
  KmsRembRemote* remb = pipeline->GetRembManager();
  ASSERT_NE(remb, nullptr);
  // Bounds from the room's 2000 kbit/s: a fifth, three quarters, all of it.
  EXPECT_EQ(remb->local_ssrc, 112233u);
  EXPECT_EQ(remb->min_bw, 400u);
  EXPECT_EQ(remb->max_bw, 2000u);
  // Three quarters of 2000 kbit/s is 1500 kbit/s, which this field holds as 1500000 bit/s.
  EXPECT_EQ(remb->remb_on_connect, 1500000);
  // A second call with the same session leaves the first manager in place, so the pointer is
  // unchanged.
  pipeline->CreateRembManager(session, 112233, pad, false);
  EXPECT_EQ(pipeline->GetRembManager(), remb);
  // The pipeline and its manager go before the request pad is released and the session reference
  // dropped, so the manager is destroyed while both still exist.
  pipeline_.reset();
  gst_element_release_request_pad(session_element, pad);
  g_object_unref(session);
}

}  // namespace
