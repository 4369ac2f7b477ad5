/*
 * Builds Credentials from one participant JSON object: it parses the text, copies each string
 * member, and, when a "room" member exists, re-serializes it and hands it to RoomCredentials to
 * parse.
 */
#include "Credentials.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <stdexcept>

#include "Logger/Logger.h"
#include "Utility.h"

namespace orvane_sdk {

Credentials::Credentials(const std::string& json) {
  rapidjson::Document document;
  Utility::ParseJson(json, document, "Credentials::Credentials");
  // The document root is the participant itself; there is no wrapping member.
  const rapidjson::Value& participant = document;
  created_at_ = Utility::GetStringValueFromJson(participant, "createdAt");
  id_ = Utility::GetStringValueFromJson(participant, "id");
  name_ = Utility::GetStringValueFromJson(participant, "name");
  nuve_id_ = Utility::GetStringValueFromJson(participant, "nuveId");
  role_ = Utility::GetStringValueFromJson(participant, "role");
  room_id_ = Utility::GetStringValueFromJson(participant, "roomId");
  room_nuve_id_ = Utility::GetStringValueFromJson(participant, "roomNuveId");
  token_ = Utility::GetStringValueFromJson(participant, "token");
  updated_at_ = Utility::GetStringValueFromJson(participant, "updatedAt");
  _id_ = Utility::GetStringValueFromJson(participant, "_id");

  // A root that is not an object has no members to search, so room_ stays null.
  if (participant.IsObject()) {
    auto room = participant.FindMember("room");
    if (room != participant.MemberEnd()) {
      // RoomCredentials takes JSON text, so the sub-object is written back out compactly.
      room_ = std::make_shared<RoomCredentials>(Utility::ToCompactJson(room->value));
    }
  }
}

}  // namespace orvane_sdk
