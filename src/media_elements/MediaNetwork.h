#ifndef ORVANE_SDK_MEDIA_ELEMENTS_MEDIA_NETWORK_H
#define ORVANE_SDK_MEDIA_ELEMENTS_MEDIA_NETWORK_H

// Applies the process-wide MediaNetworkSettings (orvane_sdk/media_network.h)
// to a webrtcbin: its STUN server, and the local addresses its libnice agent
// gathers on. UPnP port mapping is always off: the media server is reached
// through host or STUN candidates, and UPnP discovery would multicast on every
// interface. Safe on any thread.

#include <gst/gst.h>

#include <string>

#include "orvane_sdk/media_network.h"

namespace orvane_sdk {
namespace media_elements {

class MediaNetwork {
 public:
  // Sets "stun-server" when a STUN server is configured.
  static void ApplyStunServer(GstElement* webrtcbin);
  // Restricts the ICE agent to the configured local addresses and turns UPnP
  // off. Call before the element leaves the NULL state. False (and logged)
  // when the agent cannot be reached or an address is not an IP address.
  static bool ApplyIceAddresses(GstElement* webrtcbin);
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_MEDIA_NETWORK_H
