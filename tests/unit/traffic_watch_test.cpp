// The traffic watch of a media connection on a real pad (an identity element
// in a GstHarness): only RTP and RTCP count, a connection that never carried
// media is never reported, silence after media is "not receiving" and the
// next media datagram "receiving" again; nothing after Stop.

#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "media_elements/TrafficWatch.h"
#include "support/event_log.h"

namespace {

using namespace std::chrono_literals;
using orvane_sdk::media_elements::TrafficWatch;

class TrafficWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    harness_ = gst_harness_new("identity");
    gst_harness_set_src_caps_str(harness_, "application/x-rtp");
  }
  void TearDown() override { gst_harness_teardown(harness_); }

  // Pushes datagrams starting with `first_byte` every 20 ms for `duration`.
  void Push(guint8 first_byte, std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
      GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 12, nullptr);
      gst_buffer_memset(buffer, 0, 0, 12);
      gst_buffer_fill(buffer, 0, &first_byte, 1);
      ASSERT_EQ(gst_harness_push(harness_, buffer), GST_FLOW_OK);
      gst_buffer_unref(gst_harness_pull(harness_));
      std::this_thread::sleep_for(20ms);
    }
  }

  GstPad* Pad() {
    return harness_->element->srcpads ? GST_PAD(harness_->element->srcpads->data) : nullptr;
  }

  GstHarness* harness_ = nullptr;
  orvane_test::EventLog log_;
};

TEST_F(TrafficWatchTest, ReportsSilenceOnlyAfterMediaFlowedAndItsReturn) {
  auto watch = TrafficWatch::Start(Pad(), 400ms, [this](bool receiving) {
    log_.Record(receiving ? "receiving" : "not receiving");
  });
  ASSERT_TRUE(watch);
  // STUN (0x00) and DTLS (0x16) only, then silence: never armed.
  Push(0x00, 300ms);
  Push(0x16, 300ms);
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(log_.Events().empty());

  // RTP (0x80) flows: still receiving; then silence is told once.
  Push(0x80, 300ms);
  EXPECT_TRUE(log_.Events().empty());
  ASSERT_TRUE(log_.WaitFor("not receiving", 1, 2s));
  // DTLS alone does not bring it back; RTCP (0x81: version 2, one report) does.
  Push(0x17, 300ms);
  EXPECT_EQ(log_.Count("receiving"), 0u);
  Push(0x81, 300ms);
  ASSERT_TRUE(log_.WaitFor("receiving", 1, 2s));
  EXPECT_EQ(log_.Events(), (std::vector<std::string>{"not receiving", "receiving"}));

  watch->Stop();
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(log_.Events().size(), 2u);
}

TEST(TrafficWatch, NothingToWatchWithoutAPad) {
  EXPECT_FALSE(TrafficWatch::Start(nullptr, 200ms, [](bool) {}));
}

}  // namespace
