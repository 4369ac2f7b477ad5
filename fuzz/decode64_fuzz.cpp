// Utility::Decode64 reads the media server's token from the service: any text
// must decode or give "", and never more bytes than the text can carry.
// Encode64 and Decode64 must be inverse on any bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Utility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using orvane_sdk::Utility;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string decoded = Utility::Decode64(text);
  if (decoded.size() > (text.size() + 3) / 4 * 3) __builtin_trap();
  if (Utility::Decode64(Utility::Encode64(text)) != text) __builtin_trap();
  return 0;
}
