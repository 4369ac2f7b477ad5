#ifndef ORVANE_SDK_MEDIA_ELEMENTS_SDP_UTILS_H
#define ORVANE_SDK_MEDIA_ELEMENTS_SDP_UTILS_H

// Session-description edits and lookups shared by the streams and the room,
// on top of the GStreamer SDP library. Stateless; safe on any thread. Bad
// input is reported by throwing (std::invalid_argument for bad arguments,
// std::runtime_error for SDP that cannot be created, parsed or fetched);
// nothing here logs.

#include <gst/sdp/sdp.h>

#include <string>
#include <vector>

#include "media_elements/IceCandidateCollection.h"
#include "media_elements/MediaTypes.h"

namespace orvane_sdk {
namespace media_elements {

class SdpUtils {
 public:
  // Turns a locally created offer into the text the media server expects:
  // video m-lines get REMB feedback, the conference flag and the header
  // extensions the server uses; the session gets "msid-semantic"; Opus is
  // written in lower case with two channels; the first two directions become
  // "sendonly" or "recvonly". Edits sdpMessage itself. label must be non-empty.
  static std::string FixWebRtcOffer(GstSDPMessage* sdpMessage, WebRtcEndpointType type,
                                    const std::string& label);
  static IceCandidateCollection GetIceCandidatesFromSdpAnswer(const std::string& sdp);
  // The id of the "urn:3gpp:video-orientation" extension, or -1.
  static int GetVideoOrientationExtensionId(const GstSDPMedia* media);
  // The "mid" of the m-line, or "" when it has none.
  static std::string GetMediaName(GstSDPMessage* sdpMessage, int mLineIndex);

 private:
  static std::string Replace(std::string str, const std::string& from, const std::string& to);
  static void FixSdpMedia(GstSDPMedia* media, const std::string& type);
  static std::vector<std::string> GetIceCandidates(GstSDPMessage* sdp_message, int line_index);
};

}  // namespace media_elements
}  // namespace orvane_sdk

// The id of the first "extmap" of media whose URI is header, or -1.
int sdp_utils_get_ext_header_id(const GstSDPMedia* media, const char* header);

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_SDP_UTILS_H
