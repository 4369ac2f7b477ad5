#ifndef ORVANE_SDK_MEDIA_ELEMENTS_REMB_KMS_RTCP_PSFB_AFB_H
#define ORVANE_SDK_MEDIA_ELEMENTS_REMB_KMS_RTCP_PSFB_AFB_H

// Reader and writer of the receiver-estimated maximum bitrate carried in RTCP
// payload-specific feedback, application layer form (PT 206, FMT 15):
//
//   FCI:  "REMB" | N (8) | exp (6) mantissa (18) | N x media SSRC
//
//   1. Reading: kms_rtcp_psfb_afb_buffer_map() the FCI buffer that the RTP
//      session hands to "on-feedback-rtcp", kms_rtcp_psfb_afb_get_packet(),
//      kms_rtcp_psfb_afb_remb_get_packet(), kms_rtcp_psfb_afb_buffer_unmap().
//   2. Writing: the caller appends a PSFB packet to an outgoing RTCP compound
//      with GStreamer's RTCP API and hands it to
//      kms_rtcp_psfb_afb_remb_marshall_packet(), which fills type, SSRCs and FCI.
//
// Misuse is reported as a GLib critical naming the failed condition; malformed
// packets as errors in the "kmsrtcppsfbafb" GStreamer debug category. Every
// read is bounded by the mapped size, so any byte sequence is safe to parse.
// Stateless; callable from any thread.

#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>

#define KMS_REMB_MAX_SSRCS 255

typedef enum {
  KMS_RTCP_PSFB_AFB_TYPE_INVALID = 0,
  KMS_RTCP_PSFB_AFB_TYPE_REMB = 1,
} KmsRTCPPSFBAFBType;

// Zero-initialise before the first map.
typedef struct {
  GstBuffer* buffer;  // borrowed while mapped, null otherwise
  GstMapInfo map;
} KmsRTCPPSFBAFBBuffer;

typedef struct {
  KmsRTCPPSFBAFBBuffer* rtcp_psfb_afb;  // borrowed
  KmsRTCPPSFBAFBType type;
} KmsRTCPPSFBAFBPacket;

typedef struct {
  guint32 bitrate;  // bit/s
  guint8 n_ssrcs;
  guint32 ssrcs[KMS_REMB_MAX_SSRCS];
  guint32 sender_ssrc;  // from the RTCP header, filled by whoever received the packet
} KmsRTCPPSFBAFBREMBPacket;

gboolean kms_rtcp_psfb_afb_buffer_map(GstBuffer* buffer, GstMapFlags flags,
                                      KmsRTCPPSFBAFBBuffer* rtcp_psfb_afb);
gboolean kms_rtcp_psfb_afb_buffer_unmap(KmsRTCPPSFBAFBBuffer* rtcp_psfb_afb);

// True only for a REMB; |packet| is bound to the buffer in any case.
gboolean kms_rtcp_psfb_afb_get_packet(KmsRTCPPSFBAFBBuffer* rtcp_psfb_afb,
                                      KmsRTCPPSFBAFBPacket* packet);
KmsRTCPPSFBAFBType kms_rtcp_psfb_afb_packet_get_type(KmsRTCPPSFBAFBPacket* packet);

// A wire value of 2^32 bit/s or more is read as G_MAXUINT32. |sender_ssrc| is
// left untouched.
gboolean kms_rtcp_psfb_afb_remb_get_packet(KmsRTCPPSFBAFBPacket* afb_packet,
                                           KmsRTCPPSFBAFBREMBPacket* remb_packet);

// |rtcp_packet| must be a PSFB packet just appended to a writable compound.
// The bitrate is rounded down to what 18 bits of mantissa can express.
gboolean kms_rtcp_psfb_afb_remb_marshall_packet(GstRTCPPacket* rtcp_packet,
                                                KmsRTCPPSFBAFBREMBPacket* remb_packet,
                                                guint32 sender_ssrc);

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_REMB_KMS_RTCP_PSFB_AFB_H
