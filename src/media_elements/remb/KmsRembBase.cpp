/*
 * Keeps the shared head of a REMB estimator record. Init takes references to the RTP session and
 * the system clock and creates an SSRC-to-bitrate table guarded by a recursive mutex. Clear
 * disconnects first, detaches the session's data only when it points to this record, then releases
 * the table, the clock and the mutex.
 */
#include "media_elements/remb/KmsRembBase.h"

void kms_remb_base_init(KmsRembBase* rb, GObject* rtpsess) {
  g_rec_mutex_init(&rb->mutex);
  rb->remb_stats = g_hash_table_new(g_direct_hash, g_direct_equal);
  rb->clock = gst_system_clock_obtain();
  rb->rtpsess = G_OBJECT(g_object_ref(rtpsess));
}

void kms_remb_base_disconnect(KmsRembBase* rb) {
  // A signal_id of 0 means never connected or already disconnected, so repeated calls, including
  // the one inside clear, do nothing.
  if (rb->signal_id != 0 && rb->rtpsess != nullptr) {
    g_signal_handler_disconnect(rb->rtpsess, rb->signal_id);
  }
  rb->signal_id = 0;
}

void kms_remb_base_clear(KmsRembBase* rb) {
  kms_remb_base_disconnect(rb);
  if (rb->rtpsess != nullptr) {
    // Only our own attachment is removed: another estimator on the same
    // session keeps its data.
    if (g_object_get_data(rb->rtpsess, KMS_REMB_REMOTE) == rb) {
      g_object_set_data(rb->rtpsess, KMS_REMB_REMOTE, nullptr);
    }
    g_clear_object(&rb->rtpsess);
  }
  if (rb->remb_stats != nullptr) {
    g_hash_table_destroy(rb->remb_stats);
    rb->remb_stats = nullptr;
  }
  gst_clear_object(&rb->clock);
  // The mutex goes last, after the table it guards; no thread may lock it afterwards.
  g_rec_mutex_clear(&rb->mutex);
}

void kms_remb_base_set_clock(KmsRembBase* rb, GstClock* clock) {
  g_return_if_fail(rb != NULL);
  g_return_if_fail(GST_IS_CLOCK (clock));
  gst_object_replace(reinterpret_cast<GstObject**>(&rb->clock), GST_OBJECT(clock));
}

GstClockTime kms_remb_base_now(KmsRembBase* rb) { return gst_clock_get_time(rb->clock); }

void kms_remb_base_set_stat(KmsRembBase* rb, guint32 ssrc, guint32 bitrate) {
  g_rec_mutex_lock(&rb->mutex);
  // SSRC and bitrate are packed into the pointers themselves, so nothing is allocated. A repeated
  // SSRC replaces its earlier value, and a bitrate of 0 is stored as a null value.
  g_hash_table_insert(rb->remb_stats, GUINT_TO_POINTER(ssrc), GUINT_TO_POINTER(bitrate));
  g_rec_mutex_unlock(&rb->mutex);
}

gboolean kms_remb_base_get_stat(KmsRembBase* rb, guint32 ssrc, guint32* bitrate) {
  g_return_val_if_fail(rb != NULL, FALSE);
  gpointer value = nullptr;
  g_rec_mutex_lock(&rb->mutex);
  // The extended lookup tells a stored 0 apart from an absent SSRC, which a plain lookup would
  // not.
  const gboolean found =
      g_hash_table_lookup_extended(rb->remb_stats, GUINT_TO_POINTER(ssrc), nullptr, &value);
  g_rec_mutex_unlock(&rb->mutex);
  // bitrate may be null to test presence only.
  if (found && bitrate != nullptr) {
    *bitrate = GPOINTER_TO_UINT(value);
  }
  return found;
}
