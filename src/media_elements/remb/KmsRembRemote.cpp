/*
 * Takes REMB feedback from remote receivers and reports a bounded target bitrate through a
 * callback. The "on-feedback-rtcp" handler finds this record on the session object, parses the AFB
 * FCI into a REMB and hands it to the update step. The update step stores the latest bitrate per
 * sender SSRC and takes the minimum over senders heard in the last five seconds. Before probing
 * ends, it reports remb_on_connect instead. A pad probe reports remb_on_connect once, at the first
 * caps event, and an atomic flag decides whether the probe or destroy removes it.
 */
#include "media_elements/remb/KmsRembRemote.h"

#include <gst/rtp/gstrtcpbuffer.h>

#include <string>

#include "Logger/Logger.h"
#include "media_elements/remb/KmsRtcpPsfbAfb.h"

namespace {

// A sender whose latest REMB is older than this no longer limits the target.
constexpr gint64 kRembMaxAgeMs = 4999;

void Trace(const std::string& message) {
  Logger::getInstance()->logTrace(KMS_REMB_LOG_CATEGORY, message);
}

void Debug(const std::string& message) {
  Logger::getInstance()->logDebug(KMS_REMB_LOG_CATEGORY, message);
}

void Error(const std::string& message) {
  Logger::getInstance()->logError(KMS_REMB_LOG_CATEGORY, message);
}

guint SaturateToUint(guint64 value) {
  return value > G_MAXUINT32 ? G_MAXUINT32 : static_cast<guint>(value);
}

// Ageing uses the monotonic clock so that a step of the wall clock can neither
// revive a departed sender's REMB nor expire a live one.
gint64 current_timestamp(KmsRembRemote* rm) {
  // Milliseconds from the base clock; gint64 so age differences can be taken without unsigned
  // wrap.
  return static_cast<gint64>(kms_remb_base_now(&rm->base) / GST_MSECOND);
}

// Clamps the value to min_bw and max_bw (kbit/s, 0 meaning no bound) and passes it to the
// callback. Example: with min_bw 100 and max_bw 2000, a request of 50,000 becomes 100,000. With no
// pad, nothing is reported, not even through the callback.
void send_remb_event(KmsRembRemote* rm, guint bitrate, guint ssrc) {
  if (rm->pad_event == nullptr) {
    return;
  }
  guint64 br = bitrate;
  guint64 min = 0;
  guint64 max = 0;
  if (rm->min_bw != 0) {
    min = static_cast<guint64>(rm->min_bw) * 1000;
    br = MAX(br, min);
  }
  if (rm->max_bw != 0) {
    max = static_cast<guint64>(rm->max_bw) * 1000;
    br = MIN(br, max);
  }
  Trace("[on-feedback-rtcp] send bitrate event upstream, ssrc: " + std::to_string(ssrc) +
        ", requested br:" + std::to_string(bitrate) + ", range: [" + std::to_string(min) + ", " +
        std::to_string(max) + "], applied: " + std::to_string(br));

  g_rec_mutex_lock(&rm->base.mutex);
  // The callback and its data are copied as a pair under the lock and called after unlocking, so
  // the callback never runs with the lock held.
  RembBitrateUpdatedCallback callback = rm->callback;
  gpointer user_data = rm->user_data;
  g_rec_mutex_unlock(&rm->base.mutex);
  if (callback != nullptr) {
    callback(rm, SaturateToUint(br), user_data);
  }
}

GstPadProbeReturn send_remb_event_probe(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* rm = static_cast<KmsRembRemote*>(data);
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  // Events other than caps pass through untouched, and the probe stays installed until a caps
  // event arrives.
  if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) {
    return GST_PAD_PROBE_OK;
  }
  // Losing the race to kms_remb_remote_destroy() means that it removes us.
  if (!g_atomic_int_compare_and_exchange(&rm->start_value_pending, 1, 0)) {
    return GST_PAD_PROBE_OK;
  }
  send_remb_event(rm, static_cast<guint>(rm->remb_on_connect), rm->local_ssrc);
  return GST_PAD_PROBE_REMOVE;
}

// Stores the sender's REMB and reports the minimum of the fresh REMBs. Only the first SSRC in the
// packet is used, and only for logging and as the reported SSRC.
void kms_remb_remote_update(KmsRembRemote* rm, KmsRTCPPSFBAFBREMBPacket* remb_packet) {
  if (remb_packet->n_ssrcs == 0) {
    Error("REMB packet without any SSRC");
    return;
  }
  if (remb_packet->n_ssrcs > 1) {
    Trace("REMB packet with " + std::to_string(remb_packet->n_ssrcs) +
          " SSRCs. An inconsistent management could take place");
  }
  const guint ssrc = remb_packet->ssrcs[0];
  const guint bitrate = remb_packet->bitrate;
  Trace("Recv REMB, SSRC: " + std::to_string(ssrc) + ", bitrate: " + std::to_string(bitrate));

  const gint64 now = current_timestamp(rm);
  // One entry per sender SSRC: a newer REMB from the same sender replaces the older one, and the
  // table frees the key and value it no longer keeps.
  auto* key = g_new(guint32, 1);
  *key = remb_packet->sender_ssrc;
  auto* value = g_new0(RembHashTableValue, 1);
  value->bitrate = bitrate;
  value->timestamp = now;
  g_hash_table_insert(rm->hash_table, key, value);

  guint br_send = bitrate;
  GHashTableIter iter;
  gpointer entry;
  g_hash_table_iter_init(&iter, rm->hash_table);
  // The just-stored entry is age 0, so the result never exceeds this REMB. Stale entries stay in
  // the table but are skipped. Example: A at 800,000 now and B at 500,000 six seconds ago give
  // 800,000.
  while (g_hash_table_iter_next(&iter, nullptr, &entry)) {
    const auto* stored = static_cast<RembHashTableValue*>(entry);
    if (now - stored->timestamp <= kRembMaxAgeMs) {
      br_send = MIN(br_send, stored->bitrate);
    }
  }
  Debug("Recv REMB bitrate: " + std::to_string(bitrate) +
        ", applied bitrate: " + std::to_string(br_send) +
        ", sender: " + std::to_string(remb_packet->sender_ssrc));

  if (!rm->probed) {
    // Example with remb_on_connect 1,000,000: REMBs of 300,000 then 400,000 both report 1,000,000.
    // Probing ends at the first REMB that reaches 1,000,000 or falls below the one before it, such
    // as 250,000.
    if (static_cast<gint64>(bitrate) >= rm->remb_on_connect || bitrate < rm->remb) {
      rm->probed = TRUE;
    } else {
      br_send = static_cast<guint>(rm->remb_on_connect);
      rm->remb = bitrate;
      Trace("Recv REMB, not probed yet! Use 'rembOnConnect': " + std::to_string(br_send));
    }
  }

  Trace("Recv REMB, applied bitrate: " + std::to_string(br_send));
  send_remb_event(rm, br_send, ssrc);
  rm->remb = bitrate;
}

}  // namespace

void kms_remb_remote_on_feedback_rtcp(GObject* rtpsession, guint type, guint fbtype,
                                      guint sender_ssrc, guint media_ssrc, GstBuffer* fci,
                                      gpointer user_data) {
  // Only payload-specific application-layer feedback is examined. The record comes from the
  // session object's data, not from user_data.
  if (type != GST_RTCP_TYPE_PSFB || fbtype != GST_RTCP_PSFB_TYPE_AFB) {
    return;
  }
  Trace("Signal \"RTPSession::on-feedback-rtcp\": sender_ssrc: " + std::to_string(sender_ssrc));

  if (!G_IS_OBJECT(rtpsession)) {
    Error("Invalid session object");
    return;
  }
  auto* rm = static_cast<KmsRembRemote*>(g_object_get_data(rtpsession, KMS_REMB_REMOTE));
  if (rm == nullptr) {
    Error("Invalid RembRemote");
    return;
  }

  // The session hands no buffer for feedback without FCI.
  KmsRTCPPSFBAFBBuffer afb_buffer = {};
  if (fci == nullptr || !kms_rtcp_psfb_afb_buffer_map(fci, GST_MAP_READ, &afb_buffer)) {
    Error("Buffer cannot be mapped");
    return;
  }

  KmsRTCPPSFBAFBPacket afb_packet;
  if (!kms_rtcp_psfb_afb_get_packet(&afb_buffer, &afb_packet)) {
    Error("Cannot get RTCP PSFB AFB packet");
    kms_rtcp_psfb_afb_buffer_unmap(&afb_buffer);
    return;
  }

  // REMBs from KMS_REMB_REMOTE_IGNORED_SENDER_SSRC are parsed no further and not applied.
  if (kms_rtcp_psfb_afb_packet_get_type(&afb_packet) == KMS_RTCP_PSFB_AFB_TYPE_REMB &&
      sender_ssrc != KMS_REMB_REMOTE_IGNORED_SENDER_SSRC) {
    KmsRTCPPSFBAFBREMBPacket remb_packet;
    if (kms_rtcp_psfb_afb_remb_get_packet(&afb_packet, &remb_packet)) {
      remb_packet.sender_ssrc = sender_ssrc;
      kms_remb_remote_update(rm, &remb_packet);
      // Every SSRC the REMB names gets its bitrate recorded, although only the first one is
      // reported.
      for (guint i = 0; i < remb_packet.n_ssrcs; ++i) {
        kms_remb_base_set_stat(&rm->base, remb_packet.ssrcs[i], remb_packet.bitrate);
      }
    }
  }
  kms_rtcp_psfb_afb_buffer_unmap(&afb_buffer);
}

KmsRembRemote* kms_remb_remote_create(GObject* rtpsession, guint local_ssrc, guint min_bw,
                                      guint target_bw, guint max_bw, GstPad* pad) {
  g_return_val_if_fail(G_IS_OBJECT (rtpsession), NULL);

  KmsRembRemote* rm = g_new0(KmsRembRemote, 1);
  kms_remb_base_init(&rm->base, rtpsession);
  rm->local_ssrc = local_ssrc;
  rm->min_bw = min_bw;
  rm->max_bw = max_bw;
  // target_bw is in kbit/s. It is converted to bit/s and clamped to G_MAXINT because
  // remb_on_connect is a gint. Example: 2,500 becomes 2,500,000.
  rm->remb_on_connect =
      static_cast<gint>(MIN(static_cast<guint64>(target_bw) * 1000, static_cast<guint64>(G_MAXINT)));
  // Keys are heap-allocated 32-bit sender SSRCs; the table owns and frees both keys and values.
  rm->hash_table = g_hash_table_new_full(g_int_hash, g_int_equal, g_free, g_free);
  if (pad != nullptr) {
    rm->pad_event = GST_PAD(gst_object_ref(pad));
  }

  // Attached only once complete: the session's threads may use it at once.
  g_object_set_data(rtpsession, KMS_REMB_REMOTE, rm);
  rm->base.signal_id = g_signal_connect(rtpsession, "on-feedback-rtcp",
                                        G_CALLBACK(kms_remb_remote_on_feedback_rtcp), nullptr);
  if (rm->pad_event != nullptr) {
    // The flag is raised before the probe is added, so the first caps event seen can claim it.
    g_atomic_int_set(&rm->start_value_pending, 1);
    rm->probe_id = gst_pad_add_probe(rm->pad_event, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                                     send_remb_event_probe, rm, nullptr);
  }

  Debug("REMB kms_remb_remote_create: local_ssrc - " + std::to_string(local_ssrc) +
        ", min_bw - " + std::to_string(min_bw) + ", target_bw - " + std::to_string(target_bw) +
        ", max_bw - " + std::to_string(max_bw));
  return rm;
}

void kms_remb_remote_set_callback(KmsRembRemote* rm, RembBitrateUpdatedCallback cb, gpointer data,
                                  GDestroyNotify destroy_notify) {
  if (rm == nullptr) {
    return;
  }
  // Callback and data are swapped together under the mutex, so send_remb_event always copies a
  // matching pair.
  g_rec_mutex_lock(&rm->base.mutex);
  rm->callback = cb;
  rm->user_data = data;
  g_rec_mutex_unlock(&rm->base.mutex);
}

void kms_remb_remote_destroy(KmsRembRemote* rm) {
  if (rm == nullptr) {
    return;
  }
  // Disconnecting before anything else is freed keeps later feedback emissions from reaching this
  // record.
  kms_remb_base_disconnect(&rm->base);
  if (rm->pad_event != nullptr) {
    // A probe that never saw caps would otherwise outlive the record.
    if (g_atomic_int_compare_and_exchange(&rm->start_value_pending, 1, 0) && rm->probe_id != 0) {
      gst_pad_remove_probe(rm->pad_event, rm->probe_id);
    }
    gst_clear_object(&rm->pad_event);
  }
  // Freeing the table releases every stored key and value.
  g_hash_table_destroy(rm->hash_table);
  kms_remb_base_clear(&rm->base);
  g_free(rm);
}

void kms_remb_remote_set_params(KmsRembRemote* rm, GstStructure* params) {
  g_return_if_fail(rm != NULL);
  g_return_if_fail(params != NULL);
  gint value;
  // Only remb-on-connect is read; other fields of the structure are ignored.
  if (gst_structure_get_int(params, "remb-on-connect", &value)) {
    rm->remb_on_connect = value;
  }
}

void kms_remb_remote_get_params(KmsRembRemote* rm, GstStructure** params) {
  g_return_if_fail(rm != NULL);
  g_return_if_fail(params != NULL);
  // Creates an empty structure when *params is NULL; otherwise sets the field on the caller's own
  // structure.
  if (*params == nullptr) {
    *params = gst_structure_new_empty("remb-remote-params");
  }
  gst_structure_set(*params, "remb-on-connect", G_TYPE_INT, rm->remb_on_connect, NULL);
}
