#ifndef ORVANE_SDK_PARTICIPANT_H
#define ORVANE_SDK_PARTICIPANT_H

#include <string>
#include <vector>

namespace orvane_sdk {

// One room member as announced by the moderation server.
struct Participant {
  struct Status {
    struct Devices {
      int audio = 0;  // 1 when the member's microphone is muted
      int video = 0;  // 1 when the member's camera is muted
    };
    struct UnmuteRequest {
      bool audio = false;
      bool video = false;
    };
    Devices devices;
    UnmuteRequest unmuteRequest;
    bool handRaised = false;
  };
  struct Streams {
    long screenStreamId = 0;
    long mediaStreamId = 0;
  };

  std::string _id;  // key of every participant lookup
  std::string name;
  std::string role;
  Status status;
  Streams streams;
  std::string ip;
  int order = -1;  // position in the room layout; -1 = none
  std::string city;
  std::string country;
  std::string os;
  std::string browser;
  std::string type;
  std::vector<double> ll;
  std::string avatar;
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_PARTICIPANT_H
