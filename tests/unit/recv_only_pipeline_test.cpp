// The receive-only pipeline's construction and its pure decisions: which
// elements each codec gets, the hardware and window variants, the remote
// description reader, the caps rules in front of the decoder and the frame
// delivery guards. Media flow is in tests/integration/recv_only_pipeline_flow_test.

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "media_elements/BaseWebRtcPipeline.h"
#include "media_elements/WebRtcRecvOnlyPipeline.h"
#include "support/gst_log_capture.h"
#include "support/hardware_standins.h"
#include "support/log_capture.h"
#include "support/recording_subscriber.h"
#include "support/test_stream.h"
#include "support/window_sink_standin.h"

using namespace orvane_sdk;
using namespace orvane_sdk::media_elements;

namespace {

// Returns the name of the factory that made the element. It returns an empty string for a null
// element or one with no factory, so "no parser" can be checked as an equality with "" without a
// branch.
std::string FactoryName(GstElement* element) {
  if (element == nullptr) return "";
  GstElementFactory* factory = gst_element_get_factory(element);
  return factory != nullptr ? GST_OBJECT_NAME(factory) : "";
}

// Reads the filter's "caps" property and tests it with gst_caps_is_equal, which needs the same
// structures and fields, not just an overlap. A null filter or unset caps gives false. Both caps
// objects are released by g_autoptr.
bool CapsEqual(GstElement* capsfilter, const char* expected) {
  if (capsfilter == nullptr) return false;
  g_autoptr(GstCaps) caps = nullptr;
  g_object_get(capsfilter, "caps", &caps, nullptr);
  g_autoptr(GstCaps) wanted = gst_caps_from_string(expected);
  return caps != nullptr && gst_caps_is_equal(caps, wanted);
}

// Text of the filter's caps for failure messages, or "(none)" when the property is unset. The
// g_autofree buffer is copied into the returned std::string before it is freed.
std::string CapsOf(GstElement* capsfilter) {
  g_autoptr(GstCaps) caps = nullptr;
  g_object_get(capsfilter, "caps", &caps, nullptr);
  g_autofree gchar* text = caps != nullptr ? gst_caps_to_string(caps) : g_strdup("(none)");
  return text;
}

// Baseline settings: Opus audio, the given video codec and a 320x240 frame. Every other field
// keeps its MediaSettings default (stereo, S16LE, 48000 Hz, RGBA).
StreamMediaSettings Settings(CodecType video_codec) {
  StreamMediaSettings settings;
  settings.audioCodecType_ = kOPUS;
  settings.videoCodecType_ = video_codec;
  settings.media_settings_.videoSettings.videoWidth = 320;
  settings.media_settings_.videoSettings.videoHeight = 240;
  return settings;
}

class RecvPipelineTest : public testing::Test {
 protected:
  // Log capture starts before anything logs, so Mark/Since see the pipeline's lines. GStreamer is
  // initialised before the MediaPipeline that each test's branches attach to is created.
  void SetUp() override {
    orvane_test::LogCapture::Start();
    MediaPipeline::InitializeGStreamer();
    media_ = std::make_shared<MediaPipeline>();
  }

  // Makes a receive-only pipeline over the shared MediaPipeline and configures both branches with
  // the one-argument Configure. The built elements are parented to media_'s GstPipeline.
  std::shared_ptr<WebRtcRecvOnlyPipeline> Build(const StreamMediaSettings& settings) {
    auto pipeline = std::make_shared<WebRtcRecvOnlyPipeline>(media_);
    pipeline->Configure(settings);
    return pipeline;
  }

  std::shared_ptr<MediaPipeline> media_;
};

TEST_F(RecvPipelineTest, RefusesWhatCannotBeBuilt) {
  try {
    WebRtcRecvOnlyPipeline pipeline(nullptr);
    FAIL() << "an empty pipeline was accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "pipeline can't be null");
  }

  StreamMediaSettings audio_with_video_codec = Settings(kVP8);
  audio_with_video_codec.audioCodecType_ = kVP8;
  WebRtcRecvOnlyPipeline pipeline(media_);
  try {
    // The error message prints both enums as integers, so kVP8 and kAUDIO both show as 0;
    // reordering either enum changes the expected text.
    pipeline.Configure(kAUDIO, audio_with_video_codec);
    FAIL() << "VP8 was accepted for audio";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Codec type 0 is not compatible with media type 0");
  }
  // The branch was never linked: connecting it is refused, and tearing the
  // half-built pipeline down releases what was created.
  g_autoptr(GstElement) source = gst_element_factory_make("fakesrc", nullptr);
  g_autoptr(GstPad) pad = gst_element_get_static_pad(source, "src");
  // All three argument combinations throw, so the refusal does not depend on which argument, if
  // any, is null.
  EXPECT_THROW(pipeline.ConnectToWebRtcBin(kVIDEO, source, pad), std::invalid_argument);
  EXPECT_THROW(pipeline.ConnectToWebRtcBin(kVIDEO, source, nullptr), std::invalid_argument);
  EXPECT_THROW(pipeline.ConnectToWebRtcBin(kVIDEO, nullptr, pad), std::invalid_argument);
}

TEST_F(RecvPipelineTest, EachCodecGetsItsDepayloaderParserAndDecoder) {
  struct Case {
    CodecType codec;
    const char* depayloader;
    const char* parser;  // "" for none
    const char* media;   // what the decoder must take
  };
  const Case cases[] = {{kVP8, "rtpvp8depay", "", "video/x-vp8"},
                        {kVP9, "rtpvp9depay", "", "video/x-vp9"},
                        {kH264, "rtph264depay", "h264parse", "video/x-h264"},
                        {kH265, "rtph265depay", "h265parse", "video/x-h265"}};
  for (const Case& c : cases) {
    // SCOPED_TRACE tags every failure in this iteration with the case's depayloader name.
    SCOPED_TRACE(c.depayloader);
    auto pipeline = Build(Settings(c.codec));
    const WebRtcPipeline& video = pipeline->GetBranch(kVIDEO);
    EXPECT_EQ(video.codec, c.codec);
    // On the receive side the payloader slot holds the depayloader and coder holds the decoder.
    EXPECT_EQ(FactoryName(video.transcoding_pipeline.payloader), c.depayloader);
    EXPECT_EQ(FactoryName(video.transcoding_pipeline.parser), c.parser);
    GstElement* decoder = video.transcoding_pipeline.coder;
    ASSERT_NE(decoder, nullptr);
    // The decoder is recognised by "Decoder" in its class metadata, not by factory name, so
    // whichever software decoder is installed for the codec passes.
    EXPECT_NE(std::string(gst_element_class_get_metadata(GST_ELEMENT_GET_CLASS(decoder),
                                                         GST_ELEMENT_METADATA_KLASS))
                  .find("Decoder"),
              std::string::npos);
    g_autoptr(GstPad) decoder_sink = gst_element_get_static_pad(decoder, "sink");
    g_autoptr(GstCaps) accepted = gst_pad_query_caps(decoder_sink, nullptr);
    g_autoptr(GstCaps) media = gst_caps_from_string(c.media);
    // The decoder's sink caps must overlap the codec's media type, which shows it accepts that
    // codec.
    EXPECT_TRUE(gst_caps_can_intersect(accepted, media));
    // Only the VP8 decoder is tuned, to 8 threads, deblocking level 2 and noise level 4.
    if (c.codec == kVP8) {
      guint threads = 0, deblocking = 0, noise = 0;
      g_object_get(decoder, "threads", &threads, "deblocking-level", &deblocking, "noise-level",
                   &noise, nullptr);
      EXPECT_EQ(threads, 8u);
      EXPECT_EQ(deblocking, 2u);
      EXPECT_EQ(noise, 4u);
    }
    // Only H.264 and H.265 get a parser. It re-sends parameter sets every 10 seconds and has
    // passthrough disabled.
    if (video.transcoding_pipeline.parser != nullptr) {
      gint interval = 0;
      gboolean no_passthrough = FALSE;
      g_object_get(video.transcoding_pipeline.parser, "config-interval", &interval,
                   "disable-passthrough", &no_passthrough, nullptr);
      EXPECT_EQ(interval, 10);
      EXPECT_TRUE(no_passthrough);
    }
    guint threads = 0;
    gint method = 0;
    g_object_get(video.videoscale, "n-threads", &threads, "method", &method, nullptr);
    // H.265 gets 4 scaler threads and method 7; every other codec gets 1 thread and method 1.
    EXPECT_EQ(threads, c.codec == kH265 ? 4u : 1u);
    EXPECT_EQ(method, c.codec == kH265 ? 7 : 1);

    // Stock machine: the software chain with the frame modifier, frames in
    // RGBA up to the modifier and converted to the subscription's format after it.
    EXPECT_EQ(FactoryName(video.converter), "videoconvert");
    EXPECT_EQ(video.transformer, nullptr);
    EXPECT_EQ(FactoryName(video.videoscale), "videoscale");
    EXPECT_EQ(FactoryName(video.videocrop), "videocrop");
    EXPECT_EQ(FactoryName(video.videoflip), "videoflip");
    EXPECT_EQ(FactoryName(video.nvframemodifierfilter), "nvframemodifier");
    EXPECT_EQ(FactoryName(video.nvframemodifierfilter_converter_after), "videoconvert");
    EXPECT_TRUE(CapsEqual(video.raw_capsfilter, "video/x-raw,format=RGBA"))
        << CapsOf(video.raw_capsfilter);
    EXPECT_EQ(FactoryName(video.app), "appsink");
    // Both queues drop the oldest; decoded frames wait at most two deep, so a
    // slow moment never turns into lasting delay.
    const std::pair<GstElement*, guint> queues[] = {{video.converter_queue, 2u},
                                                    {video.transcoding_pipeline.payloader_queue, 30u}};
    // leaky 2 is downstream leaking, which drops the oldest buffer. bytes starts at 1, so reading
    // back 0 proves the byte limit was switched off rather than left unread.
    for (const auto& [queue, max_buffers] : queues) {
      gint leaky = 0;
      guint buffers = 0, bytes = 1;
      g_object_get(queue, "leaky", &leaky, "max-size-buffers", &buffers, "max-size-bytes", &bytes,
                   nullptr);
      EXPECT_EQ(leaky, 2);
      EXPECT_EQ(buffers, max_buffers);
      EXPECT_EQ(bytes, 0u);
    }
    // Each listed element must have media_'s pipeline itself as parent, not a bin nested inside
    // it.
    for (GstElement* element : {video.app, video.transcoding_pipeline.payloader, video.converter,
                                video.raw_capsfilter, video.converter_queue}) {
      EXPECT_EQ(GST_OBJECT_PARENT(element), GST_OBJECT(media_->GetPipeline()));
    }
  }
}

TEST_F(RecvPipelineTest, AudioBranchDeliversInterleavedRawAudio) {
  StreamMediaSettings settings = Settings(kVP8);
  settings.media_settings_.audioSettings.audioChannels = kMono;
  settings.media_settings_.audioSettings.audioBpsType = kF32LE;
  settings.media_settings_.audioSettings.audioSampleRate = 16000;
  auto pipeline = Build(settings);
  const WebRtcPipeline& audio = pipeline->GetBranch(kAUDIO);
  EXPECT_EQ(FactoryName(audio.transcoding_pipeline.payloader), "rtpopusdepay");
  EXPECT_EQ(FactoryName(audio.transcoding_pipeline.coder), "opusdec");
  EXPECT_EQ(audio.transcoding_pipeline.parser, nullptr);
  EXPECT_EQ(FactoryName(audio.converter), "audioconvert");
  EXPECT_EQ(FactoryName(audio.resampler), "audioresample");
  EXPECT_EQ(FactoryName(audio.app), "appsink");
  // The caps come from the audio settings: kMono gives channels=1, 16000 gives rate, kF32LE gives
  // format, and layout=interleaved is added.
  EXPECT_TRUE(CapsEqual(audio.raw_capsfilter,
                        "audio/x-raw,channels=1,rate=16000,format=F32LE,layout=interleaved"))
      << CapsOf(audio.raw_capsfilter);
  gboolean emits = FALSE;
  // With emit-signals FALSE the appsink raises no new-sample signal.
  g_object_get(audio.app, "emit-signals", &emits, nullptr);
  EXPECT_TRUE(emits);
}

TEST_F(RecvPipelineTest, FrameModifierHandlesAlphaOfOurOwnStreamsOnly) {
  // handle-alpha is 2 when the msid contains "orsdk" anywhere, as "xorsdkx" shows, and 0
  // otherwise, including for an empty msid.
  const std::pair<const char*, gint> cases[] = {
      {"orsdk1700000000000", 2}, {"xorsdkx", 2}, {"browser-stream", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    StreamMediaSettings settings = Settings(kVP9);
    settings.msid_ = c.first;
    auto pipeline = Build(settings);
    GstElement* modifier = pipeline->GetBranch(kVIDEO).nvframemodifierfilter;
    ASSERT_NE(modifier, nullptr);
    gint alpha = -1;
    gboolean software = FALSE;
    g_object_get(modifier, "handle-alpha", &alpha, "sw-only", &software, nullptr);
    EXPECT_EQ(alpha, c.second);
    // The modifier is switched to software only in every case.
    EXPECT_TRUE(software);
  }
}

TEST_F(RecvPipelineTest, JetsonElementsAreUsedOnlyWhereTheHardwareTakesTheCodec) {
  orvane_test::HardwareStandins standins(orvane_test::HardwareStandins::JetsonVideo());
  {
    auto pipeline = Build(Settings(kH264));
    const WebRtcPipeline& video = pipeline->GetBranch(kVIDEO);
    EXPECT_EQ(FactoryName(video.transcoding_pipeline.coder), "nvv4l2decoder");
    EXPECT_EQ(FactoryName(video.converter), "nvvidconv");
    EXPECT_EQ(FactoryName(video.transformer), "nvvidconv");
    EXPECT_EQ(video.videoscale, nullptr);
    EXPECT_EQ(video.videocrop, nullptr);
    // This build's frame modifier handles system memory only, so the
    // hardware chain goes without it.
    EXPECT_EQ(video.nvframemodifierfilter, nullptr);
    // Frames leave through the appsink then, in the subscription's format.
    EXPECT_TRUE(CapsEqual(video.transform_capsfilter, "video/x-raw,format=RGBA"));
    // The NVMM memory feature keeps decoded frames in hardware memory up to the transformer;
    // transform_capsfilter then asks for system-memory RGBA.
    EXPECT_TRUE(CapsEqual(video.raw_capsfilter, "video/x-raw(memory:NVMM),format=RGBA"))
        << CapsOf(video.raw_capsfilter);
    // False because this chain has no frame modifier to take frames from.
    EXPECT_FALSE(pipeline->GetFramesFromFrameModifier());

    MediaSettings follow = Settings(kH264).media_settings_;
    follow.videoSettings.videoWidth = 640;
    follow.videoSettings.videoHeight = 360;
    // On the hardware chain a new size goes into raw_capsfilter with pixel-aspect-ratio 1/1 and no
    // format. The format change that follows goes to transform_capsfilter, so kI420 becomes
    // format=I420.
    pipeline->ReconfigurePipeline(follow);
    EXPECT_TRUE(CapsEqual(video.raw_capsfilter,
                          "video/x-raw(memory:NVMM),width=640,height=360,pixel-aspect-ratio=1/1"))
        << CapsOf(video.raw_capsfilter);
    follow.videoSettings.videoFormatType = kI420;
    pipeline->ReconfigurePipeline(follow);
    EXPECT_TRUE(CapsEqual(video.transform_capsfilter, "video/x-raw,format=I420"));
  }
  {
    // VP8 is never decoded in hardware.
    auto pipeline = Build(Settings(kVP8));
    const WebRtcPipeline& video = pipeline->GetBranch(kVIDEO);
    EXPECT_EQ(FactoryName(video.transcoding_pipeline.coder), "vp8dec");
    EXPECT_EQ(FactoryName(video.converter), "videoconvert");
    EXPECT_EQ(video.transformer, nullptr);
    EXPECT_FALSE(pipeline->GetFramesFromFrameModifier());
  }
}

TEST_F(RecvPipelineTest, NvidiaWindowSinkKeepsItsWindow) {
  orvane_test::WindowSinkStandin sink("nveglglessink");
  StreamMediaSettings settings = Settings(kVP8);
  settings.media_settings_.previewWindowId = 0x4200001;
  settings.media_settings_.sinkElement = eNVidia;
  auto pipeline = Build(settings);
  GstElement* app = pipeline->GetBranch(kVIDEO).app;
  ASSERT_EQ(FactoryName(app), "nveglglessink");
  guint64 handle = 0;
  gboolean keep_aspect = TRUE;
  g_object_get(app, "window-handle", &handle, "force-aspect-ratio", &keep_aspect, nullptr);
  // The window id reaches the sink unchanged as its window-handle, and force-aspect-ratio is
  // turned off.
  EXPECT_EQ(handle, 0x4200001u);
  EXPECT_FALSE(keep_aspect);
  // Rendering goes straight into the window: no appsink in the branch.
  EXPECT_EQ(FactoryName(pipeline->GetBranch(kAUDIO).app), "appsink");
  // Behind the modifier the caps are bare video/x-raw, with no format fixed.
  EXPECT_TRUE(CapsEqual(pipeline->GetBranch(kVIDEO).nvframemodifierfilter_capsfilter_after,
                        "video/x-raw"));

  // The mark is taken before the reconfiguration, so only lines logged by that call are searched.
  const size_t mark = orvane_test::LogCapture::Mark();
  MediaSettings moved = settings.media_settings_;
  moved.previewWindowId = 0x4200002;
  pipeline->ReconfigurePipeline(moved);
  EXPECT_NE(orvane_test::LogCapture::Since(mark).find(
                "Cannot update window ID for nVidia sink element"),
            std::string::npos);
  g_object_get(app, "window-handle", &handle, nullptr);
  // The handle still holds the first id: this sink keeps the window it was built with.
  EXPECT_EQ(handle, 0x4200001u);
}

TEST_F(RecvPipelineTest, ReconfigurationSetsSizeCropFlipAndFormat) {
  auto pipeline = Build(Settings(kVP8));
  const WebRtcPipeline& video = pipeline->GetBranch(kVIDEO);
  MediaSettings follow;
  follow.videoSettings.videoWidth = 640;
  follow.videoSettings.videoHeight = 480;
  follow.videoSettings.videoFormatType = kI420;
  follow.videoSettings.cropSettings = {1, 2, 3, 4};
  // Maps each FlipMethod to videoflip's video-direction value. The order differs from the enum's:
  // kCounterClockwise gives 3 and kClockwise gives 1, and the two diagonals give 7 and 6.
  const std::pair<FlipMethod, gint> flips[] = {
      {kNone, 0},           {kCounterClockwise, 3}, {kRotate180, 2},         {kClockwise, 1},
      {kHorizontalFlip, 4}, {kUpperRightDiagonal, 7}, {kVerticalFlip, 5}, {kUpperLeftDiagonal, 6}};
  for (const auto& flip : flips) {
    follow.videoSettings.flipMethod = flip.first;
    pipeline->ReconfigurePipeline(follow);
    gint direction = -1;
    g_object_get(video.videoflip, "video-direction", &direction, nullptr);
    EXPECT_EQ(direction, flip.second) << "flip method " << flip.first;
  }
  gint left = 0, right = 0, top = 0, bottom = 0;
  g_object_get(video.videocrop, "left", &left, "right", &right, "top", &top, "bottom", &bottom,
               nullptr);
  // The crop values {1, 2, 3, 4} land on left, right, top and bottom in that order. Comparing
  // vectors shows all four on a failure.
  EXPECT_EQ((std::vector<gint>{left, right, top, bottom}), (std::vector<gint>{1, 2, 3, 4}));
  // Scaling happens in RGBA in front of the frame modifier; the requested
  // format is made behind it.
  EXPECT_TRUE(CapsEqual(video.scale_capsfilter,
                        "video/x-raw,width=640,height=480,pixel-aspect-ratio=1/1,format=RGBA"))
      << CapsOf(video.scale_capsfilter);
  EXPECT_TRUE(CapsEqual(video.raw_capsfilter, "video/x-raw,format=RGBA"));
  EXPECT_TRUE(CapsEqual(video.nvframemodifierfilter_capsfilter_after, "video/x-raw,format=I420"));

  // Only the channel count changes here, so rate and format keep their defaults, 48000 and S16LE.
  follow.audioSettings.audioChannels = kMono;
  pipeline->ReconfigurePipeline(follow);
  EXPECT_TRUE(CapsEqual(pipeline->GetBranch(kAUDIO).raw_capsfilter,
                        "audio/x-raw,channels=1,rate=48000,format=S16LE,layout=interleaved"));
}

// Returns a new message that the caller frees. A parse failure is an EXPECT rather than an ASSERT,
// so the message is still returned.
GstSDPMessage* ParseSdp(const std::string& text) {
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new(&message);
  EXPECT_EQ(gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()),
                                         static_cast<guint>(text.size()), message),
            GST_SDP_OK);
  return message;
}

// Builds a two-section description: audio with mid 0 and its own ssrc 555, then video with mid 1
// and the given attributes. Because 555 is never an expected answer, these cases show the reader
// takes the ssrc from the video section only.
std::string Description(const std::string& video_attributes) {
  return "v=0\r\no=- 1 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
         "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=ssrc:555 cname:audio\r\n"
         "m=video 9 UDP/TLS/RTP/SAVPF 100\r\na=mid:1\r\n" +
         video_attributes;
}

TEST_F(RecvPipelineTest, RemoteDescriptionGivesVideoSsrcAndOrientationExtension) {
  struct Case {
    const char* attributes;
    guint32 ssrc;
    int extension;
  };
  // Expected readings. In a FID group the first ssrc, 111, wins over 222. An orientation extmap
  // gives its id, 13. 4294967296 is one past the largest 32-bit value, so a FID group that starts
  // with it is rejected and a=ssrc 77 is used. An out-of-range a=ssrc, a SIM group with a
  // non-numeric ssrc, or no ssrc at all give 0. An absent extension gives -1.
  const Case cases[] = {
      {"a=ssrc-group:FID 111 222\r\na=ssrc:111 cname:x\r\na=ssrc:222 cname:x\r\n", 111, -1},
      {"a=extmap:13 urn:3gpp:video-orientation\r\na=ssrc:333 cname:abc\r\n", 333, 13},
      {"a=ssrc-group:FID 4294967296 5\r\na=ssrc:77 cname:x\r\n", 77, -1},
      {"a=ssrc:4294967296 cname:x\r\n", 0, -1},
      {"a=ssrc-group:SIM 1 2\r\na=ssrc:x1 cname:x\r\n", 0, -1},
      {"a=sendonly\r\n", 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    WebRtcRecvOnlyPipeline pipeline(media_);
    // Collects error-level lines from this debug category while the case runs.
    orvane_test::GstDebugCapture errors("orvane-recvpipeline", GST_LEVEL_ERROR);
    GstSDPMessage* sdp = ParseSdp(Description(c.attributes));
    pipeline.ConfigureMediaConnection(sdp);
    gst_sdp_message_free(sdp);
    // The getters are read after the message is freed, so the values must already be copied into
    // the pipeline.
    EXPECT_EQ(pipeline.GetRemoteVideoSsrc(), c.ssrc);
    EXPECT_EQ(pipeline.GetVideoOrientationExtensionId(), c.extension);
    if (std::string(c.attributes).find("4294967296") != std::string::npos) {
      EXPECT_TRUE(errors.Contains("SSRC 4294967296 not valid"));
    }
  }

  // The first id found stays.
  WebRtcRecvOnlyPipeline pipeline(media_);
  GstSDPMessage* first = ParseSdp(Description("a=extmap:3 urn:3gpp:video-orientation\r\n"));
  GstSDPMessage* second = ParseSdp(Description("a=extmap:9 urn:3gpp:video-orientation\r\n"));
  // The ids 3 and 9 arrive in turn; the later description does not replace the first id.
  pipeline.ConfigureMediaConnection(first);
  pipeline.ConfigureMediaConnection(second);
  gst_sdp_message_free(first);
  gst_sdp_message_free(second);
  EXPECT_EQ(pipeline.GetVideoOrientationExtensionId(), 3);
}

TEST_F(RecvPipelineTest, PlaceholderAndRepeatedCapsNeverReachTheDecoder) {
  auto pipeline = Build(Settings(kH264));
  // No caps have been accepted yet, so decoding is not allowed.
  EXPECT_FALSE(pipeline->AllowedToDecodeBuffers());
  struct Step {
    const char* caps;
    bool accepted;
  };
  // 180x180 is rejected, and so is the first repeat of 320x240. 320x240 and 640x480 are each
  // accepted once, so two of the five steps pass.
  const Step steps[] = {
      {"video/x-h264,width=180,height=180,stream-format=avc,alignment=au", false},
      {"video/x-h264,width=320,height=240,stream-format=avc,alignment=au", true},
      {"video/x-h264,width=320,height=240,stream-format=avc,alignment=au", false},
      {"video/x-h264,width=180,height=180,stream-format=avc,alignment=au", false},
      {"video/x-h264,width=640,height=480,stream-format=avc,alignment=au", true}};
  bool allowed_after_first = false;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.caps);
    const size_t mark = orvane_test::LogCapture::Mark();
    g_autoptr(GstCaps) caps = gst_caps_from_string(step.caps);
    EXPECT_EQ(pipeline->ProcessDecoderSinkCaps(caps), step.accepted);
    const bool dropped_logged =
        orvane_test::LogCapture::Since(mark).find("GST_EVENT_CAPS were dropped") !=
        std::string::npos;
    // Every rejection logs the "dropped" line, and no acceptance does.
    EXPECT_EQ(dropped_logged, !step.accepted);
    if (step.accepted && !allowed_after_first) {
      allowed_after_first = pipeline->AllowedToDecodeBuffers();
      EXPECT_TRUE(allowed_after_first);
    }
    // The rebuild itself waits for data at the queue; run it here as the
    // blocking probe would.
    if (step.accepted) pipeline->ReCreateDecoder(caps);
  }
  // The two accepted steps give two decoder rebuilds.
  EXPECT_EQ(pipeline->GetDecoderRecreations(), 2u);
  EXPECT_NE(pipeline->GetVideoDecoder(), nullptr);
}

TEST_F(RecvPipelineTest, DecoderThatCannotBeMadeForNewCapsIsReportedToTheStream) {
  auto pipeline = Build(Settings(kH264));
  // The test stream stands in as the parent and records each callback by name.
  auto stream = std::make_shared<orvane_test::TestStream>("7", kRECVONLY, Settings(kH264), nullptr);
  pipeline->SetParentStream(stream);
  g_autoptr(GstCaps) caps = gst_caps_from_string("video/x-orvane-unknown");
  // Nothing decodes these caps into something the branch takes.
  EXPECT_NO_THROW(pipeline->ReCreateDecoder(caps));
  ASSERT_EQ(stream->Count("OnError"), 1u);
  EXPECT_NE(stream->Calls().back().find("video/x-orvane-unknown"), std::string::npos);
  // The stream is detached before it goes out of scope.
  pipeline->SetParentStream(nullptr);
}

TEST_F(RecvPipelineTest, FramesThatCannotBeDeliveredAreDroppedWithALogLine) {
  auto pipeline = Build(Settings(kVP8));
  orvane_test::RecordingSubscriber subscriber;
  guint8 pixels[64] = {};

  size_t mark = orvane_test::LogCapture::Mark();
  // With no subscriber set, both pushes fail and each logs a line; the video line includes the
  // height.
  pipeline->PushVideoFrameSafe(pixels, sizeof(pixels), 4);
  pipeline->PushAudioFrameSafe(pixels, sizeof(pixels), 2, 16);
  std::string logged = orvane_test::LogCapture::Since(mark);
  EXPECT_NE(logged.find("Failed to push the video frame: height 4"), std::string::npos);
  EXPECT_NE(logged.find("Failed to push the audio frame"), std::string::npos);

  pipeline->SetStreamSubscriber(&subscriber);
  mark = orvane_test::LogCapture::Mark();
  // Height 0 fails even with a subscriber, and nothing is delivered.
  pipeline->PushVideoFrameSafe(pixels, sizeof(pixels), 0);
  EXPECT_NE(orvane_test::LogCapture::Since(mark).find("Failed to push the video frame: height 0"),
            std::string::npos);
  EXPECT_EQ(subscriber.VideoCount(), 0u);

  pipeline->RotateVideo(9);  // camera bit and a quarter turn
  pipeline->PushVideoFrameSafe(pixels, sizeof(pixels), 4);
  pipeline->PushAudioFrameSafe(pixels, sizeof(pixels), 2, 16);
  const auto video = subscriber.VideoFrames();
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(video[0].size, 64u);
  // The stride works out as size over height: 64 / 4 = 16.
  EXPECT_EQ(video[0].stride, 16u);
  // The rotation set above shows up on the delivered frame as kOrientation90R.
  EXPECT_EQ(video[0].orientation, kOrientation90R);
  const auto audio = subscriber.AudioFrames();
  ASSERT_EQ(audio.size(), 1u);
  // Channels and bits per sample are passed through as given.
  EXPECT_EQ(audio[0].channels, 2);
  EXPECT_EQ(audio[0].bps, 16);
}

}  // namespace
