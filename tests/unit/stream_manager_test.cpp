// The room's stream registry: creation with the application's and the room's
// settings, lookups, forwarding, pushed-frame routing, source changes, and the
// rule that no registry lock is held while a stream or the room is called.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RoomCredentials.h"
#include "StreamManager.h"
#include "media_elements/StreamFactory.h"
#include "support/event_log.h"
#include "support/log_capture.h"
#include "support/test_stream.h"

namespace {

using orvane_sdk::MediaSettings;
using orvane_sdk::RoomCredentials;
using orvane_sdk::StreamManager;
using orvane_sdk::media_elements::IceGatheringState;
using orvane_sdk::media_elements::IStream;
using orvane_sdk::media_elements::kRECVONLY;
using orvane_sdk::media_elements::kSENDONLY;
using orvane_test::EventLog;
using orvane_test::LogCapture;
using orvane_test::ScopedTestStreams;
using orvane_test::TestStream;

// The room's side, reduced to what the registry asks of it.
class RoomStandIn : public orvane_sdk::media_elements::IStreamObserver {
 public:
  // A real publication's offer arrives as soon as it knows its ids.
  void OnOfferCreated(std::string streamId, std::string) override {
    // Looks the stream up in the registry from inside the offer callback, so the record tells
    // whether stream 31 was already registered when its offer arrived. std::stol throws on an id
    // that is not a number.
    const bool registered = manager != nullptr && manager->GetStream(std::stol(streamId)) != nullptr;
    log.Record("OnOfferCreated " + streamId + (registered ? " registered" : " unknown"));
  }
  // Callbacks these tests do not observe are left empty, with neutral returns such as -1 for the
  // order and false for muted.
  void OnAnswerCreated(std::string, std::string) override {}
  void OnIceCandidateCreated(std::string, int, std::string, std::string) override {}
  void OnIceGatheringStateChange(std::string, IceGatheringState) override {}
  // Records the id, name, numeric type and local flag, then runs on_created so a test can call
  // back into the registry while the notification is still in progress.
  void OnStreamCreated(long streamId, const std::string& name, orvane_sdk::StreamType type,
                       bool local) override {
    log.Record("OnStreamCreated " + std::to_string(streamId) + " " + name + " " +
               std::to_string(type) + " " + std::to_string(local));
    if (on_created) on_created(streamId);
  }
  // Read under mutex, which is the same lock a test takes to reset room. A null result is the case
  // in which stream creation must throw.
  std::shared_ptr<RoomCredentials> GetRoomCredentials() override {
    std::lock_guard<std::mutex> lock(mutex);
    return room;
  }
  int GetStreamOrder(std::string) override { return -1; }
  bool GetAudioMuted(std::string) override { return false; }
  bool GetVideoMuted(std::string) override { return false; }
  void SendVoiceActivation(bool) override {}
  void OnError(const std::string&) override {}
  void UpdateQoE(long) override {}
  void UpdateVideoCaps(int, int, int) override {}
  void UpdateVideoBitrate(unsigned int) override {}
  // Records the request so a test can check that a stream's recreate request reaches the room
  // through the registry.
  void RecreateStream(std::shared_ptr<IStream> stream) override {
    log.Record("RecreateStream " + stream->GetStreamId());
  }

  std::mutex mutex;
  // These are the room settings: VP9 at 720p, automatic bandwidth and two simulcast layers. The
  // subscription test expects them to become kVP9, simulcast on and a bitrate of 1024.
  std::shared_ptr<RoomCredentials> room = std::make_shared<RoomCredentials>(
      R"json({"videoCodec":"VP9","resolution":"1280x720 (720p)","bandwidth":"auto","simulcastLayers":"2"})json");
  std::function<void(long)> on_created;
  // Set in SetUp, because the manager is built after this object and keeps a pointer to it.
  StreamManager* manager = nullptr;
  EventLog log;
};

// Leaves the frame untouched; only its address matters, to see which publication is given it.
class FrameModifier : public orvane_sdk::IFrameModifier {
 public:
  void ModifyFrame(unsigned char*, size_t, size_t) override {}
};

// Builds a subscription description from the id, a label of remote<id> and the participant, with
// extra spliced in before the closing brace. For example, Description(13, "p13",
// ",\"screen\":true") gives
// {"id":13,"label":"remote13","attributes":{"participantId":"p13"},"screen":true}.
std::string Description(long id, const std::string& participant, const std::string& extra = "") {
  return "{\"id\":" + std::to_string(id) + ",\"label\":\"remote" + std::to_string(id) +
         "\",\"attributes\":{\"participantId\":\"" + participant + "\"}" + extra + "}";
}

// Members are built in declaration order, so room_ exists before manager_ takes its address. They
// are destroyed in reverse, so the manager goes before the room it points to.
class StreamManagerTest : public ::testing::Test {
 protected:
  // Log capture starts once for the whole suite, so a test can read the messages written after a
  // Mark.
  static void SetUpTestSuite() { LogCapture::Start(); }

  // Waits zero time, so the call under test must already have built the stream. Otherwise the
  // expectation fails and a null pointer is returned.
  std::shared_ptr<TestStream> Built(const std::string& id) {
    auto stream = streams_.WaitForStream(id, std::chrono::milliseconds(0));
    EXPECT_TRUE(stream) << "no stream " << id << " was built";
    return stream;
  }

  void SetUp() override { room_.manager = &manager_; }

  ScopedTestStreams streams_;
  RoomStandIn room_;
  StreamManager manager_{&room_};
  FrameModifier modifier_;
};

TEST_F(StreamManagerTest, APublicationIsRegisteredBeforeItCanOffer) {
  // Makes the built stream offer as soon as it can. The recorded line then shows whether the
  // manager had registered stream 31 before that offer.
  streams_.OfferWhenReady();
  manager_.AddPublishStream(31, "erizo31", "conn31", "orsdk31", orvane_sdk::eWebCam, nullptr);
  EXPECT_EQ(room_.log.Find("OnOfferCreated 31"), "OnOfferCreated 31 registered");
}

TEST_F(StreamManagerTest, SubscriptionsAreBuiltFromTheDescriptionAndTheRoomSettings) {
  MediaSettings webcam;
  webcam.videoSettings.videoWidth = 640;
  MediaSettings screen;
  screen.videoSettings.videoWidth = 1920;
  // The camera and screen settings differ only in width, so the width shows which of the two a
  // subscription took.
  manager_.SetMediaSettings(webcam, screen);

  struct Case {
    long id;
    std::string extra;
    orvane_sdk::StreamType type;
    int width;
  };
  // A description with no screen member, or with screen false, is a camera subscription. Only
  // screen true selects the screen type and its settings.
  for (const Case& c : {Case{11, "", orvane_sdk::eWebCam, 640},
                        Case{12, ",\"screen\":false", orvane_sdk::eWebCam, 640},
                        Case{13, ",\"screen\":true", orvane_sdk::eScreen, 1920}}) {
    SCOPED_TRACE(c.id);
    const std::string json = Description(c.id, "p" + std::to_string(c.id), c.extra);
    auto returned = manager_.AddSubscribeStream(json);
    auto stream = Built(std::to_string(c.id));
    ASSERT_TRUE(stream);
    EXPECT_EQ(returned, stream);
    EXPECT_EQ(stream->Type(), kRECVONLY);
    const auto& settings = stream->Settings();
    EXPECT_EQ(settings.type_, c.type);
    EXPECT_EQ(settings.media_settings_.videoSettings.videoWidth, c.width);
    EXPECT_EQ(settings.videoCodecType_, orvane_sdk::media_elements::kVP9);
    EXPECT_EQ(settings.audioCodecType_, orvane_sdk::media_elements::kOPUS);
    EXPECT_TRUE(settings.simulcast_);
    EXPECT_EQ(settings.bitrate, 1024);  // automatic bandwidth of 720p VP9
    EXPECT_EQ(settings.frame_modifier, nullptr);
    // The msid comes from the description's label.
    EXPECT_EQ(settings.msid_, "remote" + std::to_string(c.id));
    // Connection and erizo ids come later, with the subscribe acknowledgement.
    EXPECT_EQ(stream->Calls(), (std::vector<std::string>{
                                   "SetParams   remote" + std::to_string(c.id) + " simulcast",
                                   "FillFromJson", "SetStreamWatcher"}));
    // The stream keeps the description text exactly as given.
    EXPECT_EQ(stream->GetJson(), json);
    // The manager is the watcher of each stream, which is how a stream's requests reach the room.
    EXPECT_EQ(stream->Watcher(), &manager_);
    EXPECT_EQ(manager_.GetStream(c.id), stream);
    // The trailing 0 is the local flag, since a subscription is remote.
    EXPECT_EQ(room_.log.Find("OnStreamCreated " + std::to_string(c.id)),
              "OnStreamCreated " + std::to_string(c.id) + " p" + std::to_string(c.id) + " " +
                  std::to_string(c.type) + " 0");
  }
  // The three ids are distinct, so none of them replaced another.
  EXPECT_EQ(manager_.GetStreamCount(), 3);
}

TEST_F(StreamManagerTest, PublicationsCarryIdsAndOnlyTheCameraGetsTheFrameModifier) {
  // Both publications are given the modifier, but only the eWebCam one is expected to keep it.
  manager_.AddPublishStream(21, "erizo21", "conn21", "orsdk21", orvane_sdk::eWebCam, &modifier_);
  manager_.AddPublishStream(22, "erizo22", "conn22", "orsdk22", orvane_sdk::eScreen, &modifier_);

  auto camera = Built("21");
  auto screen = Built("22");
  ASSERT_TRUE(camera && screen);
  EXPECT_EQ(camera->Type(), kSENDONLY);
  EXPECT_EQ(camera->Settings().frame_modifier, &modifier_);
  EXPECT_EQ(screen->Settings().frame_modifier, nullptr);
  // A publication gets its connection, erizo and msid ids at creation in one SetParams call, with
  // no FillFromJson or watcher call.
  EXPECT_EQ(camera->Calls(), (std::vector<std::string>{"SetParams conn21 erizo21 orsdk21 simulcast"}));
  // The name is empty for a local publication. The numbers after it are the type (0 for the
  // camera, 1 for the screen) and the local flag 1.
  EXPECT_EQ(room_.log.Events(), (std::vector<std::string>{"OnStreamCreated 21  0 1",
                                                          "OnStreamCreated 22  1 1"}));

  unsigned char frame[64] = {};
  // Frames are routed by stream type to the matching publication, and an unknown type value such
  // as 7 is refused.
  EXPECT_TRUE(manager_.PutPublishVideoFrame(frame, sizeof frame, 16, orvane_sdk::eWebCam));
  EXPECT_TRUE(manager_.PutPublishAudioFrame(frame, 32, orvane_sdk::eScreen));
  EXPECT_FALSE(manager_.PutPublishVideoFrame(frame, sizeof frame, 16,
                                             static_cast<orvane_sdk::StreamType>(7)));
  // The records carry the byte count and the third argument, here 64 and 16.
  EXPECT_EQ(camera->Count("PutVideoFrame 64 16"), 1u);
  EXPECT_EQ(screen->Count("PutAudioFrame 32"), 1u);
  EXPECT_EQ(screen->Count("PutVideoFrame"), 0u);
}

TEST_F(StreamManagerTest, PushedFramesBeforeOrAfterThePublicationAreRefused) {
  unsigned char frame[16] = {};
  // Marks the log position so that only the messages from these two calls are searched.
  const size_t mark = LogCapture::Mark();
  EXPECT_FALSE(manager_.PutPublishVideoFrame(frame, sizeof frame, 4, orvane_sdk::eScreen));
  EXPECT_FALSE(manager_.PutPublishAudioFrame(frame, sizeof frame, orvane_sdk::eWebCam));
  const std::string log = LogCapture::Since(mark);
  EXPECT_NE(log.find("Publish screen stream is not ready yet!"), std::string::npos) << log;
  EXPECT_NE(log.find("Publish webcam stream is not ready yet!"), std::string::npos) << log;

  manager_.AddPublishStream(31, "e", "c", "orsdk31", orvane_sdk::eWebCam, nullptr);
  ASSERT_TRUE(manager_.RemoveStream(31));
  // The publication id stays, its stream is gone.
  EXPECT_FALSE(manager_.PutPublishVideoFrame(frame, sizeof frame, 4, orvane_sdk::eWebCam));
  // The factory's record still holds the removed stream, which shows the refused frame never
  // reached it.
  EXPECT_EQ(Built("31")->Count("PutVideoFrame"), 0u);
}

TEST_F(StreamManagerTest, ChosenDevicesReachTheCameraNowOrLater) {
  // Before the camera is published the choice is only kept.
  EXPECT_TRUE(manager_.ChangeSource(orvane_sdk::eVideo, 3));
  EXPECT_TRUE(manager_.ChangeSource(orvane_sdk::eAudio, 2));
  // The choices kept earlier are copied into the new camera's video and audio source configs when
  // it is created.
  manager_.AddPublishStream(41, "e", "c", "orsdk41", orvane_sdk::eWebCam, nullptr);
  auto camera = Built("41");
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->Settings().video_source_config.source_type_, orvane_sdk::eVideo);
  EXPECT_EQ(camera->Settings().video_source_config.device_id_, 3);
  EXPECT_EQ(camera->Settings().audio_source_config.source_type_, orvane_sdk::eAudio);
  EXPECT_EQ(camera->Settings().audio_source_config.device_id_, 2);

  // With a camera publication the stream switches, and reports its result.
  EXPECT_TRUE(manager_.ChangeSource(orvane_sdk::eVideo, 5));
  // Makes the stream report failure, and ChangeSource passes that back as false.
  camera->SetOperationResult(false);
  EXPECT_FALSE(manager_.ChangeSource(orvane_sdk::eVideo, 6));
  // Each switch reaches the stream exactly once, with the source type (1 for eVideo) and the
  // device id.
  EXPECT_EQ(camera->Count("ChangeSource 1 5"), 1u);
  EXPECT_EQ(camera->Count("ChangeSource 1 6"), 1u);

  // Once that stream is gone nothing is switched and no entry appears; the
  // choice still holds for the next camera.
  ASSERT_TRUE(manager_.RemoveStream(41));
  // No camera publication is registered, so the call returns false. Device 7 is still kept, as
  // camera 42 shows.
  EXPECT_FALSE(manager_.ChangeSource(orvane_sdk::eVideo, 7));
  EXPECT_EQ(manager_.GetStreamCount(), 0);
  EXPECT_EQ(manager_.GetStream(41), nullptr);
  manager_.AddPublishStream(42, "e", "c", "orsdk42", orvane_sdk::eWebCam, nullptr);
  EXPECT_EQ(Built("42")->Settings().video_source_config.device_id_, 7);
}

TEST_F(StreamManagerTest, LookupsTakeTheLowestIdAndForwardingFollowsTheConnectionId) {
  // The ids are added in descending order, so it is the lowest-id rule and not the insertion order
  // that picks 51 for the shared participant.
  manager_.AddSubscribeStream(Description(52, "shared"));
  manager_.AddSubscribeStream(Description(51, "shared"));
  manager_.AddPublishStream(53, "e53", "c53", "orsdk53", orvane_sdk::eWebCam, nullptr);
  auto s51 = Built("51");
  auto s52 = Built("52");
  auto s53 = Built("53");
  // Subscriptions get their connection ids only later, so they are set here for the connection-id
  // lookups.
  s51->SetParams({"c51", "e51", "m51", false});
  s52->SetParams({"c52", "e52", "m52", false});

  EXPECT_EQ(manager_.GetStreamByParticipantId("shared"), s51);
  EXPECT_EQ(manager_.GetStreamByParticipantId("nobody"), nullptr);
  // Connection-id lookups find subscriptions and the publication alike.
  EXPECT_EQ(manager_.GetStreamByConnectionId("c52"), s52);
  EXPECT_EQ(manager_.GetStreamByConnectionId("c53"), s53);
  EXPECT_EQ(manager_.GetStreamByConnectionId("unknown"), nullptr);

  // Offers, answers and candidates go only to the stream whose connection id matches. An unknown
  // id is dropped without throwing.
  manager_.SetStreamOffer("c52", "offer-sdp");
  manager_.SetStreamAnswer("c53", "answer-sdp");
  manager_.SetIceCandidate("c52", 0, "candidate:1 1 udp 1 127.0.0.1 5000 typ host");
  manager_.NotifyIceCandidatesSet("c52");
  manager_.SetStreamOffer("unknown", "lost");
  EXPECT_EQ(s52->Count("SetOffer offer-sdp"), 1u);
  EXPECT_EQ(s52->Count("SetIceCandidate 0 candidate:1 1 udp"), 1u);
  EXPECT_EQ(s52->Count("NotifyIceCandidatesSet"), 1u);
  EXPECT_EQ(s53->Count("SetAnswer answer-sdp"), 1u);
  for (const char* call : {"SetOffer", "SetAnswer", "SetIceCandidate", "NotifyIceCandidatesSet"}) {
    EXPECT_EQ(s51->Count(call), 0u) << call;
  }

  MediaSettings settings;
  settings.videoSettings.videoWidth = 320;
  settings.videoSettings.videoHeight = 240;
  // FollowStream returns false for an id with no registered stream, and UnfollowStream on such an
  // id does nothing visible.
  EXPECT_TRUE(manager_.FollowStream(51, settings, nullptr));
  EXPECT_FALSE(manager_.FollowStream(99, settings, nullptr));
  // Each forwarding call reaches stream 51 with the settings' width and height, which appear as
  // 320x240 in its records.
  manager_.SetStreamMediaSettings(51, settings);
  manager_.ApplyTransform(51, settings);
  manager_.UnfollowStream(51);
  manager_.UnfollowStream(99);
  EXPECT_EQ(s51->Count("Follow 320x240"), 1u);
  EXPECT_EQ(s51->Count("UpdateMediaSettings 320x240"), 1u);
  EXPECT_EQ(s51->Count("ApplyTransform 320x240"), 1u);
  EXPECT_EQ(s51->Count("Unfollow"), 1u);
}

TEST_F(StreamManagerTest, RemovalStopsExactlyTheStreamsItReleases) {
  manager_.AddSubscribeStream(Description(62, "a"));
  manager_.AddSubscribeStream(Description(61, "b"));
  auto s61 = Built("61");
  auto s62 = Built("62");

  // Removing an unknown id returns false and stops no stream.
  EXPECT_FALSE(manager_.RemoveStream(60));
  EXPECT_EQ(s61->Count("Stop"), 0u);
  EXPECT_EQ(s62->Count("Stop"), 0u);

  EXPECT_TRUE(manager_.RemoveStream(62));
  // A second removal of the same id finds nothing, and the stream is not stopped a second time.
  EXPECT_FALSE(manager_.RemoveStream(62));
  EXPECT_EQ(s62->Count("Stop"), 1u);
  EXPECT_EQ(manager_.GetStreamCount(), 1);

  // A description that repeats a registered id replaces that stream.
  manager_.AddSubscribeStream(Description(61, "c"));
  // Three streams were built: 62, 61 and the replacement for 61. The old 61 was stopped once, when
  // it was replaced.
  auto created = streams_.Created();
  ASSERT_EQ(created.size(), 3u);
  auto replacement = created.back();
  EXPECT_EQ(s61->Count("Stop"), 1u);
  EXPECT_EQ(manager_.GetStream(61), replacement);
  EXPECT_EQ(manager_.GetStreamCount(), 1);

  // StopStreams stops each registered stream once and empties the registry. The stream replaced
  // earlier is not stopped again.
  manager_.StopStreams();
  EXPECT_EQ(manager_.GetStreamCount(), 0);
  EXPECT_EQ(replacement->Count("Stop"), 1u);
  EXPECT_EQ(s61->Count("Stop"), 1u);
}

TEST_F(StreamManagerTest, StopStreamsGoesInIdOrderAndTheDestructorStopsWhatIsLeft) {
  // Collects the ids in the order in which their stop actions run.
  std::vector<std::string> order;
  std::mutex order_mutex;
  {
    StreamManager manager(&room_);
    // The ids are added out of order, with 73 first, so the recorded order shows that StopStreams
    // sorts by id rather than following insertion.
    for (long id : {73, 71, 72}) {
      manager.AddSubscribeStream(Description(id, "p"));
      Built(std::to_string(id))->SetStopAction([&order, &order_mutex, id] {
        std::lock_guard<std::mutex> lock(order_mutex);
        order.push_back(std::to_string(id));
      });
    }
    manager.StopStreams();
    EXPECT_EQ(order, (std::vector<std::string>{"71", "72", "73"}));
    // Still registered when the scope ends, so its single Stop comes from the manager's
    // destructor.
    manager.AddSubscribeStream(Description(74, "p"));
  }
  // streams_ outlives the inner manager, so the built stream can still be checked after the scope.
  EXPECT_EQ(Built("74")->Count("Stop"), 1u);
}

TEST_F(StreamManagerTest, FailedCreationsRegisterNothing) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string json;
    std::string message;
  };
  // Each case must throw before anything is registered or announced. The message is compared by
  // prefix because the parse error code follows it.
  const std::vector<Case> cases = {
      {"stream construction", [this] { streams_.FailNextCreation("pipeline refused"); },
       Description(83, "p"), "pipeline refused"},
      {"unparsable description", [] {}, "{\"id\":82,", "Failed to parse JSON. Error code: "},
      {"no room settings",
       [this] {
         std::lock_guard<std::mutex> lock(room_.mutex);
         room_.room.reset();
       },
       Description(81, "p"), "Failed to create Stream with nullptr RoomCredentials"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    try {
      manager_.AddSubscribeStream(c.json);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& error) {
      // rfind(message, 0) is 0 only when what() begins with the message.
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
    }
  }
  // The room settings are still reset from the last case, so a publication throws invalid_argument
  // as well.
  EXPECT_THROW(manager_.AddPublishStream(84, "e", "c", "m", orvane_sdk::eWebCam, nullptr),
               std::invalid_argument);
  EXPECT_EQ(manager_.GetStreamCount(), 0);
  // No case leaves a built stream behind, not even the one whose construction failed.
  EXPECT_TRUE(streams_.Created().empty());
  EXPECT_EQ(room_.log.Count("OnStreamCreated"), 0u);
}

TEST_F(StreamManagerTest, StreamsAndTheRoomMayCallBackIntoTheRegistry) {
  // The room looks the new stream up while it is told about it, and a stream
  // that is stopped asks the registry again: neither may find a lock held.
  std::atomic<int> seen_in_notification{0};
  // Runs inside OnStreamCreated, so a registry lock held during that call would make these lookups
  // block.
  room_.on_created = [&](long id) {
    if (manager_.GetStream(id)) ++seen_in_notification;
    manager_.GetStreamByParticipantId("p");
  };
  manager_.AddSubscribeStream(Description(101, "p"));
  manager_.AddPublishStream(102, "e", "c", "orsdk", orvane_sdk::eWebCam, nullptr);
  // Both the subscription and the publication were already visible to the room from within its own
  // notification.
  EXPECT_EQ(seen_in_notification.load(), 2);

  auto s101 = Built("101");
  int count_during_stop = -1;
  // Runs inside the stream's Stop. The count of 1 shows that 101 is already unregistered when it
  // is stopped, and that the registry is not locked at that moment.
  s101->SetStopAction([&] { count_during_stop = manager_.GetStreamCount(); });
  EXPECT_TRUE(manager_.RemoveStream(101));
  EXPECT_EQ(count_during_stop, 1);

  // A stream that is still held after removal can ask to be recreated, and the request still
  // reaches the room.
  s101->EmitRecreate();
  EXPECT_EQ(room_.log.Count("RecreateStream 101"), 1u);
}

TEST_F(StreamManagerTest, ConcurrentUseFromSeveralThreads) {
  manager_.AddPublishStream(1, "e", "c1", "orsdk1", orvane_sdk::eWebCam, nullptr);
  std::atomic<bool> stop{false};
  // Frame pushes and lookups run in a loop on two threads while the main thread adds and removes
  // streams, so the registry is used from three threads at once.
  std::thread frames([&] {
    unsigned char frame[8] = {};
    while (!stop.load()) manager_.PutPublishVideoFrame(frame, sizeof frame, 2, orvane_sdk::eWebCam);
  });
  std::thread lookups([&] {
    while (!stop.load()) {
      manager_.GetStreamByConnectionId("c1");
      manager_.ChangeSource(orvane_sdk::eAudio, 1);
    }
  });
  // Sixty ids run from 200 to 259, and the 30 even ones are removed again. That leaves 30
  // subscriptions plus publication 1, which is 31.
  for (long id = 200; id < 260; ++id) {
    manager_.AddSubscribeStream(Description(id, "p"));
    if (id % 2 == 0) manager_.RemoveStream(id);
  }
  stop.store(true);
  frames.join();
  lookups.join();
  EXPECT_EQ(manager_.GetStreamCount(), 31);
}

}  // namespace
