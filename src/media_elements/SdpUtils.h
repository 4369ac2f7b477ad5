#ifndef ORVANE_SDK_MEDIA_ELEMENTS_SDP_UTILS_H
#define ORVANE_SDK_MEDIA_ELEMENTS_SDP_UTILS_H

// The media server's SDP dialect: every edit that turns what webrtcbin writes
// into what the media server reads, the header-extension URIs and ids they
// use, and the lookups in the server's descriptions.
//
//   1. A publication's offer (Stream, on a webrtcbin thread): PrepareLocalOffer
//      renames the media ids "audio0"/"video1" to "0"/"1", and a simulcast
//      layer's third section "video2" to "2" (also in the BUNDLE group), and
//      adds each section's "msid" before the offer is applied locally;
//      FixWebRtcOffer then adds video feedback and extensions and prints the
//      text with the session's msid semantic, lower-case Opus and the stream's
//      direction in every section.
//   2. The room sends that text through EditLocalOffer, which puts the mid and
//      rtp-stream-id extensions (ids 4-6) first in every section and moves the
//      video extensions they displace to ids 13 and 14.
//   3. A subscription's answer (Stream, on a webrtcbin thread):
//      PrepareLocalAnswer adds the server's attributes (RTCP, trickle ICE,
//      feedback, Opus parameters, extensions) before it is applied and sent.
//   4. The server's descriptions: candidates (GetIceCandidatesFromSdpAnswer),
//      the video-orientation extension id, whether a section offers NACK, a
//      section's SSRC and its mid.
//
// Stateless; safe on any thread. Bad input is reported by throwing
// (std::invalid_argument for bad arguments, std::runtime_error for SDP that
// cannot be created, parsed or fetched); nothing here logs.

#include <gst/sdp/sdp.h>

#include <string>
#include <vector>

#include "media_elements/IceCandidateCollection.h"
#include "media_elements/MediaTypes.h"

namespace orvane_sdk {
namespace media_elements {

class SdpUtils {
 public:
  // RTP header-extension URIs of the dialect.
  static constexpr char kToffsetUri[] = "urn:ietf:params:rtp-hdrext:toffset";
  static constexpr char kAbsSendTimeUri[] =
      "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";
  static constexpr char kVideoOrientationUri[] = "urn:3gpp:video-orientation";
  // The abs-send-time id of the video sections of our offers: the published
  // video carries the extension under it.
  static constexpr int kOfferAbsSendTimeId = 3;
  static constexpr char kPlayoutDelayUri[] =
      "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
  static constexpr char kVideoContentTypeUri[] =
      "http://www.webrtc.org/experiments/rtp-hdrext/video-content-type";
  static constexpr char kVideoTimingUri[] =
      "http://www.webrtc.org/experiments/rtp-hdrext/video-timing";
  static constexpr char kAudioLevelUri[] = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
  static constexpr char kMidUri[] = "urn:ietf:params:rtp-hdrext:sdes:mid";
  static constexpr char kRtpStreamIdUri[] = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
  static constexpr char kRepairedRtpStreamIdUri[] =
      "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";

  // The media ids webrtcbin gives the audio and video sections, and the ones
  // the media server expects instead.
  static constexpr char kWebRtcBinAudioMid[] = "audio0";
  static constexpr char kWebRtcBinVideoMid[] = "video1";
  static constexpr char kAudioMid[] = "0";
  static constexpr char kVideoMid[] = "1";

  // Edits of a locally created offer before it is applied: media ids and the
  // BUNDLE group as the server names them (webrtcbin's "<kind><index>" becomes
  // "<index>"; other names stay), and an "msid" attribute in every
  // section that names its stream in another attribute ("... msid:<label>
  // audio|video"). sdpMessage must not be null.
  static void PrepareLocalOffer(GstSDPMessage* sdpMessage);
  // Turns a locally created offer into the text the media server expects:
  // video m-lines get REMB feedback, the conference flag and the header
  // extensions the server uses; the session gets "msid-semantic"; Opus is
  // written in lower case with two channels; every "sendrecv" section becomes
  // "sendonly" or "recvonly". Edits sdpMessage itself. label must be non-empty.
  static std::string FixWebRtcOffer(GstSDPMessage* sdpMessage, WebRtcEndpointType type,
                                    const std::string& label);
  // The offer text as it is sent: webrtcbin's media ids become the server's
  // (see PrepareLocalOffer), and every audio and video section gets the mid and
  // rtp-stream-id header extensions (ids 4-6) right after its m-line; in every
  // video section the video-orientation and playout-delay extensions that
  // used those ids move to 13 and 14.
  static std::string EditLocalOffer(std::string offer);
  // Edits of a locally created answer before it is applied and sent: RTCP
  // and trickle ICE in every section; REMB, the VP9 profile and the video
  // extensions in video sections; lower-case Opus, its parameters and the
  // audio extensions in audio sections. sdpMessage must not be null.
  static void PrepareLocalAnswer(GstSDPMessage* sdpMessage);

  static IceCandidateCollection GetIceCandidatesFromSdpAnswer(const std::string& sdp);
  // The id of the "urn:3gpp:video-orientation" extension, or -1.
  static int GetVideoOrientationExtensionId(const GstSDPMedia* media);
  // Whether the section offers plain NACK ("a=rtcp-fb:<pt> nack", or "*" for
  // every payload type): only then may lost packets be asked for.
  static bool OffersNack(const GstSDPMedia* media);
  // The SSRC a server's section sends with: the first of its
  // "ssrc-group:FID" line, else its first "ssrc" line; 0 when there is none
  // or the text is not an SSRC (0 to 2^32 - 1). Where text was found but
  // could not be used, *problem (when not null) says why.
  static guint32 RemoteSsrc(const GstSDPMedia* media, std::string* problem = nullptr);
  // The SSRC at `position` of "a=ssrc-group:FID <ssrc> <ssrc>"; 0 when absent.
  static guint32 SsrcFromFidGroup(const GstSDPMedia* media, guint position,
                                  std::string* problem = nullptr);
  // The leading number of the first "a=ssrc:" line; 0 when absent.
  static guint32 SsrcFromAttribute(const GstSDPMedia* media, std::string* problem = nullptr);
  // SSRC text as a number; 0 for text that cannot be an SSRC.
  static guint32 ConvertSsrc(const gchar* text, std::string* problem = nullptr);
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
