#ifndef ORVANE_SDK_MEDIA_ELEMENTS_NACK_STORM_H
#define ORVANE_SDK_MEDIA_ELEMENTS_NACK_STORM_H

// When receivers ask for more resent video than a short burst, a key frame
// serves them better than the resends. After a blackout a receiver asks for
// every packet of the gap at once; resent in one burst, they overflow the
// buffers along the path, are asked for again and again, and a receiver that
// waits for them asks for a key frame only seconds later.
//
//   1. CountNacked(fci) gives the packets that one generic NACK names.
//   2. Asked(packets, now) for each NACK the session receives: true when the
//      packets asked for within the last window reach the limit and no key
//      frame was forced within the quiet time; the count then starts anew.
//
// Threads: the RTP session's RTCP thread, or any; mutex_ guards the counts.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace orvane_sdk {
namespace media_elements {

class NackStorm {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    size_t packets = 100;
    std::chrono::milliseconds window{1000};
    std::chrono::milliseconds quiet{1000};
  };

  NackStorm() : NackStorm(Limits{}) {}
  explicit NackStorm(const Limits& limits) : limits_(limits) {}

  // The packets a generic NACK's FCI names: each 4-byte entry names one
  // packet and up to 16 more in its bit mask. A trailing partial entry
  // counts nothing.
  static size_t CountNacked(const uint8_t* fci, size_t size);

  bool Asked(size_t packets, Clock::time_point now);

 private:
  const Limits limits_;
  std::mutex mutex_;
  std::deque<std::pair<Clock::time_point, size_t>> recent_;  // guarded by mutex_
  size_t in_window_ = 0;                                     // guarded by mutex_
  Clock::time_point last_key_frame_{};                       // guarded by mutex_
  bool forced_ = false;                                      // guarded by mutex_
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_NACK_STORM_H
