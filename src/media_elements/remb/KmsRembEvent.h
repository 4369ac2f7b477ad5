#ifndef ORVANE_SDK_MEDIA_ELEMENTS_REMB_KMS_REMB_EVENT_H
#define ORVANE_SDK_MEDIA_ELEMENTS_REMB_KMS_REMB_EVENT_H

// A REMB target carried upstream as a custom event (structure "REMB" with
// unsigned "bitrate" and "ssrc"), for elements that would rather react to an
// event than to the estimator's callback. Callable from any thread.

#include <gst/gst.h>

GstEvent* kms_utils_remb_event_upstream_new(guint bitrate, guint ssrc);
gboolean kms_utils_is_remb_event_upstream(GstEvent* event);
// TRUE when |event| is such an event and both fields were read.
gboolean kms_utils_remb_event_upstream_parse(GstEvent* event, guint* bitrate, guint* ssrc);

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_REMB_KMS_REMB_EVENT_H
