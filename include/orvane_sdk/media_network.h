#ifndef ORVANE_SDK_MEDIA_NETWORK_H
#define ORVANE_SDK_MEDIA_NETWORK_H

/**
 * @file media_network.h
 * Where the library's WebRTC connections look for network paths.
 *
 * Process-wide; streams created after a call use the new values, running
 * streams keep theirs.
 *
 * The defaults use no STUN server and gather ICE candidates on every local
 * interface. A media server with a public address usually needs a STUN server
 * only when this device sits behind NAT; set MediaNetworkSettings::stunServer
 * then.
 *
 * Example: keep media on the loopback interface (a media server on the same
 * machine, as in tests and demos):
 * @code
 *   orvane_sdk::MediaNetworkSettings network;
 *   network.iceLocalAddresses = {"127.0.0.1"};
 *   orvane_sdk::SetMediaNetworkSettings(network);
 * @endcode
 */

#include <string>
#include <vector>

#include "orvane_sdk/orvane_export.h"

namespace orvane_sdk {

/// Network paths of the library's WebRTC connections.
struct MediaNetworkSettings {
  /// "stun://host:port"; empty: no STUN server is contacted.
  std::string stunServer;
  /// Local IP addresses on which ICE gathers candidates; empty: every interface.
  std::vector<std::string> iceLocalAddresses;
};

/**
 * Sets the network settings of streams created from now on, in every client
 * of the process. Thread-safe; does not block.
 * @param settings The new settings (copied).
 */
ORVANE_SDK_API void SetMediaNetworkSettings(const MediaNetworkSettings& settings);

/**
 * The settings that new streams would use now. Thread-safe; does not block.
 * @return A copy of the current settings.
 */
ORVANE_SDK_API MediaNetworkSettings GetMediaNetworkSettings();

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_NETWORK_H
