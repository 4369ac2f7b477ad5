/*
 * Tests the static helpers of BaseWebRtcPipeline on a machine without hardware video elements.
 * These cover the caps built for RTP, encoded, raw and scaled media; the tables for flips, audio
 * formats, channels and strides; codec filtering; element choice by caps; and the bin and link
 * helpers. A recording subclass checks that Configure builds and links audio before video. Calls
 * that return caps hand ownership to the caller, so the Text and Equal helpers unref what they are
 * given. The GStreamerTest fixture initializes GStreamer before each of its tests, while the
 * PipelineTables tests have no fixture of their own.
 */
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Utility.h"
#include "media_elements/BaseWebRtcPipeline.h"
#include "media_elements/GstText.h"
#include "media_elements/HardwarePlatform.h"

using namespace orvane_sdk;
using namespace orvane_sdk::media_elements;

namespace {

// Lets Caps, a unique_ptr, release caps with gst_caps_unref.
struct CapsUnref {
  void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
using Caps = std::unique_ptr<GstCaps, CapsUnref>;

// Takes ownership of the caps and unrefs them after printing. A null argument yields "(null)", so
// a missing result shows up in the failure message and does not crash the test.
std::string Text(GstCaps* caps) {
  if (caps == nullptr) return "(null)";
  gchar* text = gst_caps_to_string(caps);
  std::string result = text;
  g_free(text);
  gst_caps_unref(caps);
  return result;
}

// Owns and releases the actual caps even when it returns false. Null caps never compare equal.
bool Equal(GstCaps* actual, const char* expected) {
  Caps owned(actual);
  Caps wanted(gst_caps_from_string(expected));
  return actual != nullptr && gst_caps_is_equal(actual, wanted.get());
}

// Creates, names and releases: the element choice for caps text.
std::string Chosen(guint64 type, const char* caps_text, GstPadDirection direction) {
  Caps caps(gst_caps_from_string(caps_text));
  GstElement* element = BaseWebRtcPipeline::CreateElementForCaps(type, caps.get(), direction);
  std::string name = FactoryName(element);
  // Sinks the new element's floating reference and drops it, which releases the element once its
  // factory name has been read.
  gst_object_unref(gst_object_ref_sink(element));
  return name;
}

class GStreamerTest : public testing::Test {
 protected:
  void SetUp() override { MediaPipeline::InitializeGStreamer(); }
};

TEST_F(GStreamerTest, RtpAndMediaCaps) {
  // The audio caps carry ssrc 223344 although 5 is passed in, while both video cases keep the SSRC
  // given. Audio uses payload 104 and clock rate 48000; video uses payload 105 and clock rate
  // 90000.
  EXPECT_TRUE(Equal(BaseWebRtcPipeline::GetRtpCaps(kOPUS, 5),
                    "application/x-rtp,media=(string)audio,encoding-name=(string)OPUS,"
                    "payload=(int)104,clock-rate=(int)48000,ssrc=(uint)223344"));
  EXPECT_TRUE(Equal(BaseWebRtcPipeline::GetRtpCaps(kH264, 112233),
                    "application/x-rtp,media=(string)video,encoding-name=(string)H264,"
                    "payload=(int)105,clock-rate=(int)90000,ssrc=(uint)112233"));
  EXPECT_TRUE(Equal(BaseWebRtcPipeline::GetRtpCaps(kVP8, 112234),
                    "application/x-rtp,media=(string)video,encoding-name=(string)VP8,"
                    "payload=(int)105,clock-rate=(int)90000,ssrc=(uint)112234"));
  const std::pair<CodecType, const char*> names[] = {
      {kVP9, "VP9"}, {kH265, "H265"}};
  for (const auto& n : names) {
    Caps caps(BaseWebRtcPipeline::GetRtpCaps(n.first, 1));
    EXPECT_STREQ(gst_structure_get_string(gst_caps_get_structure(caps.get(), 0), "encoding-name"),
                 n.second);
  }
  // A codec value outside the enumeration gives null caps, not an exception. The same holds for
  // GetMediaCaps at -1 below.
  EXPECT_EQ(BaseWebRtcPipeline::GetRtpCaps(static_cast<CodecType>(9), 1), nullptr);

  EXPECT_TRUE(Equal(BaseWebRtcPipeline::GetMediaCaps(kVP8), "video/x-vp8"));
  EXPECT_TRUE(Equal(BaseWebRtcPipeline::GetMediaCaps(kVP9), "video/x-vp9"));
  EXPECT_TRUE(Equal(BaseWebRtcPipeline::GetMediaCaps(kH264), "video/x-h264"));
  EXPECT_TRUE(Equal(BaseWebRtcPipeline::GetMediaCaps(kH265), "video/x-h265"));
  EXPECT_TRUE(Equal(BaseWebRtcPipeline::GetMediaCaps(kOPUS), "audio/x-opus"));
  EXPECT_EQ(BaseWebRtcPipeline::GetMediaCaps(static_cast<CodecType>(-1)), nullptr);
}

TEST_F(GStreamerTest, RawCapsOnAMachineWithoutHardwareElements) {
  // The expected raw caps assume software video. With a hardware H.264 path the caps would differ,
  // so the test stops here in that case.
  ASSERT_FALSE(HardwarePlatform::UseHardwareVideo(kH264));
  StreamMediaSettings settings;
  settings.videoCodecType_ = kH264;
  settings.media_settings_.videoSettings.videoFormatType = kRGBA;
  settings.media_settings_.audioSettings.audioChannels = kMono;
  settings.media_settings_.audioSettings.audioSampleRate = 16000;
  settings.media_settings_.audioSettings.audioBpsType = kF32LE;

  EXPECT_EQ(Text(BaseWebRtcPipeline::GetRawMediaCaps(kVIDEO, settings)),
            "video/x-raw, format=(string)RGBA");
  EXPECT_EQ(Text(BaseWebRtcPipeline::GetRawMediaCaps(kAUDIO, settings)),
            "audio/x-raw, channels=(int)1, rate=(int)16000, format=(string)F32LE, "
            "layout=(string)interleaved");
  settings.media_settings_.videoSettings.videoFormatType = kNV12;
  EXPECT_EQ(Text(BaseWebRtcPipeline::GetRawFormatCaps(kVIDEO, settings.media_settings_)),
            "video/x-raw, format=(string)NV12");
  EXPECT_EQ(Text(BaseWebRtcPipeline::GetRawFormatCaps(kAUDIO, settings.media_settings_)),
            "audio/x-raw, format=(string)F32LE");
  // Once a preview window id is set, the raw video caps carry no format field at all.
  settings.media_settings_.previewWindowId = 0x2a00003;
  EXPECT_EQ(Text(BaseWebRtcPipeline::GetRawMediaCaps(kVIDEO, settings)), "video/x-raw");
}

// The cases show the rules. Acceleration selects NVMM memory and leaves out the format. Software
// without a window adds format I420, and a window drops the format again. A zero or negative width
// or height drops both dimensions; for example, {0, 720} keeps neither, although the height is
// valid.
TEST_F(GStreamerTest, ScaleCapsBySizeAccelerationAndWindow) {
  struct Case {
    int width, height;
    unsigned window;
    bool accelerated;
    const char* expected;
  } cases[] = {
      {1280, 720, 0, true, "video/x-raw(memory:NVMM), width=(int)1280, height=(int)720, "
                           "pixel-aspect-ratio=(fraction)1/1"},
      {1280, 720, 0, false, "video/x-raw, width=(int)1280, height=(int)720, "
                            "pixel-aspect-ratio=(fraction)1/1, format=(string)I420"},
      {1280, 720, 9, false, "video/x-raw, width=(int)1280, height=(int)720, "
                            "pixel-aspect-ratio=(fraction)1/1"},
      {0, 720, 0, true, "video/x-raw(memory:NVMM), pixel-aspect-ratio=(fraction)1/1"},
      {640, 0, 0, false, "video/x-raw, pixel-aspect-ratio=(fraction)1/1, format=(string)I420"},
      {-1, -1, 9, false, "video/x-raw, pixel-aspect-ratio=(fraction)1/1"},
  };
  for (const auto& c : cases) {
    MediaSettings settings;
    settings.videoSettings.videoWidth = c.width;
    settings.videoSettings.videoHeight = c.height;
    settings.videoSettings.videoFormatType = kI420;
    settings.previewWindowId = c.window;
    EXPECT_EQ(Text(BaseWebRtcPipeline::GetScaleVideoCaps(settings, c.accelerated)), c.expected);
  }
}

TEST(PipelineTables, FlipAudioFormatChannelsAndStride) {
  // The software flip values are not in enum order. For example, kCounterClockwise maps to 3 and
  // kClockwise maps to 1.
  const std::pair<FlipMethod, int> flips[] = {
      {kNone, 0},           {kCounterClockwise, 3},   {kRotate180, 2},    {kClockwise, 1},
      {kHorizontalFlip, 4}, {kUpperRightDiagonal, 7}, {kVerticalFlip, 5}, {kUpperLeftDiagonal, 6}};
  for (const auto& f : flips) {
    EXPECT_EQ(BaseWebRtcPipeline::VideoFlipMethodToSoftwareValue(f.first), f.second) << f.first;
  }

  // The result is the sample size in bits. S24_32LE gives 32, the container size, and an empty or
  // null name falls back to 8.
  const std::pair<const char*, int> formats[] = {
      {"S16LE", 16}, {"F32LE", 32}, {"F64BE", 64}, {"S8", 8}, {"U8", 8}, {"S24_32LE", 32},
      {"", 8},       {nullptr, 8}};
  for (const auto& f : formats) {
    EXPECT_EQ(BaseWebRtcPipeline::ConvertAudioFormat(f.first), f.second)
        << (f.first ? f.first : "null");
  }

  MediaSettings settings;
  settings.audioSettings.audioChannels = kMono;
  EXPECT_EQ(BaseWebRtcPipeline::GetChannelsCount(settings), 1);
  settings.audioSettings.audioChannels = kStereo;
  EXPECT_EQ(BaseWebRtcPipeline::GetChannelsCount(settings), 2);

  // Width is derived from bytes per row and truncates. UYVY at 2 bytes per pixel turns 2560 into
  // 1280, and YVYU turns 2561 into 1280. I420 and NV12 at 1.5 bytes per pixel turn 1920 into 1280.
  // RGBA and BGRx at 4 bytes turn 5120 into 1280 and 5123 into 1280. The unknown format 15 is
  // treated as 4 bytes, so 400 gives 100, and NV12 with -3 gives -2.
  const std::tuple<VideoFormatType, int, int> strides[] = {
      {kGRAY8, 1280, 1280}, {kUYVY, 2560, 1280}, {kYUY2, 2560, 1280}, {kYVYU, 2561, 1280},
      {kI420, 1920, 1280},  {kI420_10LE, 1921, 1280}, {kNV12, 1920, 1280}, {kRGBA, 5120, 1280},
      {kBGRx, 5123, 1280},  {static_cast<VideoFormatType>(15), 400, 100}, {kNV12, -3, -2}};
  for (const auto& s : strides) {
    settings.videoSettings.videoFormatType = std::get<0>(s);
    EXPECT_EQ(BaseWebRtcPipeline::GetWidthFromStride(settings, std::get<1>(s)), std::get<2>(s))
        << std::get<0>(s) << " " << std::get<1>(s);
  }
}

// Going by these cases, encoders whose names start with "omx" are refused, and so is nvv4l2vp8enc.
// A name that merely contains "omx" later on, like avenc_h264_omx, passes. nvv4l2decoder is
// refused for VP8 decoding, even with the video media flag added, but allowed for H.264 and when
// the type is encoder. So the factory type, not only the name, decides.
TEST(PipelineTables, AllowedCodecs) {
  const guint64 kDecoder = GST_ELEMENT_FACTORY_TYPE_DECODER;
  const guint64 kEncoder = GST_ELEMENT_FACTORY_TYPE_ENCODER;
  struct Case {
    const char* name;
    const char* media;
    guint64 type;
    bool allowed;
  } cases[] = {
      {"nvv4l2vp8enc", "video/x-vp8", kEncoder, false},
      {"omxh264enc", "video/x-h264", kEncoder, false},
      {"omx", "", kEncoder, false},
      {"nvv4l2decoder", "video/x-vp8", kDecoder, false},
      {"nvv4l2decoder", "video/x-vp8", kDecoder | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, false},
      {"nvv4l2decoder", "video/x-h264", kDecoder, true},
      {"nvv4l2decoder", "video/x-vp8", kEncoder, true},
      {"nvv4l2h264enc", "video/x-h264", kEncoder, true},
      {"avenc_h264_omx", "video/x-h264", kEncoder, true},
      {"vp8dec", "video/x-vp8", kDecoder, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BaseWebRtcPipeline::IsAllowedCodec(c.name, c.media, static_cast<gint64>(c.type)),
              c.allowed)
        << c.name << " " << c.media;
  }
}

TEST_F(GStreamerTest, SoftwareElementsAreChosenWithoutHardware) {
  const guint64 kEncoder = GST_ELEMENT_FACTORY_TYPE_ENCODER;
  const guint64 kDecoder = GST_ELEMENT_FACTORY_TYPE_DECODER;
  const guint64 kPayloader = GST_ELEMENT_FACTORY_TYPE_PAYLOADER;
  const guint64 kDepayloader = GST_ELEMENT_FACTORY_TYPE_DEPAYLOADER;
  struct Case {
    guint64 type;
    const char* caps;
    GstPadDirection direction;
    const char* expected;
  } cases[] = {
      {kEncoder, "video/x-vp8", GST_PAD_SRC, "vp8enc"},
      {kEncoder, "video/x-vp9", GST_PAD_SRC, "vp9enc"},
      {kEncoder, "video/x-h264", GST_PAD_SRC, "x264enc"},
      {kEncoder, "audio/x-opus", GST_PAD_SRC, "opusenc"},
      {kDecoder, "video/x-vp8", GST_PAD_SINK, "vp8dec"},
      {kDecoder, "video/x-vp9", GST_PAD_SINK, "vp9dec"},
      {kPayloader,
       "application/x-rtp,media=video,encoding-name=VP8,payload=105,clock-rate=90000",
       GST_PAD_SRC, "rtpvp8pay"},
      {kPayloader,
       "application/x-rtp,media=audio,encoding-name=OPUS,payload=104,clock-rate=48000",
       GST_PAD_SRC, "rtpopuspay"},
      {kDepayloader,
       "application/x-rtp,media=video,encoding-name=H264,payload=105,clock-rate=90000",
       GST_PAD_SINK, "rtph264depay"},
      {GST_ELEMENT_FACTORY_TYPE_PARSER, "video/x-h264", GST_PAD_SINK, "h264parse"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Chosen(c.type, c.caps, c.direction), c.expected) << c.caps;
  }
  // H.265 decoding: whatever is installed, never the hardware decoder.
  const std::string h265 = Chosen(kDecoder, "video/x-h265", GST_PAD_SINK);
  EXPECT_NE(h265.rfind("nvv4l2", 0), 0u) << h265;

  // Caps that no installed factory handles throw runtime_error, and the message carries the
  // numeric factory type that was asked for.
  try {
    Caps caps(gst_caps_from_string("video/x-orvane-unknown"));
    BaseWebRtcPipeline::CreateElementForCaps(kEncoder, caps.get(), GST_PAD_SRC);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Failed to create an element of factory type " + std::to_string(kEncoder));
  }
}

TEST_F(GStreamerTest, ConvertersFollowTheMediaAndTheHardwareDecision) {
  // Despite its name, CreateVideoConverter picks the converter from the media type, giving
  // audioconvert for audio.
  GstElement* audio = BaseWebRtcPipeline::CreateVideoConverter(kAUDIO, false);
  GstElement* video = BaseWebRtcPipeline::CreateVideoConverter(kVIDEO, false);
  EXPECT_EQ(FactoryName(audio), "audioconvert");
  EXPECT_EQ(FactoryName(video), "videoconvert");
  gst_object_unref(gst_object_ref_sink(audio));
  gst_object_unref(gst_object_ref_sink(video));
  try {
    BaseWebRtcPipeline::CreateVideoConverter(static_cast<MediaType>(3), false);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Failed to create a converter element for media type 3");
  }
}

TEST_F(GStreamerTest, LinkAndBinHelpers) {
  auto* bin = static_cast<GstElement*>(gst_object_ref_sink(gst_pipeline_new(nullptr)));
  GstElement* source = gst_element_factory_make("videotestsrc", nullptr);
  GstElement* middle = gst_element_factory_make("identity", nullptr);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  GstElement* audio_sink = gst_element_factory_make("audioconvert", nullptr);
  for (GstElement* element : {source, middle, sink, audio_sink}) {
    BaseWebRtcPipeline::AddToGstBin(bin, element);
  }
  // A null element or a null bin is ignored, so the bin still holds exactly the four elements
  // added above.
  BaseWebRtcPipeline::AddToGstBin(bin, nullptr);
  BaseWebRtcPipeline::AddToGstBin(nullptr, nullptr);
  EXPECT_EQ(GST_BIN_NUMCHILDREN(bin), 4);

  // videotestsrc cannot feed audioconvert because their caps do not intersect, so the link is
  // refused.
  EXPECT_FALSE(BaseWebRtcPipeline::LinkElements(source, audio_sink));  // video into audio
  EXPECT_FALSE(BaseWebRtcPipeline::LinkElements(source, nullptr));
  // With a null middle element, the source is linked straight to the third element. The peer check
  // below confirms this.
  EXPECT_TRUE(BaseWebRtcPipeline::LinkElements(source, nullptr, middle));
  EXPECT_TRUE(BaseWebRtcPipeline::LinkElements(middle, sink));
  GstPad* pad = gst_element_get_static_pad(source, "src");
  GstPad* peer = gst_pad_get_peer(pad);
  EXPECT_EQ(GST_OBJECT_PARENT(peer), GST_OBJECT(middle));
  gst_object_unref(peer);
  gst_object_unref(pad);

  // Played, then removed while running: the element is stopped first.
  gst_element_set_state(bin, GST_STATE_PLAYING);
  // Waits up to 5 seconds for the pipeline to reach PLAYING before the removal is tested.
  gst_element_get_state(bin, nullptr, nullptr, 5 * GST_SECOND);
  // Removing the element from the bin drops the bin's reference. This extra reference keeps
  // audio_sink alive, so its state can still be checked afterwards.
  gst_object_ref(audio_sink);
  BaseWebRtcPipeline::RemoveFromGstBin(bin, audio_sink);
  EXPECT_EQ(GST_BIN_NUMCHILDREN(bin), 3);
  // RemoveFromGstBin takes the element down to NULL before removing it, even while the bin is
  // playing.
  EXPECT_EQ(GST_STATE(audio_sink), GST_STATE_NULL);
  gst_object_unref(audio_sink);
  BaseWebRtcPipeline::RemoveFromGstBin(bin, nullptr);
  gst_element_set_state(bin, GST_STATE_NULL);
  gst_object_unref(bin);
}

// A minimal subclass that records the configuration steps.
class RecordingPipeline : public BaseWebRtcPipeline {
 public:
  // The second base-class argument is passed as null. No test here needs it.
  explicit RecordingPipeline(std::shared_ptr<MediaPipeline> pipeline)
      : BaseWebRtcPipeline(std::move(pipeline), nullptr) {}

  void ReconfigurePipeline(const MediaSettings&) override {}
  void UpdateMediaSettings(const MediaSettings&) override {}
  void ApplyTransform(const MediaSettings&) override {}
  void ConnectToWebRtcBin(gpointer, gpointer) override {}
  void ConnectToWebRtcBin(MediaType, gpointer, gpointer) override {}
  void CreateRembManager(gpointer, unsigned, gpointer, bool) override {}
  GstWebRTCRTPTransceiverDirection GetDirection() override {
    return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
  }
  // Each configure step adds one converter to the shared pipeline bin. Configuring audio and video
  // therefore leaves two children, as checked after Configure.
  void ConfigurePipeline(WebRtcPipeline* record, const StreamMediaSettings& settings) override {
    steps.push_back("configure " + std::to_string(record->type));
    record->codec = record->type == kVIDEO ? settings.videoCodecType_ : settings.audioCodecType_;
    record->converter = CreateVideoConverter(record->type, false);
    AddToGstBin(record->converter);
  }
  // Returns false only for the media type held in fail_link_of. Its default of -1 matches no type,
  // so every link succeeds.
  bool LinkPipelineElements(WebRtcPipeline* record) override {
    steps.push_back("link " + std::to_string(record->type));
    return record->type != fail_link_of;
  }

  std::vector<std::string> steps;
  int fail_link_of = -1;
};

// The recorded steps show kAUDIO as 0 and kVIDEO as 1. Each media type is configured and then
// linked before the next one starts.
TEST_F(GStreamerTest, ConfigureBuildsAndLinksAudioThenVideo) {
  auto pipeline = std::make_shared<MediaPipeline>();
  RecordingPipeline internal(pipeline);
  StreamMediaSettings settings;
  settings.videoCodecType_ = kH264;
  internal.Configure(settings);
  EXPECT_EQ(internal.steps,
            (std::vector<std::string>{"configure 0", "link 0", "configure 1", "link 1"}));
  EXPECT_EQ(GST_BIN_NUMCHILDREN(pipeline->GetPipeline()), 2);

  // A link failure is turned into runtime_error naming the media type that failed. Here that is
  // video, type 1.
  RecordingPipeline failing(pipeline);
  failing.fail_link_of = kVIDEO;
  try {
    failing.Configure(settings);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Failed to link internal elements for media type 1");
  }
  try {
    // An unknown media type is refused with invalid_argument before any configure step runs.
    failing.Configure(static_cast<MediaType>(5), settings);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Media type 5is not supported");
  }
  try {
    // Video needs a webrtcbin to add its transceiver, so null is refused. The audio call below
    // shows that audio does not check it.
    failing.ConfigureTransceiver(kVIDEO, nullptr);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "webrtcbin element can't be NULL");
  }
  // Audio adds no transceiver and needs no webrtcbin.
  failing.ConfigureTransceiver(kAUDIO, nullptr);

  // An unknown endpoint type yields null, not an exception.
  EXPECT_EQ(BaseWebRtcPipeline::CreateWebRtcPipeline(static_cast<WebRtcEndpointType>(2), pipeline,
                                                     nullptr),
            nullptr);
}

}  // namespace
