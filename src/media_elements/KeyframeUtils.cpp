/*
 * Implements a keyframe gate for compressed video and builds RTCP keyframe requests.
 * webrtc_utils_drop_until_keyframe marks a pad with a qdata flag under the pad's object lock, then
 * attaches drop_until_keyframe_probe. The probe discards data until a buffer without the delta
 * flag arrives, asking upstream for a key unit after each drop. It then clears the flag and
 * removes itself, so the pad can be armed again. The RTCP helpers append a PLI or FIR packet to a
 * compound and read the SSRC that opens it.
 */
#include "media_elements/KeyframeUtils.h"

#include <gst/video/video-event.h>
#include <string.h>

GST_DEBUG_CATEGORY_STATIC(webrtc_utils_debug);
#define GST_CAT_DEFAULT webrtc_utils_debug

namespace orvane_sdk {
namespace media_elements {

namespace {

// Its single static instance runs the constructor when the library loads, so the category exists
// before any logging macro in this file uses it.
struct DebugCategoryRegistration {
  DebugCategoryRegistration() {
    GST_DEBUG_CATEGORY_INIT(webrtc_utils_debug, "orvane-keyframe", 0,
                            "WebrtcUtils debug category");
  }
} debug_category_registration;

// Matches raw audio and raw video of any format. Caps that fall entirely within this set get no
// key-unit request.
constexpr const char kRawCaps[] = "audio/x-raw;video/x-raw;";

GQuark DroppingQuark() {
  // The function-local static is initialised once, thread-safely, so every caller gets the same
  // quark for the per-pad flag.
  static const GQuark quark = g_quark_from_static_string("DROPPING_UNTIL_KEY_FRAME");
  return quark;
}

bool IsRawCaps(const GstCaps* caps) {
  static GstStaticCaps raw = GST_STATIC_CAPS(kRawCaps);
  g_autoptr(GstCaps) raw_caps = gst_static_caps_get(&raw);
  // This is true only when every structure of caps is a subset of the raw set. For example, caps
  // that combine video/x-raw with a compressed type still get a request.
  return gst_caps_is_always_compatible(caps, raw_caps);
}

}  // namespace

bool IsKeyframe(GstBuffer* buffer) {
  // Any buffer without the delta flag counts as a keyframe, including audio buffers, which never
  // carry that flag.
  return !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
}

void set_drop_keyframe(GstElement* element) {
  if (element == nullptr) {
    return;
  }
  g_autoptr(GstPad) sink = gst_element_get_static_pad(element, "sink");
  if (sink != nullptr) {
    // The argument is TRUE, so the key unit is requested together with all stream headers.
    webrtc_utils_drop_until_keyframe(sink, TRUE);
  }
}

void webrtc_utils_drop_until_keyframe(GstPad* pad, gboolean all_headers) {
  GST_OBJECT_LOCK(pad);
  // A set flag means a probe is already attached. Returning here stops a second probe and a second
  // request from piling up on the same pad.
  if (g_object_get_qdata(G_OBJECT(pad), DroppingQuark()) != nullptr) {
    GST_DEBUG_OBJECT(pad, "Already dropping buffers until keyframe");
    GST_OBJECT_UNLOCK(pad);
    return;
  }
  GST_DEBUG_OBJECT(pad, "Start dropping buffers until keyframe");
  // The flag is set before the probe is added. A second caller who takes the lock in the meantime
  // therefore backs off.
  g_object_set_qdata(G_OBJECT(pad), DroppingQuark(), GINT_TO_POINTER(TRUE));
  GST_OBJECT_UNLOCK(pad);

  gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      drop_until_keyframe_probe, nullptr, nullptr);
  // The first request goes out at once, without waiting for a non-key buffer to be dropped.
  send_force_key_unit_event(pad, all_headers);
}

GstPadProbeReturn drop_until_keyframe_probe(GstPad* pad, GstPadProbeInfo* info,
                                            gpointer user_data) {
  bool keep = false;
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    keep = IsKeyframe(buffer);
    if (keep) {
      GST_DEBUG_OBJECT(pad, "Keep buffer (is keyframe)");
    } else {
      GST_DEBUG_OBJECT(pad, "Drop buffer");
    }
  } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    const guint length = gst_buffer_list_length(list);
    // Starting at length means "no keyframe found". An empty list also ends up in the drop branch
    // and triggers a new request.
    guint first_keyframe = length;
    for (guint i = 0; i < length; ++i) {
      if (IsKeyframe(gst_buffer_list_get(list, i))) {
        first_keyframe = i;
        break;
      }
    }
    if (first_keyframe == length) {
      GST_TRACE_OBJECT(pad, "Drop bufferlist, there is no keyframe");
    } else if (first_keyframe == 0) {
      GST_TRACE_OBJECT(pad, "Keep bufferlist, the first buffer is keyframe");
      keep = true;
    } else {
      GST_TRACE_OBJECT(pad, "Keep bufferlist, drop first %d buffers until keyframe",
                       static_cast<gint>(first_keyframe));
      // The writable list may be a copy. That is why the result is stored back into info before
      // the probe returns.
      list = gst_buffer_list_make_writable(list);
      // This removes first_keyframe buffers from the front. Example: 5 buffers with the keyframe
      // at index 2 become 3, headed by the keyframe.
      gst_buffer_list_remove(list, 0, first_keyframe);
      GST_PAD_PROBE_INFO_DATA(info) = list;
      keep = true;
    }
  } else {
    GST_WARNING_OBJECT(pad, "This probe should receive only buffers or buflists");
    // Other data passes unchanged, and the probe stays attached.
    return GST_PAD_PROBE_OK;
  }

  if (!keep) {
    send_force_key_unit_event(pad, TRUE);
    // DROP keeps the probe in place. Every dropped buffer or list therefore sends one more
    // request, always with all headers.
    return GST_PAD_PROBE_DROP;
  }

  GST_OBJECT_LOCK(pad);
  g_object_set_qdata(G_OBJECT(pad), DroppingQuark(), nullptr);
  GST_OBJECT_UNLOCK(pad);
  GST_DEBUG_OBJECT(pad, "Finish dropping buffers until keyframe");
  // REMOVE lets this keyframe through and detaches the probe. Together with the cleared flag, this
  // allows a later arming to attach a fresh probe.
  return GST_PAD_PROBE_REMOVE;
}

void send_force_key_unit_event(GstPad* pad, gboolean all_headers) {
  g_autoptr(GstCaps) caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) {
    // This falls back to the caps the peer could accept when none are negotiated yet.
    caps = gst_pad_get_allowed_caps(pad);
  }
  if (caps == nullptr) {
    return;
  }
  // Raw video has no key frames to ask for.
  if (IsRawCaps(caps)) {
    return;
  }
  GstEvent* event = gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, all_headers, 0);
  if (GST_PAD_IS_SRC(pad)) {
    // On a source pad the event is handed to the pad's own element, which forwards it upstream.
    // From a sink pad it is pushed to the upstream peer.
    gst_pad_send_event(pad, event);
  } else {
    gst_pad_push_event(pad, event);
  }
}

gboolean _add_pli_packet(GstRTCPBuffer* buffer, guint sender_ssrc, guint media_ssrc) {
  GstRTCPPacket packet;
  if (!gst_rtcp_buffer_add_packet(buffer, GST_RTCP_TYPE_PSFB, &packet)) {
    GST_WARNING("No room for a PLI packet");
    return FALSE;
  }
  gst_rtcp_packet_fb_set_type(&packet, GST_RTCP_PSFB_TYPE_PLI);
  // A PLI carries no feedback control information, so its FCI length is zero.
  gst_rtcp_packet_fb_set_fci_length(&packet, 0);
  gst_rtcp_packet_fb_set_media_ssrc(&packet, media_ssrc);
  gst_rtcp_packet_fb_set_sender_ssrc(&packet, sender_ssrc);
  return TRUE;
}

gboolean _add_fir_packet(GstRTCPBuffer* buffer, guint sender_ssrc, guint media_ssrc,
                         guint8 seq_number) {
  GstRTCPPacket packet;
  if (!gst_rtcp_buffer_add_packet(buffer, GST_RTCP_TYPE_PSFB, &packet)) {
    GST_WARNING("No room for a FIR packet");
    return FALSE;
  }
  gst_rtcp_packet_fb_set_type(&packet, GST_RTCP_PSFB_TYPE_FIR);
  gst_rtcp_packet_fb_set_media_ssrc(&packet, media_ssrc);
  gst_rtcp_packet_fb_set_sender_ssrc(&packet, sender_ssrc);
  // The length is counted in 32-bit words. Two words give the 8-byte FIR entry: a 4-byte SSRC, a
  // 1-byte sequence number and 3 reserved bytes.
  if (!gst_rtcp_packet_fb_set_fci_length(&packet, 2)) {
    GST_WARNING("No room for the FIR entry");
    // This takes back the header that was already added, so a failed call leaves no half-built FIR
    // in the compound.
    gst_rtcp_packet_remove(&packet);
    return FALSE;
  }
  guint8* fci = gst_rtcp_packet_fb_get_fci(&packet);
  GST_WRITE_UINT32_BE(fci, media_ssrc);
  fci[4] = seq_number;
  // The compound may be reused after its packets were removed, so the
  // reserved bytes could hold old data; RFC 5104 wants them zero.
  memset(fci + 5, 0, 3);
  return TRUE;
}

guint get_sender_ssrc(GstRTCPBuffer* buffer) {
  if (buffer == nullptr) {
    return 0;
  }
  GstRTCPPacket packet;
  if (!gst_rtcp_buffer_get_first_packet(buffer, &packet)) {
    return 0;
  }
  guint32 ssrc = 0;
  // Only a sender report or receiver report opening the compound yields an SSRC. Any other first
  // packet gives 0, as do a null buffer and an empty compound.
  switch (gst_rtcp_packet_get_type(&packet)) {
    case GST_RTCP_TYPE_SR:
      gst_rtcp_packet_sr_get_sender_info(&packet, &ssrc, nullptr, nullptr, nullptr, nullptr);
      return ssrc;
    case GST_RTCP_TYPE_RR:
      return gst_rtcp_packet_rr_get_ssrc(&packet);
    default:
      return 0;
  }
}

}  // namespace media_elements
}  // namespace orvane_sdk
