/*
 * Computes the video encoder's share of a REMB estimate by subtracting a retransmission reserve
 * and the audio and packet overheads, then bounding the result from below.
 */
#include "media_elements/remb/VideoTargetPolicy.h"

#include <algorithm>

namespace orvane_sdk {
namespace media_elements {

namespace {

constexpr uint64_t kBitsPerByte = 8;

uint64_t OverheadBits(uint64_t packets_per_second) {
  return packets_per_second * VideoTargetPolicy::kPacketOverheadBytes * kBitsPerByte;
}

uint64_t AudioBits(uint32_t audio_bitrate) {
  if (audio_bitrate == 0) return 0;
  return audio_bitrate + OverheadBits(1000 / VideoTargetPolicy::kAudioFrameMs);
}

// The whole estimate is the upper bound of the video payload, so its packet
// count is an upper bound too.
uint64_t VideoOverheadBits(uint32_t remb, uint32_t frame_rate) {
  const uint64_t full_packet_bits = VideoTargetPolicy::kVideoPayloadBytes * kBitsPerByte;
  // Ceiling division of the estimate by a full packet, plus one packet per frame; done in 64 bits,
  // so a remb near 2^32 cannot wrap.
  const uint64_t packets = frame_rate + (remb + full_packet_bits - 1) / full_packet_bits;
  return OverheadBits(packets);
}

}  // namespace

uint64_t VideoTargetPolicy::Reserved(uint32_t remb, const SendBudget& budget) {
  const uint64_t resends = static_cast<uint64_t>(remb) * kResendMarginPercent / 100;
  return resends + AudioBits(budget.audio_bitrate) + VideoOverheadBits(remb, budget.frame_rate);
}

// Example: remb 1,000,000, audio 32000, 30 fps. Resends are 30000. Audio is 32000 + 50 × 320 =
// 48000. Video overhead is (30 + 105) × 320 = 43200. Reserved is 121200, so the target is 878800.
// When reserved exceeds remb, rest is 0 and the floor or 50000 wins.
uint32_t VideoTargetPolicy::VideoTarget(uint32_t remb, const SendBudget& budget) {
  const uint64_t reserved = Reserved(remb, budget);
  const uint64_t rest = remb > reserved ? remb - reserved : 0;
  return static_cast<uint32_t>(
      std::max<uint64_t>({rest, budget.floor, VideoTargetPolicy::kLowestVideoTarget}));
}

}  // namespace media_elements
}  // namespace orvane_sdk
