/*
 * Parses a stream's attribute JSON once, in the constructor: it copies four scalar fields and,
 * when present, passes the lecturer options on to LectureOptions as their own compact JSON text.
 */
#include "media_elements/StreamAttributes.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <stdexcept>

#include "Logger/Logger.h"
#include "Utility.h"

namespace orvane_sdk {

StreamAttributes::StreamAttributes(const std::string& json) {
  rapidjson::Document document;
  Utility::ParseJson(json, document, "StreamAttributes::StreamAttributes");
  qoe_ = Utility::GetIntValueFromJson(document, "qoe");
  role_ = Utility::GetStringValueFromJson(document, "role");
  participant_id_ = Utility::GetStringValueFromJson(document, "participantId");
  username_ = Utility::GetStringValueFromJson(document, "username");
  // RapidJSON's FindMember is only valid on an object, so a document that parsed to an array or a
  // scalar stops here and keeps no lecture options.
  if (!document.IsObject()) return;
  const auto options = document.FindMember("lecturerOptions");
  if (options == document.MemberEnd()) return;
  lectureOptions_ = std::make_unique<LectureOptions>(Utility::ToCompactJson(options->value));
}

}  // namespace orvane_sdk
