/*
 * Decodes received moderation-server messages and builds the skeleton of outgoing ones with
 * rapidjson. FillFromString parses a text into the owned document, then copies out the method name
 * and the params re-serialised as compact JSON, so callers keep plain strings rather than
 * references into the document. CreateMessageTemplate and Params work as a pair: the template
 * always carries an empty params object, which Params hands back for filling.
 */
#include "middleware/MWMessage.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <stdexcept>

#include "Logger/Logger.h"
#include "Message.h"
#include "Utility.h"

namespace orvane_sdk {
namespace middleware {

namespace {

// Gives nullptr unless parent is an object holding key with an object value, so callers can chain
// nested lookups without their own type checks.
const rapidjson::Value* FindObject(const rapidjson::Value& parent, const char* key) {
  if (!parent.IsObject()) return nullptr;
  auto member = parent.FindMember(key);
  if (member == parent.MemberEnd() || !member->value.IsObject()) return nullptr;
  return &member->value;
}

}  // namespace

// document_ starts as an empty object, so it is valid before the first parse.
MWMessage::MWMessage() : document_(rapidjson::kObjectType) {}

void MWMessage::FillFromString(const std::string& message) {
  static const std::string kCategory = "MWMessage::FillFromString";
  // Clearing before parsing means a parse that throws, or a message without data, leaves no method
  // or params from the previous message.
  method_.clear();
  params_.clear();
  Utility::ParseJson(message, document_, kCategory);
  const rapidjson::Value* data = FindObject(document_, "data");
  if (data == nullptr) return;
  method_ = Utility::GetStringValueFromJson(*data, "method");
  auto params = data->FindMember("params");
  // params is serialised whatever its type: {"params":[1,2]} gives "[1,2]", while a missing member
  // leaves "".
  if (params != data->MemberEnd()) params_ = Utility::ToCompactJson(params->value);
}

rapidjson::Document MWMessage::CreateMessageTemplate(const std::string& method,
                                                     const std::string& token, bool use_token) {
  rapidjson::Document message(rapidjson::kObjectType);
  auto& allocator = message.GetAllocator();
  // The literal is stored by reference; the std::string values below are copied into the
  // document's allocator.
  message.AddMember("type", "web", allocator);
  // Without use_token the member is still present with an empty string, so every message has the
  // same shape.
  message.AddMember("token", rapidjson::Value(use_token ? token : std::string(), allocator),
                    allocator);
  rapidjson::Value data(rapidjson::kObjectType);
  data.AddMember("method", rapidjson::Value(method, allocator), allocator);
  // This always-present empty object is what Params indexes into without checks.
  data.AddMember("params", rapidjson::Value(rapidjson::kObjectType), allocator);
  message.AddMember("data", data, allocator);
  return message;
}

rapidjson::Value& MWMessage::Params(rapidjson::Document& message) {
  return message["data"]["params"];
}

Participant MWMessage::ReadParticipant(const rapidjson::Value& object) {
  Participant participant;
  participant._id = Utility::GetStringValueFromJson(object, "_id");
  participant.name = Utility::GetStringValueFromJson(object, "name");
  participant.role = Utility::GetStringValueFromJson(object, "role");
  participant.ip = Utility::GetStringValueFromJson(object, "ip");
  participant.order = Utility::GetIntValueFromJson(object, "order");
  participant.city = Utility::GetStringValueFromJson(object, "city");
  participant.country = Utility::GetStringValueFromJson(object, "country");
  participant.os = Utility::GetStringValueFromJson(object, "os");
  participant.browser = Utility::GetStringValueFromJson(object, "browser");
  participant.type = Utility::GetStringValueFromJson(object, "type");
  participant.avatar = Utility::GetStringValueFromJson(object, "avatar");
  participant.ll = Utility::GetListOfDoubleValueFromJson(object, "ll");

  // Each level is read only when it is an object: a status without devices still lets
  // unmuteRequest be filled.
  if (const rapidjson::Value* status = FindObject(object, "status")) {
    if (const rapidjson::Value* devices = FindObject(*status, "devices")) {
      participant.status.devices.audio = Utility::GetIntValueFromJson(*devices, "audio");
      participant.status.devices.video = Utility::GetIntValueFromJson(*devices, "video");
    }
    if (const rapidjson::Value* unmute = FindObject(*status, "unmuteRequest")) {
      participant.status.unmuteRequest.audio = Utility::GetBoolValueFromJson(*unmute, "audio");
      participant.status.unmuteRequest.video = Utility::GetBoolValueFromJson(*unmute, "video");
    }
  }
  if (const rapidjson::Value* streams = FindObject(object, "streams")) {
    participant.streams.screenStreamId = Utility::GetLongValueFromJson(*streams, "screenStreamId");
    participant.streams.mediaStreamId = Utility::GetLongValueFromJson(*streams, "mediaStreamId");
  }
  return participant;
}

}  // namespace middleware
}  // namespace orvane_sdk
