// RedactSecrets and RedactSignallingText stand between every received or sent
// text and the log. Property: a secret seeded into any JSON document, under
// any secret member name and as any kind of value, does not survive, whether
// the document is logged as it is, as an escaped string inside another one,
// inside a Socket.IO event, or beside an SDP's ICE password, a URL query or an
// Authorization header. Arbitrary text must be redacted without crashing.
//
// Input: byte 0 picks the member name and the value kind, the rest is a JSON
// document (or, when it does not parse, the text of one string member).

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Logger/Redact.h"

namespace {

using orvane_sdk::RedactSecrets;
using orvane_sdk::RedactSignallingText;

constexpr std::array<const char*, 12> kSecretNames = {
    "token",  "password", "signature", "pin",        "accessPin",      "credential",
    "nuveId", "tokenId",  "inviteToken", "sdk_speech_key", "client_secret", "viewerAccessCode"};

const char kSecret[] = "Zq7Secret4Fuzz";
const char kNumericSecret[] = "73519028467";

std::string Write(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Adds a secret member to every object of the document (depth first, at most
// a few dozen), as the value kind `kind` picks.
void Seed(rapidjson::Value& value, rapidjson::Document::AllocatorType& allocator, uint8_t choice,
          int* budget) {
  if (*budget <= 0) return;
  if (value.IsObject()) {
    for (auto& member : value.GetObject()) Seed(member.value, allocator, choice, budget);
    --*budget;
    const char* name = kSecretNames[choice % kSecretNames.size()];
    rapidjson::Value secret;
    switch ((choice / kSecretNames.size()) % 4) {
      case 0:
        secret.SetString(kSecret, allocator);
        break;
      case 1:
        secret.SetInt64(std::stoll(kNumericSecret));
        break;
      case 2:
        secret.SetObject();
        secret.AddMember("inner", rapidjson::Value(kSecret, allocator), allocator);
        break;
      default:
        secret.SetArray();
        secret.PushBack(rapidjson::Value(kSecret, allocator), allocator);
        break;
    }
    value.AddMember(rapidjson::Value(name, allocator), secret, allocator);
  } else if (value.IsArray()) {
    for (auto& element : value.GetArray()) Seed(element, allocator, choice, budget);
  }
}

void ExpectHidden(const std::string& redacted) {
  if (redacted.find(kSecret) != std::string::npos ||
      redacted.find(kNumericSecret) != std::string::npos) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)RedactSecrets(text);
  (void)RedactSignallingText(text);
  if (text.find("Zq7") != std::string::npos || text.find("7351") != std::string::npos) return 0;

  rapidjson::Document document;
  document.Parse<rapidjson::kParseStopWhenDoneFlag>(text.c_str(), text.size());
  if (document.HasParseError() || !(document.IsObject() || document.IsArray())) {
    document.SetObject();
    document.AddMember("note", rapidjson::Value(text.c_str(), document.GetAllocator()),
                       document.GetAllocator());
  }
  int budget = 32;
  Seed(document, document.GetAllocator(), data[0], &budget);
  if (budget == 32) return 0;  // no object to seed (an array of scalars)
  const std::string json = Write(document);

  ExpectHidden(RedactSecrets(json));
  ExpectHidden(RedactSignallingText("42[\"publish\"," + json + "]"));
  rapidjson::Document outer(rapidjson::kObjectType);
  outer.AddMember("params", rapidjson::Value(json.c_str(), outer.GetAllocator()),
                  outer.GetAllocator());
  ExpectHidden(RedactSecrets(Write(outer)));
  ExpectHidden(RedactSignallingText(Write(outer)));

  const std::string plain = text.substr(0, 64);
  ExpectHidden(RedactSecrets("wss://h/p?" + plain + "&token=" + kSecret + "&room=r"));
  ExpectHidden(RedactSecrets(plain + "\r\nAuthorization: Bearer " + kSecret + "\r\n"));
  ExpectHidden(RedactSignallingText("v=0\r\n" + plain + "\r\na=ice-pwd:" + kSecret + "\r\n"));
  return 0;
}
