// Start settings of the stock encoders and how a new target bitrate is
// applied to them: in place, in each encoder's own unit, skipped when the
// whole kbit/s would not change (x264 excepted), never with a GLib warning.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_elements/ElementProperties.h"
#include "media_elements/EncoderSettings.h"
#include "media_elements/MediaPipeline.h"
#include "support/gst_log_capture.h"

namespace {

using orvane_sdk::media_elements::ElementProperties;
using orvane_sdk::media_elements::EncoderFamily;
using orvane_sdk::media_elements::EncoderSettings;

// Drops the reference that Make took with ref_sink.
struct ElementDeleter {
  void operator()(GstElement* element) const { gst_object_unref(element); }
};
using Element = std::unique_ptr<GstElement, ElementDeleter>;

// Initialises GStreamer before each lookup. ref_sink turns the floating reference into one the
// unique_ptr owns, and a missing plugin gives a null Element that callers assert on.
Element Make(const char* factory) {
  orvane_sdk::media_elements::MediaPipeline::InitializeGStreamer();
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (element != nullptr) gst_object_ref_sink(element);
  return Element(element);
}

// Returns -1 and records a failure naming the property when it cannot be read, so a missing
// property cannot pass unnoticed.
gint64 Get(GstElement* element, const char* name) {
  gint64 value = -1;
  EXPECT_TRUE(ElementProperties::GetInt(element, name, &value)) << name;
  return value;
}

// Counts "notify" for one property, i.e. how often it was written.
struct WriteCounter {
  // The detailed signal name limits the handler to one property. The captureless lambda, converted
  // with +, is a plain function pointer that increments writes through the data pointer.
  WriteCounter(GstElement* element, const char* property) {
    const std::string signal = std::string("notify::") + property;
    g_signal_connect(element, signal.c_str(),
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                       ++*static_cast<int*>(data);
                     }),
                     &writes);
  }
  int writes = 0;
};

TEST(EncoderSettings, FamiliesFollowTheFactory) {
  struct Case {
    const char* factory;
    EncoderFamily family;
  } cases[] = {{"vp8enc", EncoderFamily::kVp8},   {"vp9enc", EncoderFamily::kVp9},
               {"x264enc", EncoderFamily::kX264}, {"x265enc", EncoderFamily::kX265},
               {"opusenc", EncoderFamily::kOther}};
  for (const Case& c : cases) {
    Element encoder = Make(c.factory);
    ASSERT_NE(encoder, nullptr) << c.factory;
    EXPECT_EQ(EncoderSettings::FamilyOf(encoder.get()), c.family) << c.factory;
  }
  // A null element is kNone, kept apart from kOther, which an unknown encoder such as opusenc
  // gets.
  EXPECT_EQ(EncoderSettings::FamilyOf(nullptr), EncoderFamily::kNone);
}

TEST(EncoderSettings, StartSettingsOfTheSoftwareEncoders) {
  struct Case {
    const char* factory;
    std::vector<std::pair<const char*, gint64>> expected;
  } cases[] = {
      {"vp8enc",
       {{"deadline", 1}, {"threads", 1}, {"cpu-used", -6}, {"resize-allowed", 1},
        {"end-usage", 1}, {"max-quantizer", 56}, {"min-quantizer", 10}, {"cq-level", 10},
        {"buffer-size", 1000}, {"buffer-initial-size", 500}, {"buffer-optimal-size", 600},
        {"keyframe-max-dist", 300}}},
      {"vp9enc",
       {{"deadline", 1}, {"threads", 3}, {"cpu-used", 5}, {"multipass-mode", 0}, {"end-usage", 1},
        {"lag-in-frames", 0}}},
      {"x264enc", {{"speed-preset", 2}, {"threads", 1}, {"key-int-max", 60}, {"tune", 4}}},
      {"x265enc", {{"speed-preset", 1}, {"tune", 4}, {"key-int-max", 60}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factory);
    Element encoder = Make(c.factory);
    ASSERT_NE(encoder, nullptr);
    // Their rate comes with the first target, not from here.
    const gint64 rate_before = Get(encoder.get(), std::string(c.factory).rfind("vp", 0) == 0
                                                      ? "target-bitrate"
                                                      : "bitrate");
    // Records GLib critical messages during Configure; any message fails the case.
    orvane_test::GLibCriticalCapture criticals;
    EncoderSettings::Configure(encoder.get(), 1500000);
    EXPECT_TRUE(criticals.Messages().empty());
    for (const auto& property : c.expected) {
      EXPECT_EQ(Get(encoder.get(), property.first), property.second) << property.first;
    }
    EXPECT_EQ(Get(encoder.get(), std::string(c.factory).rfind("vp", 0) == 0 ? "target-bitrate"
                                                                          : "bitrate"),
              rate_before);
  }
  // A null encoder must be accepted without a crash.
  EncoderSettings::Configure(nullptr, 1500000);
}

TEST(EncoderSettings, TargetsInEachEncodersUnit) {
  struct Case {
    const char* factory;
    const char* property;
    gint64 current;
    guint target;
    gint64 expected;
    int writes;
  } cases[] = {
      {"vp8enc", "target-bitrate", 1000000, 1000400, 1000000, 0},  // same whole kbit/s
      {"vp8enc", "target-bitrate", 1000000, 1200000, 1200000, 1},
      {"vp9enc", "target-bitrate", 800000, 800999, 800000, 0},
      {"vp9enc", "target-bitrate", 800000, 640000, 640000, 1},
      {"x264enc", "bitrate", 1500, 1500000, 1500, 1},  // kbit/s, written every time
      {"x264enc", "bitrate", 1500, 2000000, 2000, 1},
      {"x265enc", "bitrate", 2048, 2000000, 2000, 1},   // kbit/s
      {"x265enc", "bitrate", 2000, 2000500, 2000, 0},
      {"opusenc", "bitrate", 64000, 64500, 64000, 0},  // another family: bit/s
      {"opusenc", "bitrate", 64000, 96000, 96000, 1},
  };
  // vp8enc at 1000000 with target 1000400 is 1000 kbit/s both times, so there is no write.
  // x265enc's target 2000000 becomes 2000 kbit/s, replacing 2048 with one write. x264enc is
  // written even when 1500 equals the current value. opusenc stays in bit/s but is skipped on the
  // same whole kbit/s, 64500 against 64000.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.factory) + " -> " + std::to_string(c.target));
    Element encoder = Make(c.factory);
    ASSERT_NE(encoder, nullptr);
    // The starting value is set before the counter connects, so this write is not counted.
    ASSERT_TRUE(ElementProperties::SetInt(encoder.get(), c.property, c.current));
    WriteCounter counter(encoder.get(), c.property);
    orvane_test::GLibCriticalCapture criticals;
    // Expected to be false in every case, whether or not the value changed.
    EXPECT_FALSE(EncoderSettings::ApplyTargetBitrate(encoder.get(), c.target));
    EXPECT_EQ(Get(encoder.get(), c.property), c.expected);
    EXPECT_EQ(counter.writes, c.writes);
    EXPECT_TRUE(criticals.Messages().empty());
    // Nothing for a zero target.
    EXPECT_FALSE(EncoderSettings::ApplyTargetBitrate(encoder.get(), 0));
    EXPECT_EQ(Get(encoder.get(), c.property), c.expected);
  }
}

TEST(ElementProperties, MissingReadOnlyAndOutOfRangePropertiesAreSkippedQuietly) {
  Element x265 = Make("x265enc");
  Element identity = Make("identity");
  ASSERT_NE(x265, nullptr);
  orvane_test::GLibCriticalCapture criticals;
  // The out-of-range value is refused, leaving x265enc's default of 2048.
  EXPECT_FALSE(ElementProperties::SetInt(x265.get(), "bitrate", 2000000));  // max 102400 kbit/s
  EXPECT_EQ(Get(x265.get(), "bitrate"), 2048);
  EXPECT_FALSE(ElementProperties::SetInt(identity.get(), "bitrate", 1));
  // last-message exists but holds a string, so an integer write is refused just like a missing
  // property.
  EXPECT_FALSE(ElementProperties::SetInt(identity.get(), "last-message", 1));  // a string
  EXPECT_FALSE(ElementProperties::SetString(x265.get(), "bitrate", "fast"));
  EXPECT_FALSE(ElementProperties::SetInt(nullptr, "bitrate", 1));
  // Properties of the right type and range do succeed, so the refusals above come from name, type
  // or range alone.
  EXPECT_TRUE(ElementProperties::SetDouble(identity.get(), "drop-probability", 0.25));
  EXPECT_TRUE(ElementProperties::SetBool(identity.get(), "silent", false));
  // identity is no encoder, so there is no bitrate to apply.
  EXPECT_FALSE(EncoderSettings::ApplyTargetBitrate(identity.get(), 1000000));
  EXPECT_TRUE(criticals.Messages().empty());
}

}  // namespace
