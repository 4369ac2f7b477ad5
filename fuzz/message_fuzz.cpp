// Every text frame from the Licode server goes through Message::FillFromString:
// it must either decode or be refused with a standard exception, and every
// accessor must then answer without crashing. A decoded packet re-encoded as
// an event must stay one JSON array.

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "Message.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refused packets are logged and echoed; keep the fuzzer's output readable.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using orvane_sdk::Message;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Message message;
  try {
    message.FillFromString(text);
  } catch (const std::exception&) {
    return 0;
  }
  (void)message.GetId();
  (void)message.GetRequestId();
  (void)message.GetSize();
  (void)message.GetSocketGd();
  const std::string type = message.GetType();
  for (int index = -1; index < 4; ++index) (void)message.GetArrayData(index);
  for (auto mode : {orvane_sdk::WithACK, orvane_sdk::WithoutACK, orvane_sdk::ZeroMessage,
                    orvane_sdk::Unknown}) {
    const std::string body = message.GetBodyStr(mode);
    if (body.empty()) continue;
    rapidjson::Document payload;
    payload.Parse(body.c_str(), body.size());
    if (payload.HasParseError()) __builtin_trap();  // bodies are written back as JSON
    const std::string event = Message::EncodeEvent(mode, type, &payload, nullptr, true, 1, 2);
    rapidjson::Document array;
    const size_t bracket = event.find('[');
    array.Parse(event.c_str() + bracket, event.size() - bracket);
    if (bracket == std::string::npos || array.HasParseError() || !array.IsArray()) {
      __builtin_trap();
    }
  }
  return 0;
}
