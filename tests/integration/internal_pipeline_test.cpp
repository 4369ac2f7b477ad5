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
#include "media_elements/GstText.h"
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

// Colours are written as 0xRRGGBBAA with full alpha.
constexpr uint32_t kRed = 0xFF0000FF;
constexpr uint32_t kBlue = 0x0000FFFF;
constexpr uint32_t kBlack = 0x000000FF;

// The frame's width from its RGBA stride and its height from the size.
struct Geometry {
  size_t width;
  size_t height;
};

// Width is stride / 4 and height is size / stride, which holds only while rows carry no padding. A
// zero stride gives height 0 instead of dividing by zero. For a 32x40 frame, stride 128 and size
// 5120 give 32 and 40.
Geometry GeometryOf(const LocalFrame& frame) {
  return {frame.stride / 4, frame.stride > 0 ? frame.size / frame.stride : 0};
}

// An external-mode video pipeline whose publish chain ends in a fakesink.
class ExternalVideo {
 public:
  // The main encoder gets 500000 bit/s, and with simulcast the second layer is configured at
  // 200000.
  ExternalVideo(const StreamMediaSettings& settings, bool simulcast = false)
      : internal(std::make_unique<InternalPipeline>(pipeline.get(), kExternalSourceMode, kVIDEO,
                                                    settings.videoCodecType_, settings,
                                                    simulcast)) {
    // As the send pipeline does: the encoders' own defaults are not live.
    internal->ConfigureEncoder(500000, false);
    if (simulcast) internal->ConfigureEncoder(200000, true);
  }
  // Stops the pipeline before the InternalPipeline is destroyed.
  ~ExternalVideo() {
    pipeline.Stop();
    internal.reset();
  }

  // Links everything, ends each RTP chain in a fakesink and plays.
  bool Start() {
    if (!internal->LinkPipelines()) return false;
    // Visits the main chain first, then the simulcast layer.
    for (bool simulcast : {false, true}) {
      GstElement* rtp = internal->GetPublishPipeline(simulcast).rtp_capsfilter;
      // A chain without an RTP capsfilter, or a simulcast layer without an encoder, is left
      // unlinked, so a non-simulcast medium gets just one fakesink.
      if (rtp == nullptr || (simulcast && internal->GetPublishPipeline(true).encoder == nullptr)) {
        continue;
      }
      GstElement* sink = pipeline.Add("fakesink");
      g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
      if (!gst_element_link(rtp, sink)) return false;
    }
    return pipeline.Play();
  }

  // Declared before internal because members initialise in declaration order and the constructor
  // hands pipeline.get() to internal. In reverse order, internal is destroyed before pipeline.
  TestPipeline pipeline;
  std::unique_ptr<InternalPipeline> internal;
};

TEST(InternalPipelineExternal, SourceChainIsAppSourceIntoTee) {
  ExternalVideo video(orvane_test::VideoPublication(kVP8, 64, 48));
  const SourcePipeline& s = video.internal->GetSourcePipeline();
  EXPECT_EQ(FactoryName(s.source), "appsrc");
  EXPECT_EQ(video.internal->GetAppSource(), s.source);
  EXPECT_EQ(s.source_videoscale, nullptr);
  EXPECT_EQ(s.converter, nullptr);
  EXPECT_EQ(s.mjpg_decoder, nullptr);
  EXPECT_EQ(s.nvframemodifierfilter, nullptr);
  EXPECT_EQ(s.watermark, nullptr);
  gboolean live = FALSE, timestamps = FALSE;
  // Each starts at a value the checks reject, so a check passes only when g_object_get wrote that
  // property.
  guint64 max_bytes = 1;
  GstFormat format = GST_FORMAT_UNDEFINED;
  g_object_get(s.source, "is-live", &live, "do-timestamp", &timestamps, "max-bytes", &max_bytes,
               "format", &format, nullptr);
  EXPECT_TRUE(live);
  EXPECT_TRUE(timestamps);
  EXPECT_EQ(max_bytes, 0u);
  EXPECT_EQ(format, GST_FORMAT_TIME);
  // The main chain converts pushed frames for the encoder.
  EXPECT_EQ(FactoryName(video.internal->GetPublishPipeline(false).converter), "videoconvert");
  EXPECT_TRUE(video.internal->LinkPipelines());
}

struct TransformCase {
  const char* name;
  // The first two fields trim the left and right edges and the last two trim the height. As the
  // cases below show, {32, 0, 4, 4} turns 64x48 into 32x40 and keeps only the blue half.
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
  StreamMediaSettings settings = orvane_test::VideoPublication(kVP8, 64, 48);
  // Declared before video, so it outlives the pipeline that holds its address.
  RecordingLocalSubscriber subscriber;
  ExternalVideo video(settings);
  video.internal->SetLocalStreamSubscriber(&subscriber);

  MediaSettings media = settings.media_settings_;
  media.videoSettings.cropSettings = c.crop;
  media.videoSettings.flipMethod = c.flip;
  media.videoSettings.isResize = c.resize;
  // Resizing takes both the settings and matching 32x24 RGBA caps for the local chain. The test
  // drops its own caps reference after the call.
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
  // Waits for two frames and then checks the last one delivered.
  ASSERT_TRUE(subscriber.WaitForFrames(2)) << "no local frames";

  const LocalFrame got = subscriber.Frames().back();
  const Geometry geometry = GeometryOf(got);
  EXPECT_EQ(geometry.width, c.width);
  EXPECT_EQ(geometry.height, c.height);
  EXPECT_EQ(got.size, c.width * c.height * 4);
  // Transforms change the pixels themselves, so the frame carries no orientation of its own.
  EXPECT_EQ(got.orientation, kOrientationIdentity);
  EXPECT_EQ(PixelAt(got.data, got.stride, 0, 0), c.top_left);
  EXPECT_EQ(PixelAt(got.data, got.stride, static_cast<int>(c.width) - 1, 0), c.top_right);
}

// CropThenRotate keeps columns 8 to 39 and rows 0 to 31, giving 32x32. Turned counterclockwise,
// its top row comes from column 39, which is blue. Clockwise puts the red left column on top, so
// 64x48 becomes 48x64 with red corners.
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
  ExternalVideo video(orvane_test::VideoPublication(kVP8, 64, 48));
  ASSERT_TRUE(video.Start());
  const auto frame = RgbaFrame(64, 48, [](int, int) { return kRed; });
  // These frames are pushed while no subscriber is set; only the push itself must succeed.
  ASSERT_TRUE(orvane_test::PushRgbaFrames(video.internal->GetAppSource(), 64, 48, frame, 3));

  RecordingLocalSubscriber subscriber;
  video.internal->SetLocalStreamSubscriber(&subscriber);
  ASSERT_TRUE(orvane_test::PushRgbaFrames(video.internal->GetAppSource(), 64, 48, frame, 3));
  // At least one frame arrives once a subscriber is set.
  ASSERT_TRUE(subscriber.WaitForFrames(1));
  EXPECT_EQ(video.internal->GetLocalStreamSubscriber(), &subscriber);

  // Detaching the local chain stops local frames; the publish chain goes on.
  video.internal->DisconnectLocalStreamPipeline();
  video.internal->SetLocalStreamSubscriber(nullptr);
  // With no subscriber set, reconnecting succeeds, and a second connect in a row succeeds too.
  EXPECT_TRUE(video.internal->ConnectLocalStreamPipeline());
  EXPECT_TRUE(video.internal->ConnectLocalStreamPipeline());
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Publish chains

struct CodecCase {
  // Holds the expected factory names of the main chain's encoder and payloader for one codec.
  const char* name;
  CodecType codec;
  const char* encoder;
  const char* payloader;
};

class PublishChain : public ::testing::TestWithParam<CodecCase> {};

TEST_P(PublishChain, PacketisesWithTheFixedPayloadTypeAndSsrc) {
  const CodecCase& c = GetParam();
  ExternalVideo video(orvane_test::VideoPublication(c.codec, 64, 48));
  const PublishPipeline& chain = video.internal->GetPublishPipeline(false);
  EXPECT_EQ(FactoryName(chain.encoder), c.encoder);
  EXPECT_EQ(FactoryName(chain.payloader), c.payloader);
  const bool h26x = c.codec == kH264 || c.codec == kH265;
  // Only H.264 and H.265 chains have a parser.
  EXPECT_EQ(chain.parser != nullptr, h26x);

  ASSERT_TRUE(video.Start());
  g_autoptr(GstPad) pad = gst_element_get_static_pad(chain.rtp_capsfilter, "src");
  orvane_test::RtpCapture rtp(pad);
  // An 8-pixel checkerboard of red and blue gives the encoder detail to code.
  const auto frame = RgbaFrame(64, 48, [](int x, int y) { return (x ^ y) & 8 ? kRed : kBlue; });
  ASSERT_TRUE(orvane_test::PushRgbaFrames(video.internal->GetAppSource(), 64, 48, frame, 10));
  ASSERT_TRUE(rtp.WaitForPackets(3)) << "no RTP from " << c.encoder;
  // Every captured packet, not just the first, must carry payload type 105 and the main SSRC.
  for (const auto& packet : rtp.Packets()) {
    EXPECT_EQ(packet.payload_type, 105u);
    EXPECT_EQ(packet.ssrc, orvane_sdk::media_elements::kMainVideoSsrc);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, PublishChain,
    ::testing::Values(CodecCase{"VP8", kVP8, "vp8enc", "rtpvp8pay"},
                      CodecCase{"VP9", kVP9, "vp9enc", "rtpvp9pay"},
                      CodecCase{"H264", kH264, "x264enc", "rtph264pay"},
                      CodecCase{"H265", kH265, "x265enc", "rtph265pay"}),
    [](const ::testing::TestParamInfo<CodecCase>& info) { return info.param.name; });

TEST(PublishChains, SimulcastLayerIsScaledAndSentWithItsOwnSsrc) {
  ExternalVideo video(orvane_test::VideoPublication(kVP8, 64, 48), /*simulcast=*/true);
  const PublishPipeline& layer = video.internal->GetPublishPipeline(true);
  ASSERT_NE(layer.encoder, nullptr);
  EXPECT_EQ(FactoryName(layer.converter), "videoconvert");
  EXPECT_EQ(FactoryName(layer.resampler), "videoscale");
  GstCaps* caps = gst_caps_from_string("video/x-raw,width=32,height=24");
  // The layer gets 32x24 caps before linking and playing, and the width is checked below on the
  // encoder's sink pad.
  video.internal->SetSimulcastCaps(caps);
  gst_caps_unref(caps);
  ASSERT_TRUE(video.Start());

  g_autoptr(GstPad) main_pad =
      gst_element_get_static_pad(video.internal->GetPublishPipeline(false).rtp_capsfilter, "src");
  g_autoptr(GstPad) layer_pad = gst_element_get_static_pad(layer.rtp_capsfilter, "src");
  g_autoptr(GstPad) layer_input = gst_element_get_static_pad(layer.encoder, "sink");
  orvane_test::RtpCapture main_rtp(main_pad);
  orvane_test::RtpCapture layer_rtp(layer_pad);
  const auto frame = RgbaFrame(64, 48, [](int, int) { return kRed; });
  ASSERT_TRUE(orvane_test::PushRgbaFrames(video.internal->GetAppSource(), 64, 48, frame, 10));
  ASSERT_TRUE(main_rtp.WaitForPackets(2));
  ASSERT_TRUE(layer_rtp.WaitForPackets(2));
  EXPECT_EQ(main_rtp.Packets().front().ssrc, orvane_sdk::media_elements::kMainVideoSsrc);
  EXPECT_EQ(layer_rtp.Packets().front().ssrc, orvane_sdk::media_elements::kSimulcastVideoSsrc);
  EXPECT_EQ(layer_rtp.Packets().front().payload_type, 105u);

  // This stays NULL until caps are negotiated on the pad; the packets waited for above mean they
  // have been.
  g_autoptr(GstCaps) layer_caps = gst_pad_get_current_caps(layer_input);
  ASSERT_NE(layer_caps, nullptr);
  int width = 0;
  gst_structure_get_int(gst_caps_get_structure(layer_caps, 0), "width", &width);
  EXPECT_EQ(width, 32);
}

TEST(PublishChains, AudioIsOpusWithItsFixedPayloadTypeAndSsrcAndFeedsTheLevelAnalyser) {
  StreamMediaSettings settings;
  TestPipeline pipeline;
  auto audio = std::make_unique<InternalPipeline>(pipeline.get(), kExternalSourceMode, kAUDIO,
                                                  kOPUS, settings, false);
  const PublishPipeline& chain = audio->GetPublishPipeline(false);
  EXPECT_EQ(FactoryName(chain.encoder), "opusenc");
  EXPECT_EQ(FactoryName(chain.splitter), "audiobuffersplit");
  EXPECT_EQ(FactoryName(audio->GetLocalPipeline().spectrum), "spectrum");
  EXPECT_EQ(FactoryName(audio->GetLocalPipeline().sink), "fakesink");
  gboolean timestamps = TRUE;
  g_object_get(audio->GetAppSource(), "do-timestamp", &timestamps, nullptr);
  // The audio appsrc leaves timestamping off, so each buffer below carries its own PTS and
  // duration.
  EXPECT_FALSE(timestamps);
  // Video operations do nothing for audio.
  audio->ConfigureEncoder(1000000, false);
  audio->SetBitrate(1000000, false);

  // The raw audio caps go both to the source chain and to the appsrc itself before linking.
  GstCaps* caps = BaseWebRtcPipeline::GetRawMediaCaps(kAUDIO, settings);
  audio->SetSourceCaps(caps);
  g_object_set(audio->GetAppSource(), "caps", caps, nullptr);
  gst_caps_unref(caps);
  ASSERT_TRUE(audio->LinkPipelines());
  GstElement* sink = pipeline.Add("fakesink");
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  ASSERT_TRUE(gst_element_link(chain.rtp_capsfilter, sink));
  // The bus is taken before playing, and the spectrum message is popped from it after the packets
  // arrive.
  g_autoptr(GstBus) bus = gst_element_get_bus(pipeline.get());
  ASSERT_TRUE(pipeline.Play());

  g_autoptr(GstPad) pad = gst_element_get_static_pad(chain.rtp_capsfilter, "src");
  orvane_test::RtpCapture rtp(pad);
  // 1 s of stereo S16LE at 48 kHz in 100 ms blocks (the queues hold ten).
  const size_t block = 4800 * 2 * 2;
  for (int i = 0; i < 10; ++i) {
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, block, nullptr);
    // Each block is filled with a different byte, i * 7, so no two blocks are alike.
    gst_buffer_memset(buffer, 0, static_cast<guint8>(i * 7), block);
    // PTS steps through 0, 100, up to 900 ms, one second in all.
    GST_BUFFER_PTS(buffer) = i * 100 * GST_MSECOND;
    GST_BUFFER_DURATION(buffer) = 100 * GST_MSECOND;
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(audio->GetAppSource()), buffer), GST_FLOW_OK);
  }
  ASSERT_TRUE(rtp.WaitForPackets(3));
  // Opus carries payload type 104, where video carries 105.
  EXPECT_EQ(rtp.Packets().front().payload_type, 104u);
  EXPECT_EQ(rtp.Packets().front().ssrc, orvane_sdk::media_elements::kAudioSsrc);

  // The level analyser posts what the bus handler turns into voice activity.
  g_autoptr(GstMessage) message = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GST_MESSAGE_ELEMENT);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(gst_structure_get_name(gst_message_get_structure(message)), "spectrum");
  pipeline.Stop();
}

TEST(PublishChains, ScreenAudioHasNoSourceAndCannotLink) {
  StreamMediaSettings settings;
  settings.type_ = eScreen;
  TestPipeline pipeline;
  // A screen medium in internal-source mode builds no audio source, only the resampler, so
  // LinkPipelines fails.
  InternalPipeline audio(pipeline.get(), kInternalSourceMode, kAUDIO, kOPUS, settings, false);
  EXPECT_EQ(audio.GetSourcePipeline().source, nullptr);
  EXPECT_EQ(FactoryName(audio.GetSourcePipeline().converter), "audioresample");
  EXPECT_FALSE(audio.LinkPipelines());
}

// ---------------------------------------------------------------------------
// webrtcbin and key frames

TEST(PublishChains, LinkToWebRtcBinRequestPadsSimulcastLayerFirst) {
  // webrtcbin names request pads sink_N. The capsfilter linked first takes sink_0, so the
  // simulcast layer, requested first, gets sink_1 and the main chain gets sink_2.
  ExternalVideo video(orvane_test::VideoPublication(kH264, 64, 48), /*simulcast=*/true);
  GstElement* webrtcbin = video.pipeline.Add("webrtcbin");
  ASSERT_NE(webrtcbin, nullptr);
  // Another medium took the first pad already.
  GstElement* other = video.pipeline.Add("capsfilter");
  g_autoptr(GstCaps) opus = BaseWebRtcPipeline::GetRtpCaps(kOPUS, 0);
  g_object_set(other, "caps", opus, nullptr);
  ASSERT_TRUE(gst_element_link(other, webrtcbin));

  ASSERT_TRUE(video.internal->LinkPipelines());
  ASSERT_TRUE(video.internal->ConnectToWebRtcBin(webrtcbin));
  auto peer_name = [](GstElement* element) {
    g_autoptr(GstPad) src = gst_element_get_static_pad(element, "src");
    g_autoptr(GstPad) peer = gst_pad_get_peer(src);
    // Names the pad that the element's src pad feeds, or gives an empty string when it is
    // unlinked.
    return peer != nullptr ? std::string(GST_OBJECT_NAME(peer)) : std::string();
  };
  EXPECT_EQ(peer_name(video.internal->GetPublishPipeline(true).rtp_capsfilter), "sink_1");
  EXPECT_EQ(peer_name(video.internal->GetPublishPipeline(false).rtp_capsfilter), "sink_2");
  // A null bin is refused.
  EXPECT_FALSE(video.internal->ConnectToWebRtcBin(nullptr));
}

// A funnel stands for webrtcbin's request sink pads, so packets flow without
// a negotiated peer.
TEST(PublishChains, FirstPacketAtTheSinkPadBringsAKeyFrame) {
  // Checked for both VP8 and H.264.
  for (CodecType codec : {kVP8, kH264}) {
    SCOPED_TRACE(codec);
    ExternalVideo video(orvane_test::VideoPublication(codec, 64, 48));
    GstElement* funnel = video.pipeline.Add("funnel");
    GstElement* sink = video.pipeline.Add("fakesink");
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    ASSERT_TRUE(gst_element_link(funnel, sink));
    ASSERT_TRUE(video.internal->LinkPipelines());
    ASSERT_TRUE(video.internal->ConnectToWebRtcBin(funnel));

    g_autoptr(GstPad) encoded =
        gst_element_get_static_pad(video.internal->GetPublishPipeline(false).encoder, "src");
    orvane_test::BufferCounter frames(encoded);
    g_autoptr(GstPad) rtp_out =
        gst_element_get_static_pad(video.internal->GetPublishPipeline(false).rtp_capsfilter, "src");
    // The RTP capsfilter's peer is the funnel's request pad, where the first packet is captured.
    g_autoptr(GstPad) funnel_in = gst_pad_get_peer(rtp_out);
    ASSERT_NE(funnel_in, nullptr);
    orvane_test::RtpCapture rtp(funnel_in);
    ASSERT_TRUE(video.pipeline.Play());
    const auto frame = RgbaFrame(64, 48, [](int x, int) { return x < 20 ? kRed : kBlack; });
    // The stream opens with a key frame; the request at the first packet
    // brings another long before the encoders' own key-frame distance (60
    // frames at the least). The request travels on its own, so frames go on
    // until it lands, however slow the machine. On a loaded machine the raw
    // queue ahead of the encoder may drop some of a batch: each batch has
    // only to move the encoder on.
    while (frames.KeyFrames() < 2 && frames.Buffers() < 50) {
      // Counts encoded buffers before each batch, and the batch must add at least one more. The
      // 50-buffer cap stays under the 60-frame key distance, so a second key frame can only come
      // from the request.
      const size_t encoded = frames.Buffers();
      ASSERT_TRUE(orvane_test::PushRgbaFrames(video.internal->GetAppSource(), 64, 48, frame, 5));
      ASSERT_TRUE(frames.WaitForBuffers(encoded + 1));
    }
    ASSERT_TRUE(rtp.WaitForPackets(1));
    EXPECT_EQ(rtp.Packets().front().ssrc, orvane_sdk::media_elements::kMainVideoSsrc);
    // The two key frames are the opening one and the requested one.
    EXPECT_GE(frames.KeyFrames(), 2u);
  }
}

// ---------------------------------------------------------------------------
// Bitrate

TEST(Bitrate, TargetReachesTheRunningEncoderAndRestartKeepsItEncoding) {
  ExternalVideo video(orvane_test::VideoPublication(kVP8, 64, 48));
  GstElement* encoder = video.internal->GetPublishPipeline(false).encoder;
  video.internal->ConfigureEncoder(500000, false);
  gint64 deadline = 0;
  g_object_get(encoder, "deadline", &deadline, nullptr);
  EXPECT_EQ(deadline, 1);  // libvpx's real-time mode
  ASSERT_TRUE(video.Start());

  g_autoptr(GstPad) pad = gst_element_get_static_pad(encoder, "src");
  orvane_test::BufferCounter frames(pad);
  const auto frame = RgbaFrame(64, 48, [](int, int) { return kBlue; });
  ASSERT_TRUE(orvane_test::PushRgbaFrames(video.internal->GetAppSource(), 64, 48, frame, 3));
  // Three frames go in and three encoded buffers come out before the bitrate changes.
  ASSERT_TRUE(frames.WaitForBuffers(3));

  video.internal->SetBitrate(700000, false);
  gint target = 0;
  // The new target reaches the running encoder at once.
  g_object_get(encoder, "target-bitrate", &target, nullptr);
  EXPECT_EQ(target, 700000);

  // A restart happens at the next frame and the encoder goes on.
  video.internal->RecreateEncoder(900000, false);
  ASSERT_TRUE(orvane_test::PushRgbaFrames(video.internal->GetAppSource(), 64, 48, frame, 5));
  // The total of 8 is the 3 earlier buffers plus at least 5 after the restart.
  ASSERT_TRUE(frames.WaitForBuffers(8)) << "no output after the encoder restart";
  GstState state = GST_STATE_VOID_PENDING;
  gst_element_get_state(encoder, &state, nullptr, 5 * GST_SECOND);
  // The element pointer taken before the restart must still reach PLAYING.
  EXPECT_EQ(state, GST_STATE_PLAYING);
}

TEST(Bitrate, WorkerReportsEveryEncodedByteOnceAndStopsWithThePipeline) {
  RecordingLocalSubscriber subscriber;
  auto video = std::make_unique<ExternalVideo>(orvane_test::VideoPublication(kVP8, 64, 48));
  // Reports come every 500 ms.
  video->internal->SetBitrateMeasurementInterval(std::chrono::milliseconds(500));
  video->internal->SetLocalStreamSubscriber(&subscriber);
  ASSERT_TRUE(video->Start());
  g_autoptr(GstPad) pad =
      gst_element_get_static_pad(video->internal->GetPublishPipeline(false).encoder, "src");
  uint64_t encoded = 0;
  {
    // The counter lives only in this scope, so it counts just the ten frames' bytes.
    orvane_test::BufferCounter frames(pad);
    const auto frame = RgbaFrame(64, 48, [](int x, int y) { return (x * y) & 1 ? kRed : kBlue; });
    ASSERT_TRUE(orvane_test::PushRgbaFrames(video->internal->GetAppSource(), 64, 48, frame, 10));
    ASSERT_TRUE(frames.WaitForBuffers(10));
    encoded = frames.Bytes();
  }
  ASSERT_GT(encoded, 0u);
  // bit/s over 0.5 s periods: 16 times the bytes of each period.
  auto reported_bytes = [&] {
    uint64_t sum = 0;
    // bitrate = bytes * 8 / 0.5 = bytes * 16. So 1000 bytes in a period report 16000 and count
    // back as 1000.
    for (unsigned long bitrate : subscriber.Bitrates()) sum += bitrate / 16;
    return sum;
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for one more report, up to 2 s at a time, until the reports cover every encoded byte or
  // 10 s pass.
  while (reported_bytes() < encoded && std::chrono::steady_clock::now() < give_up) {
    subscriber.WaitForBitrates(subscriber.Bitrates().size() + 1, std::chrono::seconds(2));
  }
  // Equality means no byte was missed and none was counted twice.
  EXPECT_EQ(reported_bytes(), encoded);
  video.reset();  // joins the worker
  const size_t reports = subscriber.Bitrates().size();
  // 600 ms is longer than one 500 ms period, so a worker still running would have added a report.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(subscriber.Bitrates().size(), reports);
}

}  // namespace
