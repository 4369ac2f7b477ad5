// A remote stream's "attributes" come from other participants through the
// media server: StreamAttributes (and the LectureOptions inside) must read
// any text or refuse it with std::invalid_argument, also when it nests deeply,
// and every participant it lists must be found again by ContainsParticipant.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "media_elements/LectureOptions.h"
#include "media_elements/StreamAttributes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    orvane_sdk::StreamAttributes attributes(text);
    if (attributes.lectureOptions_) {
      for (const auto& participant : attributes.lectureOptions_->participants_) {
        if (!attributes.lectureOptions_->ContainsParticipant(participant)) __builtin_trap();
      }
    }
  } catch (const std::invalid_argument&) {
  }
  try {
    orvane_sdk::LectureOptions options(text);
    (void)options.ContainsParticipant("p");
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
