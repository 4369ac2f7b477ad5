// The abs-send-time stamps of the published video: the 6.18 fixed-point
// value, the extension written into RTP packets (beside others, once), and
// the probe on a real pad for single packets and lists.

#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "media_elements/AbsSendTime.h"

using orvane_sdk::media_elements::AbsSendTime;

namespace {

constexpr guint8 kId = 3;

class GstEnvironment : public testing::Environment {
 public:
  void SetUp() override { gst_init(nullptr, nullptr); }
};
const testing::Environment* const kGst = testing::AddGlobalTestEnvironment(new GstEnvironment);

GstBuffer* RtpPacket() { return gst_rtp_buffer_new_allocate(100, 0, 0); }

// The extension's 24-bit value, or -1 when the packet does not carry it.
int64_t ReadStamp(GstBuffer* buffer, guint8 id = kId, guint* count = nullptr) {
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return -1;
  int64_t value = -1;
  gpointer data = nullptr;
  guint size = 0;
  if (gst_rtp_buffer_get_extension_onebyte_header(&rtp, id, 0, &data, &size) && size == 3) {
    const auto* b = static_cast<const guint8*>(data);
    value = (b[0] << 16) | (b[1] << 8) | b[2];
  }
  if (count != nullptr) {
    *count = 0;
    while (gst_rtp_buffer_get_extension_onebyte_header(&rtp, id, *count, &data, &size)) ++*count;
  }
  gst_rtp_buffer_unmap(&rtp);
  return value;
}

TEST(AbsSendTimeTest, EncodesSecondsInSixPointEighteenBits) {
  struct Case {
    gint64 microseconds;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, 0},
      {1000000, 1u << 18},
      {500000, 1u << 17},
      {3906, 1023},                        // under 4 ms: 1/262144 s steps truncate
      {63999999, 0xFFFFFF},                // the last value before the wrap
      {64000000, 0},                       // 64 s wrap round to zero
      {65500000, (3u << 18) / 2},          // and count on from there
      {-5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.microseconds);
    EXPECT_EQ(AbsSendTime::Encode(c.microseconds), c.expected);
  }
}

TEST(AbsSendTimeTest, StampsOnceBesideOtherExtensions) {
  GstBuffer* packet = RtpPacket();
  {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    ASSERT_TRUE(gst_rtp_buffer_map(packet, GST_MAP_READWRITE, &rtp));
    const guint8 mid[] = {'1'};
    ASSERT_TRUE(gst_rtp_buffer_add_extension_onebyte_header(&rtp, 4, mid, sizeof(mid)));
    gst_rtp_buffer_unmap(&rtp);
  }
  EXPECT_TRUE(AbsSendTime::Stamp(packet, kId, 0x123456));
  EXPECT_EQ(ReadStamp(packet), 0x123456);
  EXPECT_TRUE(AbsSendTime::Stamp(packet, kId, 0x654321));
  guint count = 0;
  EXPECT_EQ(ReadStamp(packet, kId, &count), 0x654321);
  EXPECT_EQ(count, 1u) << "stamped twice";
  {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    ASSERT_TRUE(gst_rtp_buffer_map(packet, GST_MAP_READ, &rtp));
    gpointer data = nullptr;
    guint size = 0;
    ASSERT_TRUE(gst_rtp_buffer_get_extension_onebyte_header(&rtp, 4, 0, &data, &size));
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(*static_cast<guint8*>(data), '1') << "the other extension was damaged";
    EXPECT_EQ(gst_rtp_buffer_get_payload_len(&rtp), 100u);
    gst_rtp_buffer_unmap(&rtp);
  }
  gst_buffer_unref(packet);
}

TEST(AbsSendTimeTest, RefusesWhatCannotCarryIt) {
  GstBuffer* not_rtp = gst_buffer_new_allocate(nullptr, 8, nullptr);
  gst_buffer_memset(not_rtp, 0, 0, 8);
  EXPECT_FALSE(AbsSendTime::Stamp(not_rtp, kId, 1));
  gst_buffer_unref(not_rtp);
  GstBuffer* packet = RtpPacket();
  EXPECT_FALSE(AbsSendTime::Stamp(packet, 0, 1));
  EXPECT_FALSE(AbsSendTime::Stamp(packet, 15, 1));
  EXPECT_FALSE(AbsSendTime::Stamp(nullptr, kId, 1));
  EXPECT_EQ(ReadStamp(packet), -1);
  gst_buffer_unref(packet);
}

// Packets passing a real element's source pad, alone and in a list, leave
// stamped with the time they passed.
TEST(AbsSendTimeTest, ProbeStampsEveryPacketThatPasses) {
  GstHarness* h = gst_harness_new("identity");
  gst_harness_set_src_caps_str(h, "application/x-rtp");
  GstPad* src = gst_element_get_static_pad(h->element, "src");
  AbsSendTime::Attach(src, kId);
  gst_object_unref(src);

  const uint32_t before = AbsSendTime::Encode(g_get_monotonic_time());
  ASSERT_EQ(gst_harness_push(h, RtpPacket()), GST_FLOW_OK);
  GstBufferList* list = gst_buffer_list_new();
  for (int i = 0; i < 3; ++i) gst_buffer_list_add(list, RtpPacket());
  ASSERT_EQ(gst_pad_push_list(h->srcpad, list), GST_FLOW_OK);
  const uint32_t after = AbsSendTime::Encode(g_get_monotonic_time());

  guint packets = 0;
  while (GstBuffer* out = gst_harness_try_pull(h)) {
    const int64_t stamp = ReadStamp(out);
    EXPECT_GE(stamp, 0) << "packet " << packets << " is not stamped";
    // Within [before, after], counted across the 64 s wrap.
    const uint32_t since = (static_cast<uint32_t>(stamp) - before) & AbsSendTime::kValueMask;
    EXPECT_LE(since, (after - before) & AbsSendTime::kValueMask);
    ++packets;
    gst_buffer_unref(out);
  }
  EXPECT_EQ(packets, 4u);
  gst_harness_teardown(h);
}

}  // namespace
