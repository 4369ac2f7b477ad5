#ifndef ORVANE_SDK_NETWORK_LIMITS_H
#define ORVANE_SDK_NETWORK_LIMITS_H

// Time limits of the library's network steps, kept in one place. Every step has
// a deadline so that a silent or stalled peer ends in a logged error instead of
// holding the caller's thread until the operating system gives up.

#include <chrono>
#include <cstddef>

namespace orvane_sdk {

// HTTPS requests (RestClient). The exchange limit bounds the whole call, from
// the start of name resolution to the last byte of the response; the step
// limits end a single step earlier.
constexpr std::chrono::milliseconds kHttpsResolveTimeout{10000};
constexpr std::chrono::milliseconds kHttpsConnectTimeout{10000};
constexpr std::chrono::milliseconds kHttpsHandshakeTimeout{10000};
constexpr std::chrono::milliseconds kHttpsExchangeTimeout{30000};
// What one HTTPS response may occupy: the status line and headers, and the
// body. The biggest legitimate answer is a user's file list (a few hundred
// bytes per file); a server that sends more is refused rather than buffered.
constexpr size_t kHttpsMaxHeaderBytes = 64 * 1024;
constexpr size_t kHttpsMaxBodyBytes = 8 * 1024 * 1024;

// From the start of the Licode connection to the media server's join
// confirmation. (The moderation server's acceptance has no limit: a waiting
// room may hold a participant until a moderator admits it.)
constexpr std::chrono::milliseconds kLicodeJoinTimeout{30000};

// From a publish, subscribe or unsubscribe request to the media server's
// answer. The room stays up when it passes; the application is told.
constexpr std::chrono::milliseconds kLicodeRequestTimeout{10000};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_NETWORK_LIMITS_H
