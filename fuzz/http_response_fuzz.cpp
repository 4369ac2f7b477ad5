// RestClient's response framing, fed from bytes with no network. Properties:
//   - the same bytes give the same result whether they arrive at once, one
//     byte at a time or in uneven pieces (the network decides the pieces);
//   - nothing kept ever exceeds the caps, and a response over a cap keeps
//     nothing;
//   - only 200 and 201 are accepted, and a refused response keeps nothing.
// The first input byte picks small caps, so that the caps are reached often.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "HttpResponseReader.h"

namespace {

using orvane_sdk::HttpResponseLimits;
using orvane_sdk::HttpResponseReader;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

HttpResponseReader Read(const HttpResponseLimits& limits, const std::string& text,
                        size_t piece) {
  HttpResponseReader reader(limits);
  size_t at = 0;
  while (at < text.size() && reader.WantsMore()) {
    const size_t take = std::min(piece, text.size() - at);
    reader.Feed(text.data() + at, take);
    at += take;
    piece = piece % 7 + 1;  // uneven pieces after the first
  }
  reader.EndOfStream();
  return reader;
}

bool Same(const HttpResponseReader& a, const HttpResponseReader& b) {
  return a.state() == b.state() && a.status_code() == b.status_code() &&
         a.headers() == b.headers() && a.body() == b.body() && a.error() == b.error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  HttpResponseLimits limits;
  if (data[0] & 1) {
    limits.max_header_bytes = 16 + data[0];
    limits.max_body_bytes = 8 + (data[0] >> 1);
  }
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  HttpResponseReader whole(limits);
  whole.Feed(text.data(), text.size());
  whole.EndOfStream();
  Check(!whole.WantsMore());
  Check(Same(whole, Read(limits, text, 1)));
  Check(Same(whole, Read(limits, text, 1 + (data[0] % 13))));

  using State = HttpResponseReader::State;
  size_t head = 0;
  for (const auto& [name, value] : whole.headers()) {
    Check(name.find('\n') == std::string::npos && value.find('\n') == std::string::npos);
    head += name.size() + value.size();
  }
  Check(head <= limits.max_header_bytes);
  Check(whole.body().size() <= limits.max_body_bytes);
  Check(whole.body().find('\n') == std::string::npos);
  switch (whole.state()) {
    case State::kComplete:
      Check(whole.status_code() == 200 || whole.status_code() == 201);
      Check(whole.error().empty());
      break;
    case State::kRefused:
      Check(whole.status_code() != 200 && whole.status_code() != 201);
      Check(whole.headers().empty() && whole.body().empty());
      break;
    case State::kFailed:
      Check(!whole.error().empty());
      Check(whole.headers().empty() && whole.body().empty());
      break;
    default:
      Check(false);
  }
  return 0;
}
