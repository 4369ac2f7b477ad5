// Every text frame from the moderation server goes through
// MWMessage::FillFromString: it must either decode or be refused with
// std::invalid_argument. Params that were decoded must parse again, and the
// participant objects in them must fill a Participant without crashing.

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "middleware/MWMessage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using orvane_sdk::middleware::MWMessage;
  const std::string text(reinterpret_cast<const char*>(data), size);
  MWMessage message;
  try {
    message.FillFromString(text);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  (void)message.GetMethod();
  const std::string params_text = message.GetParams();
  if (params_text.empty()) return 0;
  rapidjson::Document params;
  params.Parse(params_text.c_str(), params_text.size());
  if (params.HasParseError()) __builtin_trap();
  (void)MWMessage::ReadParticipant(params);
  if (params.IsObject()) {
    for (const char* key : {"participant", "participants"}) {
      auto member = params.FindMember(key);
      if (member == params.MemberEnd()) continue;
      (void)MWMessage::ReadParticipant(member->value);
      if (member->value.IsObject()) {
        for (const auto& entry : member->value.GetObject()) {
          (void)MWMessage::ReadParticipant(entry.value);
        }
      }
    }
  }
  return 0;
}
