#ifndef ORVANE_SDK_MEDIA_ELEMENTS_REMB_KMS_REMB_LOCAL_H
#define ORVANE_SDK_MEDIA_ELEMENTS_REMB_KMS_REMB_LOCAL_H

// Receiver-side REMB estimator: turns the statistics of the incoming video into
// a bandwidth estimate and appends it as a REMB to the session's outgoing RTCP.
//
//   1. kms_remb_local_create() on the receive session connects to "on-sending-rtcp".
//   2. kms_remb_local_add_remote_session() names the remote video SSRC (from
//      the SDP); until then every RTCP compound leaves without a REMB.
//      kms_remb_local_add_measured_session() adds the other streams on the
//      same path (the audio, the video's retransmissions): the REMB stands for
//      all that the sender sends, which spends it on all of them, so all of
//      it is measured, but only the video is named. An SSRC added again is
//      still counted once.
//   3. On each emission, at most once per 200 ms: measure bitrate (whole
//      packets) and losses of the matching RTP sources since the previous pass
//      in which the video was received, seed the estimate
//      from the first measure (not from the interval the stream began in),
//      grow it exponentially below a threshold and linearly above it while
//      losses stay under 2 %, hold it under the measured maximum on losses
//      up to up_losses (10 %) and lower it in proportion to heavier ones
//      (down to decrement_factor at total loss), then write it (floored at
//      min_bw, capped at max_bw) into the compound.
//
// create/add/destroy run on the pipeline's control thread; the handler runs on
// the session's RTCP thread. The remote session list is guarded by the base
// mutex; every other field is owned by the handler. Destroy once the session
// has stopped emitting (its pipeline is stopped): disconnecting does not wait
// for a handler that is already running on the RTCP thread.

#include <gst/gst.h>

#include "media_elements/remb/KmsRembBase.h"

typedef struct {
  GObject* rtpsess;  // referenced
  guint ssrc;        // remote media SSRC from the SDP, 0 if unknown
  gboolean listed;   // named in the REMB (the video); else only measured
  guint64 last_bytes_received;
  guint64 last_packets_received;
  guint64 last_packets_received_expected;
} KmsRlRemoteSession;

// Where a statistics pass finds the RTP sources of a session: by default its
// "sources" property. Returns a new array of referenced objects with the
// properties "ssrc", "is-validated", "is-sender" and "stats", or NULL.
typedef GPtrArray* (*KmsRlGetSourcesFunc)(GObject* rtpsess, gpointer user_data);

typedef struct {
  KmsRembBase base;
  GSList* remote_sessions;  // KmsRlRemoteSession*, owned; guarded by base.mutex
  guint min_bw;             // kbit/s, 0 = none
  guint max_bw;             // kbit/s, 0 = none
  guint packets_recv_interval_top;
  gfloat exponential_factor;
  gint lineal_factor_min;
  gfloat lineal_factor_grade;
  gfloat decrement_factor;
  gfloat threshold_factor;
  gint up_losses;
  guint remb;
  guint remb_sent;
  GstClockTime last_sent_time;
  gboolean probed;
  gboolean start_interval;  // the next interval is the one the stream began in
  guint threshold;
  guint lineal_factor;
  guint max_br;
  guint avg_br;
  GstClockTime last_time;
  guint64 fraction_lost_record;
  KmsRlGetSourcesFunc get_sources;  // never null
  gpointer get_sources_data;
} KmsRembLocal;

KmsRembLocal* kms_remb_local_create(GObject* rtpsession, guint min_bw, guint max_bw);
void kms_remb_local_add_remote_session(KmsRembLocal* rl, GObject* rtpsess, guint ssrc);
void kms_remb_local_add_measured_session(KmsRembLocal* rl, GObject* rtpsess, guint ssrc);
void kms_remb_local_destroy(KmsRembLocal* rl);

void kms_remb_local_set_params(KmsRembLocal* rl, GstStructure* params);
void kms_remb_local_get_params(KmsRembLocal* rl, GstStructure** params);

// Test seam: statistics from somewhere other than the session's own sources.
void kms_remb_local_set_sources_func(KmsRembLocal* rl, KmsRlGetSourcesFunc func,
                                     gpointer user_data);

// Handler of "on-sending-rtcp"; TRUE when a REMB packet was appended.
gboolean kms_remb_local_on_sending_rtcp(GObject* rtpsession, GstBuffer* buffer,
                                        gboolean is_early, KmsRembLocal* rl);

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_REMB_KMS_REMB_LOCAL_H
