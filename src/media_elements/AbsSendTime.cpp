/*
 * Stamps RTP packets leaving a pad with a 24-bit send time taken from the monotonic clock. Attach
 * installs StampProbe for both single buffers and buffer lists. For each call the probe reads the
 * clock once and Encode turns the microseconds into 6.18 fixed-point seconds. Stamp then writes
 * those three bytes, big-endian, into each packet's one-byte header extension. The probe always
 * returns GST_PAD_PROBE_OK, so a packet that cannot be stamped flows on unchanged.
 */
#include "media_elements/AbsSendTime.h"

#include <gst/rtp/gstrtpbuffer.h>

#include <cstring>

namespace orvane_sdk {
namespace media_elements {

namespace {

constexpr gint64 kMicrosecondsPerSecond = 1000000;

struct StampData {
  guint8 id;
  uint32_t value;
};

// Making the entry writable may replace it. Writing the result back through *buffer puts that copy
// into the list, and returning TRUE keeps the walk going.
gboolean StampListEntry(GstBuffer** buffer, guint, gpointer data) {
  const auto* stamp = static_cast<const StampData*>(data);
  *buffer = gst_buffer_make_writable(*buffer);
  AbsSendTime::Stamp(*buffer, stamp->id, stamp->value);
  return TRUE;
}

GstPadProbeReturn StampProbe(GstPad*, GstPadProbeInfo* info, gpointer data) {
  // The clock is read once per call, so all packets of one list carry the same value.
  const StampData stamp{static_cast<guint8>(GPOINTER_TO_UINT(data)),
                        AbsSendTime::Encode(g_get_monotonic_time())};
  if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (buffer == nullptr) return GST_PAD_PROBE_OK;
    // If making the buffer writable yields a copy, storing it back into the probe info makes that
    // copy the buffer that is pushed on.
    buffer = gst_buffer_make_writable(buffer);
    AbsSendTime::Stamp(buffer, stamp.id, stamp.value);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
  } else if ((info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    if (list == nullptr) return GST_PAD_PROBE_OK;
    list = gst_buffer_list_make_writable(list);
    gst_buffer_list_foreach(list, StampListEntry, const_cast<StampData*>(&stamp));
    GST_PAD_PROBE_INFO_DATA(info) = list;
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

uint32_t AbsSendTime::Encode(gint64 microseconds) {
  if (microseconds < 0) microseconds = 0;
  // Example: 1,500,000 microseconds gives (1500000 << 18) / 1000000 = 393216. The 24-bit mask
  // makes the value wrap every 64 seconds (2^24 / 2^18).
  const uint64_t fixed =
      (static_cast<uint64_t>(microseconds) << kFractionBits) / kMicrosecondsPerSecond;
  return static_cast<uint32_t>(fixed & kValueMask);
}

bool AbsSendTime::Stamp(GstBuffer* buffer, guint8 id, uint32_t value) {
  // One-byte header extensions allow ids 1 to 14 only.
  if (buffer == nullptr || id < 1 || id > 14) return false;
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(buffer, GST_MAP_READWRITE, &rtp)) return false;
  const guint8 bytes[3] = {static_cast<guint8>(value >> 16), static_cast<guint8>(value >> 8),
                           static_cast<guint8>(value)};
  // A packet that passes twice (a chain linked anew) keeps one extension.
  gpointer present = nullptr;
  guint present_size = 0;
  bool stamped;
  // An extension with this id and exactly three bytes is overwritten in place. Otherwise a new one
  // is added, and that can fail.
  if (gst_rtp_buffer_get_extension_onebyte_header(&rtp, id, 0, &present, &present_size) &&
      present_size == sizeof(bytes)) {
    std::memcpy(present, bytes, sizeof(bytes));
    stamped = true;
  } else {
    stamped = gst_rtp_buffer_add_extension_onebyte_header(&rtp, id, bytes, sizeof(bytes)) == TRUE;
  }
  gst_rtp_buffer_unmap(&rtp);
  return stamped;
}

void AbsSendTime::Attach(GstPad* pad, guint8 id) {
  if (pad == nullptr) return;
  gst_pad_add_probe(
      pad,
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      StampProbe, GUINT_TO_POINTER(id), nullptr);
}

}  // namespace media_elements
}  // namespace orvane_sdk
