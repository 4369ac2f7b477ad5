/*
 * Keeps the process-wide reconnection settings and computes the wait before each recovery attempt.
 * SetReconnectionSettings and GetReconnectionSettings share one settings object behind one mutex,
 * and every set value first passes through ClampReconnectionSettings. A ReconnectBackoff clamps
 * its own copy at construction and derives each delay from it, doubling from the first delay up to
 * the cap and spreading it by the jitter with a random draw in [0, 1).
 */
#include "ReconnectBackoff.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <random>

#include "Logger/Logger.h"

namespace orvane_sdk {

namespace {

// A function-local static, so the mutex exists at first use whatever the order in which the
// namespace-scope objects of other translation units are initialised.
std::mutex& SettingsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by SettingsMutex().
ReconnectionSettings& CurrentSettings() {
  static ReconnectionSettings settings;
  return settings;
}

}  // namespace

// Takes its argument by value and returns the fixed copy. Negative times become 0, and the maximum
// delay is raised to at least the first delay: first -5 and max -10 give 0 and 0; first 2000 and
// max 500 give 2000 and 2000. The jitter is held to [0, 1].
ReconnectionSettings ClampReconnectionSettings(ReconnectionSettings settings) {
  settings.firstRetryDelayMs = std::max(0, settings.firstRetryDelayMs);
  settings.maxRetryDelayMs = std::max(settings.firstRetryDelayMs, settings.maxRetryDelayMs);
  if (!(settings.retryJitter >= 0.0)) settings.retryJitter = 0.0;  // also NaN
  settings.retryJitter = std::min(1.0, settings.retryJitter);
  settings.totalLimitMs = std::max(0, settings.totalLimitMs);
  settings.attemptLimitMs = std::max(0, settings.attemptLimitMs);
  settings.mediaDisconnectedLimitMs = std::max(0, settings.mediaDisconnectedLimitMs);
  settings.moderationKeepAliveMs = std::max(0, settings.moderationKeepAliveMs);
  return settings;
}

void SetReconnectionSettings(const ReconnectionSettings& settings) {
  // Clamped before the lock is taken, and logged after it is released, so the lock is held only
  // for the copy.
  const ReconnectionSettings clamped = ClampReconnectionSettings(settings);
  {
    std::lock_guard<std::mutex> lock(SettingsMutex());
    CurrentSettings() = clamped;
  }
  Logger::getInstance()->logInfo(
      "Reconnection", std::string("Recovery ") + (clamped.enabled ? "on" : "off") +
                          "; retry delay " + std::to_string(clamped.firstRetryDelayMs) + " to " +
                          std::to_string(clamped.maxRetryDelayMs) + " ms; limit " +
                          std::to_string(clamped.totalLimitMs) + " ms");
}

// Returns a copy, so a caller never reads the shared object while another thread replaces it.
ReconnectionSettings GetReconnectionSettings() {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  return CurrentSettings();
}

ReconnectBackoff::ReconnectBackoff(const ReconnectionSettings& settings,
                                   std::function<double()> random01)
    : settings_(ClampReconnectionSettings(settings)), random01_(std::move(random01)) {
  // The generator is held by a shared_ptr because std::function needs a copyable callable; it is
  // seeded once from std::random_device.
  if (!random01_) {
    auto generator = std::make_shared<std::mt19937>(std::random_device{}());
    random01_ = [generator]() {
      return std::uniform_real_distribution<double>(0.0, 1.0)(*generator);
    };
  }
}

// Attempt 1, and any value below it, starts at once. Example with first 1000 ms, max 30000 ms,
// jitter 0.2: attempt 4 has 2 doublings, base 4000; a draw of 0.75 gives spread 0.1 and a delay of
// 4400 ms. Attempt 7 gives 32000, capped to 30000.
std::chrono::milliseconds ReconnectBackoff::DelayBefore(int attempt) {
  if (attempt <= 1) return std::chrono::milliseconds(0);
  // Doubling from the first delay; the exponent is bounded so that the
  // product cannot overflow before the cap applies.
  const int doublings = std::min(attempt - 2, 30);
  const double base = std::min<double>(settings_.maxRetryDelayMs,
                                       settings_.firstRetryDelayMs * std::ldexp(1.0, doublings));
  const double spread = settings_.retryJitter * (2.0 * random01_() - 1.0);
  // The cap applies again after the jitter, so at the cap the jitter can only shorten the wait,
  // never lengthen it.
  const double delay = std::min<double>(settings_.maxRetryDelayMs, base * (1.0 + spread));
  // The spread lies in [-jitter, +jitter] and jitter is at most 1, so the delay cannot fall below
  // 0; the max is kept as a guard and the result is truncated to whole milliseconds.
  return std::chrono::milliseconds(static_cast<long long>(std::max(0.0, delay)));
}

}  // namespace orvane_sdk
