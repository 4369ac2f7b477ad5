// The FCI of application-layer feedback comes straight from the network: any
// byte sequence must be read without touching memory outside it, and a REMB
// that was read must survive being written and read again (same SSRCs, a
// bitrate that is never raised).

#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media_elements/remb/KmsRtcpPsfbAfb.h"

namespace {

bool Read(GstBuffer* fci, KmsRTCPPSFBAFBREMBPacket* remb) {
  KmsRTCPPSFBAFBBuffer afb = {};
  if (!kms_rtcp_psfb_afb_buffer_map(fci, GST_MAP_READ, &afb)) abort();
  KmsRTCPPSFBAFBPacket packet = {};
  const bool ok = kms_rtcp_psfb_afb_get_packet(&afb, &packet) &&
                  kms_rtcp_psfb_afb_remb_get_packet(&packet, remb);
  if (!kms_rtcp_psfb_afb_buffer_unmap(&afb)) abort();
  return ok;
}

void RoundTrip(const KmsRTCPPSFBAFBREMBPacket& read) {
  g_autoptr(GstBuffer) compound = gst_rtcp_buffer_new(1500);
  GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
  gst_rtcp_buffer_map(compound, GST_MAP_READWRITE, &rtcp);
  GstRTCPPacket packet;
  gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_PSFB, &packet);
  KmsRTCPPSFBAFBREMBPacket copy = read;
  // 1500 bytes hold a REMB with every possible SSRC count.
  if (!kms_rtcp_psfb_afb_remb_marshall_packet(&packet, &copy, 1)) abort();
  g_autoptr(GstBuffer) fci = gst_buffer_new_memdup(gst_rtcp_packet_fb_get_fci(&packet),
                                                   4 * gst_rtcp_packet_fb_get_fci_length(&packet));
  gst_rtcp_buffer_unmap(&rtcp);

  KmsRTCPPSFBAFBREMBPacket again = {};
  if (!Read(fci, &again)) abort();
  if (again.n_ssrcs != read.n_ssrcs || again.bitrate > read.bitrate) abort();
  for (guint i = 0; i < read.n_ssrcs; ++i) {
    if (again.ssrcs[i] != read.ssrcs[i]) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gst_init(nullptr, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the input's bytes, so that the sanitizer sees any overread.
  g_autoptr(GstBuffer) fci = size == 0 ? gst_buffer_new() : gst_buffer_new_memdup(data, size);
  KmsRTCPPSFBAFBREMBPacket remb = {};
  if (Read(fci, &remb)) {
    if (size < 8 + 4 * static_cast<size_t>(remb.n_ssrcs)) abort();
    RoundTrip(remb);
  }
  return 0;
}
