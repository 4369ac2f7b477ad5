#ifndef ORVANE_SDK_MEDIA_ELEMENTS_REMB_VIDEO_TARGET_POLICY_H
#define ORVANE_SDK_MEDIA_ELEMENTS_REMB_VIDEO_TARGET_POLICY_H

// How much of a REMB estimate the video encoder of a publication may use.
//
// A REMB is the receiver's estimate for everything the publisher sends it,
// not for the video encoder's output alone. Audio, the RTP packets' own
// headers and SRTP tags, and retransmissions of lost packets travel the same
// link. Given the whole estimate as its target, the video encoder alone
// fills the link, the rest overflows a bottleneck's queue, and the resulting
// losses break the very frames the receiver waits for.
//
//   1. A reserve of kResendMarginPercent of the estimate is kept for
//      retransmissions.
//   2. The audio encoder's rate and the overhead of its packets (one every
//      kAudioFrameMs) are taken off.
//   3. The overhead of the video packets is taken off: one packet per frame at
//      least, more when a frame is larger than kVideoPayloadBytes.
//   4. The rest is the video target, never below the given floor nor below
//      kLowestVideoTarget (an encoder needs some target even when the room's
//      bandwidth, and so the floor, is unknown).
//
// Pure arithmetic: safe on any thread.

#include <cstdint>

namespace orvane_sdk {
namespace media_elements {

// What else a publication sends besides its video encoder's output.
struct SendBudget {
  uint32_t audio_bitrate = 0;  // bit/s of the audio encoder; 0 without audio
  uint32_t frame_rate = 0;     // video frames per second
  uint32_t floor = 0;          // lowest video target (bit/s)
};

class VideoTargetPolicy {
 public:
  // Per packet: RTP header (12), header extensions (16 at most as offered),
  // SRTP authentication tag (10) and a little rounding.
  static constexpr uint32_t kPacketOverheadBytes = 40;
  // Media bytes of a full video packet (payloaders split at the path MTU).
  static constexpr uint32_t kVideoPayloadBytes = 1200;
  static constexpr uint32_t kAudioFrameMs = 20;
  static constexpr uint32_t kResendMarginPercent = 3;
  static constexpr uint32_t kLowestVideoTarget = 50000;

  // The video encoder's target (bit/s) for a REMB estimate of |remb| bit/s.
  static uint32_t VideoTarget(uint32_t remb, const SendBudget& budget);

  // What |budget| reserves besides the video encoder's output at |remb|.
  static uint64_t Reserved(uint32_t remb, const SendBudget& budget);
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_REMB_VIDEO_TARGET_POLICY_H
