// Offer edits run on descriptions built by webrtcbin, but the message may
// carry whatever the peer negotiated: any parsed description must be edited
// without crashing, and afterwards every m-line whose name contains "video"
// carries the conference flag and the video-orientation extension as id 4.

#include <gst/gst.h>
#include <gst/sdp/sdp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media_elements/SdpUtils.h"

using orvane_sdk::media_elements::kRECVONLY;
using orvane_sdk::media_elements::kSENDONLY;
using orvane_sdk::media_elements::SdpUtils;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gst_init(nullptr, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto type = (data[0] & 1) != 0 ? kSENDONLY : kRECVONLY;
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new(&message);
  gst_sdp_message_parse_buffer(data + 1, static_cast<guint>(size - 1), message);
  const std::string text = SdpUtils::FixWebRtcOffer(message, type, "orsdk0");
  if (text.empty()) abort();
  for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
    const GstSDPMedia* media = gst_sdp_message_get_media(message, i);
    const char* name = gst_sdp_media_get_media(media);
    if (name == nullptr || std::strstr(name, "video") == nullptr) continue;
    const char* flag = nullptr;
    for (guint n = 0; (flag = gst_sdp_media_get_attribute_val_n(media, "x-google-flag", n)); ++n) {
      if (std::strcmp(flag, "conference") == 0) break;
    }
    if (flag == nullptr) abort();
    const char* extmap = nullptr;
    for (guint n = 0; (extmap = gst_sdp_media_get_attribute_val_n(media, "extmap", n)); ++n) {
      if (std::strcmp(extmap, "4 urn:3gpp:video-orientation") == 0) break;
    }
    if (extmap == nullptr) abort();
  }
  gst_sdp_message_free(message);
  return 0;
}
