#ifndef ORVANE_SDK_PARTICIPANT_H
#define ORVANE_SDK_PARTICIPANT_H

/**
 * @file participant.h
 * A room member (orvane_sdk::Participant).
 */

#include <string>
#include <vector>

namespace orvane_sdk {

/// One room member as announced by the moderation server.
struct Participant {
  /// What the room knows about a member's devices and requests.
  struct Status {
    /// Mute state of the member's devices.
    struct Devices {
      int audio = 0;  ///< 1 when the member's microphone is muted, 0 otherwise.
      int video = 0;  ///< 1 when the member's camera is muted, 0 otherwise.
    };
    /// Unmute requests pending for the member.
    struct UnmuteRequest {
      bool audio = false;  ///< An unmute request for the microphone is pending.
      bool video = false;  ///< An unmute request for the camera is pending.
    };
    Devices devices;              ///< Mute state.
    UnmuteRequest unmuteRequest;  ///< Pending unmute requests.
    bool handRaised = false;      ///< The member has raised a hand.
  };
  /// The member's stream ids; 0 while unknown.
  struct Streams {
    long screenStreamId = 0;  ///< The screen-share stream.
    long mediaStreamId = 0;   ///< The camera and microphone stream.
  };

  std::string _id;       ///< Participant id: the key of every participant lookup.
  std::string name;      ///< Display name.
  std::string role;      ///< Role in the room, for example "Moderator".
  Status status;         ///< Devices and requests.
  Streams streams;       ///< Stream ids.
  std::string ip;        ///< Address as the server reports it.
  int order = -1;        ///< Position in the room layout; -1: none.
  std::string city;      ///< Descriptive: city.
  std::string country;   ///< Descriptive: country.
  std::string os;        ///< Descriptive: operating system.
  std::string browser;   ///< Descriptive: browser or client.
  std::string type;      ///< Descriptive: kind of participant.
  std::vector<double> ll;  ///< Geographic coordinates as the server delivers them.
  std::string avatar;    ///< Avatar image reference.
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_PARTICIPANT_H
