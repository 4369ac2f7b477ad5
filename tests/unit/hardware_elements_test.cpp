/*
 * Checks how HardwarePlatform chooses between hardware and software video elements, and how
 * BaseWebRtcPipeline follows that choice when it builds encoders, decoders, converters and raw
 * caps. Each test registers a set of hardware factory names through HardwareStandins for the scope
 * of that object. It then asks for elements and compares their factory names. Chosen and Converter
 * build an element, read its factory name and drop it. RawVideoCaps turns the raw caps into text.
 * The choice follows the registry at the moment of the call, so answers change once a registration
 * goes out of scope.
 */
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Utility.h"
#include "media_elements/BaseWebRtcPipeline.h"
#include "media_elements/HardwarePlatform.h"
#include "support/hardware_standins.h"

using namespace orvane_sdk;
using namespace orvane_sdk::media_elements;
using orvane_test::HardwareStandins;

namespace {

// Deleter for the unique_ptr, so caps parsed from text are unreferenced on every return path,
// including failed assertions.
struct CapsUnref {
  void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
using Caps = std::unique_ptr<GstCaps, CapsUnref>;

const guint64 kEncoder = GST_ELEMENT_FACTORY_TYPE_ENCODER;
const guint64 kDecoder = GST_ELEMENT_FACTORY_TYPE_DECODER;

std::string Chosen(guint64 type, const char* caps_text, GstPadDirection direction) {
  Caps caps(gst_caps_from_string(caps_text));
  // Picks the highest-ranked factory of the given type whose pad in the given direction accepts
  // the caps; the tests below pin which name wins.
  GstElement* element = BaseWebRtcPipeline::CreateElementForCaps(type, caps.get(), direction);
  std::string name = GST_OBJECT_NAME(gst_element_get_factory(element));
  // Sinking first means that a floating element is freed by this single unref.
  gst_object_unref(gst_object_ref_sink(element));
  return name;
}

std::string Converter(bool force_software) {
  GstElement* element = BaseWebRtcPipeline::CreateVideoConverter(kVIDEO, force_software);
  std::string name = GST_OBJECT_NAME(gst_element_get_factory(element));
  gst_object_unref(gst_object_ref_sink(element));
  return name;
}

std::string RawVideoCaps(CodecType codec) {
  StreamMediaSettings settings;
  settings.videoCodecType_ = codec;
  // RGBA is set so that the caps text carries a format field, which the expected strings below
  // compare.
  settings.media_settings_.videoSettings.videoFormatType = kRGBA;
  GstCaps* caps = BaseWebRtcPipeline::GetRawMediaCaps(kVIDEO, settings);
  gchar* text = gst_caps_to_string(caps);
  std::string result = text;
  g_free(text);
  gst_caps_unref(caps);
  return result;
}

TEST(NeedUseSoftwareElements, AudioAndVp8AlwaysUseSoftware) {
  EXPECT_TRUE(HardwarePlatform::NeedUseSoftwareElements(0, 2));
  EXPECT_TRUE(HardwarePlatform::NeedUseSoftwareElements(1, 0));
}

TEST(HardwareElements, AFullJetsonSetIsUsedForH264H265AndVp9ButNeverVp8) {
  // Registers the full set of hardware video factory names; they go away again when standins
  // leaves the test.
  HardwareStandins standins(HardwareStandins::JetsonVideo());
  for (CodecType codec : {kH264, kH265, kVP9}) {
    EXPECT_TRUE(HardwarePlatform::UseHardwareVideo(codec)) << codec;
    EXPECT_FALSE(HardwarePlatform::NeedUseSoftwareElements(kVIDEO, codec)) << codec;
    // Audio stays in software whatever codec is named.
    EXPECT_TRUE(HardwarePlatform::NeedUseSoftwareElements(kAUDIO, codec)) << codec;
  }
  // VP8 stays in software even with every hardware factory present.
  EXPECT_FALSE(HardwarePlatform::UseHardwareVideo(kVP8));
  EXPECT_TRUE(HardwarePlatform::NeedUseSoftwareElements(kVIDEO, kVP8));

  // Every Jetson codec wins over the higher-ranked stock elements.
  EXPECT_EQ(Chosen(kEncoder, "video/x-h264", GST_PAD_SRC), "nvv4l2h264enc");
  EXPECT_EQ(Chosen(kEncoder, "video/x-h265", GST_PAD_SRC), "nvv4l2h265enc");
  EXPECT_EQ(Chosen(kEncoder, "video/x-vp9", GST_PAD_SRC), "nvv4l2vp9enc");
  // One hardware decoder factory serves both H.264 and VP9 input.
  EXPECT_EQ(Chosen(kDecoder, "video/x-h264", GST_PAD_SINK), "nvv4l2decoder");
  EXPECT_EQ(Chosen(kDecoder, "video/x-vp9", GST_PAD_SINK), "nvv4l2decoder");
  // VP8 is decoded and encoded in software.
  EXPECT_EQ(Chosen(kDecoder, "video/x-vp8", GST_PAD_SINK), "vp8dec");
  EXPECT_EQ(Chosen(kEncoder, "video/x-vp8", GST_PAD_SRC), "vp8enc");

  // The converter is hardware only when software is not forced.
  EXPECT_EQ(Converter(false), "nvvidconv");
  EXPECT_EQ(Converter(true), "videoconvert");
  // The hardware path asks for raw frames in NVMM memory, while VP8 asks for plain system memory,
  // both in RGBA.
  EXPECT_EQ(RawVideoCaps(kH264), "video/x-raw(memory:NVMM), format=(string)RGBA");
  EXPECT_EQ(RawVideoCaps(kVP8), "video/x-raw, format=(string)RGBA");
}

TEST(HardwareElements, ACodecWithoutItsHardwareEncoderStaysInSoftware) {
  // Only the H.264 encoder is registered, so H.265 and VP9 have no hardware encoder and fall back
  // to software.
  HardwareStandins standins({"nvvidconv", "nvv4l2decoder", "nvv4l2h264enc"});
  EXPECT_TRUE(HardwarePlatform::UseHardwareVideo(kH264));
  EXPECT_FALSE(HardwarePlatform::UseHardwareVideo(kH265));
  EXPECT_FALSE(HardwarePlatform::UseHardwareVideo(kVP9));
  EXPECT_TRUE(HardwarePlatform::NeedUseSoftwareElements(kVIDEO, kVP9));
  // The decoder exists, but VP9 goes the software way as a whole.
  EXPECT_EQ(Chosen(kDecoder, "video/x-vp9", GST_PAD_SINK), "vp9dec");
  EXPECT_EQ(Chosen(kEncoder, "video/x-vp9", GST_PAD_SRC), "vp9enc");
  // H.264 keeps its hardware decoder because its hardware encoder exists too.
  EXPECT_EQ(Chosen(kDecoder, "video/x-h264", GST_PAD_SINK), "nvv4l2decoder");
}

TEST(HardwareElements, NothingHardwareIsUsedWithoutTheConverter) {
  // Decoder and encoder are present, but without nvvidconv no codec uses hardware, and the
  // converter is software too.
  HardwareStandins standins({"nvv4l2decoder", "nvv4l2h264enc"});
  EXPECT_FALSE(HardwarePlatform::UseHardwareVideo(kH264));
  EXPECT_TRUE(HardwarePlatform::NeedUseSoftwareElements(kVIDEO, kH264));
  EXPECT_EQ(Chosen(kEncoder, "video/x-h264", GST_PAD_SRC), "x264enc");
  // Only checks that the hardware decoder is not picked, leaving open which software decoder the
  // registry ranks first.
  EXPECT_NE(Chosen(kDecoder, "video/x-h264", GST_PAD_SINK), "nvv4l2decoder");
  EXPECT_EQ(Converter(false), "videoconvert");
}

TEST(HardwareElements, ExcludedFactoriesAreNeverChosen) {
  // nvv4l2vp8enc and omxh264enc are registered but never picked; VP8 still uses vp8enc and H.264
  // uses nvv4l2h264enc.
  HardwareStandins standins({"nvvidconv", "nvv4l2decoder", "nvv4l2h264enc", "nvv4l2vp8enc",
                             "omxh264enc"});
  EXPECT_EQ(Chosen(kEncoder, "video/x-vp8", GST_PAD_SRC), "vp8enc");
  EXPECT_EQ(Chosen(kEncoder, "video/x-h264", GST_PAD_SRC), "nvv4l2h264enc");
}

TEST(HardwareElements, TheDecisionFollowsTheRegistry) {
  // With nothing registered, H.264 uses no hardware.
  EXPECT_FALSE(HardwarePlatform::UseHardwareVideo(kH264));
  {
    HardwareStandins standins(HardwareStandins::JetsonVideo());
    EXPECT_TRUE(HardwarePlatform::HasElement("nvvidconv"));
    EXPECT_TRUE(HardwarePlatform::UseHardwareVideo(kH264));
  }
  // Once the registration's scope has ended, the name is gone from the registry and every answer
  // is software again.
  EXPECT_FALSE(HardwarePlatform::HasElement("nvvidconv"));
  EXPECT_FALSE(HardwarePlatform::UseHardwareVideo(kH264));
  EXPECT_EQ(Chosen(kEncoder, "video/x-h264", GST_PAD_SRC), "x264enc");
  EXPECT_EQ(Converter(false), "videoconvert");
}

TEST(HardwareElements, TheConverterStandInRunsInAPipeline) {
  HardwareStandins standins({"nvvidconv"});
  // Runs the registered nvvidconv in a real pipeline: three RGBA frames of 32x16 must flow through
  // it to end of stream.
  GstElement* pipeline = gst_parse_launch(
      "videotestsrc num-buffers=3 ! video/x-raw,format=RGBA,width=32,height=16 ! nvvidconv ! "
      "fakesink",
      nullptr);
  ASSERT_NE(pipeline, nullptr);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Waits up to 10 seconds for end of stream or an error; a null result means the wait timed out.
  GstMessage* message = gst_bus_timed_pop_filtered(
      bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_EOS);
  gst_message_unref(message);
  gst_object_unref(bus);
  // The pipeline is set to NULL before its last unref, which stops its streaming threads.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

}  // namespace
