/*
 * Decodes REMB feedback from RTCP buffers using the media elements' AFB parser. RembsIn walks each
 * packet of a compound, and ReadRemb keeps the payload-specific application-layer feedback packets
 * that carry a REMB.
 */
#include "support/rtcp_remb.h"

#include "media_elements/remb/KmsRtcpPsfbAfb.h"

namespace orvane_test {

std::optional<SeenRemb> ReadRemb(GstRTCPPacket* packet) {
  if (gst_rtcp_packet_get_type(packet) != GST_RTCP_TYPE_PSFB ||
      gst_rtcp_packet_fb_get_type(packet) != GST_RTCP_PSFB_TYPE_AFB) {
    return std::nullopt;
  }
  // The FCI length counts 32-bit words, hence the factor of 4. The copy gives the AFB parser a
  // GstBuffer of its own, which g_autoptr releases.
  g_autoptr(GstBuffer) fci = gst_buffer_new_memdup(
      gst_rtcp_packet_fb_get_fci(packet), 4 * gst_rtcp_packet_fb_get_fci_length(packet));
  KmsRTCPPSFBAFBBuffer afb = {};
  KmsRTCPPSFBAFBPacket afb_packet;
  KmsRTCPPSFBAFBREMBPacket remb = {};
  if (!kms_rtcp_psfb_afb_buffer_map(fci, GST_MAP_READ, &afb)) return std::nullopt;
  std::optional<SeenRemb> seen;
  if (kms_rtcp_psfb_afb_get_packet(&afb, &afb_packet) &&
      kms_rtcp_psfb_afb_remb_get_packet(&afb_packet, &remb)) {
    seen = SeenRemb{remb.bitrate, std::vector<guint32>(remb.ssrcs, remb.ssrcs + remb.n_ssrcs),
                    gst_rtcp_packet_fb_get_sender_ssrc(packet)};
  }
  // Once the map succeeded, the buffer is unmapped whether or not a REMB was found.
  kms_rtcp_psfb_afb_buffer_unmap(&afb);
  return seen;
}

std::vector<SeenRemb> RembsIn(GstBuffer* buffer) {
  std::vector<SeenRemb> found;
  GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
  // A buffer that cannot be mapped yields no REMBs rather than an error.
  if (!gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp)) return found;
  GstRTCPPacket packet;
  for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
       more = gst_rtcp_packet_move_to_next(&packet)) {
    if (auto remb = ReadRemb(&packet)) found.push_back(*remb);
  }
  gst_rtcp_buffer_unmap(&rtcp);
  return found;
}

}  // namespace orvane_test
