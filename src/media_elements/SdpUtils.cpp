#include "media_elements/SdpUtils.h"

#include <glib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace orvane_sdk {
namespace media_elements {

namespace {

const char kAbsSendTimeUri[] = "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";
const char kPlayoutDelayUri[] = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
const char kVideoContentTypeUri[] =
    "http://www.webrtc.org/experiments/rtp-hdrext/video-content-type";
const char kVideoTimingUri[] = "http://www.webrtc.org/experiments/rtp-hdrext/video-timing";
const char kVideoOrientationUri[] = "urn:3gpp:video-orientation";

struct SdpMessageFree {
  void operator()(GstSDPMessage* message) const { gst_sdp_message_free(message); }
};
using SdpMessagePtr = std::unique_ptr<GstSDPMessage, SdpMessageFree>;

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};

}  // namespace

std::string SdpUtils::Replace(std::string str, const std::string& from, const std::string& to) {
  const size_t position = str.find(from);
  if (position == std::string::npos) return str;
  return str.replace(position, from.size(), to);
}

void SdpUtils::FixSdpMedia(GstSDPMedia* media, const std::string& type) {
  if (media == nullptr) throw std::invalid_argument("media can't be NULL");
  if (type.find("video") == std::string::npos) return;

  // A video m-line without any payload format has nothing to give feedback
  // for; the other attributes still apply.
  const gchar* format = gst_sdp_media_get_format(media, 0);
  if (format != nullptr && *format != '\0') {
    gst_sdp_media_add_attribute(media, "rtcp-fb", (std::string(format) + " goog-remb").c_str());
  }
  gst_sdp_media_add_attribute(media, "x-google-flag", "conference");
  gst_sdp_media_add_attribute(media, "extmap", "2 urn:ietf:params:rtp-hdrext:toffset");
  gst_sdp_media_add_attribute(media, "extmap", (std::string("3 ") + kAbsSendTimeUri).c_str());
  gst_sdp_media_add_attribute(media, "extmap", (std::string("4 ") + kVideoOrientationUri).c_str());
  gst_sdp_media_add_attribute(media, "extmap", (std::string("6 ") + kPlayoutDelayUri).c_str());
  gst_sdp_media_add_attribute(media, "extmap",
                              (std::string("7 ") + kVideoContentTypeUri).c_str());
  gst_sdp_media_add_attribute(media, "extmap", (std::string("8 ") + kVideoTimingUri).c_str());
}

std::string SdpUtils::FixWebRtcOffer(GstSDPMessage* sdpMessage, WebRtcEndpointType type,
                                     const std::string& label) {
  if (sdpMessage == nullptr) throw std::invalid_argument("SdpMessage can't be NULL");
  if (label.empty()) throw std::invalid_argument("label can't be empty");

  const guint medias = gst_sdp_message_medias_len(sdpMessage);
  for (guint i = 0; i < medias; ++i) {
    // The media lives inside the message; the accessor only hands it out const.
    auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdpMessage, i));
    if (media == nullptr) continue;
    const gchar* name = gst_sdp_media_get_media(media);
    FixSdpMedia(media, name != nullptr ? name : "");
  }

  std::unique_ptr<gchar, GFreeDeleter> printed(gst_sdp_message_as_text(sdpMessage));
  std::string text = printed ? printed.get() : "";

  text = Replace(text, "t=0 0\r\n", "t=0 0\r\na=msid-semantic: WMS *\r\n");
  text = Replace(text, "OPUS/48000\r\n", "opus/48000/2\r\n");
  text = Replace(text, "OPUS/48000/2\r\n", "opus/48000/2\r\n");
  if (type == kSENDONLY) {
    text = Replace(text, "sendrecv", "sendonly");
    text = Replace(text, "sendrecv", "sendonly");
  } else if (type == kRECVONLY) {
    text = Replace(text, "sendrecv", "recvonly");
    text = Replace(text, "sendrecv", "recvonly");
  }
  text = Replace(text, "b=AS:500\r\n", "a=x-google-flag:conference\r\n");
  return text;
}

std::vector<std::string> SdpUtils::GetIceCandidates(GstSDPMessage* sdp_message, int line_index) {
  std::vector<std::string> candidates;
  if (sdp_message == nullptr) return candidates;
  if (static_cast<guint>(line_index) >= gst_sdp_message_medias_len(sdp_message)) {
    return candidates;
  }
  const GstSDPMedia* media = gst_sdp_message_get_media(sdp_message, static_cast<guint>(line_index));
  if (media == nullptr) return candidates;
  for (guint n = 0;; ++n) {
    const gchar* value = gst_sdp_media_get_attribute_val_n(media, "candidate", n);
    if (value == nullptr) break;
    candidates.emplace_back(value);
  }
  return candidates;
}

IceCandidateCollection SdpUtils::GetIceCandidatesFromSdpAnswer(const std::string& sdp) {
  GstSDPMessage* raw = nullptr;
  if (gst_sdp_message_new(&raw) != GST_SDP_OK || raw == nullptr) {
    throw std::runtime_error("Failed to create sdp message object");
  }
  SdpMessagePtr message(raw);
  // The parser accepts any text line by line; a description must at least
  // carry its "v=" line to count as one.
  if (sdp.empty() ||
      gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()),
                                   static_cast<guint>(sdp.size()), message.get()) != GST_SDP_OK ||
      gst_sdp_message_get_version(message.get()) == nullptr) {
    throw std::runtime_error("Failed to parse sdp message");
  }
  IceCandidateCollection collection;
  collection.audio_candidates_ = GetIceCandidates(message.get(), 0);
  collection.video_candidates_ = GetIceCandidates(message.get(), 1);
  return collection;
}

int SdpUtils::GetVideoOrientationExtensionId(const GstSDPMedia* media) {
  return sdp_utils_get_ext_header_id(media, kVideoOrientationUri);
}

std::string SdpUtils::GetMediaName(GstSDPMessage* sdpMessage, int mLineIndex) {
  if (sdpMessage == nullptr) throw std::invalid_argument("sdp message can't be NULL");
  const guint medias = gst_sdp_message_medias_len(sdpMessage);
  if (mLineIndex < 0 || static_cast<guint>(mLineIndex) >= medias) {
    throw std::invalid_argument("Incorrect media index: " + std::to_string(mLineIndex) +
                                " , medias num: " + std::to_string(medias));
  }
  const GstSDPMedia* media = gst_sdp_message_get_media(sdpMessage, static_cast<guint>(mLineIndex));
  if (media == nullptr) {
    throw std::runtime_error("Failed to get media at position " + std::to_string(mLineIndex));
  }
  const gchar* mid = gst_sdp_media_get_attribute_val(media, "mid");
  return mid != nullptr ? mid : "";
}

}  // namespace media_elements
}  // namespace orvane_sdk

namespace {

// atoi semantics (leading number, "3/sendonly" gives 3) without its undefined
// behaviour on numbers outside int.
int LeadingInt(const std::string& text) {
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value > INT_MAX || value < INT_MIN) return value < 0 ? INT_MIN : INT_MAX;
  return static_cast<int>(value);
}

}  // namespace

int sdp_utils_get_ext_header_id(const GstSDPMedia* media, const char* header) {
  if (media == nullptr || header == nullptr) return -1;
  for (guint n = 0;; ++n) {
    const gchar* value = gst_sdp_media_get_attribute_val_n(media, "extmap", n);
    if (value == nullptr) break;
    const std::string text(value);
    const size_t first_space = text.find(' ');
    if (first_space == std::string::npos) continue;
    const size_t second_space = text.find(' ', first_space + 1);
    const std::string uri = text.substr(
        first_space + 1,
        second_space == std::string::npos ? std::string::npos : second_space - first_space - 1);
    if (uri == header) return LeadingInt(text.substr(0, first_space));
  }
  return -1;
}
