// Header-extension ids and media names are read from remote descriptions.
// Input: the first line is the extension URI looked up, the rest the SDP.
// Every lookup must stay inside the message; an id found must belong to an
// "extmap" whose URI is the one asked for; media names are read for every
// m-line and refused (std::invalid_argument) for indices outside.

#include <gst/gst.h>
#include <gst/sdp/sdp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "media_elements/SdpUtils.h"

using orvane_sdk::media_elements::SdpUtils;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gst_init(nullptr, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = input.find('\n');
  if (line_end == std::string::npos || line_end + 1 >= input.size()) return 0;
  // The lookup takes a C string: the header ends at its first NUL.
  const std::string header = input.substr(0, line_end).c_str();
  const std::string sdp = input.substr(line_end + 1);

  GstSDPMessage* message = nullptr;
  gst_sdp_message_new(&message);
  gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()),
                               static_cast<guint>(sdp.size()), message);
  const guint medias = gst_sdp_message_medias_len(message);
  for (guint i = 0; i < medias; ++i) {
    const GstSDPMedia* media = gst_sdp_message_get_media(message, i);
    const int orientation = SdpUtils::GetVideoOrientationExtensionId(media);
    if (orientation != -1 && sdp.find(" urn:3gpp:video-orientation") == std::string::npos) abort();
    const int id = sdp_utils_get_ext_header_id(media, header.c_str());
    if (id != -1 && sdp.find(" " + header) == std::string::npos) abort();
    (void)SdpUtils::GetMediaName(message, static_cast<int>(i));
  }
  for (int index : {-1, static_cast<int>(medias)}) {
    try {
      SdpUtils::GetMediaName(message, index);
      abort();
    } catch (const std::invalid_argument&) {
    }
  }
  gst_sdp_message_free(message);
  return 0;
}
