/*
 * Turns what webrtcbin writes into the media server's SDP dialect and reads values back out of the
 * server's descriptions. PrepareLocalOffer, FixSdpMedia and PrepareLocalAnswer edit a
 * GstSDPMessage in place through the GStreamer SDP API. The end of FixWebRtcOffer and all of
 * EditLocalOffer work on printed text with plain search and replace. ServerMid and
 * IsWebRtcBinBundle serve both paths and leave names that are already renamed as they are, so an
 * offer can pass through the message edit and then the text edit. The readers return 0, -1, "" or
 * an empty list when an attribute is absent.
 */
#include "media_elements/SdpUtils.h"

#include <glib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "media_elements/GHandle.h"

namespace orvane_sdk {
namespace media_elements {

namespace {

// An "extmap" attribute value.
std::string Extmap(int id, const char* uri) { return std::to_string(id) + " " + uri; }

// The session-level "a=extmap" lines of the mid and rtp-stream-id extensions
// that the media server reads first in every section.
std::string MediaServerExtensionLines() {
  // Ids 4, 5 and 6 go to mid, rtp-stream-id and repaired-rtp-stream-id; EditLocalOffer moves the
  // video extensions that FixSdpMedia put on 4 and 6 out of their way.
  return "a=extmap:" + Extmap(4, SdpUtils::kMidUri) + "\r\n" + "a=extmap:" +
         Extmap(5, SdpUtils::kRtpStreamIdUri) + "\r\n" + "a=extmap:" +
         Extmap(6, SdpUtils::kRepairedRtpStreamIdUri) + "\r\n";
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Searching on from past the inserted text means a replacement that contains from is not
    // matched again, so the loop ends.
    pos += to.size();
  }
}

// Inserts the media server's extension lines after the first line of the
// first section that starts with `m_line`; false when there is none.
bool InsertExtensionsAfter(std::string& offer, const std::string& m_line) {
  // Only the first match counts; EditLocalOffer passes a part that begins with its own m-line, so
  // this finds that part's first line.
  const size_t section = offer.find(m_line);
  if (section == std::string::npos) return false;
  const size_t line_end = offer.find("\r\n", section);
  // An m-line not ended by CRLF gets no extensions.
  if (line_end == std::string::npos) return false;
  offer.insert(line_end + 2, MediaServerExtensionLines());
  return true;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A null value becomes "", so the string comparisons never see a null pointer.
std::string Text(const gchar* value) { return value != nullptr ? value : ""; }

// Empty text is not all digits, so a bare "video" stays as it is.
bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// webrtcbin names each section's media by its kind and m-line index
// ("audio0", "video1", "video2" for a simulcast layer...); the server names
// it by the index alone. Anything else is not webrtcbin's and stays.
std::string ServerMid(const std::string& mid) {
  // For example, "audio0" gives "0" and "video2" gives "2", while "audio1", "video0" and "video1x"
  // stay as they are.
  if (mid == SdpUtils::kWebRtcBinAudioMid) return SdpUtils::kAudioMid;
  if (mid == SdpUtils::kWebRtcBinVideoMid) return SdpUtils::kVideoMid;
  for (const char* kind : {"audio", "video"}) {
    const std::string prefix(kind);
    if (mid.rfind(prefix, 0) != 0) continue;
    // Limiting the index to five digits keeps std::stoi within int, and AllDigits rules out signs
    // and an empty index, so stoi cannot throw here.
    const std::string index = mid.substr(prefix.size());
    // Indices 0 and 1 belong to the audio and the video section only.
    if (AllDigits(index) && index.size() < 6 && std::stoi(index) >= 2) return index;
  }
  return mid;
}

// "BUNDLE audio0 video1" and the same followed by webrtcbin's further
// sections; any other group is the server's own already.
bool IsWebRtcBinBundle(const std::string& value, std::string* renamed) {
  // For example, "BUNDLE audio0 video1 video2" becomes "BUNDLE 0 1 2".
  const std::string head = std::string("BUNDLE ") + SdpUtils::kWebRtcBinAudioMid + " " +
                           SdpUtils::kWebRtcBinVideoMid;
  if (value.rfind(head, 0) != 0) return false;
  std::string rest = value.substr(head.size());
  std::string result = std::string("BUNDLE ") + SdpUtils::kAudioMid + " " + SdpUtils::kVideoMid;
  size_t at = 0;
  while (at < rest.size()) {
    // Each further name must follow exactly one space and must be one that ServerMid renames; an
    // empty name from a double or trailing space, or a foreign name, leaves the whole group
    // unchanged.
    if (rest[at] != ' ') return false;
    const size_t end = rest.find(' ', at + 1);
    const std::string token = rest.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    const std::string mid = ServerMid(token);
    if (mid == token) return false;
    result += " " + mid;
    at = end == std::string::npos ? rest.size() : end;
  }
  *renamed = result;
  return true;
}

// The media inside the message; the accessor only hands it out const.
GstSDPMedia* MediaAt(GstSDPMessage* message, guint index) {
  // Edits made through this pointer change the message's own section.
  return const_cast<GstSDPMedia*>(gst_sdp_message_get_media(message, index));
}

void ReplaceMediaAttribute(GstSDPMedia* media, guint index, const char* key, const char* value) {
  GstSDPAttribute replacement;
  // gst_sdp_attribute_set copies key and value, so callers can pass the c_str of locals, or the
  // key of the very attribute being replaced.
  gst_sdp_attribute_set(&replacement, key, value);
  gst_sdp_media_replace_attribute(media, index, &replacement);
}

}  // namespace

std::string SdpUtils::Replace(std::string str, const std::string& from, const std::string& to) {
  // Only the first occurrence changes; ReplaceAll is used where every section must change.
  const size_t position = str.find(from);
  if (position == std::string::npos) return str;
  return str.replace(position, from.size(), to);
}

void SdpUtils::FixSdpMedia(GstSDPMedia* media, const std::string& type) {
  if (media == nullptr) throw std::invalid_argument("media can't be NULL");
  // Any type containing "video" counts; every other section is left unchanged.
  if (type.find("video") == std::string::npos) return;

  // A video m-line without any payload format has nothing to give feedback
  // for; the other attributes still apply.
  const gchar* format = gst_sdp_media_get_format(media, 0);
  // For example, a first format of "96" gives "a=rtcp-fb:96 goog-remb".
  if (format != nullptr && *format != '\0') {
    gst_sdp_media_add_attribute(media, "rtcp-fb", (std::string(format) + " goog-remb").c_str());
  }
  gst_sdp_media_add_attribute(media, "x-google-flag", "conference");
  // Video offer ids: toffset 2, abs-send-time 3, orientation 4, playout-delay 6, content type 7,
  // timing 8. Id 5 stays free, and EditLocalOffer later moves 4 and 6 to 13 and 14 to make room
  // for the server's extensions.
  gst_sdp_media_add_attribute(media, "extmap", Extmap(2, kToffsetUri).c_str());
  gst_sdp_media_add_attribute(media, "extmap",
                              Extmap(kOfferAbsSendTimeId, kAbsSendTimeUri).c_str());
  gst_sdp_media_add_attribute(media, "extmap", Extmap(4, kVideoOrientationUri).c_str());
  gst_sdp_media_add_attribute(media, "extmap", Extmap(6, kPlayoutDelayUri).c_str());
  gst_sdp_media_add_attribute(media, "extmap", Extmap(7, kVideoContentTypeUri).c_str());
  gst_sdp_media_add_attribute(media, "extmap", Extmap(8, kVideoTimingUri).c_str());
}

void SdpUtils::PrepareLocalOffer(GstSDPMessage* sdp) {
  if (sdp == nullptr) throw std::invalid_argument("SdpMessage can't be NULL");
  // The length is read again on each pass; a replace keeps both the count and the index of the
  // attribute.
  for (guint i = 0; i < gst_sdp_message_attributes_len(sdp); ++i) {
    const GstSDPAttribute* attribute = gst_sdp_message_get_attribute(sdp, i);
    std::string server_bundle;
    if (g_strcmp0(attribute->key, "group") == 0 &&
        IsWebRtcBinBundle(Text(attribute->value), &server_bundle)) {
      GstSDPAttribute replacement;
      gst_sdp_attribute_set(&replacement, "group", server_bundle.c_str());
      gst_sdp_message_replace_attribute(sdp, i, &replacement);
    }
  }
  for (guint m = 0; m < gst_sdp_message_medias_len(sdp); ++m) {
    GstSDPMedia* media = MediaAt(sdp, m);
    std::string label;
    // label ends up as the text after "msid:" in the last attribute of the section whose value
    // ends in audio or video; for example, an ssrc value "1234 msid:stream audio" gives "stream
    // audio".
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
      const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
      if (Text(attribute->key) == "mid") {
        const std::string mid = ServerMid(Text(attribute->value));
        if (mid != Text(attribute->value)) {
          ReplaceMediaAttribute(media, i, "mid", mid.c_str());
          // The attribute is read again after the replace, so the msid check below sees the new
          // value.
          attribute = gst_sdp_media_get_attribute(media, i);
        }
      }
      const std::string value = Text(attribute->value);
      const size_t at = value.find("msid:");
      if (at != std::string::npos && (EndsWith(value, "audio") || EndsWith(value, "video"))) {
        label = value.substr(at + 5);
      }
    }
    // Adding after the scan keeps the new attribute out of it; a section without such an attribute
    // gets no msid.
    if (!label.empty()) gst_sdp_media_add_attribute(media, "msid", label.c_str());
  }
}

std::string SdpUtils::EditLocalOffer(std::string offer) {
  // Sections beyond the second keep webrtcbin's names unless renamed here.
  std::string renamed;
  // The first pass goes line by line and keeps each line's CRLF, or its absence on a last line. It
  // renames only "a=mid:" values and webrtcbin's BUNDLE group; for example, "a=mid:video2" becomes
  // "a=mid:2".
  for (size_t at = 0; at < offer.size();) {
    size_t end = offer.find("\r\n", at);
    end = end == std::string::npos ? offer.size() : end + 2;
    std::string line = offer.substr(at, end - at);
    const size_t text_end = line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0
                                ? line.size() - 2
                                : line.size();
    const std::string value = line.substr(0, text_end);
    std::string bundle;
    if (value.rfind("a=mid:", 0) == 0) {
      line = "a=mid:" + ServerMid(value.substr(6)) + line.substr(text_end);
    } else if (value.rfind("a=group:", 0) == 0 && IsWebRtcBinBundle(value.substr(8), &bundle)) {
      line = "a=group:" + bundle + line.substr(text_end);
    }
    renamed += line;
    at = end;
  }
  offer = renamed;
  // These whole-text replaces then change "audio0" and "video1" wherever else they still occur.
  ReplaceAll(offer, kWebRtcBinAudioMid, kAudioMid);
  ReplaceAll(offer, kWebRtcBinVideoMid, kVideoMid);
  // Every section, the second layer of a simulcast video included, gets the
  // server's extensions first; in a video section they displace the
  // orientation and playout-delay ids.
  std::string edited;
  size_t at = 0;
  while (at < offer.size()) {
    // The text is cut before each line that starts with "m="; the session part comes first, and
    // since each part keeps its CRLFs, joining the parts gives back the text.
    size_t next = offer.find("\r\nm=", at);
    next = next == std::string::npos ? offer.size() : next + 2;
    std::string part = offer.substr(at, next - at);
    const bool audio = part.rfind("m=audio", 0) == 0;
    const bool video = part.rfind("m=video", 0) == 0;
    // part.substr(0, 7) is "m=audio" or "m=video", so the lines go after the part's own m-line,
    // and only a video part that got them has ids moved. The match includes the URI, so the new
    // lines with ids 4 and 6, which carry other URIs, stay. For example, "a=extmap:4
    // urn:3gpp:video-orientation" becomes "a=extmap:13 urn:3gpp:video-orientation".
    if ((audio || video) && InsertExtensionsAfter(part, part.substr(0, 7)) && video) {
      part = Replace(part, "a=extmap:" + Extmap(4, kVideoOrientationUri),
                     "a=extmap:" + Extmap(13, kVideoOrientationUri));
      part = Replace(part, "a=extmap:" + Extmap(6, kPlayoutDelayUri),
                     "a=extmap:" + Extmap(14, kPlayoutDelayUri));
    }
    edited += part;
    at = next;
  }
  return edited;
}

void SdpUtils::PrepareLocalAnswer(GstSDPMessage* sdp) {
  if (sdp == nullptr) throw std::invalid_argument("SdpMessage can't be NULL");
  // The leading space makes the printed line "a=msid-semantic: WMS".
  gst_sdp_message_add_attribute(sdp, "msid-semantic", " WMS");
  for (guint m = 0; m < gst_sdp_message_medias_len(sdp); ++m) {
    GstSDPMedia* media = MediaAt(sdp, m);
    // Every section gets the same RTCP line and trickle option, whatever its kind.
    gst_sdp_media_add_attribute(media, "rtcp", "9 IN IP4 0.0.0.0");
    gst_sdp_media_add_attribute(media, "ice-options", "trickle");
    const std::string name = Text(gst_sdp_media_get_media(media));
    // fmt is the section's first payload format; for example, "98" gives "98 goog-remb" and "98
    // profile-id=0".
    const std::string fmt = Text(gst_sdp_media_get_format(media, 0));
    if (name.rfind("video", 0) == 0) {
      gst_sdp_media_add_attribute(media, "rtcp-fb", (fmt + " goog-remb").c_str());
      gst_sdp_media_add_attribute(media, "fmtp", (fmt + " profile-id=0").c_str());
      // The answer's video ids differ from the offer's: toffset 14, abs-send-time 2, orientation
      // 13, playout-delay 12.
      gst_sdp_media_add_attribute(media, "extmap", Extmap(14, kToffsetUri).c_str());
      gst_sdp_media_add_attribute(media, "extmap", Extmap(2, kAbsSendTimeUri).c_str());
      gst_sdp_media_add_attribute(media, "extmap", Extmap(13, kVideoOrientationUri).c_str());
      gst_sdp_media_add_attribute(media, "extmap", Extmap(12, kPlayoutDelayUri).c_str());
    } else if (name.rfind("audio", 0) == 0) {
      for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
        const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
        std::string value = Text(attribute->value);
        // Only the first "OPUS" in each value changes; for example, "111 OPUS/48000/2" becomes
        // "111 opus/48000/2".
        const size_t at = value.find("OPUS");
        if (at == std::string::npos) continue;
        value.replace(at, 4, "opus");
        // The key is copied into the replacement before the old attribute, which owns
        // attribute->key, is replaced.
        ReplaceMediaAttribute(media, i, attribute->key, value.c_str());
      }
      // For example, payload 111 gives "111 minptime=10;useinbandfec=1".
      gst_sdp_media_add_attribute(media, "fmtp", (fmt + " minptime=10;useinbandfec=1").c_str());
      gst_sdp_media_add_attribute(media, "extmap", Extmap(1, kAudioLevelUri).c_str());
      gst_sdp_media_add_attribute(media, "extmap", Extmap(2, kAbsSendTimeUri).c_str());
    }
  }
}

std::string SdpUtils::FixWebRtcOffer(GstSDPMessage* sdpMessage, WebRtcEndpointType type,
                                     const std::string& label) {
  if (sdpMessage == nullptr) throw std::invalid_argument("SdpMessage can't be NULL");
  if (label.empty()) throw std::invalid_argument("label can't be empty");

  const guint medias = gst_sdp_message_medias_len(sdpMessage);
  for (guint i = 0; i < medias; ++i) {
    GstSDPMedia* media = MediaAt(sdpMessage, i);
    if (media == nullptr) continue;
    const gchar* name = gst_sdp_media_get_media(media);
    FixSdpMedia(media, name != nullptr ? name : "");
  }

  GHandle<gchar> printed = Adopt(gst_sdp_message_as_text(sdpMessage));
  // When nothing is printed, text stays empty and the replaces below leave it so.
  std::string text = printed ? printed.get() : "";

  // The session's msid semantic goes right after the first "t=0 0" line; text without that exact
  // line gets none.
  text = Replace(text, "t=0 0\r\n", "t=0 0\r\na=msid-semantic: WMS *\r\n");
  // Either upper-case rtpmap becomes "opus/48000/2", and the channel count is added where it is
  // missing; each replace changes only its first match.
  text = Replace(text, "OPUS/48000\r\n", "opus/48000/2\r\n");
  text = Replace(text, "OPUS/48000/2\r\n", "opus/48000/2\r\n");
  // Every section takes the stream's direction, a simulcast layer's too.
  if (type == kSENDONLY) {
    // Only sections marked sendrecv change; any other type keeps sendrecv as it is.
    ReplaceAll(text, "a=sendrecv\r\n", "a=sendonly\r\n");
  } else if (type == kRECVONLY) {
    ReplaceAll(text, "a=sendrecv\r\n", "a=recvonly\r\n");
  }
  // The first "b=AS:500" line is swapped for the conference flag; any other bandwidth line stays.
  text = Replace(text, "b=AS:500\r\n", "a=x-google-flag:conference\r\n");
  return text;
}

std::vector<std::string> SdpUtils::GetIceCandidates(GstSDPMessage* sdp_message, int line_index) {
  std::vector<std::string> candidates;
  if (sdp_message == nullptr) return candidates;
  // A negative line_index cast to guint becomes very large, so it also gives an empty list.
  if (static_cast<guint>(line_index) >= gst_sdp_message_medias_len(sdp_message)) {
    return candidates;
  }
  const GstSDPMedia* media = gst_sdp_message_get_media(sdp_message, static_cast<guint>(line_index));
  if (media == nullptr) return candidates;
  // Reads the n-th "candidate" attribute in order until none is left.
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
  GHandle<GstSDPMessage> message = Adopt(raw);
  // The parser accepts any text line by line; a description must at least
  // carry its "v=" line to count as one.
  if (sdp.empty() ||
      gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()),
                                   static_cast<guint>(sdp.size()), message.get()) != GST_SDP_OK ||
      gst_sdp_message_get_version(message.get()) == nullptr) {
    throw std::runtime_error("Failed to parse sdp message");
  }
  // Section 0 is taken as audio and section 1 as video; a description with a single section gives
  // an empty video list.
  IceCandidateCollection collection;
  collection.audio_candidates_ = GetIceCandidates(message.get(), 0);
  collection.video_candidates_ = GetIceCandidates(message.get(), 1);
  return collection;
}

int SdpUtils::GetVideoOrientationExtensionId(const GstSDPMedia* media) {
  return sdp_utils_get_ext_header_id(media, kVideoOrientationUri);
}

bool SdpUtils::OffersNack(const GstSDPMedia* media) {
  for (guint i = 0;; ++i) {
    const gchar* value = gst_sdp_media_get_attribute_val_n(media, "rtcp-fb", i);
    if (value == nullptr) return false;
    // The value is split on single spaces: "96 nack" and "* nack" match, while "96 nack pli" has
    // three parts and does not.
    g_auto(GStrv) parts = g_strsplit(value, " ", -1);
    if (g_strv_length(parts) == 2 && std::string(parts[1]) == "nack") return true;
  }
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
  // Only the first "mid" attribute is read.
  const gchar* mid = gst_sdp_media_get_attribute_val(media, "mid");
  return mid != nullptr ? mid : "";
}

guint32 SdpUtils::ConvertSsrc(const gchar* text, std::string* problem) {
  if (text == nullptr) return 0;
  // No end pointer is checked, so trailing text is ignored. For example, "1234abc" gives 1234,
  // while "4294967296", which is 2^32, is rejected with a problem text.
  const gint64 value = g_ascii_strtoll(text, nullptr, 10);
  if (value < 0 || value >= (G_GINT64_CONSTANT(1) << 32)) {
    if (problem != nullptr) *problem = "SSRC " + std::to_string(value) + " not valid";
    return 0;
  }
  return static_cast<guint32>(value);
}

guint32 SdpUtils::SsrcFromFidGroup(const GstSDPMedia* media, guint position,
                                   std::string* problem) {
  const gchar* value = gst_sdp_media_get_attribute_val(media, "ssrc-group");
  if (value == nullptr) return 0;
  g_autoptr(GRegex) regex =
      g_regex_new("^FID (?<ssrcs>[0-9\\ ]+)$", static_cast<GRegexCompileFlags>(0),
                  static_cast<GRegexMatchFlags>(0), nullptr);
  g_autoptr(GMatchInfo) match = nullptr;
  if (regex == nullptr || !g_regex_match(regex, value, static_cast<GRegexMatchFlags>(0), &match)) {
    return 0;
  }
  g_autofree gchar* ssrcs = g_match_info_fetch_named(match, "ssrcs");
  g_auto(GStrv) parts = g_strsplit(ssrcs, " ", -1);
  const guint length = g_strv_length(parts);
  // For example, position 2 of two SSRCs sets the problem "Pos '2' greater than len '2'".
  if (position >= length) {
    if (problem != nullptr) {
      *problem = "Pos '" + std::to_string(position) + "' greater than len '" +
                 std::to_string(length) + "'";
    }
    return 0;
  }
  return ConvertSsrc(parts[position], problem);
}

guint32 SdpUtils::SsrcFromAttribute(const GstSDPMedia* media, std::string* problem) {
  const gchar* value = gst_sdp_media_get_attribute_val(media, "ssrc");
  if (value == nullptr) return 0;
  // The leading digits are the SSRC; for example, "1234 cname:x" gives 1234.
  g_autoptr(GRegex) regex = g_regex_new("^(?<ssrc>[0-9]+)(.*)?$", static_cast<GRegexCompileFlags>(0),
                                        static_cast<GRegexMatchFlags>(0), nullptr);
  g_autoptr(GMatchInfo) match = nullptr;
  if (regex == nullptr || !g_regex_match(regex, value, static_cast<GRegexMatchFlags>(0), &match)) {
    return 0;
  }
  g_autofree gchar* ssrc = g_match_info_fetch_named(match, "ssrc");
  return ConvertSsrc(ssrc, problem);
}

guint32 SdpUtils::RemoteSsrc(const GstSDPMedia* media, std::string* problem) {
  const guint32 ssrc = SsrcFromFidGroup(media, 0, problem);
  // A 0 from the group lookup, whether the group is absent or invalid, falls back to the ssrc
  // attribute; a problem text from the group lookup is kept unless the fallback sets its own.
  return ssrc != 0 ? ssrc : SsrcFromAttribute(media, problem);
}

}  // namespace media_elements
}  // namespace orvane_sdk

namespace {

// atoi semantics (leading number, "3/sendonly" gives 3) without its undefined
// behaviour on numbers outside int.
int LeadingInt(const std::string& text) {
  // errno is cleared first because strtol sets it only on a range error.
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  // Values out of range clamp by sign; for example, "99999999999" gives INT_MAX and "-99999999999"
  // gives INT_MIN.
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
    // An extmap value reads "<id>[/<direction>] <uri> [<attributes>]", and the URI is the text
    // between the first and second spaces; for example, "3/sendonly urn:3gpp:video-orientation"
    // gives 3.
    const size_t first_space = text.find(' ');
    // A value without a space has no URI and is skipped.
    if (first_space == std::string::npos) continue;
    const size_t second_space = text.find(' ', first_space + 1);
    const std::string uri = text.substr(
        first_space + 1,
        second_space == std::string::npos ? std::string::npos : second_space - first_space - 1);
    if (uri == header) return LeadingInt(text.substr(0, first_space));
  }
  return -1;
}
