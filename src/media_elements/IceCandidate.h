#ifndef ORVANE_SDK_MEDIA_ELEMENTS_ICE_CANDIDATE_H
#define ORVANE_SDK_MEDIA_ELEMENTS_ICE_CANDIDATE_H

#include <string>

namespace orvane_sdk {

// One ICE candidate as webrtcbin reports it. For local candidates msid is the
// decimal text of the m-line index.
struct IceCandidate {
  IceCandidate() = default;
  IceCandidate(int lineIndex, const std::string& msid, const std::string& candidate)
      : lineIndex(lineIndex), msid(msid), candidate(candidate) {}

  int lineIndex = -1;
  std::string msid;
  std::string candidate;
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_ICE_CANDIDATE_H
