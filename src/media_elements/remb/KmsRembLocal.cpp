/*
 * Estimates how much bandwidth the incoming video path carries and appends that estimate as a REMB
 * feedback packet to the session's outgoing RTCP. Each "on-sending-rtcp" emission is rate-limited
 * and then runs one update step. The step reads per-session RTP source statistics through the
 * get_sources function and turns the byte and loss deltas since the previous pass into a measured
 * bitrate and a packet-weighted loss fraction. It then seeds, grows or cuts the estimate from a
 * smoothed loss record. The remote session list is shared with the control thread and is read and
 * changed only under the base mutex.
 */
#include "media_elements/remb/KmsRembLocal.h"

#include <gst/rtp/gstrtcpbuffer.h>

#include <sstream>
#include <string>

#include "Logger/Logger.h"
#include "media_elements/remb/KmsRtcpPsfbAfb.h"

namespace {

// Floor of the divisor in the loss-record average: an interval of fewer packets than this moves
// the record only in proportion to its packet count.
constexpr guint kDefaultPacketsRecvIntervalTop = 100;
constexpr gfloat kDefaultExponentialFactor = 0.04f;
constexpr gint kDefaultLinealFactorMin = 5000;
constexpr gfloat kDefaultLinealFactorGrade = 30.0f;
constexpr gfloat kDefaultDecrementFactor = 0.5f;
constexpr gfloat kDefaultThresholdFactor = 0.8f;
// Loss thresholds, in 1/256: below 2 % the estimate grows, from 10 % it
// falls, and in between it holds (Google Congestion Control's loss-based
// rule). A few per cent of random loss, as on Wi-Fi, is no sign of
// congestion: falling on it took the estimate down at each peak of the loss
// record, and never back up.
constexpr gint kDefaultUpLosses = 26;
// Loss record below this, in 1/256, counts as loss-free and lets the estimate grow.
constexpr guint64 kNegligibleLosses = 5;
// Start value of the estimate, of the last sent value and of the threshold. Seeded estimates below
// it therefore grow exponentially until the first losses reset the threshold.
constexpr guint kDefaultRemb = 10000000;
constexpr guint kMaxBrGrowth = 6;  // the estimate never exceeds this multiple of the measured maximum
// Lowest bitrate ever written into a REMB, in bit/s, applied after the min_bw floor.
constexpr guint kMinRembBitrate = 128;
// Minimum spacing between two REMBs; emissions that come sooner are left without one.
constexpr guint kRembSendIntervalMs = 200;

// Accumulator of one statistics pass over all remote sessions.
struct GetRtpSessionsInfo {
  // Sessions whose SDP SSRC matched a validated sending source in this pass.
  guint count = 0;
  guint64 bitrate = 0;
  // Sum of each session's fraction lost (1/256) times its expected packets, later divided by the
  // expected total to give a packet-weighted mean.
  guint64 fraction_lost_accumulative = 0;
  guint64 packets_received_expected_interval_accumulative = 0;
  guint64 bytes_received_interval = 0;
  guint64 packets_received_interval = 0;
  // Of the streams the REMB names:
  guint64 listed_packets_expected_interval = 0;
  guint64 listed_bitrate = 0;
};

void Trace(const std::string& message) {
  Logger::getInstance()->logTrace(KMS_REMB_LOG_CATEGORY, message);
}

void Error(const std::string& message) {
  Logger::getInstance()->logError(KMS_REMB_LOG_CATEGORY, message);
}

std::string FloatText(gfloat value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

guint SaturateToUint(guint64 value) {
  return value > G_MAXUINT32 ? G_MAXUINT32 : static_cast<guint>(value);
}

// Converting a float outside the target range is undefined behaviour, so the
// truncation toward zero clamps first.
gint TruncateToInt(gfloat value) {
  // NaN fails every comparison, so it is caught by the first test and mapped to 0 rather than to
  // G_MININT.
  if (!(value > static_cast<gfloat>(G_MININT))) return value != value ? 0 : G_MININT;
  if (value >= static_cast<gfloat>(G_MAXINT)) return G_MAXINT;
  return static_cast<gint>(value);
}

guint TruncateToUint(gfloat value) {
  // Negative values and NaN both give 0.
  if (!(value > 0.0f)) return 0;
  if (value >= static_cast<gfloat>(G_MAXUINT32)) return G_MAXUINT32;
  return static_cast<guint>(value);
}

// The share of the estimate kept after heavy losses: the decrease follows the
// loss (at the default factor, x (1 - loss / 2), as Google Congestion
// Control's loss-based rule), and total loss applies the whole factor. A
// steady few per cent of random loss, whose record peaks over the threshold
// now and then, costs a few per cent each time instead of half the estimate:
// halving on every peak drove 1 Mbit/s down to 190 kbit/s in ten seconds of
// 3 % loss, and the sender dropped frames.
gfloat KeptAfterLosses(gfloat decrement_factor, guint64 fraction_lost_record) {
  // Loss above 256/256 is clamped to 1. Example at factor 0.5: record 128 (50 %) keeps 1 - 0.5 *
  // 0.5 = 0.75, record 26 keeps about 0.95, and total loss keeps 0.5.
  const gfloat loss = MIN(static_cast<gfloat>(fraction_lost_record) / 256.0f, 1.0f);
  return 1.0f - (1.0f - decrement_factor) * loss;
}

// Default get_sources: copies the "sources" value array into a pointer array that holds its own
// reference on each source. The value array can then be freed at once while the sources stay alive
// for the statistics pass. Returns NULL when the property yields no array.
GPtrArray* ReadSessionSources(GObject* rtpsess, gpointer) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GValueArray* sources = nullptr;
  g_object_get(rtpsess, "sources", &sources, NULL);
  if (sources == nullptr) {
    return nullptr;
  }
  GPtrArray* result = g_ptr_array_new_with_free_func(g_object_unref);
  for (guint i = 0; i < sources->n_values; ++i) {
    GObject* source = G_OBJECT(g_value_get_object(g_value_array_get_nth(sources, i)));
    if (source != nullptr) {
      g_ptr_array_add(result, g_object_ref(source));
    }
  }
  g_value_array_free(sources);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return result;
}

// A missing field is logged and read as 0, so the session's deltas stay defined instead of using
// an uninitialised value.
void ReadStat(const GstStructure* stats, const char* name, guint64* value) {
  if (stats == nullptr || !gst_structure_get_uint64(stats, name, value)) {
    Error(std::string("RTPSource stats lack property '") + name + "'");
    *value = 0;
  }
}

void ReadStat(const GstStructure* stats, const char* name, gint* value) {
  if (stats == nullptr || !gst_structure_get_int(stats, name, value)) {
    Error(std::string("RTPSource stats lack property '") + name + "'");
    *value = 0;
  }
}

void ReadStat(const GstStructure* stats, const char* name, guint* value) {
  if (stats == nullptr || !gst_structure_get_uint(stats, name, value)) {
    Error(std::string("RTPSource stats lack property '") + name + "'");
    *value = 0;
  }
}

// Adds one session's interval deltas to info, from the first validated, sending source whose SSRC
// equals the SDP SSRC. A session with SSRC 0, no sources or no match adds nothing and leaves count
// unchanged. The session's last_* baselines are advanced here on every successful read.
void kms_rl_remote_session_get_sessions_info(KmsRembLocal* rl, KmsRlRemoteSession* session,
                                             GetRtpSessionsInfo* info) {
  if (session->ssrc == 0) {
    Trace("RTP Session lacks SSRC provided by SDP");
    return;
  }

  // The array, and with it each source reference, is released on any return from this function.
  g_autoptr(GPtrArray) sources = rl->get_sources(session->rtpsess, rl->get_sources_data);
  if (sources == nullptr || sources->len == 0) {
    Error("RTP Session lacks any RTPSource");
    return;
  }
  Trace("RTP Session with " + std::to_string(sources->len) + "RTPSource(s) to gather stats");

  GObject* source = nullptr;
  for (guint i = 0; i < sources->len; ++i) {
    GObject* candidate = G_OBJECT(g_ptr_array_index(sources, i));
    guint ssrc = 0;
    gboolean is_validated = FALSE;
    gboolean is_sender = FALSE;
    g_object_get(candidate, "ssrc", &ssrc, "is-validated", &is_validated, "is-sender", &is_sender,
                 NULL);
    if (!is_validated || !is_sender) {
      Trace("Ignore uninteresting RTPSource SSRC: " + std::to_string(ssrc));
      continue;
    }
    if (ssrc == session->ssrc) {
      Trace("SSRC match! RTPSource & SDP: " + std::to_string(ssrc));
      source = candidate;
      break;
    }
    Trace("SSRC mismatch, RTPSource: " + std::to_string(ssrc) +
          ", SDP:" + std::to_string(session->ssrc));
  }
  if (source == nullptr) {
    return;
  }

  GstStructure* stats = nullptr;
  g_object_get(source, "stats", &stats, NULL);
  guint64 bitrate;
  guint64 bytes_received;
  guint64 packets_received;
  gint packets_lost;
  guint fraction_lost;
  ReadStat(stats, "bitrate", &bitrate);
  // Whole packets, headers included: the estimate stands for everything the
  // path carries, as the sender spends it.
  ReadStat(stats, "bytes-received", &bytes_received);
  ReadStat(stats, "packets-received", &packets_received);
  ReadStat(stats, "packets-lost", &packets_lost);
  ReadStat(stats, "sent-rb-fractionlost", &fraction_lost);
  if (stats != nullptr) {
    gst_structure_free(stats);
  }

  // A counter below its last value means the source's statistics began again. Zeroing the
  // baselines makes this interval's deltas the new totals instead of wrapping the unsigned
  // subtraction.
  if (packets_received < session->last_packets_received) {
    Trace("RTP stats restarted due to gap in RTP sequence numbers");
    session->last_bytes_received = 0;
    session->last_packets_received = 0;
    session->last_packets_received_expected = 0;
  }

  // A negative loss count (duplicates) lowers the expected count as it should.
  const guint64 packets_received_expected =
      packets_received + static_cast<guint64>(static_cast<gint64>(packets_lost));
  // Example: 1000 received and 20 lost give 1020 expected; with 900 expected at the last pass,
  // this interval expected 120.
  const guint64 packets_received_expected_interval =
      packets_received_expected - session->last_packets_received_expected;
  session->last_packets_received_expected = packets_received_expected;

  info->count++;
  info->bitrate += bitrate;
  // Weighting by expected packets makes a busy stream's loss count for more than a sparse one's.
  info->fraction_lost_accumulative += packets_received_expected_interval * fraction_lost;
  info->packets_received_expected_interval_accumulative += packets_received_expected_interval;
  info->bytes_received_interval += bytes_received - session->last_bytes_received;
  info->packets_received_interval += packets_received - session->last_packets_received;
  if (session->listed) {
    info->listed_packets_expected_interval += packets_received_expected_interval;
    info->listed_bitrate += bitrate;
  }
  session->last_bytes_received = bytes_received;
  session->last_packets_received = packets_received;

  Trace("packets_received: " + std::to_string(packets_received) +
        ", packets_lost: " + std::to_string(packets_lost) +
        ", packets_received_expected_interval: " + std::to_string(packets_received_expected_interval) +
        ", packets_received_expected_interval_accumulative: " +
        std::to_string(info->packets_received_expected_interval_accumulative));
}

// Sums every session's deltas under the mutex, then yields the weighted mean fraction lost, the
// measured bitrate in bit/s and the packets received in the interval. Returns FALSE when no
// session matched, when no packet was expected, or when no listed stream expected any. In those
// cases last_time is not advanced.
gboolean kms_remb_local_get_video_recv_info(KmsRembLocal* rl, guint* bitrate, guint* fraction_lost,
                                            guint64* packets_rcv_interval) {
  if (rl->base.rtpsess == nullptr) {
    Error("KmsRembLocal: No session object");
    return FALSE;
  }

  GetRtpSessionsInfo info;
  g_rec_mutex_lock(&rl->base.mutex);
  Trace("KmsRembLocal: Get stats from " + std::to_string(g_slist_length(rl->remote_sessions)) +
        " remote session(s)");
  for (GSList* item = rl->remote_sessions; item != nullptr; item = item->next) {
    kms_rl_remote_session_get_sessions_info(rl, static_cast<KmsRlRemoteSession*>(item->data),
                                            &info);
  }
  g_rec_mutex_unlock(&rl->base.mutex);

  if (info.count == 0) {
    Trace("KmsRembLocal: No stats: No SSRC match for this KmsRembLocal");
    return FALSE;
  }
  if (info.packets_received_expected_interval_accumulative == 0) {
    Trace("KmsRembLocal: No stats: No packets received yet");
    return FALSE;
  }
  // Audio alone, before the video starts or while it pauses, is no measure
  // of what the path could carry.
  if (info.listed_packets_expected_interval == 0) {
    Trace("KmsRembLocal: No stats: No video in this interval");
    return FALSE;
  }
  Trace("KmsRembLocal: New stats from " + std::to_string(info.count) + " source(s), " +
        std::to_string(info.packets_received_expected_interval_accumulative) + " packets");

  *fraction_lost = SaturateToUint(info.fraction_lost_accumulative /
                                  info.packets_received_expected_interval_accumulative);
  // A video that reports no rate of its own yet has just begun, whatever the
  // audio beside it reports.
  guint64 measured = info.listed_bitrate == 0 ? 0 : info.bitrate;
  const GstClockTime now = kms_remb_base_now(&rl->base);
  // Two passes at the same instant leave nothing to divide by; the sources'
  // own bitrate stands in then.
  if (rl->last_time != 0 && now > rl->last_time) {
    const GstClockTime elapsed = now - rl->last_time;
    // Example: 25,000 bytes over 200 ms is 200,000 bits, scaled to one second: 1,000,000 bit/s.
    measured = gst_util_uint64_scale(info.bytes_received_interval * 8, GST_SECOND, elapsed);
    Trace("Time elapsed: " + std::to_string(elapsed) +
          ", bytes handled: " + std::to_string(info.bytes_received_interval) +
          ", bitrate: " + std::to_string(measured));
  }
  rl->last_time = now;
  *bitrate = SaturateToUint(measured);
  *packets_rcv_interval = info.packets_received_interval;
  return TRUE;
}

// One estimation step over the latest statistics; FALSE tells the handler there is nothing new to
// send. Until the estimate is probed, it waits for a nonzero bitrate, skips one further interval
// and then seeds remb from the measure. After that it updates the loss record, the peak and the
// average, and grows, holds or cuts remb, capped by max_bw.
gboolean kms_remb_local_update(KmsRembLocal* rl) {
  guint bitrate = 0;
  guint fraction_lost = 0;
  guint64 packets_rcv_interval = 0;
  if (!kms_remb_local_get_video_recv_info(rl, &bitrate, &fraction_lost, &packets_rcv_interval)) {
    return FALSE;
  }

  if (!rl->probed) {
    if (bitrate == 0) {
      Trace("No probe, and bitrate == 0");
      // Marks the next nonzero interval as the stream's first, so that one is skipped too.
      rl->start_interval = TRUE;
      return FALSE;
    }
    // The interval that follows the stream's first packets holds its start,
    // not its rate (a third below it on a clean link): seeded from it, the
    // estimate lowered a sender that had nothing to lower, and growing back
    // took seconds.
    if (rl->start_interval) {
      Trace("No probe, the stream began in this interval");
      rl->start_interval = FALSE;
      return FALSE;
    }
    rl->remb = bitrate;
    rl->probed = TRUE;
  }

  // Packet-weighted moving average of the loss. Example with top 100: record 10 and an interval of
  // 20 packets at fraction 50 give (10 * 80 + 50 * 20) / 100 = 18. An interval of 100 or more
  // packets replaces the record outright.
  const guint64 top = MAX(static_cast<guint64>(rl->packets_recv_interval_top), packets_rcv_interval);
  rl->fraction_lost_record =
      (rl->fraction_lost_record * (top - packets_rcv_interval) +
       static_cast<guint64>(fraction_lost) * packets_rcv_interval) /
      top;

  // avg_br is a 1/8 moving average computed in 64 bits so that 7 * avg cannot overflow. Example:
  // avg 800,000 and bitrate 1,600,000 give (5,600,000 + 1,600,000) / 8 = 900,000.
  rl->max_br = MAX(rl->max_br, bitrate);
  if (rl->avg_br == 0) {
    rl->avg_br = bitrate;
  } else {
    rl->avg_br = static_cast<guint>((static_cast<guint64>(rl->avg_br) * 7 + bitrate) >> 3);
  }

  Trace("packets_rcv_interval:" + std::to_string(packets_rcv_interval) +
        ", fraction_lost: " + std::to_string(fraction_lost) +
        ", fraction_lost_record: " + std::to_string(rl->fraction_lost_record));

  if (rl->fraction_lost_record < kNegligibleLosses) {
    // Growth starts from the larger of estimate and peak, so it never builds on a value below what
    // was measured.
    const guint remb_base = MAX(rl->remb, rl->max_br);
    guint64 remb_new;
    if (rl->threshold > remb_base) {
      // Example: remb_base 1,000,000 at factor 0.04 grows to 1,040,000.
      Trace("A.1) Exponential (" + FloatText(rl->exponential_factor) + ")");
      // Single precision on purpose: the estimate's growth steps are defined by it.
      const gfloat grown =
          static_cast<gfloat>(static_cast<gint>(remb_base)) * (1.0f + rl->exponential_factor);
      remb_new = static_cast<guint64>(MAX(TruncateToInt(grown), 0));
    } else {
      Trace("A.2) Lineal (" + std::to_string(rl->lineal_factor) + ")");
      remb_new = static_cast<guint64>(remb_base) + rl->lineal_factor;
    }
    // Example: a peak of 500,000 caps the grown value at 3,000,000.
    remb_new = MIN(remb_new, static_cast<guint64>(rl->max_br) * kMaxBrGrowth);
    // The MAX keeps this branch from ever lowering the estimate, even when the cap falls under it.
    rl->remb = MAX(rl->remb, SaturateToUint(remb_new));
  } else {
    // On any non-negligible loss, the threshold is reset to threshold_factor of the larger of
    // estimate and average. The linear step becomes that gap divided by the grade, floored at
    // lineal_factor_min. Example: base 1,000,000 gives threshold 800,000 and step 200,000 / 30 =
    // 6,666; base 500,000 gives 3,333, raised to 5,000.
    const guint remb_base = MAX(rl->remb, rl->avg_br);
    rl->threshold = TruncateToUint(static_cast<gfloat>(remb_base) * rl->threshold_factor);
    const gint step =
        TruncateToInt(static_cast<gfloat>(remb_base - rl->threshold) / rl->lineal_factor_grade);
    rl->lineal_factor = static_cast<guint>(MAX(rl->lineal_factor_min, step));

    if (static_cast<gint64>(rl->fraction_lost_record) < rl->up_losses) {
      Trace("B) Assumable losses");
      rl->remb = MIN(rl->remb, rl->max_br);
    } else {
      Trace("C) Too many losses");
      // The record is cleared after the cut so the same losses cannot cut again at the next pass.
      // avg_br is reset to 0 so it is reseeded from the next measure.
      rl->remb = TruncateToUint(static_cast<gfloat>(remb_base) *
                                KeptAfterLosses(rl->decrement_factor, rl->fraction_lost_record));
      rl->fraction_lost_record = 0;
      // The lowered estimate stands for the maximum until more is measured:
      // the next small losses hold it (B) instead of pinning it to one short
      // interval's rate, which an encoder under its target keeps lowering.
      rl->max_br = rl->remb;
      rl->avg_br = 0;
    }
  }

  if (rl->max_bw != 0) {
    // max_bw is in kbit/s: 2000 caps the estimate at 2,000,000 bit/s.
    rl->remb = SaturateToUint(MIN(static_cast<guint64>(rl->remb), static_cast<guint64>(rl->max_bw) * 1000));
  }

  Trace("REMB: " + std::to_string(rl->remb) + ", Threshold: " + std::to_string(rl->threshold) +
        ", fraction_lost: " + std::to_string(fraction_lost) +
        " fraction_lost_record: " + std::to_string(rl->fraction_lost_record) +
        ", bitrate: " + std::to_string(bitrate) + ", max_br: " + std::to_string(rl->max_br) +
        ", avg_br: " + std::to_string(rl->avg_br));
  return TRUE;
}

// g_slist_find_custom treats 0 as a match; only equality matters, so any other result is 1.
gint CompareSsrc(gconstpointer session, gconstpointer ssrc) {
  return static_cast<const KmsRlRemoteSession*>(session)->ssrc == GPOINTER_TO_UINT(ssrc) ? 0 : 1;
}

// A stream is counted once, however often a description names it.
void AddSession(KmsRembLocal* rl, GObject* rtpsess, guint ssrc, gboolean listed) {
  // Only the SSRC is compared. A second add keeps the first entry's session object and listed
  // flag.
  g_rec_mutex_lock(&rl->base.mutex);
  if (g_slist_find_custom(rl->remote_sessions, GUINT_TO_POINTER(ssrc), CompareSsrc) == nullptr) {
    KmsRlRemoteSession* session = g_new0(KmsRlRemoteSession, 1);
    // The entry holds its own reference, released in remote_session_free.
    session->rtpsess = G_OBJECT(g_object_ref(rtpsess));
    session->ssrc = ssrc;
    session->listed = listed;
    rl->remote_sessions = g_slist_append(rl->remote_sessions, session);
  }
  g_rec_mutex_unlock(&rl->base.mutex);
}

void remote_session_free(gpointer data) {
  auto* session = static_cast<KmsRlRemoteSession*>(data);
  g_clear_object(&session->rtpsess);
  g_free(session);
}

}  // namespace

// g_new0 leaves probed, start_interval, max_br, avg_br, last_time, last_sent_time,
// fraction_lost_record and get_sources_data at zero, which the update step reads as "not yet
// seen".
KmsRembLocal* kms_remb_local_create(GObject* rtpsession, guint min_bw, guint max_bw) {
  g_return_val_if_fail(G_IS_OBJECT (rtpsession), NULL);

  KmsRembLocal* rl = g_new0(KmsRembLocal, 1);
  kms_remb_base_init(&rl->base, rtpsession);
  rl->min_bw = min_bw;
  rl->max_bw = max_bw;
  rl->packets_recv_interval_top = kDefaultPacketsRecvIntervalTop;
  rl->exponential_factor = kDefaultExponentialFactor;
  rl->lineal_factor_min = kDefaultLinealFactorMin;
  rl->lineal_factor_grade = kDefaultLinealFactorGrade;
  rl->decrement_factor = kDefaultDecrementFactor;
  rl->threshold_factor = kDefaultThresholdFactor;
  rl->up_losses = kDefaultUpLosses;
  rl->remb = kDefaultRemb;
  rl->remb_sent = kDefaultRemb;
  rl->threshold = kDefaultRemb;
  rl->lineal_factor = static_cast<guint>(kDefaultLinealFactorMin);
  rl->get_sources = ReadSessionSources;

  // Connected last: the RTCP thread may emit at once and must find a
  // complete record.
  rl->base.signal_id = g_signal_connect(rtpsession, "on-sending-rtcp",
                                        G_CALLBACK(kms_remb_local_on_sending_rtcp), rl);
  return rl;
}

void kms_remb_local_add_remote_session(KmsRembLocal* rl, GObject* rtpsess, guint ssrc) {
  g_return_if_fail(rl != NULL);
  g_return_if_fail(G_IS_OBJECT (rtpsess));
  AddSession(rl, rtpsess, ssrc, TRUE);
}

void kms_remb_local_add_measured_session(KmsRembLocal* rl, GObject* rtpsess, guint ssrc) {
  g_return_if_fail(rl != NULL);
  g_return_if_fail(G_IS_OBJECT (rtpsess));
  AddSession(rl, rtpsess, ssrc, FALSE);
}

void kms_remb_local_destroy(KmsRembLocal* rl) {
  if (rl == nullptr) {
    return;
  }
  // The handler is disconnected before the session list is freed. The list itself is freed under
  // the mutex it is guarded by.
  kms_remb_base_disconnect(&rl->base);
  g_rec_mutex_lock(&rl->base.mutex);
  g_slist_free_full(rl->remote_sessions, remote_session_free);
  rl->remote_sessions = nullptr;
  g_rec_mutex_unlock(&rl->base.mutex);
  kms_remb_base_clear(&rl->base);
  g_free(rl);
}

// Keys that are absent leave their values unchanged.
void kms_remb_local_set_params(KmsRembLocal* rl, GstStructure* params) {
  g_return_if_fail(rl != NULL);
  g_return_if_fail(params != NULL);

  gint int_value;
  gfloat float_value;
  if (gst_structure_get_int(params, "packets-recv-interval-top", &int_value)) {
    // The interval top takes part in the divisor of the loss-record average. With 0 there, an
    // interval without packets would divide by zero.
    if (int_value < 1) {
      Error("'packets-recv-interval-top' must be greater than 0. Set to 1.");
      int_value = 1;
    }
    rl->packets_recv_interval_top = static_cast<guint>(int_value);
  }
  // gst_structure_get fails when the field holds another type, such as a double, and the value is
  // then left unchanged.
  if (gst_structure_get(params, "exponential-factor", G_TYPE_FLOAT, &float_value, NULL)) {
    rl->exponential_factor = float_value;
  }
  if (gst_structure_get_int(params, "lineal-factor-min", &int_value)) {
    rl->lineal_factor_min = int_value;
  }
  // get_params hands the grade out as a float; both forms are taken back.
  if (gst_structure_get_int(params, "lineal-factor-grade", &int_value)) {
    rl->lineal_factor_grade = static_cast<gfloat>(int_value);
  } else if (gst_structure_get(params, "lineal-factor-grade", G_TYPE_FLOAT, &float_value, NULL)) {
    rl->lineal_factor_grade = float_value;
  }
  if (gst_structure_get(params, "decrement-factor", G_TYPE_FLOAT, &float_value, NULL)) {
    rl->decrement_factor = float_value;
  }
  if (gst_structure_get(params, "threshold-factor", G_TYPE_FLOAT, &float_value, NULL)) {
    rl->threshold_factor = float_value;
  }
  if (gst_structure_get_int(params, "up-losses", &int_value)) {
    rl->up_losses = int_value;
  }
}

// Fills the caller's structure, creating an empty one when *params is NULL; existing fields with
// these names are overwritten.
void kms_remb_local_get_params(KmsRembLocal* rl, GstStructure** params) {
  g_return_if_fail(rl != NULL);
  g_return_if_fail(params != NULL);

  if (*params == nullptr) {
    *params = gst_structure_new_empty("remb-local-params");
  }
  gst_structure_set(*params, "packets-recv-interval-top", G_TYPE_INT,
                    static_cast<gint>(rl->packets_recv_interval_top), "exponential-factor",
                    G_TYPE_FLOAT, rl->exponential_factor, "lineal-factor-min", G_TYPE_INT,
                    rl->lineal_factor_min, "lineal-factor-grade", G_TYPE_FLOAT,
                    rl->lineal_factor_grade, "decrement-factor", G_TYPE_FLOAT,
                    rl->decrement_factor, "threshold-factor", G_TYPE_FLOAT, rl->threshold_factor,
                    "up-losses", G_TYPE_INT, rl->up_losses, NULL);
}

void kms_remb_local_set_sources_func(KmsRembLocal* rl, KmsRlGetSourcesFunc func,
                                     gpointer user_data) {
  g_return_if_fail(rl != NULL);
  // A NULL function restores the default reader and drops any user data given with it.
  rl->get_sources = func != nullptr ? func : ReadSessionSources;
  rl->get_sources_data = func != nullptr ? user_data : nullptr;
}

// Order of steps: rate check, map the compound, reserve a PSFB packet, then update. When any step
// fails, the compound is unmapped unchanged and FALSE is returned. Reserving the packet before the
// update means that, when no room is left, the statistics baselines stay as they were for the next
// emission.
gboolean kms_remb_local_on_sending_rtcp(GObject* rtpsession, GstBuffer* buffer,
                                        gboolean is_early, KmsRembLocal* rl) {
  Trace("Signal \"RTPSession::on-sending-rtcp\" ...");
  const GstClockTime now = kms_remb_base_now(&rl->base);
  // A last_sent_time of 0 means nothing was sent yet. Example: sent at 1.00 s and emitted again at
  // 1.15 s, so this one is skipped.
  if (rl->last_sent_time != 0 && now - rl->last_sent_time < kRembSendIntervalMs * GST_MSECOND) {
    Trace("... Not sending: Interval < " + std::to_string(kRembSendIntervalMs) + " ms");
    return FALSE;
  }

  GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
  if (!gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp)) {
    Error("... Cannot map RTCP buffer");
    return FALSE;
  }
  GstRTCPPacket packet;
  if (!gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_PSFB, &packet)) {
    Error("... Cannot add RTCP packet");
    gst_rtcp_buffer_unmap(&rtcp);
    return FALSE;
  }

  if (!kms_remb_local_update(rl)) {
    Trace("... Not sending: Stats not updated");
    // Removing the reserved packet leaves the compound as the session built it.
    gst_rtcp_packet_remove(&packet);
    gst_rtcp_buffer_unmap(&rtcp);
    return FALSE;
  }

  guint64 bitrate = rl->remb;
  if (rl->min_bw != 0) {
    // min_bw is in kbit/s. Example: min_bw 300 lifts an estimate of 150,000 to 300,000 bit/s.
    bitrate = MAX(bitrate, static_cast<guint64>(rl->min_bw) * 1000);
  }
  bitrate = MAX(bitrate, static_cast<guint64>(kMinRembBitrate));
  rl->remb_sent = SaturateToUint(bitrate);

  KmsRTCPPSFBAFBREMBPacket remb_packet = {};
  remb_packet.bitrate = rl->remb_sent;
  g_rec_mutex_lock(&rl->base.mutex);
  // Only listed sessions are named, at most KMS_REMB_MAX_SSRCS of them. Each one named gets the
  // sent value recorded as its stat.
  for (GSList* item = rl->remote_sessions;
       item != nullptr && remb_packet.n_ssrcs < KMS_REMB_MAX_SSRCS; item = item->next) {
    const auto* session = static_cast<const KmsRlRemoteSession*>(item->data);
    if (!session->listed) continue;
    const guint ssrc = session->ssrc;
    remb_packet.ssrcs[remb_packet.n_ssrcs++] = ssrc;
    Trace("Send REMB, SSRC: " + std::to_string(ssrc) +
          ", bitrate: " + std::to_string(remb_packet.bitrate));
    kms_remb_base_set_stat(&rl->base, ssrc, remb_packet.bitrate);
  }
  g_rec_mutex_unlock(&rl->base.mutex);

  guint sender_ssrc = 0;
  // The REMB's sender SSRC is the session's own internal SSRC.
  g_object_get(rl->base.rtpsess, "internal-ssrc", &sender_ssrc, NULL);
  if (!kms_rtcp_psfb_afb_remb_marshall_packet(&packet, &remb_packet, sender_ssrc)) {
    gst_rtcp_packet_remove(&packet);
  }
  rl->last_sent_time = now;
  gst_rtcp_buffer_unmap(&rtcp);
  return TRUE;
}
