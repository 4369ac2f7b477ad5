/*
 * Encodes and decodes the REMB feedback control information of RTCP payload-specific feedback. On
 * the read side, a mapped FCI buffer is checked for the "REMB" identifier and its header is
 * unpacked into a bitrate and an SSRC list. On the write side, a bitrate is split into a 6-bit
 * exponent and an 18-bit mantissa and written with the SSRCs into a PSFB packet. The buffer
 * wrapper must be mapped before get_packet and remb_get_packet and unmapped afterwards; the packet
 * structs only borrow it. A static object registers the debug category when the library is loaded.
 */
#include "media_elements/remb/KmsRtcpPsfbAfb.h"

#include <string.h>

GST_DEBUG_CATEGORY_STATIC(kms_rtcp_psfb_afb_debug);
#define GST_CAT_DEFAULT kms_rtcp_psfb_afb_debug

namespace {

// Registered when the library is loaded, like every other category of ours.
struct DebugCategoryRegistration {
  // Runs during static initialisation, so the category exists before any codec function logs
  // through GST_CAT_DEFAULT.
  DebugCategoryRegistration() {
    GST_DEBUG_CATEGORY_INIT(kms_rtcp_psfb_afb_debug, "orvane-remb", 0,
                            "RTCP PSFB AFB REMB codec");
  }
} debug_category_registration;

constexpr guint8 kRembIdentifier[4] = {'R', 'E', 'M', 'B'};
// Two 32-bit words, which is why the FCI length in marshalling adds kRembHeaderSize / 4 words for
// the header.
constexpr gsize kRembHeaderSize = 8;  // identifier, N, exp and mantissa
constexpr guint8 kRembMantissaBits = 18;
constexpr guint8 kMaxExponent = 63;  // 6 bits on the wire

// Smallest exponent e with input <= (2^bits_mantissa - 1) * 2^e; the mantissa
// drops the low bits, so mantissa << e never exceeds the input.
gboolean compute_mantissa_and_6_bit_base_2_expoonent(guint32 input, guint8 bits_mantissa,
                                                     guint32* mantissa, guint8* exp) {
  if (bits_mantissa > 32) {
    GST_ERROR("bits_mantissa must be <= 32");
    return FALSE;
  }
  // With 18 bits this is 262143. Example: 1,000,000 fits neither at e=0 (262143) nor at e=1
  // (524286) but does at e=2 (1,048,572), giving mantissa 250000, which encodes exactly 1,000,000;
  // 1,000,003 gives the same mantissa and loses its low 3.
  const guint64 max_mantissa = (G_GUINT64_CONSTANT(1) << bits_mantissa) - 1;
  for (guint8 e = 0; e <= kMaxExponent; ++e) {
    // For e >= 32 any non-zero mantissa already covers every 32-bit input.
    const gboolean fits = e >= 32 ? (max_mantissa > 0 || input == 0)
                                   : input <= (max_mantissa << e);
    if (fits) {
      *exp = e;
      *mantissa = e >= 32 ? 0 : input >> e;
      return TRUE;
    }
  }
  // Reached only when no exponent fits, that is when bits_mantissa is 0 and the input is non-zero.
  return FALSE;
}

}  // namespace

gboolean kms_rtcp_psfb_afb_buffer_map(GstBuffer* buffer, GstMapFlags flags,
                                      KmsRTCPPSFBAFBBuffer* rtcp_psfb_afb) {
  g_return_val_if_fail(rtcp_psfb_afb != NULL, FALSE);
  g_return_val_if_fail(rtcp_psfb_afb->buffer == NULL, FALSE);
  g_return_val_if_fail(GST_IS_BUFFER (buffer), FALSE);
  g_return_val_if_fail(flags & GST_MAP_READ, FALSE);

  if (!gst_buffer_map(buffer, &rtcp_psfb_afb->map, flags)) {
    return FALSE;
  }
  // An empty buffer maps to nothing and GStreamer leaves the flags unset;
  // record them so that reading it is an ordinary "too short", not misuse.
  if (rtcp_psfb_afb->map.memory == NULL) {
    rtcp_psfb_afb->map.flags = flags;
  }
  // Set only after a successful map; a non-null buffer is what the precondition above rejects, so
  // one wrapper cannot be mapped twice without an unmap in between.
  rtcp_psfb_afb->buffer = buffer;
  return TRUE;
}

gboolean kms_rtcp_psfb_afb_buffer_unmap(KmsRTCPPSFBAFBBuffer* rtcp_psfb_afb) {
  g_return_val_if_fail(rtcp_psfb_afb != NULL, FALSE);
  g_return_val_if_fail(GST_IS_BUFFER (rtcp_psfb_afb->buffer), FALSE);

  GstBuffer* buffer = rtcp_psfb_afb->buffer;
  const gboolean writable = (rtcp_psfb_afb->map.flags & GST_MAP_WRITE) != 0;
  const gsize mapped_size = rtcp_psfb_afb->map.size;
  gst_buffer_unmap(buffer, &rtcp_psfb_afb->map);
  // Resizing a buffer while it is mapped is not allowed, so the size taken
  // while mapped is applied right after.
  if (writable && gst_buffer_get_size(buffer) != mapped_size) {
    gst_buffer_set_size(buffer, mapped_size);
  }
  // Clearing it lets the same wrapper be mapped again.
  rtcp_psfb_afb->buffer = NULL;
  return TRUE;
}

gboolean kms_rtcp_psfb_afb_get_packet(KmsRTCPPSFBAFBBuffer* rtcp_psfb_afb,
                                      KmsRTCPPSFBAFBPacket* packet) {
  g_return_val_if_fail(rtcp_psfb_afb != NULL, FALSE);
  g_return_val_if_fail(GST_IS_BUFFER (rtcp_psfb_afb->buffer), FALSE);
  g_return_val_if_fail(rtcp_psfb_afb->map.flags & GST_MAP_READ, FALSE);
  g_return_val_if_fail(packet != NULL, FALSE);

  packet->rtcp_psfb_afb = rtcp_psfb_afb;
  packet->type = KMS_RTCP_PSFB_AFB_TYPE_INVALID;
  // Shorter than four bytes or carrying another identifier leaves the type INVALID.
  if (rtcp_psfb_afb->map.size >= sizeof(kRembIdentifier) &&
      memcmp(rtcp_psfb_afb->map.data, kRembIdentifier, sizeof(kRembIdentifier)) == 0) {
    packet->type = KMS_RTCP_PSFB_AFB_TYPE_REMB;
  }
  return packet->type == KMS_RTCP_PSFB_AFB_TYPE_REMB;
}

KmsRTCPPSFBAFBType kms_rtcp_psfb_afb_packet_get_type(KmsRTCPPSFBAFBPacket* packet) {
  g_return_val_if_fail(packet != NULL, KMS_RTCP_PSFB_AFB_TYPE_INVALID);
  return packet->type;
}

gboolean kms_rtcp_psfb_afb_remb_get_packet(KmsRTCPPSFBAFBPacket* afb_packet,
                                           KmsRTCPPSFBAFBREMBPacket* remb_packet) {
  g_return_val_if_fail(afb_packet != NULL, FALSE);
  g_return_val_if_fail(afb_packet->type == KMS_RTCP_PSFB_AFB_TYPE_REMB, FALSE);
  g_return_val_if_fail(GST_IS_BUFFER (afb_packet->rtcp_psfb_afb->buffer), FALSE);
  g_return_val_if_fail(afb_packet->rtcp_psfb_afb->map.flags & GST_MAP_READ, FALSE);
  g_return_val_if_fail(remb_packet != NULL, FALSE);

  const guint8* data = afb_packet->rtcp_psfb_afb->map.data;
  const gsize size = afb_packet->rtcp_psfb_afb->map.size;

  // The identifier is checked against the mapped bytes themselves rather than trusting the type
  // stored in the packet.
  if (size < sizeof(kRembIdentifier) ||
      memcmp(data, kRembIdentifier, sizeof(kRembIdentifier)) != 0) {
    GST_ERROR("This is not a REMB packet");
    return FALSE;
  }
  if (size < kRembHeaderSize) {
    GST_ERROR("Inconsistent REMB packet length)");
    return FALSE;
  }

  // Byte 5 holds exp in its top 6 bits and the mantissa's top 2 bits; bytes 6 and 7 hold the rest.
  // Example: 0x0B 0xD0 0x90 gives exp 2 and mantissa 0x3D090 = 250000, so 1,000,000 bit/s.
  const guint8 n_ssrcs = data[4];
  const guint exp = data[5] >> 2;
  const guint32 mantissa =
      (static_cast<guint32>(data[5] & 0x03) << 16) | (static_cast<guint32>(data[6]) << 8) | data[7];
  // Each SSRC takes 4 bytes after the 8-byte header; a 16-byte FCI holds 2, so N = 3 is rejected.
  // size >= kRembHeaderSize was checked above, so the subtraction cannot wrap, and dividing avoids
  // multiplying N.
  if ((size - kRembHeaderSize) / 4 < n_ssrcs) {
    GST_ERROR("Inconsistent REMB packet (n_ssrcs)");
    return FALSE;
  }

  // An 18-bit mantissa shifted by up to 63 does not fit the 32-bit field;
  // such an estimate means "no limit we could express", so it saturates.
  guint32 bitrate;
  // A zero mantissa is zero whatever the exponent.
  if (mantissa == 0) {
    bitrate = 0;
  } else if (exp >= 32) {
    bitrate = G_MAXUINT32;
  } else {
    const guint64 value = static_cast<guint64>(mantissa) << exp;
    bitrate = value > G_MAXUINT32 ? G_MAXUINT32 : static_cast<guint32>(value);
  }

  remb_packet->bitrate = bitrate;
  remb_packet->n_ssrcs = n_ssrcs;
  // n_ssrcs is a guint8, so it never exceeds the 255 entries of ssrcs.
  for (guint i = 0; i < n_ssrcs; ++i) {
    remb_packet->ssrcs[i] = GST_READ_UINT32_BE(data + kRembHeaderSize + 4 * i);
  }
  return TRUE;
}

gboolean kms_rtcp_psfb_afb_remb_marshall_packet(GstRTCPPacket* rtcp_packet,
                                                KmsRTCPPSFBAFBREMBPacket* remb_packet,
                                                guint32 sender_ssrc) {
  g_return_val_if_fail(rtcp_packet != NULL, FALSE);
  g_return_val_if_fail(remb_packet != NULL, FALSE);

  guint32 mantissa = 0;
  guint8 exp = 0;
  if (!compute_mantissa_and_6_bit_base_2_expoonent(remb_packet->bitrate, kRembMantissaBits,
                                                   &mantissa, &exp)) {
    GST_ERROR("Cannot calculate mantissa and exp)");
    return FALSE;
  }

  gst_rtcp_packet_fb_set_type(rtcp_packet, GST_RTCP_PSFB_TYPE_AFB);
  gst_rtcp_packet_fb_set_sender_ssrc(rtcp_packet, sender_ssrc);
  // REMB leaves the media SSRC at 0 and lists the media streams in the FCI instead.
  gst_rtcp_packet_fb_set_media_ssrc(rtcp_packet, 0);

  // The FCI length counts 32-bit words: two for the header plus one per SSRC, so 3 SSRCs add 5
  // words (20 bytes). The sum is checked against the 16-bit length field before narrowing.
  const guint fci_length = gst_rtcp_packet_fb_get_fci_length(rtcp_packet) +
                           remb_packet->n_ssrcs + kRembHeaderSize / 4;
  if (fci_length > G_MAXUINT16 ||
      !gst_rtcp_packet_fb_set_fci_length(rtcp_packet, static_cast<guint16>(fci_length))) {
    GST_ERROR("Cannot increase FCI length (%d)", static_cast<gint>(fci_length));
    return FALSE;
  }

  guint8* fci = gst_rtcp_packet_fb_get_fci(rtcp_packet);
  memcpy(fci, kRembIdentifier, sizeof(kRembIdentifier));
  fci[4] = remb_packet->n_ssrcs;
  // The inverse of the decoding: exp goes into the top 6 bits of byte 5 and mantissa bits 17-16
  // into its low 2 bits.
  fci[5] = static_cast<guint8>((exp << 2) | ((mantissa >> 16) & 0x03));
  fci[6] = static_cast<guint8>((mantissa >> 8) & 0xFF);
  fci[7] = static_cast<guint8>(mantissa & 0xFF);
  for (guint i = 0; i < remb_packet->n_ssrcs; ++i) {
    GST_WRITE_UINT32_BE(fci + kRembHeaderSize + 4 * i, remb_packet->ssrcs[i]);
  }
  return TRUE;
}
