/*
 * Hooks every rtprtxsend inside a webrtcbin with a source-pad probe and lets each retransmission
 * request through only while a token bucket holds one packet's worth of bits; the bucket fills at
 * a share of the latest REMB. Watch covers the senders already present and those added later,
 * Limit marks and probes each sender once, and RequestProbe asks Allow. Each signal connection and
 * each probe owns a heap copy of a shared pointer to the limiter, which its destroy notify
 * releases.
 */
#include "media_elements/ResendLimiter.h"

#include <algorithm>
#include <string>

#include "Logger/Logger.h"
#include "media_elements/GstText.h"

namespace orvane_sdk {
namespace media_elements {

namespace {

constexpr char kLimitedMark[] = "orvane-resend-limited";
constexpr char kRetransmissionRequest[] = "GstRTPRetransmissionRequest";

using Holder = std::shared_ptr<ResendLimiter>;

// Destroy notify of a probe or a connection: deleting its Holder drops that one reference to the
// limiter.
void DropHolder(gpointer data) { delete static_cast<Holder*>(data); }
void DropHolderClosure(gpointer data, GClosure*) { DropHolder(data); }

bool IsRetransmissionRequest(GstEvent* event) {
  if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CUSTOM_UPSTREAM) return false;
  const GstStructure* s = gst_event_get_structure(event);
  return s != nullptr && gst_structure_has_name(s, kRetransmissionRequest);
}

bool IsRetransmissionSender(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  return factory != nullptr &&
         g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "rtprtxsend") == 0;
}

}  // namespace

void ResendLimiter::Watch(GstElement* webrtcbin) {
  if (webrtcbin == nullptr || !GST_IS_BIN(webrtcbin)) return;
  // Connecting before scanning the present children leaves no moment in which a new sender is
  // missed, and the mark in Limit stops a sender found both ways from getting two probes.
  // shared_from_this needs the limiter to be owned by a std::shared_ptr.
  g_signal_connect_data(webrtcbin, "deep-element-added", G_CALLBACK(OnDeepElementAdded),
                        new Holder(shared_from_this()), DropHolderClosure,
                        static_cast<GConnectFlags>(0));
  Limit(webrtcbin);  // the senders that exist already
}

void ResendLimiter::SetEstimate(uint32_t remb) {
  std::lock_guard<std::mutex> lock(mutex_);
  // For example, a REMB of 2,000,000 bit/s gives a rate of 200,000 bit/s.
  rate_ = static_cast<uint64_t>(remb) * kSharePercent / 100;
}

bool ResendLimiter::Allow(gint64 now_us) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (rate_ == 0) return true;
  // The bucket holds kBurstMs of the rate: 200,000 bits, room for 20 resends of 9,920 bits each.
  const double depth = static_cast<double>(rate_) * kBurstMs / 1000;
  // The first request finds the bucket full; a clock that has not advanced adds nothing.
  if (refilled_at_ == 0) {
    tokens_ = depth;
  } else if (now_us > refilled_at_) {
    tokens_ = std::min(depth, tokens_ + static_cast<double>(rate_) * (now_us - refilled_at_) / 1e6);
  }
  refilled_at_ = now_us;
  if (tokens_ < kPacketBits) {
    ++dropped_;
    return false;
  }
  tokens_ -= kPacketBits;
  return true;
}

uint64_t ResendLimiter::Dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

// |element| itself, or every sender inside it when it is a bin.
void ResendLimiter::Limit(GstElement* element) {
  if (element == nullptr) return;
  if (GST_IS_BIN(element)) {
    GstIterator* it =
        gst_bin_iterate_all_by_element_factory_name(GST_BIN(element), "rtprtxsend");
    if (it == nullptr) return;
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      Limit(GST_ELEMENT(g_value_get_object(&item)));
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return;
  }
  if (!IsRetransmissionSender(element)) return;
  // Once per sender, however often it is found.
  if (g_object_get_data(G_OBJECT(element), kLimitedMark) != nullptr) return;
  // The mark is set before the pad lookup, so a sender without a source pad is not examined again.
  g_object_set_data(G_OBJECT(element), kLimitedMark, GINT_TO_POINTER(1));
  g_autoptr(GstPad) src = gst_element_get_static_pad(element, "src");
  if (src == nullptr) return;
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, RequestProbe,
                    new Holder(shared_from_this()), DropHolder);
  Logger::getInstance()->logDebug(
      "ResendLimiter", "Resends of " + ElementName(element) + " kept within a share of the REMB");
}

void ResendLimiter::OnDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer self) {
  (*static_cast<Holder*>(self))->Limit(element);
}

GstPadProbeReturn ResendLimiter::RequestProbe(GstPad*, GstPadProbeInfo* info, gpointer self) {
  // Requests reach the sender by travelling upstream through its source pad, so a dropped request
  // never arrives and its packet is not resent.
  if (!IsRetransmissionRequest(GST_PAD_PROBE_INFO_EVENT(info))) return GST_PAD_PROBE_OK;
  return (*static_cast<Holder*>(self))->Allow(g_get_monotonic_time()) ? GST_PAD_PROBE_OK
                                                                       : GST_PAD_PROBE_DROP;
}

}  // namespace media_elements
}  // namespace orvane_sdk
