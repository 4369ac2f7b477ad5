#ifndef ORVANE_SDK_MEDIA_ELEMENTS_TRAFFIC_WATCH_H
#define ORVANE_SDK_MEDIA_ELEMENTS_TRAFFIC_WATCH_H

// Tells when a media connection stops receiving. webrtcbin's ICE agent
// (libnice without consent checks) keeps a connection "connected" however long
// nothing arrives, so the stream derives "disconnected" from the traffic, as
// browsers do: a probe stamps every RTP and RTCP datagram that the ICE
// transport's source delivers (the media server sends RTCP at least once a
// second on a connection that carries media), and a timer on the library's
// loop thread reports "not receiving" once nothing has arrived for the limit,
// and "receiving" again with the first datagram after that. A connection on
// which no media arrived yet (a publisher that sends nothing) is never
// reported.
//
//   1. Start(pad, limit, report) adds the probe and the timer.
//   2. report(false) / report(true) on the loop thread, alternating.
//   3. Stop removes the probe; no report follows it.
//
// Threads: Start and Stop from any thread but the loop thread's reports;
// mutex_ guards the state and is never held while report runs.

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "media_elements/GHandle.h"

namespace orvane_sdk {
namespace media_elements {

class TrafficWatch : public std::enable_shared_from_this<TrafficWatch> {
 public:
  using Clock = std::chrono::steady_clock;
  using Report = std::function<void(bool receiving)>;

  // Null when the pad is null.
  static std::shared_ptr<TrafficWatch> Start(GstPad* pad, std::chrono::milliseconds limit,
                                             Report report);
  ~TrafficWatch();
  void Stop();

  TrafficWatch(const TrafficWatch&) = delete;
  TrafficWatch& operator=(const TrafficWatch&) = delete;

 private:
  TrafficWatch(std::chrono::milliseconds limit, Report report);
  void ScheduleCheck();
  void Check();

  const std::chrono::milliseconds limit_;
  const Report report_;
  // When the last RTP or RTCP datagram arrived (steady clock ticks; 0: none
  // yet); shared with the probe.
  const std::shared_ptr<std::atomic<Clock::rep>> last_;

  std::mutex mutex_;  // guards the members below
  GHandle<GstPad> pad_;
  gulong probe_ = 0;
  bool stopped_ = false;
  bool receiving_ = true;
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_TRAFFIC_WATCH_H
