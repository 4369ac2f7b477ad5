#ifndef ORVANE_SDK_RECONNECT_BACKOFF_H
#define ORVANE_SDK_RECONNECT_BACKOFF_H

// The timing of a room's recovery attempts: the first starts at once, the
// second after the first delay, every later one after twice the delay before
// it, capped, each spread at random by the jitter; the whole recovery within
// a total limit. Also the one place that makes settings usable (clamping).
//
// Threads: the settings functions are thread-safe; a ReconnectBackoff object
// is used by one thread at a time.

#include <chrono>
#include <functional>

#include "orvane_sdk/reconnection.h"

namespace orvane_sdk {

// The settings with every value in its range (see SetReconnectionSettings).
ReconnectionSettings ClampReconnectionSettings(ReconnectionSettings settings);

class ReconnectBackoff {
 public:
  // random01 returns a value in [0, 1); the default draws from a generator of
  // this object.
  explicit ReconnectBackoff(const ReconnectionSettings& settings,
                            std::function<double()> random01 = nullptr);

  // The wait before attempt `attempt` (1 for the first after the loss).
  std::chrono::milliseconds DelayBefore(int attempt);

 private:
  const ReconnectionSettings settings_;
  std::function<double()> random01_;
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_RECONNECT_BACKOFF_H
