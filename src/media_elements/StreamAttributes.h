#ifndef ORVANE_SDK_MEDIA_ELEMENTS_STREAM_ATTRIBUTES_H
#define ORVANE_SDK_MEDIA_ELEMENTS_STREAM_ATTRIBUTES_H

#include <memory>
#include <string>

#include "media_elements/LectureOptions.h"

namespace orvane_sdk {

// The "attributes" object that a publishing client attaches to its stream:
// who published it and, for lecture layouts, the lecture options. Members
// that are missing or of another type keep their defaults; text that is not
// JSON throws std::invalid_argument("Failed to parse JSON. Error code: N").
class StreamAttributes {
 public:
  explicit StreamAttributes(const std::string& json);

  int qoe_ = 0;
  std::string role_;
  std::string participant_id_;
  std::string username_;
  std::unique_ptr<LectureOptions> lectureOptions_;  // null without "lecturerOptions"
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_STREAM_ATTRIBUTES_H
