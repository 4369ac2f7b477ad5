#ifndef ORVANE_TESTS_SUPPORT_RTCP_REMB_H
#define ORVANE_TESTS_SUPPORT_RTCP_REMB_H

// Reads the REMB messages out of RTCP that a session sent, as a media server
// would receive them.

#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>

#include <optional>
#include <vector>

namespace orvane_test {

struct SeenRemb {
  guint32 bitrate = 0;
  std::vector<guint32> ssrcs;
  guint32 sender = 0;
};

// The REMB in a payload-specific feedback packet, if it holds one.
std::optional<SeenRemb> ReadRemb(GstRTCPPacket* packet);

// Every REMB in an RTCP compound.
std::vector<SeenRemb> RembsIn(GstBuffer* buffer);

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_RTCP_REMB_H
