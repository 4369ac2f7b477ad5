#ifndef ORVANE_SDK_MEDIA_ELEMENTS_LECTURE_OPTIONS_H
#define ORVANE_SDK_MEDIA_ELEMENTS_LECTURE_OPTIONS_H

#include <string>
#include <vector>

namespace orvane_sdk {

// The "lecturerOptions" object of a remote stream's attributes. Members that
// are missing or of another type keep their defaults; text that is not JSON
// throws std::invalid_argument("Failed to parse JSON. Error code: N").
class LectureOptions {
 public:
  explicit LectureOptions(const std::string& json);

  // Exact, case-sensitive match against the selected participants.
  bool ContainsParticipant(const std::string& participantId) const;

  std::string lecturer_;
  int layout_id_ = 0;
  std::string storyboard_;
  std::vector<std::string> participants_;
  std::string mode_;  // not carried in the JSON
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_LECTURE_OPTIONS_H
