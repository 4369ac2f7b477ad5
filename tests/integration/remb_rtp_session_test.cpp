// The REMB estimators and the key-frame requests against a running
// "rtpsession" element: real RTP in, real RTCP out and in, the session's own
// statistics and timers, the system clock.

#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "media_elements/KeyframeUtils.h"
#include "media_elements/remb/KmsRembLocal.h"
#include "media_elements/remb/KmsRembRemote.h"
#include "media_elements/remb/KmsRtcpPsfbAfb.h"
#include "support/rtcp_remb.h"

namespace me = orvane_sdk::media_elements;
using orvane_test::RembsIn;
using orvane_test::SeenRemb;

namespace {

// Initializes GStreamer once for the whole test binary, before any fixture asks the element
// factory for "rtpsession".
class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { gst_init(nullptr, nullptr); }
};
// Registered during static initialization; Google Test owns and deletes the environment.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

// SSRC of the RTP that PushRtp sends into the session; the FIR check in the last test expects
// these four bytes in network order.
constexpr guint kRemoteVideoSsrc = 0x2468ACE0;
constexpr guint kServerSsrc = 0x13579BDF;

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    element_ = gst_element_factory_make("rtpsession", nullptr);
    ASSERT_NE(element_, nullptr);
    // A 100 ms minimum RTCP interval makes the session send compounds often enough for the REMB
    // loop to see them within its 30 s limit.
    g_object_set(element_, "rtcp-min-interval", static_cast<guint64>(100 * GST_MSECOND), NULL);
    // internal-session hands back a new reference, released in TearDown by g_clear_object.
    g_object_get(element_, "internal-session", &session_, NULL);
    // Both harnesses share the element; RTCP goes in and comes out through the second.
    rtp_ = gst_harness_new_with_element(element_, "recv_rtp_sink", "recv_rtp_src");
    rtcp_ = gst_harness_new_with_element(element_, "recv_rtcp_sink", "send_rtcp_src");
    // Payload type 96 matches what PushRtp writes, and the 90000 clock rate matches its timestamp
    // step.
    gst_harness_set_src_caps_str(
        rtp_, "application/x-rtp, media=video, clock-rate=90000, encoding-name=VP8, payload=96");
    gst_harness_set_src_caps_str(rtcp_, "application/x-rtcp");
  }
  // The harnesses go first since they hold the element; the session reference is dropped last.
  void TearDown() override {
    gst_harness_teardown(rtcp_);
    gst_harness_teardown(rtp_);
    g_clear_object(&session_);
  }

  // Builds one VP8 packet with a 1000-byte payload and timestamp seq × 3000, so at 90 kHz
  // consecutive packets are 33.3 ms apart (seq 2 gives 6000). It then drains whatever the session
  // forwards so the harness queue does not grow.
  void PushRtp(guint16 seq) {
    GstBuffer* buffer = gst_rtp_buffer_new_allocate(1000, 0, 0);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp);
    gst_rtp_buffer_set_ssrc(&rtp, kRemoteVideoSsrc);
    gst_rtp_buffer_set_seq(&rtp, seq);
    gst_rtp_buffer_set_timestamp(&rtp, seq * 3000u);
    gst_rtp_buffer_set_payload_type(&rtp, 96);
    gst_rtp_buffer_unmap(&rtp);
    EXPECT_EQ(gst_harness_push(rtp_, buffer), GST_FLOW_OK);
    while (GstBuffer* out = gst_harness_try_pull(rtp_)) gst_buffer_unref(out);
  }

  // A compound as the media server sends it: its receiver report first.
  GstBuffer* Compound(guint sender, const std::function<void(GstRTCPBuffer*)>& add) {
    GstBuffer* buffer = gst_rtcp_buffer_new(1400);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp);
    GstRTCPPacket packet;
    // The receiver report comes first because a valid compound must open with an SR or RR; the
    // validate call in the key-frame test depends on it.
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RR, &packet);
    gst_rtcp_packet_rr_set_ssrc(&packet, sender);
    // The callback appends its packets while the buffer is still mapped for writing.
    add(&rtcp);
    gst_rtcp_buffer_unmap(&rtcp);
    return buffer;
  }

  // The REMB names SSRC 112233, the same number passed to kms_remb_remote_create in the callback
  // test, and carries the given sender as its packet sender.
  GstBuffer* RembCompound(guint sender, guint32 bitrate) {
    return Compound(sender, [&](GstRTCPBuffer* rtcp) {
      GstRTCPPacket packet;
      gst_rtcp_buffer_add_packet(rtcp, GST_RTCP_TYPE_PSFB, &packet);
      KmsRTCPPSFBAFBREMBPacket remb = {};
      remb.bitrate = bitrate;
      remb.n_ssrcs = 1;
      remb.ssrcs[0] = 112233;
      EXPECT_TRUE(kms_rtcp_psfb_afb_remb_marshall_packet(&packet, &remb, sender));
    });
  }

  GstElement* element_ = nullptr;  // owned by the harnesses
  GObject* session_ = nullptr;
  GstHarness* rtp_ = nullptr;
  GstHarness* rtcp_ = nullptr;
};

TEST_F(Session, ReceiverEstimateLeavesInTheSessionsRtcp) {
  KmsRembLocal* rl = kms_remb_local_create(session_, 128, 10000000);
  // Registers kRemoteVideoSsrc, the SSRC every collected REMB must list alone.
  kms_remb_local_add_remote_session(rl, session_, kRemoteVideoSsrc);

  std::vector<SeenRemb> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  guint16 seq = 1;
  // Each pass pushes one RTP packet, collects every REMB in the RTCP the session has sent so far,
  // and sleeps 5 ms; two REMBs are required, so a single stray compound does not end the loop.
  while (seen.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    PushRtp(seq++);
    while (GstBuffer* out = gst_harness_try_pull(rtcp_)) {
      for (auto& remb : RembsIn(out)) seen.push_back(remb);
      gst_buffer_unref(out);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The RTCP thread must have stopped before the estimator goes away.
  gst_element_set_state(element_, GST_STATE_NULL);
  kms_remb_local_destroy(rl);

  ASSERT_GE(seen.size(), 2u) << "no REMB in the session's RTCP within 30 s";
  guint internal_ssrc = 0;
  // The session's own SSRC is read after the element has stopped; each REMB must be sent under it.
  g_object_get(session_, "internal-ssrc", &internal_ssrc, NULL);
  for (const auto& remb : seen) {
    EXPECT_EQ(remb.ssrcs, std::vector<guint32>{kRemoteVideoSsrc});
    EXPECT_EQ(remb.sender, internal_ssrc);
    EXPECT_GE(remb.bitrate, 128000u) << "the floor of the receive pipeline";
  }
}

TEST_F(Session, RembFromTheServerReachesTheCallback) {
  // The identity harness's source pad is handed to the remote estimator as the encoder side;
  // setting caps on it gives the start value.
  GstHarness* encoder_side = gst_harness_new("identity");
  KmsRembRemote* rm = kms_remb_remote_create(session_, 112233, 400, 1500, 2000, encoder_side->srcpad);
  std::mutex mutex;
  std::vector<guint> reports;
  // The unary plus turns the capture-free lambda into a plain function pointer for the C callback;
  // the state pair reaches it through the user-data pointer.
  auto on_bitrate = +[](KmsRembRemote*, guint bitrate, gpointer data) {
    auto* state = static_cast<std::pair<std::mutex*, std::vector<guint>*>*>(data);
    std::lock_guard<std::mutex> lock(*state->first);
    state->second->push_back(bitrate);
  };
  std::pair<std::mutex*, std::vector<guint>*> state{&mutex, &reports};
  kms_remb_remote_set_callback(rm, on_bitrate, &state, nullptr);

  gst_harness_set_src_caps_str(encoder_side, "video/x-vp8");  // start value
  gst_harness_push(rtcp_, RembCompound(55543, 100000));      // ignored sender
  gst_harness_push(rtcp_, RembCompound(kServerSsrc, 1000000));
  gst_harness_push(rtcp_, RembCompound(kServerSsrc, 3000000));

  // The estimator is destroyed before the encoder harness whose pad it was given, and the list is
  // then read under the callback's mutex.
  kms_remb_remote_destroy(rm);
  gst_harness_teardown(encoder_side);
  std::lock_guard<std::mutex> lock(mutex);
  // With 55543 ignored, three values are expected, and none exceeds 2000000 although the last REMB
  // asks for 3000000.
  EXPECT_EQ(reports, (std::vector<guint>{1500000, 1500000, 2000000}));
}

TEST_F(Session, KeyframeRequestsAreUnderstoodByTheSession) {
  struct Feedback {
    guint type, fbtype, sender, media;
    std::vector<guint8> fci;
  };
  std::vector<Feedback> received;
  auto on_feedback = +[](GObject*, guint type, guint fbtype, guint sender, guint media,
                         GstBuffer* fci, gpointer data) {
    // The FCI bytes are copied while the buffer is mapped, so nothing from the signal's buffer is
    // kept after the handler returns.
    Feedback feedback{type, fbtype, sender, media, {}};
    if (fci != nullptr) {
      GstMapInfo map;
      gst_buffer_map(fci, &map, GST_MAP_READ);
      feedback.fci.assign(map.data, map.data + map.size);
      gst_buffer_unmap(fci, &map);
    }
    static_cast<std::vector<Feedback>*>(data)->push_back(feedback);
  };
  // Disconnected before received leaves scope, so a later RTCP compound cannot write into a dead
  // vector.
  const gulong id = g_signal_connect(session_, "on-feedback-rtcp", G_CALLBACK(on_feedback), &received);

  GstBuffer* compound = Compound(kServerSsrc, [](GstRTCPBuffer* rtcp) {
    // get_sender_ssrc must read the SSRC of the leading receiver report.
    EXPECT_EQ(me::get_sender_ssrc(rtcp), kServerSsrc);
    EXPECT_TRUE(me::_add_pli_packet(rtcp, kServerSsrc, kRemoteVideoSsrc));
    EXPECT_TRUE(me::_add_fir_packet(rtcp, kServerSsrc, kRemoteVideoSsrc, 9));
  });
  EXPECT_TRUE(gst_rtcp_buffer_validate(compound));
  gst_harness_push(rtcp_, compound);
  g_signal_handler_disconnect(session_, id);

  // One feedback signal per packet, in the order added: PLI, then FIR.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].type, static_cast<guint>(GST_RTCP_TYPE_PSFB));
  EXPECT_EQ(received[0].fbtype, static_cast<guint>(GST_RTCP_PSFB_TYPE_PLI));
  EXPECT_EQ(received[0].sender, kServerSsrc);
  EXPECT_EQ(received[0].media, kRemoteVideoSsrc);
  EXPECT_EQ(received[1].fbtype, static_cast<guint>(GST_RTCP_PSFB_TYPE_FIR));
  EXPECT_EQ(received[1].media, kRemoteVideoSsrc);
  // The FIR FCI is the media SSRC in network byte order, then the sequence number 9, then three
  // zero bytes.
  EXPECT_EQ(received[1].fci, (std::vector<guint8>{0x24, 0x68, 0xAC, 0xE0, 9, 0, 0, 0}));
}

}  // namespace
