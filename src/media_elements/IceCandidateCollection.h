#ifndef ORVANE_SDK_MEDIA_ELEMENTS_ICE_CANDIDATE_COLLECTION_H
#define ORVANE_SDK_MEDIA_ELEMENTS_ICE_CANDIDATE_COLLECTION_H

#include <string>
#include <vector>

namespace orvane_sdk {
namespace media_elements {

// Candidates of a remote answer, each the value of one "a=candidate:"
// attribute (without the "candidate:" key). The first m-line counts as audio,
// the second as video.
struct IceCandidateCollection {
  std::vector<std::string> audio_candidates_;
  std::vector<std::string> video_candidates_;
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_ICE_CANDIDATE_COLLECTION_H
