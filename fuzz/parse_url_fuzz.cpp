// Utility::ParseUrl splits the signalling URLs (the Licode token's host, the
// moderation server's address): any text must split without crashing, and the
// parts must put the URL back together (a port separator with an empty port
// is the only thing not kept).

#include <cstddef>
#include <cstdint>
#include <string>

#include "Utility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using orvane_sdk::Utility;
  const std::string url(reinterpret_cast<const char*>(data), size);
  const orvane_sdk::WebAddressData parts = Utility::ParseUrl(url);
  const bool has_scheme = url.find("://") != std::string::npos;
  const std::string prefix = has_scheme ? parts.protocol_ + "://" + parts.host_ : parts.host_;
  if (!parts.sub_url_.empty() && parts.sub_url_[0] != '/') __builtin_trap();
  if (parts.host_.find('/') != std::string::npos) __builtin_trap();
  if (!parts.port_.empty()) {
    if (prefix + ":" + parts.port_ + parts.sub_url_ != url) __builtin_trap();
  } else if (prefix + parts.sub_url_ != url && prefix + ":" + parts.sub_url_ != url) {
    __builtin_trap();
  }
  return 0;
}
