/*
 * Exercises the key-frame gate and the RTCP key-frame request builders from KeyframeUtils. The
 * gate tests run an identity element in a GstHarness and arm a probe on one of its pads with
 * webrtc_utils_drop_until_keyframe or set_drop_keyframe. They then push buffers whose PTS in whole
 * seconds identifies them, and read back which buffers passed, which force-key-unit events went
 * upstream and how many probes remain on the pad. The RTCP tests build compound packets in a
 * mapped GstRTCPBuffer, add PLI and FIR packets through the builders, and parse the
 * payload-specific feedback back to compare sender SSRC, media SSRC and FCI bytes.
 */
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/video/video-event.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_elements/KeyframeUtils.h"
#include "support/gst_log_capture.h"

namespace me = orvane_sdk::media_elements;

namespace {

// Initialises GStreamer before any test runs; gtest takes ownership of the environment passed to
// AddGlobalTestEnvironment and calls its SetUp before the first test.
class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { gst_init(nullptr, nullptr); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

// The H.264 caps make the gate ask upstream for key units; the raw caps check that no such request
// is sent for uncompressed video.
constexpr char kH264Caps[] = "video/x-h264, stream-format=byte-stream, alignment=au";
constexpr char kRawCaps[] = "video/x-raw, format=I420, width=64, height=48, framerate=30/1";

// Buffers are told apart by their timestamp (in seconds).
GstBuffer* Frame(bool key, int second) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 16, nullptr);
  // The 16 bytes are never read; only the delta flag and the PTS matter. A key frame is a buffer
  // without GST_BUFFER_FLAG_DELTA_UNIT.
  if (!key) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  // Example: Frame(false, 3) gives a delta unit with a PTS of 3 s, which TakeOutput reads back as
  // 3.
  GST_BUFFER_PTS(buffer) = second * GST_SECOND;
  return buffer;
}

// An identity element between the harness's pads; the gate goes on one of
// its pads and every upstream event it sends reaches the harness source.
class Gate : public ::testing::Test {
 protected:
  // Must run before any push. It sets H.264 or raw caps on the harness source and keeps references
  // to both static pads of identity for arming and probe counting; TearDown releases them.
  void Start(const char* caps) {
    harness_ = gst_harness_new("identity");
    gst_harness_set_src_caps_str(harness_, caps);
    sink_pad_ = gst_element_get_static_pad(harness_->element, "sink");
    src_pad_ = gst_element_get_static_pad(harness_->element, "src");
  }
  // Each pointer is checked because a test may fail before Start, and the table-driven test tears
  // down by itself and nulls the members between cases.
  void TearDown() override {
    if (sink_pad_ != nullptr) gst_object_unref(sink_pad_);
    if (src_pad_ != nullptr) gst_object_unref(src_pad_);
    if (harness_ != nullptr) gst_harness_teardown(harness_);
  }

  // Force-key-unit requests seen upstream so far, as their all-headers flags.
  std::vector<bool> TakeKeyUnitRequests() {
    std::vector<bool> requests;
    // Drains every pending upstream event, discarding any that are not force-key-unit events.
    while (GstEvent* event = gst_harness_try_pull_upstream_event(harness_)) {
      if (gst_video_event_is_force_key_unit(event)) {
        GstClockTime running_time = 0;
        gboolean all_headers = FALSE;
        // Starts at 99 so that the check below proves the parser wrote the count; requests are
        // expected to carry no running time and a count of 0.
        guint count = 99;
        EXPECT_TRUE(gst_video_event_parse_upstream_force_key_unit(event, &running_time,
                                                                  &all_headers, &count));
        EXPECT_EQ(running_time, GST_CLOCK_TIME_NONE);
        EXPECT_EQ(count, 0u);
        requests.push_back(all_headers);
      }
      gst_event_unref(event);
    }
    return requests;
  }

  // Seconds of the buffers that came out, in order.
  std::vector<int> TakeOutput() {
    std::vector<int> seconds;
    while (GstBuffer* buffer = gst_harness_try_pull(harness_)) {
      // Dividing the PTS by GST_SECOND recovers the second that was given to Frame.
      seconds.push_back(static_cast<int>(GST_BUFFER_PTS(buffer) / GST_SECOND));
      gst_buffer_unref(buffer);
    }
    return seconds;
  }

  // Sends all frames as one GstBufferList straight from the harness source pad, so the gate sees a
  // list rather than single buffers.
  void PushList(const std::vector<std::pair<bool, int>>& frames) {
    GstBufferList* list = gst_buffer_list_new();
    for (const auto& frame : frames) gst_buffer_list_add(list, Frame(frame.first, frame.second));
    EXPECT_EQ(gst_pad_push_list(harness_->srcpad, list), GST_FLOW_OK);
  }

  gint ProbeCount(GstPad* pad) {
    // The gate is our only buffer probe; a pad without probes has no hooks.
    GST_OBJECT_LOCK(pad);
    // Reading num_probes under the pad's object lock keeps the read consistent with probes being
    // added or removed on another thread.
    const gint count = pad->num_probes;
    GST_OBJECT_UNLOCK(pad);
    return count;
  }

  GstHarness* harness_ = nullptr;
  GstPad* sink_pad_ = nullptr;
  GstPad* src_pad_ = nullptr;
};

// Arming with FALSE sends one request whose all-headers flag is false, and each dropped delta
// sends one with the flag true. The first key frame passes, together with everything after it, and
// no further request follows.
TEST_F(Gate, DropsDeltaFramesUntilAKeyFrameAndAsksUpstreamEachTime) {
  Start(kH264Caps);
  me::webrtc_utils_drop_until_keyframe(sink_pad_, FALSE);
  EXPECT_EQ(TakeKeyUnitRequests(), std::vector<bool>{false}) << "arming asks once";

  gst_harness_push(harness_, Frame(false, 1));
  EXPECT_TRUE(TakeOutput().empty());
  EXPECT_EQ(TakeKeyUnitRequests(), std::vector<bool>{true}) << "each drop asks again";

  gst_harness_push(harness_, Frame(true, 2));
  gst_harness_push(harness_, Frame(false, 3));
  EXPECT_EQ(TakeOutput(), (std::vector<int>{2, 3}));
  EXPECT_TRUE(TakeKeyUnitRequests().empty());
  EXPECT_EQ(ProbeCount(sink_pad_), 0) << "the probe removes itself at the key frame";
}

// For a list, the gate is expected to drop only the deltas before the first key frame and keep
// that key frame and everything after it. It asks upstream again only when the whole list held no
// key frame.
TEST_F(Gate, BufferListsKeepEverythingFromTheirFirstKeyFrame) {
  struct Case {
    const char* name;
    std::vector<std::pair<bool, int>> list;
    std::vector<int> out;
    size_t requests;  // after arming
  } cases[] = {
      {"three deltas, key, delta", {{false, 1}, {false, 2}, {false, 3}, {true, 4}, {false, 5}}, {4, 5}, 0},
      {"key first", {{true, 1}, {false, 2}}, {1, 2}, 0},
      {"no key frame", {{false, 1}, {false, 2}}, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(kH264Caps);
    me::webrtc_utils_drop_until_keyframe(sink_pad_, TRUE);
    // Discards the request sent by arming, so the count checked below covers only what the list
    // caused.
    TakeKeyUnitRequests();
    PushList(c.list);
    EXPECT_EQ(TakeOutput(), c.out);
    EXPECT_EQ(TakeKeyUnitRequests().size(), c.requests);
    // Each case needs a fresh harness, because the gate is gone once it has seen a key frame.
    // Nulling the members keeps the fixture's own TearDown from releasing them a second time.
    TearDown();
    harness_ = nullptr;
    sink_pad_ = src_pad_ = nullptr;
  }
}

// With raw caps the delta flag still decides what is dropped, but no force-key-unit event is sent,
// neither on arming nor on a drop.
TEST_F(Gate, RawVideoIsGatedWithoutKeyFrameRequests) {
  Start(kRawCaps);
  me::webrtc_utils_drop_until_keyframe(sink_pad_, TRUE);
  gst_harness_push(harness_, Frame(false, 1));
  gst_harness_push(harness_, Frame(true, 2));
  EXPECT_EQ(TakeOutput(), std::vector<int>{2});
  EXPECT_TRUE(TakeKeyUnitRequests().empty());
}

// Arming twice leaves one probe and one request. After the key frame removes the probe, arming
// again installs a new gate, which drops the delta at 2 and passes the key frame at 3.
TEST_F(Gate, ArmingAnArmedPadChangesNothingArmingAfterAKeyFrameStartsAgain) {
  Start(kH264Caps);
  me::webrtc_utils_drop_until_keyframe(sink_pad_, TRUE);
  me::webrtc_utils_drop_until_keyframe(sink_pad_, TRUE);
  EXPECT_EQ(TakeKeyUnitRequests().size(), 1u);
  EXPECT_EQ(ProbeCount(sink_pad_), 1);

  gst_harness_push(harness_, Frame(true, 1));
  EXPECT_EQ(ProbeCount(sink_pad_), 0);

  me::webrtc_utils_drop_until_keyframe(sink_pad_, TRUE);
  EXPECT_EQ(TakeKeyUnitRequests().size(), 1u);
  gst_harness_push(harness_, Frame(false, 2));
  gst_harness_push(harness_, Frame(true, 3));
  EXPECT_EQ(TakeOutput(), (std::vector<int>{1, 3}));
}

// The request is sent upstream from the source pad and is expected to pass through identity to the
// harness source. The delta at 1 is dropped with one request, and the key frame at 2 passes.
TEST_F(Gate, OnASourcePadTheRequestTravelsThroughTheElement) {
  Start(kH264Caps);
  gst_harness_push(harness_, Frame(true, 0));  // negotiates the source pad
  // Discards the buffer at 0 so that only gated output is compared below.
  TakeOutput();
  me::webrtc_utils_drop_until_keyframe(src_pad_, TRUE);
  EXPECT_EQ(TakeKeyUnitRequests(), std::vector<bool>{true});
  gst_harness_push(harness_, Frame(false, 1));
  gst_harness_push(harness_, Frame(true, 2));
  EXPECT_EQ(TakeOutput(), std::vector<int>{2});
  EXPECT_EQ(TakeKeyUnitRequests().size(), 1u);
}

// set_drop_keyframe arms the element's static "sink" pad with all headers requested, which shows
// up as one probe and one request with the flag true.
TEST_F(Gate, SetDropKeyframeArmsTheStaticSinkPadOnly) {
  Start(kH264Caps);
  me::set_drop_keyframe(harness_->element);
  EXPECT_EQ(ProbeCount(sink_pad_), 1);
  EXPECT_EQ(TakeKeyUnitRequests(), std::vector<bool>{true});

  // These calls have no assertions; the test only requires them to return, both for a null element
  // and for a fakesrc that has no sink pad.
  me::set_drop_keyframe(nullptr);
  g_autoptr(GstElement) source = gst_element_factory_make("fakesrc", nullptr);
  ASSERT_NE(source, nullptr);
  // Sinks the floating reference from the factory, so the g_autoptr unref at scope end releases
  // the element.
  gst_object_ref_sink(source);
  me::set_drop_keyframe(source);  // no "sink" pad: nothing to arm
}

// Walks every registered debug category looking for the key-frame category by name. The test arms
// no gate itself; the category must exist with this description and with colour 0, meaning no
// colour flags.
TEST(KeyframeUtils, DebugCategoryIsRegisteredAtLoad) {
  GstDebugCategory* found = nullptr;
  GSList* categories = gst_debug_get_all_categories();
  for (GSList* item = categories; item != nullptr; item = item->next) {
    auto* category = static_cast<GstDebugCategory*>(item->data);
    if (g_strcmp0(gst_debug_category_get_name(category), "orvane-keyframe") == 0) found = category;
  }
  // The caller owns the list returned by gst_debug_get_all_categories but not the categories in
  // it, so only the list is freed.
  g_slist_free(categories);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(gst_debug_category_get_description(found), "WebrtcUtils debug category");
  EXPECT_EQ(gst_debug_category_get_color(found), 0u);
}

// Captures the category's debug messages across two armings, a dropped delta and a kept key frame;
// the second arming is expected to log only that the pad is already being gated.
TEST(KeyframeUtils, GateReportsItsRoundInTheDebugLog) {
  orvane_test::GstDebugCapture log("orvane-keyframe", GST_LEVEL_DEBUG);
  GstHarness* h = gst_harness_new("identity");
  gst_harness_set_src_caps_str(h, kH264Caps);
  g_autoptr(GstPad) pad = gst_element_get_static_pad(h->element, "sink");
  me::webrtc_utils_drop_until_keyframe(pad, TRUE);
  me::webrtc_utils_drop_until_keyframe(pad, TRUE);
  gst_harness_push(h, Frame(false, 1));
  gst_harness_push(h, Frame(true, 2));
  gst_harness_teardown(h);
  EXPECT_EQ(log.Messages(),
            (std::vector<std::string>{"Start dropping buffers until keyframe",
                                      "Already dropping buffers until keyframe", "Drop buffer",
                                      "Keep buffer (is keyframe)",
                                      "Finish dropping buffers until keyframe"}));
}

// ---- RTCP key-frame requests ----

struct ParsedFeedback {
  GstRTCPType type;
  GstRTCPFBType fb_type;
  guint32 sender;
  guint32 media;
  // FCI bytes are copied out of the mapped packet, so they stay valid after the buffer is
  // unmapped.
  std::vector<guint8> fci;
};

// Checks that the buffer is a valid reduced-size RTCP compound, then collects only its
// payload-specific feedback packets. The FCI length is reported in 32-bit words and multiplied by
// 4 to get bytes: for example, 2 words for one FIR entry gives 8 bytes.
std::vector<ParsedFeedback> ParseFeedback(GstBuffer* buffer) {
  std::vector<ParsedFeedback> result;
  GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
  EXPECT_TRUE(gst_rtcp_buffer_validate_reduced(buffer));
  EXPECT_TRUE(gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp));
  GstRTCPPacket packet;
  for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
       more = gst_rtcp_packet_move_to_next(&packet)) {
    if (gst_rtcp_packet_get_type(&packet) != GST_RTCP_TYPE_PSFB) continue;
    const guint8* fci = gst_rtcp_packet_fb_get_fci(&packet);
    const guint length = gst_rtcp_packet_fb_get_fci_length(&packet) * 4;
    result.push_back({gst_rtcp_packet_get_type(&packet), gst_rtcp_packet_fb_get_type(&packet),
                      gst_rtcp_packet_fb_get_sender_ssrc(&packet),
                      gst_rtcp_packet_fb_get_media_ssrc(&packet),
                      std::vector<guint8>(fci, fci + length)});
  }
  // Runs even after a failed check, since EXPECT does not leave the function.
  gst_rtcp_buffer_unmap(&rtcp);
  return result;
}

// Adds a receiver report, then a PLI and a FIR, to the same compound; the parser skips the RR and
// must find both feedback packets in the order they were written.
TEST(RtcpKeyframeRequests, PliAndFirParseBackAsWritten) {
  g_autoptr(GstBuffer) buffer = gst_rtcp_buffer_new(1400);
  GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
  ASSERT_TRUE(gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp));
  GstRTCPPacket rr;
  ASSERT_TRUE(gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RR, &rr));
  gst_rtcp_packet_rr_set_ssrc(&rr, 0xAABBCCDD);
  EXPECT_TRUE(me::_add_pli_packet(&rtcp, 0xAABBCCDD, 0x11223344));
  EXPECT_TRUE(me::_add_fir_packet(&rtcp, 0xAABBCCDD, 0x01020304, 7));
  gst_rtcp_buffer_unmap(&rtcp);

  const auto packets = ParseFeedback(buffer);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].fb_type, GST_RTCP_PSFB_TYPE_PLI);
  EXPECT_EQ(packets[0].sender, 0xAABBCCDDu);
  EXPECT_EQ(packets[0].media, 0x11223344u);
  EXPECT_TRUE(packets[0].fci.empty());
  EXPECT_EQ(packets[1].fb_type, GST_RTCP_PSFB_TYPE_FIR);
  EXPECT_EQ(packets[1].sender, 0xAABBCCDDu);
  EXPECT_EQ(packets[1].media, 0x01020304u) << "the header names the media SSRC too";
  // The FIR entry holds the media SSRC, then the sequence number 7, then three reserved bytes that
  // must be zero.
  EXPECT_EQ(packets[1].fci, (std::vector<guint8>{0x01, 0x02, 0x03, 0x04, 0x07, 0, 0, 0}));
}

TEST(RtcpKeyframeRequests, FirInARewrittenCompoundHasZeroReservedBytes) {
  // The receive side empties the session's compound and writes its request
  // where other packets were.
  g_autoptr(GstBuffer) buffer = gst_rtcp_buffer_new(1400);
  GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
  ASSERT_TRUE(gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp));
  GstRTCPPacket packet;
  ASSERT_TRUE(gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_PSFB, &packet));
  ASSERT_TRUE(gst_rtcp_packet_fb_set_fci_length(&packet, 4));
  // Fills the FCI with 0xFF so that any reserved byte the FIR builder leaves unwritten would read
  // as 0xFF.
  memset(gst_rtcp_packet_fb_get_fci(&packet), 0xFF, 16);
  gst_rtcp_packet_remove(&packet);
  ASSERT_EQ(gst_rtcp_buffer_get_packet_count(&rtcp), 0u);
  EXPECT_TRUE(me::_add_fir_packet(&rtcp, 1, 2, 3));
  gst_rtcp_buffer_unmap(&rtcp);

  const auto packets = ParseFeedback(buffer);
  ASSERT_EQ(packets.size(), 1u);
  // SSRC 2 and sequence number 3, then reserved bytes expected as zeros despite the 0xFF written
  // earlier.
  EXPECT_EQ(packets[0].fci, (std::vector<guint8>{0, 0, 0, 2, 3, 0, 0, 0}));
}

// Sixteen bytes fit a 12-byte feedback header but not a FIR, which needs 12 + 8 = 20, and the
// failed add must leave no partial packet. One PLI then fits, but a second would need 24 bytes in
// total.
TEST(RtcpKeyframeRequests, BuildersRefuseWhenTheCompoundIsFull) {
  g_autoptr(GstBuffer) buffer = gst_rtcp_buffer_new(16);  // room for one header-only PSFB
  GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
  ASSERT_TRUE(gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp));
  EXPECT_FALSE(me::_add_fir_packet(&rtcp, 1, 2, 3)) << "no room for the FCI";
  EXPECT_EQ(gst_rtcp_buffer_get_packet_count(&rtcp), 0u);
  EXPECT_TRUE(me::_add_pli_packet(&rtcp, 1, 2));
  EXPECT_FALSE(me::_add_pli_packet(&rtcp, 1, 2));
  gst_rtcp_buffer_unmap(&rtcp);
}

// get_sender_ssrc is expected to return the sender SSRC of a leading SR or the SSRC of a leading
// RR. It should return 0 when the first packet is neither, when the compound is empty, or when it
// is given null.
TEST(RtcpKeyframeRequests, SenderSsrcComesFromTheFirstReport) {
  enum First { kSenderReport, kReceiverReport, kFeedback, kEmpty };
  struct Case {
    const char* name;
    First first;
    guint expected;
  } cases[] = {
      {"sender report", kSenderReport, 0x10203040},
      {"receiver report", kReceiverReport, 0x50607080},
      {"feedback first", kFeedback, 0},
      {"empty compound", kEmpty, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_autoptr(GstBuffer) buffer = gst_rtcp_buffer_new(1400);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    ASSERT_TRUE(gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp));
    GstRTCPPacket packet;
    switch (c.first) {
      case kSenderReport:
        gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SR, &packet);
        gst_rtcp_packet_sr_set_sender_info(&packet, 0x10203040, 1, 2, 3, 4);
        break;
      case kReceiverReport:
        gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RR, &packet);
        gst_rtcp_packet_rr_set_ssrc(&packet, 0x50607080);
        break;
      case kFeedback:
        me::_add_pli_packet(&rtcp, 0x11111111, 0x22222222);
        break;
      case kEmpty:
        break;
    }
    // A later report must not be taken for the first one.
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RR, &packet);
    gst_rtcp_packet_rr_set_ssrc(&packet, 0x99999999);
    // In the empty case the trailing RR is removed again, leaving the compound with no packet at
    // all.
    if (c.first == kEmpty) gst_rtcp_packet_remove(&packet);
    EXPECT_EQ(me::get_sender_ssrc(&rtcp), c.expected);
    gst_rtcp_buffer_unmap(&rtcp);
  }
  EXPECT_EQ(me::get_sender_ssrc(nullptr), 0u);
}

}  // namespace
