/*
 * Talks to the conference service's control endpoint over HTTPS with a bearer token and reads its
 * JSON answers. Post and Get are the raw calls under /_control/, and Log, WaitForLog and
 * WaitForClients build polling on Get. The free functions parse JSON text with a small dotted-path
 * lookup, Find. The Socket.IO packet helpers share Compact with them.
 */
#include "support/service_control.h"
#include "support/test_timing.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <stdexcept>
#include <thread>

#include "RestClient.h"

namespace orvane_test {

namespace {

std::string Compact(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

const rapidjson::Value* Find(const rapidjson::Value& root, const std::string& path) {
  // Walks the path one dot-separated key at a time. "connections.0.kind" takes member connections,
  // then element 0 of that array, then member kind. Any missing step gives nullptr.
  const rapidjson::Value* value = &root;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t dot = path.find('.', start);
    const std::string key = path.substr(start, dot == std::string::npos ? std::string::npos
                                                                         : dot - start);
    // A numeric key indexes only when the current value is an array; on an object it is looked up
    // as a member name.
    if (value->IsArray() && !key.empty() &&
        key.find_first_not_of("0123456789") == std::string::npos) {
      // An element of an array, by its index.
      const size_t index = std::stoul(key);
      if (index >= value->Size()) return nullptr;
      value = &(*value)[static_cast<rapidjson::SizeType>(index)];
    } else {
      if (!value->IsObject()) return nullptr;
      auto member = value->FindMember(key.c_str());
      if (member == value->MemberEnd()) return nullptr;
      value = &member->value;
    }
    // The last key has no dot after it, and this is where the loop normally ends.
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return value;
}

// The JSON array of a Socket.IO packet: what follows the leading digits.
bool ParsePacket(const std::string& packet, rapidjson::Document& array) {
  const size_t open = packet.find('[');
  if (open == std::string::npos) return false;
  // Parsing starts at the first '[', so the Socket.IO type digits such as 42 are skipped.
  array.Parse(packet.c_str() + open, packet.size() - open);
  return !array.HasParseError() && array.IsArray();
}

}  // namespace

ServiceControl::ServiceControl(const ConferenceService& service)
    : host_(service.Host()), token_(service.ControlToken()) {}

std::string ServiceControl::Post(const std::string& call, const std::string& json) {
  orvane_sdk::RestClient client(host_, 443);
  orvane_sdk::RestClientAuthorization authorization;
  authorization.type_ = orvane_sdk::eRestAuthorizationType::Bearer;
  authorization.token_ = token_;
  orvane_sdk::RestResponse response;
  // A false result from HttpsPost becomes an exception carrying the call name and the request
  // body.
  if (!client.HttpsPost("/_control/" + call, authorization, json, response)) {
    throw std::runtime_error("control call POST " + call + " failed: " + json);
  }
  return response.body_;
}

std::string ServiceControl::Get(const std::string& call) {
  orvane_sdk::RestClient client(host_, 443);
  orvane_sdk::RestClientAuthorization authorization;
  authorization.type_ = orvane_sdk::eRestAuthorizationType::Bearer;
  authorization.token_ = token_;
  orvane_sdk::RestResponse response;
  if (!client.HttpsGet("/_control/" + call, authorization, response)) {
    throw std::runtime_error("control call GET " + call + " failed");
  }
  return response.body_;
}

std::vector<std::string> ServiceControl::Log(const std::string& query) {
  // An empty query asks for the whole log; otherwise the query string is appended after '?'.
  const std::string body = Get(query.empty() ? "log" : "log?" + query);
  rapidjson::Document document;
  document.Parse(body.c_str(), body.size());
  std::vector<std::string> entries;
  // A body that is not JSON, or that lacks an entries array, gives an empty list rather than an
  // error. Each entry is re-serialized compactly so predicates can match on text.
  const rapidjson::Value* list = document.HasParseError() ? nullptr : Find(document, "entries");
  if (list == nullptr || !list->IsArray()) return entries;
  for (const auto& entry : list->GetArray()) entries.push_back(Compact(entry));
  return entries;
}

std::string ServiceControl::WaitForLog(const std::string& query,
                                       const std::function<bool(const std::string&)>& match,
                                       std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + orvane_test::ScaledTimeout(timeout);
  while (true) {
    // The log is fetched afresh on each pass and scanned from its first entry, so an entry logged
    // before the call can match.
    for (const auto& entry : Log(query)) {
      if (match(entry)) return entry;
    }
    // The deadline is checked after a full pass, so at least one fetch always happens.
    if (std::chrono::steady_clock::now() >= deadline) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool ServiceControl::WaitForClients(const std::function<bool(const std::string&)>& done,
                                    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + orvane_test::ScaledTimeout(timeout);
  while (true) {
    // Get throws on a failed call, which ends the wait with an exception rather than false.
    if (done(Get("clients"))) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string JsonText(const std::string& json, const std::string& path) {
  rapidjson::Document document;
  document.Parse(json.c_str(), json.size());
  if (document.HasParseError()) return "";
  const rapidjson::Value* value = Find(document, path);
  return value != nullptr && value->IsString()
             ? std::string(value->GetString(), value->GetStringLength())
             : std::string();
}

long long JsonInteger(const std::string& json, const std::string& path) {
  rapidjson::Document document;
  document.Parse(json.c_str(), json.size());
  if (document.HasParseError()) return 0;
  const rapidjson::Value* value = Find(document, path);
  // Only values held as 64-bit integers count: a string "5", a fractional number or a missing
  // member all give 0.
  return value != nullptr && value->IsInt64() ? value->GetInt64() : 0;
}

std::string JsonValue(const std::string& json, const std::string& path) {
  rapidjson::Document document;
  document.Parse(json.c_str(), json.size());
  if (document.HasParseError()) return "";
  const rapidjson::Value* value = Find(document, path);
  // Any kind of value, objects and arrays included, comes back as compact JSON.
  return value == nullptr ? "" : Compact(*value);
}

std::string SocketIoEventName(const std::string& packet) {
  rapidjson::Document array;
  // For 42["joined",{"id":1}] this gives "joined"; a packet whose first element is not a string
  // gives "".
  if (!ParsePacket(packet, array) || array.Empty() || !array[0].IsString()) return "";
  return array[0].GetString();
}

std::string SocketIoPayload(const std::string& packet) {
  rapidjson::Document array;
  // The payload is the second element, {"id":1} for the packet above; any later elements are
  // ignored.
  if (!ParsePacket(packet, array) || array.Size() < 2) return "";
  return Compact(array[1]);
}

}  // namespace orvane_test
