#ifndef ORVANE_SDK_MEDIA_ELEMENTS_RESEND_LIMITER_H
#define ORVANE_SDK_MEDIA_ELEMENTS_RESEND_LIMITER_H

// Keeps retransmissions of a publication within a share of its REMB
// estimate.
//
// The media server asks again for a lost packet until it arrives, a few
// times a packet. On a congested uplink resends are lost like the rest, and
// unlimited they fill the link by themselves: the queue never drains, the
// losses never end and no frame gets through. A resend within the budget
// repairs a frame; one beyond it is not sent, and the receiver's key-frame
// request recovers instead.
//
//   1. Watch(webrtcbin): the retransmission senders ("rtprtxsend") that
//      webrtcbin has or later makes get a probe on their source pad.
//   2. SetEstimate(remb) on every REMB: the budget becomes kSharePercent of
//      it, a token bucket kBurstMs deep.
//   3. Each retransmission request reaching a sender takes one full packet's
//      worth of the budget; a request that finds too little is dropped.
//
// Threads: SetEstimate on the REMB callback's thread, requests on the RTP
// session's threads, Watch on the room's; all under mutex_. The probes and
// the signal handler hold the limiter through a shared pointer, so it lives
// as long as any of them.

#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace orvane_sdk {
namespace media_elements {

class ResendLimiter : public std::enable_shared_from_this<ResendLimiter> {
 public:
  static constexpr uint32_t kSharePercent = 10;
  static constexpr uint32_t kBurstMs = 1000;
  // What one resend is counted as: a full video packet with its overhead.
  static constexpr uint32_t kPacketBits = (1200 + 40) * 8;

  void Watch(GstElement* webrtcbin);
  void SetEstimate(uint32_t remb);
  // One request at |now_us| (monotonic): true when it may be resent.
  bool Allow(gint64 now_us);
  uint64_t Dropped() const;

 private:
  void Limit(GstElement* element);
  static void OnDeepElementAdded(GstBin* bin, GstBin* sub_bin, GstElement* element,
                                 gpointer self);
  static GstPadProbeReturn RequestProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);

  mutable std::mutex mutex_;
  uint64_t rate_ = 0;      // bit/s; 0 before the first estimate: no limit
  double tokens_ = 0;      // bits
  gint64 refilled_at_ = 0;  // us
  uint64_t dropped_ = 0;
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_RESEND_LIMITER_H
