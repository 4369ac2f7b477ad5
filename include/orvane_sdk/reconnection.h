#ifndef ORVANE_SDK_RECONNECTION_H
#define ORVANE_SDK_RECONNECTION_H

/**
 * @file reconnection.h
 * How a room detects a lost connection and recovers from it (see
 * @ref reconnection for the rules).
 *
 * Process-wide; a room takes the values in force when IOrvaneClient::ConnectTo
 * creates it and keeps them for its life.
 *
 * Example: give up after 20 s instead of 60 s.
 * @code
 *   orvane_sdk::ReconnectionSettings reconnection = orvane_sdk::GetReconnectionSettings();
 *   reconnection.totalLimitMs = 20000;
 *   orvane_sdk::SetReconnectionSettings(reconnection);
 * @endcode
 */

#include "orvane_sdk/orvane_export.h"

namespace orvane_sdk {

/// Detection of lost connections and automatic recovery.
struct ReconnectionSettings {
  /// Recover from lost connections. False: a lost signalling connection ends
  /// the room (OnError, then OnRoomDisconnected) and a failed media connection
  /// is only logged, as in library versions without recovery.
  bool enabled = true;
  /// Back-off of the second attempt in milliseconds; the first one starts at
  /// once, every later one waits twice as long as the one before.
  int firstRetryDelayMs = 500;
  /// Longest back-off in milliseconds.
  int maxRetryDelayMs = 5000;
  /// Random spread of each back-off: a delay d becomes a value between
  /// d × (1 − retryJitter) and d × (1 + retryJitter), then at most
  /// maxRetryDelayMs. 0 to 1.
  double retryJitter = 0.5;
  /// How long, from the detection of the loss, the room tries before it gives
  /// up (OnError, then OnRoomDisconnected).
  int totalLimitMs = 60000;
  /// How long one attempt may take to rejoin (fresh credentials, both
  /// signalling connections, the media server's confirmation) before the
  /// next attempt starts.
  int attemptLimitMs = 15000;
  /// How long a media connection may stay "disconnected" (ICE) before it is
  /// taken as lost; a "failed" one is lost at once.
  int mediaDisconnectedLimitMs = 3000;
  /// The moderation server's connection is lost when nothing, not even the
  /// answer to a WebSocket ping, arrives for this long (milliseconds; a ping
  /// is sent after half of it without traffic). 0: no pings, no time limit.
  /// The media server's connection follows its own keep-alive (the
  /// "pingInterval" + "pingTimeout" that the server announces).
  int moderationKeepAliveMs = 20000;
};

/**
 * Sets the reconnection settings of the rooms created from now on, in every
 * client of the process. Values out of range are clamped (delays and limits
 * at least 0, the jitter between 0 and 1, maxRetryDelayMs at least
 * firstRetryDelayMs). Thread-safe; does not block.
 * @param settings The new settings (copied).
 */
ORVANE_SDK_API void SetReconnectionSettings(const ReconnectionSettings& settings);

/**
 * The settings that new rooms would use now. Thread-safe; does not block.
 * @return A copy of the current settings.
 */
ORVANE_SDK_API ReconnectionSettings GetReconnectionSettings();

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_RECONNECTION_H
