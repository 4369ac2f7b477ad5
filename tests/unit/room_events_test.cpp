// The parts of the room that need no server: parameter checks, the
// participant list kept from moderation events, and the local offer as the
// media server expects it.

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "IRoomObserver.h"
#include "Room.h"
#include "support/event_log.h"

namespace {

using orvane_sdk::Participant;
using orvane_sdk::Room;
using orvane_sdk::RoomConnectParams;
using orvane_test::EventLog;

// Records each observer callback as one line of text in its EventLog, so a test can compare the
// exact sequence and arguments of notifications. Each line starts with the callback's name, and
// numbers and bools are printed with std::to_string, so a bool shows as 1 or 0.
class FacadeStandIn : public orvane_sdk::IRoomObserver {
 public:
  void OnRoomConnected(const orvane_sdk::RoomParameters&) override { log.Record("OnRoomConnected"); }
  void OnRoomConnectError(const std::string& message) override {
    log.Record("OnRoomConnectError " + message);
  }
  void OnRoomDisconnected() override { log.Record("OnRoomDisconnected"); }
  // Only the stream id is recorded. Type, flags, participant status and both strings are dropped.
  void OnStreamCreated(long streamId, orvane_sdk::StreamType, bool, int, const std::string&,
                       const std::string&, const Participant::Status&) override {
    log.Record("OnStreamCreated " + std::to_string(streamId));
  }
  void OnStreamRemoved(long streamId) override {
    log.Record("OnStreamRemoved " + std::to_string(streamId));
  }
  void OnPublishComplete(long streamId, std::string) override {
    log.Record("OnPublishComplete " + std::to_string(streamId));
  }
  void OnStreamMute(long streamId, bool audio, bool video) override {
    log.Record("OnStreamMute " + std::to_string(streamId) + " " + std::to_string(audio) + " " +
               std::to_string(video));
  }
  // std::map iterates in ascending stream id, so the text is deterministic. An empty map leaves
  // the bare name "OnOrderChanged", which the participant test expects.
  void OnOrderChanged(const std::map<long, int>& order) override {
    std::string text = "OnOrderChanged";
    for (const auto& entry : order) {
      text += " " + std::to_string(entry.first) + ":" + std::to_string(entry.second);
    }
    log.Record(text);
  }
  void OnError(const std::string& message) override { log.Record("OnError " + message); }
  void OnSendTranscriptMessage(const std::string& id, const std::string& message) override {
    log.Record("OnSendTranscriptMessage " + id + " " + message);
  }
  void OnShareTranscript(const std::string& id, const std::string& original,
                         const std::string& translated) override {
    log.Record("OnShareTranscript " + id + " " + original + " " + translated);
  }

  EventLog log;
};

// Builds a participant whose name is the id plus "-name". The expectations below read a device
// value of 1 as muted and 0 as not muted. For example, Member("ann", 2, 1, 0, 0) gives audio muted
// and video not muted. The last argument is the participant's media stream id.
Participant Member(const std::string& id, int order, int audio, int video, long stream) {
  Participant participant;
  participant._id = id;
  participant.name = id + "-name";
  participant.order = order;
  participant.status.devices.audio = audio;
  participant.status.devices.video = video;
  participant.streams.mediaStreamId = stream;
  return participant;
}

// Each case drops required parameters from an otherwise complete set. Cases 0 to 3 drop one field
// each, and case 4 drops host, password and invitation token together. Connect must throw
// std::invalid_argument with the exact message. Neither the failed Connect nor the Disconnect
// after it may reach the observer or count as a reported disconnection.
TEST(RoomConnect, MissingParametersAreRefusedBeforeAnyRequest) {
  RoomConnectParams complete;
  complete.host_ = "127.0.0.1:1";
  complete.room_name_ = "room";
  complete.user_name_ = "ann";
  complete.password_ = "pw";
  std::vector<RoomConnectParams> cases(5, complete);
  cases[0].host_.clear();
  cases[1].room_name_.clear();
  cases[2].user_name_.clear();
  cases[3].password_.clear();  // and no invitation token
  cases[4].password_.clear();
  cases[4].invite_token_.clear();
  cases[4].host_.clear();
  // A fresh observer and room per case keep one case's events out of the next case's log.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    FacadeStandIn facade;
    Room room(&facade);
    try {
      room.Connect(cases[i]);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "Some of the connection parameters are missed");
    }
    room.Disconnect();
    EXPECT_TRUE(facade.log.Events().empty());
    EXPECT_FALSE(room.DisconnectionReported());
  }
}

// The room lives in its own block so its destructor runs before the log is checked. Two Disconnect
// calls, a SendAudio and the destruction of a room that never connected must all stay silent.
TEST(RoomConnect, ARoomThatNeverConnectedDisconnectsSilently) {
  FacadeStandIn facade;
  {
    Room room(&facade);
    room.Disconnect();
    room.Disconnect();
    EXPECT_FALSE(room.SendAudio(false));  // no connection to tell
    EXPECT_TRUE(room.GetUserFileList().empty());
  }
  EXPECT_TRUE(facade.log.Events().empty());
}

// Each OnParticipantAdded, the OnOrderChanged call and OnParticipantRemoved each give one
// OnOrderChanged. The OnMuteUpdate for bob gives OnStreamMute with his stream 77, audio 1 and
// video 0. Together these make the five-entry list at the end.
TEST(RoomParticipants, TheListFollowsModerationEvents) {
  FacadeStandIn facade;
  Room room(&facade);
  room.OnParticipantAdded(Member("ann", 2, 1, 0, 0));
  room.OnParticipantAdded(Member("bob", 5, 0, 1, 77));
  EXPECT_EQ(room.GetStreamOrder("ann"), 2);
  // An id never announced gives order -1 here and false from both mute getters.
  EXPECT_EQ(room.GetStreamOrder("nobody"), -1);
  EXPECT_TRUE(room.GetAudioMuted("ann"));
  EXPECT_FALSE(room.GetVideoMuted("ann"));
  EXPECT_TRUE(room.GetVideoMuted("bob"));
  EXPECT_FALSE(room.GetAudioMuted("nobody"));

  // Mute data only updates; a mute update also names the participant's stream.
  room.OnMuteData("ann", false, true);
  // Mute data for an unknown id creates no entry, so that id still reads as not muted below.
  room.OnMuteData("nobody", true, true);
  EXPECT_FALSE(room.GetAudioMuted("ann"));
  EXPECT_TRUE(room.GetVideoMuted("ann"));
  EXPECT_FALSE(room.GetAudioMuted("nobody"));
  room.OnMuteUpdate("bob", true, false);
  // An unknown id is ignored, and no OnStreamMute is logged for it.
  room.OnMuteUpdate("nobody", true, false);
  EXPECT_TRUE(room.GetAudioMuted("bob"));

  // An order for someone not yet announced creates the entry.
  room.OnOrderChanged({{"ann", 9}, {"carl", 4}});
  EXPECT_EQ(room.GetStreamOrder("ann"), 9);
  EXPECT_EQ(room.GetStreamOrder("carl"), 4);
  // An entry created by an order change has no mute flags set.
  EXPECT_FALSE(room.GetAudioMuted("carl"));

  room.OnParticipantRemoved("ann");
  EXPECT_EQ(room.GetStreamOrder("ann"), -1);

  // Without streams every order notification is empty.
  EXPECT_EQ(facade.log.Events(),
            (std::vector<std::string>{"OnOrderChanged", "OnOrderChanged", "OnStreamMute 77 1 0",
                                      "OnOrderChanged", "OnOrderChanged"}));
}

// Both remote transcript callbacks reach the observer with their id and texts unchanged, in call
// order.
TEST(RoomTranscripts, RemoteTranscriptsReachTheFacade) {
  FacadeStandIn facade;
  Room room(&facade);
  room.OnSendTranscriptMessage("ann", "hello");
  room.OnShareTranscript("ann", "hello", "hallo");
  EXPECT_EQ(facade.log.Events(), (std::vector<std::string>{"OnSendTranscriptMessage ann hello",
                                                           "OnShareTranscript ann hello hallo"}));
}

// In the first case, mids audio0 and video1 become 0 and 1, in the BUNDLE group too. The three
// sdes extensions, ids 4 to 6, go right after each m= line. The video section's own ids 4 and 6
// move to 13 and 14. The audio-only case keeps its extmap:4 line as it is.
TEST(RoomOffer, LocalOffersAreRewrittenForTheMediaServer) {
  const std::string extensions =
      "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
      "a=extmap:5 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id\r\n"
      "a=extmap:6 urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id\r\n";
  const std::string playout = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
  struct Case {
    std::string name;
    std::string offer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"audio and video",
       "v=0\r\na=group:BUNDLE audio0 video1\r\n"
       "m=audio 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:audio0\r\n"
       "m=video 9 UDP/TLS/RTP/SAVPF 97\r\na=mid:video1\r\n"
       "a=extmap:4 urn:3gpp:video-orientation\r\na=extmap:6 " + playout + "\r\n",
       "v=0\r\na=group:BUNDLE 0 1\r\n"
       "m=audio 9 UDP/TLS/RTP/SAVPF 96\r\n" + extensions + "a=mid:0\r\n"
       "m=video 9 UDP/TLS/RTP/SAVPF 97\r\n" + extensions + "a=mid:1\r\n"
       "a=extmap:13 urn:3gpp:video-orientation\r\na=extmap:14 " + playout + "\r\n"},
      {"audio only: no id moves",
       "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:audio0\r\n"
       "a=extmap:4 urn:3gpp:video-orientation\r\n",
       "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 96\r\n" + extensions + "a=mid:0\r\n"
       "a=extmap:4 urn:3gpp:video-orientation\r\n"},
      {"video only", "v=0\r\nm=video 9 RTP/AVP 97\r\na=mid:video1\r\n",
       "v=0\r\nm=video 9 RTP/AVP 97\r\n" + extensions + "a=mid:1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Room::EditLocalOffer(c.offer), c.expected);
  }
}

// A label is "orsdk" followed only by digits, at least 13 of them. That is the width of a current
// count of milliseconds since the Unix epoch.
TEST(RoomOffer, LabelsCarryTheLibraryPrefixAndTheTime) {
  const std::string label = Room::CreateLabel();
  ASSERT_EQ(label.rfind("orsdk", 0), 0u);
  const std::string digits = label.substr(5);
  EXPECT_GE(digits.size(), 13u);
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
}

}  // namespace
