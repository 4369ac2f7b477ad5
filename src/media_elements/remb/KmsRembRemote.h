#ifndef ORVANE_SDK_MEDIA_ELEMENTS_REMB_KMS_REMB_REMOTE_H
#define ORVANE_SDK_MEDIA_ELEMENTS_REMB_KMS_REMB_REMOTE_H

// Sender-side REMB estimator: turns the REMB packets that the media server
// sends into a target bitrate for the encoder.
//
//   1. kms_remb_remote_create() attaches the record to the send session
//      ("KMS_REMB_REMOTE" object data), connects to "on-feedback-rtcp" and
//      watches |pad| for the stream's first caps.
//   2. At the first caps event the configured start value (target_bw) is
//      reported, before any REMB has arrived.
//   3. Each REMB updates the latest value of its feedback sender; the target is
//      the lowest value among senders heard within the last 5000 ms. While the
//      REMBs still climb below the start value, the start value is kept.
//   4. The target, bounded by min_bw and max_bw, goes to the callback.
//
// create/set_callback/destroy run on the pipeline's control thread. The
// callback runs on the session's RTCP receive thread or on |pad|'s streaming
// thread; callback and data are read under the base mutex and called outside
// it. Destroy once the session has stopped emitting (its pipeline is stopped).

#include <gst/gst.h>

#include "media_elements/remb/KmsRembBase.h"

typedef struct _KmsRembRemote KmsRembRemote;

typedef void (*RembBitrateUpdatedCallback)(KmsRembRemote* rm, guint bitrate, gpointer user_data);

// Feedback from this SSRC is never taken into account.
#define KMS_REMB_REMOTE_IGNORED_SENDER_SSRC 55543

typedef struct {
  guint bitrate;      // bit/s
  gint64 timestamp;   // ms of the estimator's clock when it was received
} RembHashTableValue;

struct _KmsRembRemote {
  KmsRembBase base;
  guint local_ssrc;
  guint min_bw;         // kbit/s, 0 = none
  guint max_bw;         // kbit/s, 0 = none
  gint remb_on_connect;  // bit/s
  guint remb;           // previous REMB received
  gboolean probed;
  GstPad* pad_event;    // referenced
  RembBitrateUpdatedCallback callback;  // guarded by base.mutex
  gpointer user_data;                   // guarded by base.mutex
  GHashTable* hash_table;  // sender SSRC (owned guint32) -> RembHashTableValue (owned)
  gulong probe_id;           // start-value probe on pad_event
  gint start_value_pending;  // atomic; 1 until the probe reported or was removed
};

KmsRembRemote* kms_remb_remote_create(GObject* rtpsession, guint local_ssrc, guint min_bw,
                                      guint target_bw, guint max_bw, GstPad* pad);
void kms_remb_remote_set_callback(KmsRembRemote* rm, RembBitrateUpdatedCallback cb, gpointer data,
                                  GDestroyNotify destroy_notify);
void kms_remb_remote_destroy(KmsRembRemote* rm);

void kms_remb_remote_set_params(KmsRembRemote* rm, GstStructure* params);
void kms_remb_remote_get_params(KmsRembRemote* rm, GstStructure** params);

// Handler of "on-feedback-rtcp"; finds its estimator through the session's data.
void kms_remb_remote_on_feedback_rtcp(GObject* rtpsession, guint type, guint fbtype,
                                      guint sender_ssrc, guint media_ssrc, GstBuffer* fci,
                                      gpointer user_data);

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_REMB_KMS_REMB_REMOTE_H
