#ifndef ORVANE_TESTS_SUPPORT_WEBRTC_LOOPBACK_H
#define ORVANE_TESTS_SUPPORT_WEBRTC_LOOPBACK_H

// webrtcbin helpers for tests: keep ICE on loopback and run negotiation steps
// synchronously. Nothing here contacts any address but 127.0.0.1.

#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API
#endif
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <string>

#include "media_elements/GHandle.h"

namespace orvane_test {

// No STUN or TURN server, no UPnP, and candidates only from 127.0.0.1.
void RestrictIceToLoopback(GstElement* webrtcbin);

// Emits "create-offer" / "create-answer" and waits (bounded) for the reply;
// null on failure. The caller owns the result.
GstWebRTCSessionDescription* CreateOffer(GstElement* webrtcbin);
GstWebRTCSessionDescription* CreateAnswer(GstElement* webrtcbin);

// Emits "set-local-description" or "set-remote-description" and waits for
// the promise; false on failure.
bool SetLocalDescription(GstElement* webrtcbin, GstWebRTCSessionDescription* description);
bool SetRemoteDescription(GstElement* webrtcbin, GstWebRTCSessionDescription* description);

// Parses SDP text into a description of the given type; null on failure.
GstWebRTCSessionDescription* ParseDescription(GstWebRTCSDPType type, const std::string& sdp);

std::string SdpText(const GstSDPMessage* sdp);
// The SDP text as a message, parsed as far as it goes.
orvane_sdk::media_elements::GHandle<GstSDPMessage> ParseSdp(const std::string& text);

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_WEBRTC_LOOPBACK_H
