/*
 * Builds, recognises and reads custom upstream events named "REMB" that carry an unsigned bitrate
 * and ssrc. Parsing checks the event first, so a downstream or differently named event returns
 * FALSE.
 */
#include "media_elements/remb/KmsRembEvent.h"

namespace {
constexpr const char kRembEventName[] = "REMB";
}  // namespace

GstEvent* kms_utils_remb_event_upstream_new(guint bitrate, guint ssrc) {
  GstStructure* structure = gst_structure_new(kRembEventName, "bitrate", G_TYPE_UINT, bitrate,
                                              "ssrc", G_TYPE_UINT, ssrc, NULL);
  return gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, structure);
}

gboolean kms_utils_is_remb_event_upstream(GstEvent* event) {
  g_return_val_if_fail(event != NULL, FALSE);
  if (GST_EVENT_TYPE(event) != GST_EVENT_CUSTOM_UPSTREAM) {
    return FALSE;
  }
  const GstStructure* s = gst_event_get_structure(event);
  g_return_val_if_fail(s != NULL, FALSE);
  return gst_structure_has_name(s, kRembEventName);
}

gboolean kms_utils_remb_event_upstream_parse(GstEvent* event, guint* bitrate, guint* ssrc) {
  if (!kms_utils_is_remb_event_upstream(event)) {
    return FALSE;
  }
  const GstStructure* s = gst_event_get_structure(event);
  // The && short-circuits: a missing bitrate leaves ssrc unread, and when ssrc is missing the
  // result is FALSE although bitrate may already be written.
  return gst_structure_get_uint(s, "bitrate", bitrate) && gst_structure_get_uint(s, "ssrc", ssrc);
}
