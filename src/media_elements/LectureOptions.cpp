/*
 * Parses a lecture-options JSON string into plain fields. The lecturer and storyboard come from
 * the top level. The layout id and a list of selected participant ids come from the nested
 * "options" object. Each missing or mistyped level stops reading early, so later fields keep their
 * defaults.
 */
#include "media_elements/LectureOptions.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <stdexcept>

#include "Logger/Logger.h"
#include "Utility.h"

namespace orvane_sdk {

LectureOptions::LectureOptions(const std::string& json) {
  rapidjson::Document document;
  Utility::ParseJson(json, document, "LectureOptions::LectureOptions");
  lecturer_ = Utility::GetStringValueFromJson(document, "lecturer");
  storyboard_ = Utility::GetStringValueFromJson(document, "storyboard");
  // A top-level value that is not an object leaves layout_id_ at 0 and the participant list empty.
  if (!document.IsObject()) return;
  const auto options = document.FindMember("options");
  if (options == document.MemberEnd()) return;
  layout_id_ = Utility::GetIntValueFromJson(options->value, "layoutId");
  if (!options->value.IsObject()) return;
  const auto selected = options->value.FindMember("selectedParticipants");
  if (selected == options->value.MemberEnd() || !selected->value.IsArray()) return;
  for (const auto& entry : selected->value.GetArray()) {
    // Only strings name participants; anything else in the list is skipped.
    if (!entry.IsString()) continue;
    std::string id(entry.GetString(), entry.GetStringLength());
    // This strips every double quote anywhere in the id. For example, "\"p1\"" is stored as p1.
    id.erase(std::remove(id.begin(), id.end(), '"'), id.end());
    participants_.push_back(std::move(id));
  }
}

// A linear scan of the list in order. Duplicates in the list are harmless.
bool LectureOptions::ContainsParticipant(const std::string& participantId) const {
  return std::find(participants_.begin(), participants_.end(), participantId) !=
         participants_.end();
}

}  // namespace orvane_sdk
