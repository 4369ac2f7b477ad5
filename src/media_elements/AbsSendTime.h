#ifndef ORVANE_SDK_MEDIA_ELEMENTS_ABS_SEND_TIME_H
#define ORVANE_SDK_MEDIA_ELEMENTS_ABS_SEND_TIME_H

// The abs-send-time RTP header extension on the published video.
//
// The offer announces the extension; the media server takes the time each
// packet left the publisher from it and sees a queue build up on the
// publisher's uplink long before that queue overflows. Without it the server
// only learns of congestion from losses, when frames are already broken.
// GStreamer has no writer for this extension, so the packets are stamped on
// their way into webrtcbin, where nothing holds them back any more.
//
//   1. Attach(pad, id) on the source pad that feeds webrtcbin.
//   2. Every RTP packet passing it (single or in a list) gets a one-byte
//      header extension with that id: the monotonic clock in 6.18
//      fixed-point seconds, 24 bits. Only differences count to a receiver.
//
// The probe runs on the chain's streaming thread and never fails the flow: a
// packet that cannot be stamped passes as it is.

#include <gst/gst.h>

#include <cstdint>

namespace orvane_sdk {
namespace media_elements {

class AbsSendTime {
 public:
  static constexpr uint32_t kFractionBits = 18;
  static constexpr uint32_t kValueMask = 0xFFFFFF;

  // The extension's value for a time in microseconds.
  static uint32_t Encode(gint64 microseconds);
  // Writes the extension with |id| (1-14) into |buffer| (writable RTP);
  // false when the packet is no RTP or has a header extension of another kind.
  static bool Stamp(GstBuffer* buffer, guint8 id, uint32_t value);
  // Stamps every RTP packet that leaves |pad| from now on.
  static void Attach(GstPad* pad, guint8 id);
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_ABS_SEND_TIME_H
