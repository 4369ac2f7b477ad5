// Retransmissions within a share of the REMB: the token bucket, and the
// probe on a real "rtprtxsend" that drops the requests beyond the budget,
// found inside a bin whether it was there before or added later.

#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <memory>

#include "media_elements/ResendLimiter.h"

using orvane_sdk::media_elements::ResendLimiter;

namespace {

constexpr gint64 kSecond = 1000000;  // us

class GstEnvironment : public testing::Environment {
 public:
  void SetUp() override { gst_init(nullptr, nullptr); }
};
const testing::Environment* const kGst = testing::AddGlobalTestEnvironment(new GstEnvironment);

// Requests granted of |requests| made at |at_us|.
int Granted(ResendLimiter& limiter, int requests, gint64 at_us) {
  int granted = 0;
  for (int i = 0; i < requests; ++i) granted += limiter.Allow(at_us) ? 1 : 0;
  return granted;
}

TEST(ResendLimiterTest, ResendsStayWithinTheirShareOfTheEstimate) {
  auto limiter = std::make_shared<ResendLimiter>();
  EXPECT_EQ(Granted(*limiter, 500, kSecond), 500) << "no estimate yet: no limit";

  // 10 % of 992000 bit/s is ten packets of 9920 bits a second, and a
  // second's worth may go at once.
  limiter->SetEstimate(992000);
  EXPECT_EQ(Granted(*limiter, 30, 2 * kSecond), 10);
  EXPECT_EQ(Granted(*limiter, 30, 2 * kSecond + kSecond / 2), 5) << "half a second refills half";
  EXPECT_EQ(Granted(*limiter, 30, 10 * kSecond), 10) << "a long pause fills no more than a second";
  EXPECT_EQ(Granted(*limiter, 1, 10 * kSecond - kSecond), 0) << "the clock going back adds nothing";
  EXPECT_EQ(limiter->Dropped(), 20u + 25u + 20u + 1u);

  // A lower estimate lowers the budget at once.
  limiter->SetEstimate(99200);
  EXPECT_EQ(Granted(*limiter, 30, 20 * kSecond), 1);
}

GstEvent* Request(guint seqnum) {
  return gst_event_new_custom(
      GST_EVENT_CUSTOM_UPSTREAM,
      gst_structure_new("GstRTPRetransmissionRequest", "seqnum", G_TYPE_UINT, seqnum, "ssrc",
                        G_TYPE_UINT, 1111u, nullptr));
}

guint RequestsReceived(GstElement* rtx) {
  guint count = 0;
  g_object_get(rtx, "num-rtx-requests", &count, nullptr);
  return count;
}

// A sender that keeps payload type 96 of SSRC 1111 for resending, with one
// packet of it sent.
GstHarness* Sender(GstElement* rtx) {
  GstStructure* map = gst_structure_new("application/x-rtp-pt-map", "96", G_TYPE_UINT, 97u, nullptr);
  g_object_set(rtx, "payload-type-map", map, nullptr);
  gst_structure_free(map);
  GstHarness* h = gst_harness_new_with_element(rtx, "sink", "src");
  gst_harness_set_src_caps_str(h, "application/x-rtp, media=video, clock-rate=90000, payload=96");
  GstBuffer* packet = gst_rtp_buffer_new_allocate(100, 0, 0);
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  gst_rtp_buffer_map(packet, GST_MAP_WRITE, &rtp);
  gst_rtp_buffer_set_payload_type(&rtp, 96);
  gst_rtp_buffer_set_ssrc(&rtp, 1111);
  gst_rtp_buffer_unmap(&rtp);
  EXPECT_EQ(gst_harness_push(h, packet), GST_FLOW_OK);
  return h;
}

// Requests sent upstream into the sender's source pad, as the RTP session
// sends them: only the budget's worth reaches the sender.
void ExpectLimited(GstHarness* h, GstElement* rtx, ResendLimiter& limiter) {
  limiter.SetEstimate(99200 * 3);  // three packets a second
  for (guint seq = 0; seq < 8; ++seq) gst_harness_push_upstream_event(h, Request(seq));
  EXPECT_EQ(RequestsReceived(rtx), 3u);
}

TEST(ResendLimiterTest, SenderInsideTheWatchedBinGetsOnlyTheBudget) {
  GstElement* bin = gst_bin_new("webrtcbin-standin");
  GstElement* rtx = gst_element_factory_make("rtprtxsend", nullptr);
  ASSERT_NE(rtx, nullptr);
  gst_bin_add(GST_BIN(bin), rtx);
  auto limiter = std::make_shared<ResendLimiter>();
  limiter->Watch(bin);
  limiter->Watch(bin);  // watched twice: still one probe

  GstHarness* h = Sender(rtx);
  ExpectLimited(h, rtx, *limiter);
  gst_harness_teardown(h);
  gst_object_unref(bin);
}

// webrtcbin makes its senders later, inside bins of its own.
TEST(ResendLimiterTest, SenderAddedLaterInANestedBinIsLimitedToo) {
  GstElement* bin = gst_bin_new("webrtcbin-standin");
  auto limiter = std::make_shared<ResendLimiter>();
  limiter->Watch(bin);

  GstElement* aux = gst_bin_new("aux-sender");
  GstElement* rtx = gst_element_factory_make("rtprtxsend", nullptr);
  ASSERT_NE(rtx, nullptr);
  gst_bin_add(GST_BIN(aux), rtx);
  gst_bin_add(GST_BIN(bin), aux);

  GstHarness* h = Sender(rtx);
  ExpectLimited(h, rtx, *limiter);
  gst_harness_teardown(h);
  limiter.reset();  // the probe keeps what it needs
  gst_object_unref(bin);
}

}  // namespace
