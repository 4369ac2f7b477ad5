// The SSRC that a subscriber's key-frame requests go to is read from the
// media server's offer (SdpUtils::RemoteSsrc: the FID group, else the first
// "ssrc" line; ConvertSsrc for the number). Any description must give either
// 0 or an SSRC that is written in it, and ConvertSsrc must take any text.

#include <gst/gst.h>
#include <gst/sdp/sdp.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "media_elements/SdpUtils.h"

using orvane_sdk::media_elements::SdpUtils;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gst_init(nullptr, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string sdp(reinterpret_cast<const char*>(data), size);
  (void)SdpUtils::ConvertSsrc(sdp.c_str());

  GstSDPMessage* message = nullptr;
  gst_sdp_message_new(&message);
  gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()),
                               static_cast<guint>(sdp.size()), message);
  const guint medias = gst_sdp_message_medias_len(message);
  for (guint i = 0; i < medias; ++i) {
    const GstSDPMedia* media = gst_sdp_message_get_media(message, i);
    for (guint position = 0; position < 3; ++position) {
      (void)SdpUtils::SsrcFromFidGroup(media, position);
    }
    const guint32 ssrc = SdpUtils::RemoteSsrc(media);
    if (ssrc != 0 && sdp.find(std::to_string(ssrc)) == std::string::npos) __builtin_trap();
  }
  gst_sdp_message_free(message);
  return 0;
}
