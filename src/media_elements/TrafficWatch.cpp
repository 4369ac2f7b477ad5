/*
 * Watches a pad for media datagrams and reports on the library's loop when traffic stops or comes
 * back. The pad probe writes a steady-clock stamp into an atomic, reached through a heap-held
 * shared_ptr that the probe's destroy notify frees, so the probe never touches the watch itself. A
 * delayed task re-posts itself after every check and holds only a weak pointer, so destroying the
 * watch ends the chain. Stop removes the probe and makes the next check return without re-posting.
 */
#include "media_elements/TrafficWatch.h"

#include <algorithm>

#include "MainLoop.h"

namespace orvane_sdk {
namespace media_elements {

namespace {

using Stamp = std::shared_ptr<std::atomic<TrafficWatch::Clock::rep>>;

TrafficWatch::Clock::rep Now() { return TrafficWatch::Clock::now().time_since_epoch().count(); }

// RTP and RTCP start with version 2 (first byte 128 to 191); STUN, DTLS and
// the rest do not. Only media traffic counts: a connection whose publisher
// sends nothing carries only the handshakes.
bool IsRtpOrRtcp(GstBuffer* buffer) {
  guint8 first = 0;
  // A buffer shorter than one byte extracts nothing and does not count.
  return buffer != nullptr && gst_buffer_extract(buffer, 0, &first, 1) == 1 && first >= 128 &&
         first < 192;
}

GstPadProbeReturn OnDatagram(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstBuffer* buffer = nullptr;
  // For a list only its first buffer is looked at.
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    if (list != nullptr && gst_buffer_list_length(list) > 0) buffer = gst_buffer_list_get(list, 0);
  } else {
    buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  }
  if (IsRtpOrRtcp(buffer)) (*static_cast<Stamp*>(data))->store(Now());
  return GST_PAD_PROBE_OK;
}

void FreeStamp(gpointer data) { delete static_cast<Stamp*>(data); }

}  // namespace

TrafficWatch::TrafficWatch(std::chrono::milliseconds limit, Report report)
    : limit_(limit),
      report_(std::move(report)),
      last_(std::make_shared<std::atomic<Clock::rep>>(0)) {}

TrafficWatch::~TrafficWatch() { Stop(); }

std::shared_ptr<TrafficWatch> TrafficWatch::Start(GstPad* pad, std::chrono::milliseconds limit,
                                                  Report report) {
  if (pad == nullptr) return nullptr;
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<TrafficWatch> watch(new TrafficWatch(limit, std::move(report)));
  {
    std::lock_guard<std::mutex> lock(watch->mutex_);
    watch->pad_ = TakeReference(pad);
    watch->probe_ = gst_pad_add_probe(
        pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        &OnDatagram, new Stamp(watch->last_), &FreeStamp);
  }
  // Must follow the shared_ptr's creation: weak_from_this is empty before it.
  watch->ScheduleCheck();
  return watch;
}

void TrafficWatch::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Repeat calls, including the destructor's, do nothing.
  if (stopped_) return;
  stopped_ = true;
  if (pad_ && probe_ != 0) gst_pad_remove_probe(pad_.get(), probe_);
  probe_ = 0;
  pad_.reset();
}

void TrafficWatch::ScheduleCheck() {
  // A few looks per limit: "not receiving" is told at most a quarter late.
  const auto period = std::max(std::chrono::milliseconds(50), limit_ / 4);
  std::weak_ptr<TrafficWatch> weak = weak_from_this();
  MainLoop::PostDelayed(period, [weak]() {
    if (auto watch = weak.lock()) watch->Check();
  });
}

void TrafficWatch::Check() {
  bool changed = false;
  bool receiving = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    const Clock::rep last = last_->load();
    // Not armed before the first media datagram.
    const auto silent = last == 0 ? Clock::duration::zero()
                                  : Clock::now() - Clock::time_point(Clock::duration(last));
    receiving = silent < limit_;
    // receiving_ starts true, so the first report can only be false.
    changed = receiving != receiving_;
    receiving_ = receiving;
  }
  // Runs outside the mutex, so report may call Stop.
  if (changed) report_(receiving);
  ScheduleCheck();
}

}  // namespace media_elements
}  // namespace orvane_sdk
