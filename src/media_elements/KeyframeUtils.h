#ifndef ORVANE_SDK_MEDIA_ELEMENTS_KEYFRAME_UTILS_H
#define ORVANE_SDK_MEDIA_ELEMENTS_KEYFRAME_UTILS_H

// Keeping undecodable compressed video out of decoders and payloaders,
// and asking the far end for key frames.
//
//   1. webrtc_utils_drop_until_keyframe(pad) arms a gate on the pad: a probe
//      drops every buffer (or the head of every buffer list) up to the first
//      key frame and asks upstream for one each time it drops. At the first
//      key frame the probe removes itself; arming again starts a new round.
//   2. The receive side rewrites outgoing RTCP with a PLI or FIR built here,
//      using get_sender_ssrc() to sign it as the session does.
//
// Arming may happen on any thread, the probe runs on the pad's streaming
// thread; the per-pad flag is only touched under the pad's object lock.
// Diagnostics go to the GStreamer debug category "webrtc_utils".

#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>

namespace orvane_sdk {
namespace media_elements {

// Whether a buffer of compressed video starts a key frame (no delta flag).
bool IsKeyframe(GstBuffer* buffer);

// Arms the gate on the element's static "sink" pad, if any.
void set_drop_keyframe(GstElement* element);

// A pad that is already dropping is left as it is.
void webrtc_utils_drop_until_keyframe(GstPad* pad, gboolean all_headers);

GstPadProbeReturn drop_until_keyframe_probe(GstPad* pad, GstPadProbeInfo* info,
                                            gpointer user_data);

// Nothing is sent for raw caps or when the pad has no caps at all.
void send_force_key_unit_event(GstPad* pad, gboolean all_headers);

// Both return FALSE when the compound has no room left for the packet.
gboolean _add_pli_packet(GstRTCPBuffer* buffer, guint sender_ssrc, guint media_ssrc);
gboolean _add_fir_packet(GstRTCPBuffer* buffer, guint sender_ssrc, guint media_ssrc,
                         guint8 seq_number);

// SSRC of the sender report or receiver report that opens the compound, else 0.
guint get_sender_ssrc(GstRTCPBuffer* buffer);

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_KEYFRAME_UTILS_H
