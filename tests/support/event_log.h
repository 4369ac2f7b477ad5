#ifndef ORVANE_TESTS_SUPPORT_EVENT_LOG_H
#define ORVANE_TESTS_SUPPORT_EVENT_LOG_H

// The tests' one record of calls and events: a thread-safe list of texts, one
// per call ("Stop", "OnError <text>", ...), with bounded waits. Fakes and
// observers of internal interfaces record into one; several may share it, so
// that a test sees the order across them.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_timing.h"

namespace orvane_test {

class EventLog {
 public:
  void Record(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  size_t Count(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(prefix);
  }

  // Waits until `count` events start with `prefix`.
  bool WaitFor(const std::string& prefix, size_t count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, orvane_test::ScaledTimeout(timeout), [&] { return CountLocked(prefix) >= count; });
  }

  // Waits until done(events) holds.
  bool WaitUntil(const std::function<bool(const std::vector<std::string>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, orvane_test::ScaledTimeout(timeout), [&] { return done(events_); });
  }

  // The first event that starts with `prefix`, or "".
  std::string Find(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& event : events_) {
      if (event.compare(0, prefix.size(), prefix) == 0) return event;
    }
    return "";
  }

 private:
  size_t CountLocked(const std::string& prefix) const {
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](const auto& e) {
      return e.compare(0, prefix.size(), prefix) == 0;
    }));
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;  // guarded by mutex_
};

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_EVENT_LOG_H
