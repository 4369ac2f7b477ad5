// The share of a REMB estimate left to the video encoder: audio, packet
// overhead and a reserve for retransmissions come off, the floor holds.

#include <gtest/gtest.h>

#include <cstdint>

#include "media_elements/remb/VideoTargetPolicy.h"

using orvane_sdk::media_elements::SendBudget;
using orvane_sdk::media_elements::VideoTargetPolicy;

namespace {

struct Case {
  const char* name;
  uint32_t remb;
  SendBudget budget;
  uint32_t expected;
};

// 40 bytes of overhead a packet: 320 bit/s for each packet a second. Video
// packets: the frame rate plus the estimate in whole 1200-byte packets.
const Case kCases[] = {
    // 3 % = 18000; audio 64000 + 50 packets (16000); video 30 + 63 packets
    // (29760).
    {"capped link with audio", 600000, {64000, 30, 209715}, 472240},
    // 3 % = 30720; audio 80000; video 30 + 107 packets (43840).
    {"room's whole bandwidth", 1024000, {64000, 30, 209715}, 869440},
    // A screen share: no audio; 18000 + (10 + 63) × 320.
    {"video alone", 600000, {0, 10, 0}, 558640},
    // More frames, more packets: 18000 + 80000 + (60 + 63) × 320.
    {"higher frame rate", 600000, {64000, 60, 0}, 462640},
    // What is left lies below the floor (a fifth of a 1024 kbit/s room).
    {"floor", 250000, {64000, 30, 209715}, 209715},
    // The reserve exceeds the estimate and no floor is known.
    {"nothing left, no floor", 90000, {64000, 30, 0}, VideoTargetPolicy::kLowestVideoTarget},
    {"no estimate", 0, {64000, 30, 0}, VideoTargetPolicy::kLowestVideoTarget},
    // The largest estimate a REMB can carry does not wrap around.
    {"largest estimate", UINT32_MAX, {64000, 30, 0}, 4022862917u},
};

TEST(VideoTargetPolicyTest, VideoGetsTheEstimateLessWhatElseIsSent) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VideoTargetPolicy::VideoTarget(c.remb, c.budget), c.expected);
  }
}

// Whatever the estimate, video plus what is reserved beside it never exceeds
// it once the floor is out of the way: the link is not overfilled by design.
TEST(VideoTargetPolicyTest, VideoAndReserveFitTheEstimate) {
  const SendBudget budget{64000, 30, 0};
  for (uint32_t remb = 300000; remb <= 4000000; remb += 50000) {
    SCOPED_TRACE(remb);
    const uint32_t video = VideoTargetPolicy::VideoTarget(remb, budget);
    EXPECT_LE(video + VideoTargetPolicy::Reserved(remb, budget), remb);
    EXPECT_GT(video, remb / 2) << "the reserve takes most of the estimate";
  }
}

}  // namespace
