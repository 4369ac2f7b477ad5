#ifndef ORVANE_SDK_MEDIA_ELEMENTS_REMB_KMS_REMB_BASE_H
#define ORVANE_SDK_MEDIA_ELEMENTS_REMB_KMS_REMB_BASE_H

// Common head of the two REMB estimators (KmsRembLocal, KmsRembRemote): the RTP
// session they are attached to, the handler connected on it and the last REMB
// value per media SSRC. Both records start with this one, so a pointer to
// either can be used as a KmsRembBase*.
//
// Time comes from |clock|, the process's monotonic system clock; tests put a
// GstTestClock there (kms_remb_base_set_clock) to drive pacing and ageing.

#include <gst/gst.h>

#define KMS_REMB_REMOTE "KMS_REMB_REMOTE"

// Logger category of the estimators.
#define KMS_REMB_LOG_CATEGORY "REMB"

typedef struct {
  GObject* rtpsess;  // referenced
  GRecMutex mutex;   // guards remb_stats (and the remote sessions of a KmsRembLocal)
  GHashTable* remb_stats;  // guint32 SSRC -> guint32 bit/s; guarded by mutex
  gulong signal_id;        // handler on |rtpsess|, 0 once disconnected
  GstClock* clock;         // referenced; replaced only before the session emits
} KmsRembBase;

// Zero-filled records only. Takes a reference to |rtpsess| and to the system clock.
void kms_remb_base_init(KmsRembBase* rb, GObject* rtpsess);
// Disconnects the session handler; after this no new emission reaches the record.
void kms_remb_base_disconnect(KmsRembBase* rb);
// Disconnects if needed, drops the session's "KMS_REMB_REMOTE" data when it
// points to this record, and releases everything the base holds.
void kms_remb_base_clear(KmsRembBase* rb);

// Test seam; call before the session starts emitting.
void kms_remb_base_set_clock(KmsRembBase* rb, GstClock* clock);
GstClockTime kms_remb_base_now(KmsRembBase* rb);

void kms_remb_base_set_stat(KmsRembBase* rb, guint32 ssrc, guint32 bitrate);
// FALSE when no REMB was sent or received for |ssrc|.
gboolean kms_remb_base_get_stat(KmsRembBase* rb, guint32 ssrc, guint32* bitrate);

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_REMB_KMS_REMB_BASE_H
