// Remote answers come from the media server: any text must be read without
// crashing, and every candidate found must be the value of an "a=candidate:"
// line of that text ("a=candidate" without a value gives an empty one).

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "media_elements/SdpUtils.h"

using orvane_sdk::media_elements::SdpUtils;

namespace {

void CheckFoundIn(const std::string& text, const std::vector<std::string>& candidates) {
  for (const auto& candidate : candidates) {
    if (!candidate.empty() && text.find("candidate:" + candidate) == std::string::npos) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gst_init(nullptr, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const auto collection = SdpUtils::GetIceCandidatesFromSdpAnswer(text);
    CheckFoundIn(text, collection.audio_candidates_);
    CheckFoundIn(text, collection.video_candidates_);
  } catch (const std::runtime_error&) {
    // Not a session description.
  }
  return 0;
}
