// The WebRTC Stream with real webrtcbins: a publication and a subscription
// negotiate with each other in one process (ICE on 127.0.0.1 only), with
// small test pipelines in place of the library's send and receive pipelines.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "media_elements/MediaPipeline.h"
#include "media_elements/Stream.h"
#include "media_elements/StreamFactory.h"
#include "orvane_sdk/media_network.h"
#include "support/event_log.h"
#include "support/log_capture.h"
#include "support/test_internal_pipelines.h"
#include "support/test_timing.h"

using namespace orvane_sdk::media_elements;
using orvane_test::EventLog;
using orvane_test::LogCapture;
using orvane_test::TestPipelines;

namespace {

// Records what a stream reports and, when set, hands negotiation results on.
class StreamObserver : public IStreamObserver {
 public:
  // Each entry is the callback's name followed by its arguments separated by spaces; this is the
  // text the tests wait for and count.
  EventLog log;
  // Optional hooks, called after the value is stored and the entry recorded, on whatever thread
  // delivers the callback, which for negotiation results is webrtcbin's own thread.
  std::function<void(const std::string&)> on_offer;
  std::function<void(const std::string&)> on_answer;
  std::function<void(int, const std::string&)> on_candidate;

  // Read under the mutex because webrtcbin's thread writes the value while the test thread reads
  // it.
  std::string Offer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return offer_;
  }
  std::string Answer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answer_;
  }
  std::vector<std::string> Candidates() {
    std::lock_guard<std::mutex> lock(mutex_);
    return candidates_;
  }

  // Stores, then records, then calls the hook: a test that has seen the log entry can read Offer()
  // and get this SDP.
  void OnOfferCreated(std::string streamId, std::string sdp) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      offer_ = sdp;
    }
    log.Record("OnOfferCreated " + streamId);
    if (on_offer) on_offer(sdp);
  }
  void OnAnswerCreated(std::string streamId, std::string sdp) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answer_ = sdp;
    }
    log.Record("OnAnswerCreated " + streamId);
    if (on_answer) on_answer(sdp);
  }
  void OnIceCandidateCreated(std::string streamId, int lineIndex, std::string msid,
                             std::string candidate) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      candidates_.push_back(candidate);
    }
    log.Record("OnIceCandidateCreated " + streamId + " " + std::to_string(lineIndex) + " " +
               msid);
    if (on_candidate) on_candidate(lineIndex, candidate);
  }
  void OnIceGatheringStateChange(std::string streamId, IceGatheringState state) override {
    log.Record("OnIceGatheringStateChange " + streamId + " " + std::to_string(state));
  }
  void OnStreamCreated(long, const std::string&, orvane_sdk::StreamType, bool) override {}
  std::shared_ptr<orvane_sdk::RoomCredentials> GetRoomCredentials() override { return nullptr; }
  int GetStreamOrder(std::string) override { return 0; }
  bool GetAudioMuted(std::string) override { return false; }
  bool GetVideoMuted(std::string) override { return false; }
  void SendVoiceActivation(bool active) override {
    log.Record(std::string("SendVoiceActivation ") + (active ? "1" : "0"));
  }
  void OnError(const std::string& error) override { log.Record("OnError " + error); }
  void UpdateQoE(long qoe) override { log.Record("UpdateQoE " + std::to_string(qoe)); }
  void UpdateVideoCaps(int width, int height, int fps) override {
    log.Record("UpdateVideoCaps " + std::to_string(width) + "x" + std::to_string(height) + "@" +
               std::to_string(fps));
  }
  void UpdateVideoBitrate(unsigned int bitrate) override {
    log.Record("UpdateVideoBitrate " + std::to_string(bitrate));
  }
  void RecreateStream(std::shared_ptr<IStream>) override { log.Record("RecreateStream"); }

 private:
  std::mutex mutex_;
  std::string offer_;
  std::string answer_;
  std::vector<std::string> candidates_;
};

StreamParams Params(const std::string& connection, const std::string& erizo,
                    const std::string& msid) {
  StreamParams params;
  params.connection_id_ = connection;
  params.erizo_id_ = erizo;
  params.msid_ = msid;
  return params;
}

// External source mode: media comes from the application's PutVideoFrame and PutAudioFrame calls
// rather than from a capture device.
StreamMediaSettings Settings() {
  StreamMediaSettings settings;
  settings.media_settings_.sourceMode = orvane_sdk::kExternalSourceMode;
  return settings;
}

// The target state is what the stream last asked for, so it can be checked at once, while the
// current state may still be changing asynchronously.
GstState TargetState(const std::shared_ptr<Stream>& stream) {
  return GST_STATE_TARGET(stream->GetMediaPipeline()->GetPipeline());
}

// Polls |done| every 20 ms until it is true (returns true) or the deadline passes (returns false);
// the timeout goes through ScaledTimeout before use.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + orvane_test::ScaledTimeout(timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Stops at the first result other than GST_ITERATOR_OK (done, resync or error), so a count taken
// while pads are being added can come out low; callers poll it with WaitUntil.
int SourcePads(GstElement* element) {
  int count = 0;
  GstIterator* pads = gst_element_iterate_src_pads(element);
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
    ++count;
    // Drops the reference the iterator put in |item| before the next pad is fetched.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(pads);
  return count;
}

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa". An empty pattern counts text.size() + 1.
size_t Occurrences(const std::string& text, const std::string& pattern) {
  size_t count = 0;
  for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1)) {
    ++count;
  }
  return count;
}

class StreamTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    LogCapture::Start();
    MediaPipeline::InitializeGStreamer();
    orvane_sdk::MediaNetworkSettings network;
    network.iceLocalAddresses = {"127.0.0.1"};
    orvane_sdk::SetMediaNetworkSettings(network);
  }

  // Every stream made here is kept in made_ so TearDown stops it; the stream's internal pipelines
  // come from |pipelines|' creator instead of the library's.
  std::shared_ptr<Stream> Make(const std::string& id, WebRtcEndpointType type,
                               StreamObserver* observer, TestPipelines* pipelines) {
    auto stream = std::make_shared<Stream>(id, type, Settings(), observer, pipelines->Creator());
    stream->ShareStreamPointer();
    made_.push_back(stream);
    return stream;
  }

  // A publisher that has made its offer, and a subscriber with its
  // parameters set, ready to take that offer.
  struct OfferedPair {
    StreamObserver pub_observer;
    StreamObserver sub_observer;
    TestPipelines pub_pipes;
    TestPipelines sub_pipes;
    std::shared_ptr<Stream> publisher;
    std::shared_ptr<Stream> subscriber;
  };

  // The publisher is stream |id|, the subscriber |id| + 1.
  void Offer(OfferedPair& pair, int id) {
    const std::string pub = std::to_string(id);
    const std::string sub = std::to_string(id + 1);
    pair.publisher = Make(pub, kSENDONLY, &pair.pub_observer, &pair.pub_pipes);
    pair.subscriber = Make(sub, kRECVONLY, &pair.sub_observer, &pair.sub_pipes);
    pair.publisher->SetParams(Params("c" + pub, "e" + pub, "orsdk" + pub));
    ASSERT_TRUE(pair.pub_observer.log.WaitFor("OnOfferCreated " + pub));
    pair.subscriber->SetParams(Params("c" + sub, "e" + sub, "orsdk" + sub));
  }

  // Stop also runs here on streams a test has already stopped, so a repeated Stop must be
  // harmless.
  void TearDown() override {
    for (auto& stream : made_) stream->Stop();
    made_.clear();
  }

  std::vector<std::shared_ptr<Stream>> made_;
};

// Each bad argument must make the constructor throw std::invalid_argument with exactly the listed
// message; any other exception type is not caught and fails the test.
TEST_F(StreamTest, ConstructionRefusesBadArgumentsWithTheirReasons) {
  StreamObserver observer;
  TestPipelines pipelines;
  struct Case {
    std::string id;
    int type;
    IStreamObserver* observer;
    Stream::InternalPipelineCreator creator;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", kSENDONLY, &observer, pipelines.Creator(), "streamId can't be empty"},
      {"1", 2, &observer, pipelines.Creator(), "Stream type 2is not supported"},
      {"1", kRECVONLY, nullptr, pipelines.Creator(), "signaling_connector_ can't be null"},
      {"1", kRECVONLY, &observer,
       [](WebRtcEndpointType, const std::shared_ptr<MediaPipeline>&, IPipelineListener*) {
         // A creator that returns an empty pipeline pointer, to reach the creation-failure
         // message.
         return std::shared_ptr<BaseWebRtcPipeline>();
       },
       "Failed to create internal pipeline of type 1"},
  };
  for (const auto& c : cases) {
    try {
      Stream stream(c.id, static_cast<WebRtcEndpointType>(c.type), Settings(), c.observer,
                    c.creator);
      ADD_FAILURE() << "built a stream for: " << c.message;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
  // No refused construction may call the observer.
  EXPECT_EQ(observer.log.Events().size(), 0u);
}

// SetParams starts the pipeline only when both the connection id and the media server id are set;
// with an empty erizo id it stays NULL and logs why.
TEST_F(StreamTest, RunsOnlyOnceConnectionAndMediaServerIdsAreKnown) {
  StreamObserver observer;
  TestPipelines pipelines;
  auto stream = Make("21", kRECVONLY, &observer, &pipelines);
  EXPECT_EQ(TargetState(stream), GST_STATE_NULL);

  const size_t mark = LogCapture::Mark();
  stream->SetParams(Params("c21", "", "orsdk21"));
  EXPECT_EQ(TargetState(stream), GST_STATE_NULL);
  EXPECT_NE(LogCapture::Since(mark).find("Stream is not ready to run"), std::string::npos);

  stream->SetParams(Params("c21", "e21", "orsdk21"));
  EXPECT_EQ(TargetState(stream), GST_STATE_PLAYING);
  const StreamParams params = stream->GetParams();
  EXPECT_EQ(params.connection_id_, "c21");
  EXPECT_EQ(params.erizo_id_, "e21");
  EXPECT_EQ(params.msid_, "orsdk21");
  // simulcast_ is not set through Params, so it must stay false.
  EXPECT_FALSE(params.simulcast_);

  stream->Stop();
  EXPECT_EQ(TargetState(stream), GST_STATE_NULL);
}

// Each call with bad input must throw before any pipeline is told to configure its media
// connection.
TEST_F(StreamTest, BadRemoteInputThrowsAndReachesNothing) {
  StreamObserver observer;
  TestPipelines pipelines;
  auto publisher = Make("31", kSENDONLY, &observer, &pipelines);
  auto subscriber = Make("32", kRECVONLY, &observer, &pipelines);

  struct Case {
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[&] { subscriber->SetIceCandidate(-1, "candidate:1 1 UDP 1 127.0.0.1 9 typ host"); },
       "lineIndex can't be less than 0"},
      {[&] { subscriber->SetIceCandidate(0, ""); }, "ICE candidate is empty"},
      {[&] { publisher->SetAnswer(""); }, "Answer SDP can't be empty"},
      {[&] { subscriber->SetOffer(""); }, "Offer SDP can't be empty"},
      {[&] { subscriber->FillFromJson(""); }, "json can't be empty"},
      {[&] { subscriber->FillFromJson("{\"id\":"); }, "Failed to parse JSON. Error code: "},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no exception for: " << c.message;
    } catch (const std::exception& error) {
      // rfind(message, 0) returns 0 only when the message starts with the expected text, so
      // messages that append details, as the JSON error code, still match.
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
    }
  }
  EXPECT_EQ(pipelines.send->record().Count("ConfigureMediaConnection"), 0u);
  EXPECT_EQ(pipelines.recv->record().Count("ConfigureMediaConnection"), 0u);
}

// A remote description that cannot be parsed is logged for diagnosis, but
// never with its ICE password.
TEST_F(StreamTest, UnparsableRemoteSdpIsLoggedWithoutItsIcePassword) {
  StreamObserver observer;
  TestPipelines pipelines;
  auto publisher = Make("33", kSENDONLY, &observer, &pipelines);
  auto subscriber = Make("34", kRECVONLY, &observer, &pipelines);
  const std::string sdp = "not a session description\r\na=ice-ufrag:u1\r\n"
                          "a=ice-pwd:remote-ice-secret-0123\r\n";
  const size_t mark = orvane_test::LogCapture::Mark();
  EXPECT_THROW(publisher->SetAnswer(sdp), std::runtime_error);
  EXPECT_THROW(subscriber->SetOffer(sdp), std::runtime_error);
  const std::string log = orvane_test::LogCapture::Since(mark);
  EXPECT_NE(log.find("Failed to parse sdp message: not a session description"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("remote-ice-secret-0123"), std::string::npos) << log;
}

// The label becomes the msid and the participant id comes from attributes; GetJson returns the
// text as given.
TEST_F(StreamTest, DescriptionGivesParticipantLabelAndJson) {
  StreamObserver observer;
  TestPipelines pipelines;
  auto stream = Make("41", kRECVONLY, &observer, &pipelines);
  EXPECT_EQ(stream->GetParticipantId(), "");

  const std::string json =
      R"({"id":41,"audio":true,"video":true,"label":"browser7",)"
      R"("attributes":{"participantId":"p41","username":"u41"}})";
  stream->FillFromJson(json);
  EXPECT_EQ(stream->GetParticipantId(), "p41");
  EXPECT_EQ(stream->GetParams().msid_, "browser7");
  EXPECT_EQ(stream->GetJson(), json);

  // Without attributes the earlier ones stay; bad attributes are refused.
  stream->FillFromJson(R"({"id":41,"label":"browser8"})");
  EXPECT_EQ(stream->GetParticipantId(), "p41");
  EXPECT_EQ(stream->GetParams().msid_, "browser8");
}

// A first Follow with an eNVidia sink and window 77 is accepted; a later one for the same window
// with a new width is refused and never reaches the receive pipeline, and the stored settings keep
// window 77.
TEST_F(StreamTest, FollowStoresTheSubscriberAndRefusesToMoveAnNvidiaWindow) {
  StreamObserver observer;
  TestPipelines pipelines;
  auto stream = Make("51", kRECVONLY, &observer, &pipelines);
  orvane_sdk::MediaSettings settings;
  settings.videoSettings.videoWidth = 640;
  EXPECT_TRUE(stream->Follow(settings, nullptr));
  EXPECT_EQ(pipelines.recv->record().Count("ReconfigurePipeline 640"), 1u);

  settings.previewWindowId = 77;
  settings.sinkElement = orvane_sdk::eNVidia;
  EXPECT_TRUE(stream->Follow(settings, nullptr));
  settings.videoSettings.videoWidth = 320;
  EXPECT_FALSE(stream->Follow(settings, nullptr));
  EXPECT_EQ(pipelines.recv->record().Count("ReconfigurePipeline 320"), 0u);
  orvane_sdk::MediaSettings stored;
  stream->GetFollowParams(&stored, nullptr);
  EXPECT_EQ(stored.previewWindowId, 77u);
}

// A publication asks webrtcbin for statistics once built, and the first report reaches the
// observer as UpdateQoE 100.
TEST_F(StreamTest, PipelineReportsReachTheObserver) {
  StreamObserver observer;
  TestPipelines pipelines;
  auto stream = Make("61", kSENDONLY, &observer, &pipelines);
  // The publication asks webrtcbin for statistics once it is built.
  EXPECT_TRUE(observer.log.WaitFor("UpdateQoE 100"));
  // Calls on the stream as pipeline listener are forwarded to the observer, each once.
  IPipelineListener* listener = stream.get();
  listener->UpdateVideoCaps(640, 480, 30);
  listener->UpdateVideoBitrate(250000);
  stream->SendVoiceActivation(true);
  stream->OnError("boom");
  for (const char* event :
       {"UpdateVideoCaps 640x480@30", "UpdateVideoBitrate 250000", "SendVoiceActivation 1",
        "OnError boom"}) {
    EXPECT_EQ(observer.log.Count(event), 1u) << event;
  }
  // The frame is handed on as it is: the test send pipeline records a 12-byte frame although the
  // data pointer is null.
  EXPECT_TRUE(stream->PutVideoFrame(nullptr, 12, 4));
  EXPECT_EQ(pipelines.send->record().Count("PutVideoFrame 12"), 1u);
}

// What webrtcbin reports outside a full negotiation: a candidate of m-line 1
// waits for the room's go-ahead and carries "1" as its msid; a pad whose caps
// name no medium is never connected.
TEST_F(StreamTest, HeldCandidatesCarryTheirLineAndPadsWithoutMediaAreIgnored) {
  StreamObserver observer;
  TestPipelines pipelines;
  auto stream = Make("65", kRECVONLY, &observer, &pipelines);
  const char kCandidate[] = "candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host";
  g_signal_emit_by_name(stream->GetWebRtcBin(), "on-ice-candidate", 1u, kCandidate);
  EXPECT_EQ(observer.log.Count("OnIceCandidateCreated"), 0u);
  stream->NotifyIceCandidatesSet();
  EXPECT_EQ(observer.log.Count("OnIceCandidateCreated 65 1 1"), 1u);
  EXPECT_EQ(observer.Candidates(), std::vector<std::string>{kCandidate});
  // From now on candidates go out at once.
  g_signal_emit_by_name(stream->GetWebRtcBin(), "on-ice-candidate", 0u, kCandidate);
  EXPECT_EQ(observer.log.Count("OnIceCandidateCreated 65 0 0"), 1u);

  GstPad* bare = gst_pad_new("bare", GST_PAD_SRC);
  // Takes ownership of the pad's floating reference, so the test can still unref it after the
  // signal.
  gst_object_ref_sink(bare);
  g_signal_emit_by_name(stream->GetWebRtcBin(), "pad-added", bare);
  // A pad whose caps name no medium is never stored, so StartReceivingData has nothing to connect.
  stream->StartReceivingData();
  EXPECT_EQ(pipelines.recv->record().Count("ConnectToWebRtcBin"), 0u);
  gst_object_unref(bare);
}

// The whole road of one publication and one subscription between two
// streams: offer, answer, held-back candidates, RTCP sessions and media.
TEST_F(StreamTest, PublicationAndSubscriptionNegotiateAndCarryMedia) {
  StreamObserver pub_observer;
  StreamObserver sub_observer;
  TestPipelines pub_pipes;
  TestPipelines sub_pipes;
  auto publisher = Make("71", kSENDONLY, &pub_observer, &pub_pipes);
  auto subscriber = Make("72", kRECVONLY, &sub_observer, &sub_pipes);
  const size_t pads_mark = LogCapture::Mark();
  pub_observer.on_candidate = [&](int line, const std::string& c) {
    subscriber->SetIceCandidate(line, c);
  };
  sub_observer.on_candidate = [&](int line, const std::string& c) {
    publisher->SetIceCandidate(line, c);
  };

  // Both media are configured and connected to webrtcbin while the stream is built, before any
  // parameters are set.
  EXPECT_EQ(pub_pipes.send->record().Events(),
            (std::vector<std::string>{"Configure 0", "Configure 1", "ConnectToWebRtcBin 0",
                                      "ConnectToWebRtcBin 1"}));
  publisher->SetParams(Params("c71", "e71", "orsdk71"));
  ASSERT_TRUE(pub_observer.log.WaitFor("OnOfferCreated 71")) << testing::PrintToString(pub_observer.log.Events());
  const std::string offer = pub_observer.Offer();
  // The offer must bundle mids 0 and 1, not use media-named mids, and be send-only.
  EXPECT_NE(offer.find("a=group:BUNDLE 0 1\r\n"), std::string::npos) << offer;
  EXPECT_NE(offer.find("a=mid:0\r\n"), std::string::npos) << offer;
  EXPECT_NE(offer.find("a=mid:1\r\n"), std::string::npos) << offer;
  EXPECT_EQ(offer.find("audio0"), std::string::npos) << offer;
  EXPECT_NE(offer.find("t=0 0\r\na=msid-semantic: WMS *\r\n"), std::string::npos) << offer;
  EXPECT_NE(offer.find("a=x-google-flag:conference"), std::string::npos) << offer;
  EXPECT_NE(offer.find("a=rtcp-fb:105 goog-remb"), std::string::npos) << offer;
  EXPECT_NE(offer.find("a=extmap:4 urn:3gpp:video-orientation"), std::string::npos) << offer;
  EXPECT_EQ(offer.find("sendrecv"), std::string::npos) << offer;
  EXPECT_NE(offer.find("a=sendonly"), std::string::npos) << offer;

  subscriber->SetParams(Params("c72", "e72", "orsdk72"));
  subscriber->SetOffer(offer);
  ASSERT_TRUE(sub_observer.log.WaitFor("OnAnswerCreated 72"));
  const std::string answer = sub_observer.Answer();
  EXPECT_NE(answer.find("a=msid-semantic: WMS\r\n"), std::string::npos) << answer;
  // One a=rtcp line per m-line in the answer.
  EXPECT_EQ(Occurrences(answer, "a=rtcp:9 IN IP4 0.0.0.0\r\n"), 2u) << answer;
  // webrtcbin's session-level line, then one per m-line.
  EXPECT_EQ(Occurrences(answer, "a=ice-options:trickle\r\n"), 3u) << answer;
  EXPECT_NE(answer.find("a=rtcp-fb:105 goog-remb\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("a=fmtp:105 profile-id=0\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("a=extmap:13 urn:3gpp:video-orientation\r\n"), std::string::npos);
  EXPECT_NE(answer.find("a=fmtp:104 minptime=10;useinbandfec=1\r\n"), std::string::npos);
  EXPECT_NE(answer.find("a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"),
            std::string::npos);
  EXPECT_EQ(answer.find("OPUS"), std::string::npos) << answer;
  // The subscriber configures its media connection once, by the time the answer is created.
  EXPECT_EQ(sub_pipes.recv->record().Count("ConfigureMediaConnection 2"), 1u);

  publisher->SetAnswer(answer);
  // For the publisher this happens within SetAnswer: the count is checked right after the call,
  // with no wait.
  EXPECT_EQ(pub_pipes.send->record().Count("ConfigureMediaConnection 2"), 1u);

  // Gathered candidates wait for the room's go-ahead.
  ASSERT_TRUE(pub_observer.log.WaitFor("OnIceGatheringStateChange 71 2"))
      << testing::PrintToString(pub_observer.log.Events());
  ASSERT_TRUE(sub_observer.log.WaitFor("OnIceGatheringStateChange 72 2"))
      << testing::PrintToString(sub_observer.log.Events());
  // Gathering has finished, yet no candidate has reached either observer.
  EXPECT_EQ(pub_observer.log.Count("OnIceGatheringStateChange 71 1"), 1u);
  EXPECT_EQ(pub_observer.log.Count("OnIceCandidateCreated"), 0u);
  EXPECT_EQ(sub_observer.log.Count("OnIceCandidateCreated"), 0u);
  publisher->NotifyIceCandidatesSet();
  subscriber->NotifyIceCandidatesSet();
  // Checked without waiting: NotifyIceCandidatesSet hands the held candidates out within the call,
  // each relayed to the other stream by the hooks set above.
  ASSERT_GT(pub_observer.log.Count("OnIceCandidateCreated 71 0 0"), 0u);
  ASSERT_GT(sub_observer.log.Count("OnIceCandidateCreated 72 0 0"), 0u);
  for (auto* observer : {&pub_observer, &sub_observer}) {
    for (const auto& candidate : observer->Candidates()) {
      EXPECT_NE(candidate.find(" 127.0.0.1 "), std::string::npos) << candidate;
    }
  }

  // The RTCP pads of the RTP session start the REMB estimator (and, for the
  // publication, key-frame handling) on a real session, once.
  EXPECT_TRUE(pub_pipes.send->record().WaitFor("CreateRembManager session 112233 single"));
  EXPECT_TRUE(pub_pipes.send->record().WaitFor("EnableKeyframeHandling session"));
  EXPECT_TRUE(sub_pipes.recv->record().WaitFor("CreateRembManager session 112233 single"));

  // webrtcbin's receiving pads wait for StartReceivingData, then video goes
  // first.
  GstElement* sub_webrtcbin = subscriber->GetWebRtcBin();
  // webrtcbin adds one source pad per received medium, two here.
  ASSERT_TRUE(WaitUntil([&] { return SourcePads(sub_webrtcbin) == 2; }))
      << "the subscription's webrtcbin added " << SourcePads(sub_webrtcbin) << " pads";
  // A pad is on the element before webrtcbin's pad-added callback has
  // stored it in the stream.
  ASSERT_TRUE(WaitUntil([&] {
    const std::string log = LogCapture::Since(pads_mark);
    return log.find("Stored a video pad of the webrtcbin") != std::string::npos &&
           log.find("Stored an audio pad of the webrtcbin") != std::string::npos;
  }));
  // Pads are stored but nothing is connected before StartReceivingData.
  EXPECT_EQ(sub_pipes.recv->record().Count("ConnectToWebRtcBin"), 0u);
  subscriber->StartReceivingData();
  std::vector<std::string> connects;
  for (const auto& call : sub_pipes.recv->record().Events()) {
    if (call.rfind("ConnectToWebRtcBin", 0) == 0) connects.push_back(call);
  }
  // StartReceivingData connects video first, which here is index 1, then index 0.
  EXPECT_EQ(connects, (std::vector<std::string>{"ConnectToWebRtcBin 1", "ConnectToWebRtcBin 0"}));
  EXPECT_TRUE(subscriber->StartedReceivingData());

  // More than 10 buffers of each medium show media flowing end to end.
  EXPECT_TRUE(WaitUntil([&] {
    return sub_pipes.recv->Buffers(kVIDEO) > 10 && sub_pipes.recv->Buffers(kAUDIO) > 10;
  })) << "video " << sub_pipes.recv->Buffers(kVIDEO) << ", audio "
      << sub_pipes.recv->Buffers(kAUDIO);

  // After media has flowed, each setup step has still run only once.
  EXPECT_EQ(pub_pipes.send->record().Count("CreateRembManager"), 1u);
  EXPECT_EQ(pub_pipes.send->record().Count("EnableKeyframeHandling"), 1u);
  EXPECT_EQ(sub_pipes.recv->record().Count("CreateRembManager"), 1u);
  EXPECT_EQ(pub_observer.log.Count("OnError"), 0u);
  EXPECT_EQ(sub_observer.log.Count("OnError"), 0u);
}

// The room applies a server's offer on its signalling thread: SetOffer hands
// it to webrtcbin and returns, even while webrtcbin's own thread is busy
// (held here by a statistics request whose reply waits), and the answer
// follows from webrtcbin's thread once it is free.
TEST_F(StreamTest, SetOfferReturnsWhileWebrtcbinIsBusyAndTheAnswerFollows) {
  // OfferedPair is local, so its observers die when the test body ends; both streams are stopped
  // below before that.
  OfferedPair pair;
  Offer(pair, 73);
  if (HasFatalFailure()) return;

  struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;  // guarded by mutex
    bool open = false;     // guarded by mutex
  } latch;
  // The promise's change function runs on webrtcbin's thread when the statistics reply arrives; it
  // signals |entered| and then blocks that thread until release() opens the latch.
  GstPromise* busy = gst_promise_new_with_change_func(
      [](GstPromise*, gpointer data) {
        auto* l = static_cast<Latch*>(data);
        std::unique_lock<std::mutex> lock(l->mutex);
        l->entered = true;
        l->changed.notify_all();
        l->changed.wait(lock, [l] { return l->open; });
      },
      &latch, nullptr);
  auto release = [&] {
    std::lock_guard<std::mutex> lock(latch.mutex);
    latch.open = true;
    latch.changed.notify_all();
  };
  g_signal_emit_by_name(pair.subscriber->GetWebRtcBin(), "get-stats", nullptr, busy);
  {
    std::unique_lock<std::mutex> lock(latch.mutex);
    // From here webrtcbin's thread is held inside the change function.
    ASSERT_TRUE(latch.changed.wait_for(lock, std::chrono::seconds(10), [&] { return latch.entered; }));
  }

  std::atomic<bool> returned{false};
  // SetOffer runs on a thread of its own, like the room's signalling thread, so the test can see
  // whether it returns while webrtcbin is held.
  std::thread signalling([&] {
    pair.subscriber->SetOffer(pair.pub_observer.Offer());
    returned = true;
  });
  // The old wait gave up after 10 s; a prompt return is well within 5.
  const bool returned_while_busy =
      WaitUntil([&] { return returned.load(); }, std::chrono::seconds(5));
  // Read before release: no answer can exist while webrtcbin's thread is blocked.
  const size_t answers_while_busy = pair.sub_observer.log.Count("OnAnswerCreated");
  // Opens the latch so webrtcbin's thread continues; join and unref follow only after it, since
  // the change function waits on |latch|.
  release();
  signalling.join();
  gst_promise_unref(busy);
  EXPECT_TRUE(returned_while_busy) << "SetOffer waited for webrtcbin";
  EXPECT_EQ(answers_while_busy, 0u);
  // The subscriber is stream 74 (73 + 1) and answers once webrtcbin is free.
  EXPECT_TRUE(pair.sub_observer.log.WaitFor("OnAnswerCreated 74"));
  EXPECT_NE(pair.sub_observer.Answer().find("a=rtcp-fb:105 goog-remb\r\n"), std::string::npos);
  EXPECT_EQ(pair.sub_observer.log.Count("OnError"), 0u);
  // No callback reaches the observers after this test.
  pair.subscriber->Stop();
  pair.publisher->Stop();
}

// A server's offer that reaches a stream the room has just stopped (the
// stream was removed meanwhile) is refused by webrtcbin, which is closed:
// that is the stop's doing, and no error reaches the room.
TEST_F(StreamTest, AnOfferReachingAStoppedStreamReportsNoError) {
  OfferedPair pair;
  Offer(pair, 75);
  if (HasFatalFailure()) return;
  pair.subscriber->Stop();
  const size_t mark = LogCapture::Mark();
  // SetOffer on a stopped stream does not throw; webrtcbin's refusal arrives later on its own
  // thread and is only logged.
  pair.subscriber->SetOffer(pair.pub_observer.Offer());
  // webrtcbin answers the offer with its refusal (on its own thread).
  EXPECT_TRUE(WaitUntil([&] {
    return LogCapture::Since(mark).find("Failed to apply the offer for stream 76") !=
           std::string::npos;
  }));
  // The refusal after a stop must not reach the observer as an error.
  EXPECT_EQ(pair.sub_observer.log.Count("OnError"), 0u);
  // Stopped in the body because pair's observers are destroyed before TearDown runs.
  pair.publisher->Stop();
}

// Streams dropped while webrtcbin is busy negotiating and gathering must not
// be reached by any late callback.
TEST_F(StreamTest, StreamsReleasedMidNegotiationAreNotCalledBack) {
  // Odd rounds wait for the offer before stopping and even rounds stop at once, so stops land both
  // before and after webrtcbin has answered; the wait's result is not checked.
  for (int round = 0; round < 5; ++round) {
    StreamObserver observer;
    TestPipelines pipelines;
    // Built directly, not through Make, so TearDown holds no reference to it.
    auto stream =
        std::make_shared<Stream>("8" + std::to_string(round), kSENDONLY, Settings(), &observer,
                                 pipelines.Creator());
    stream->ShareStreamPointer();
    stream->SetParams(Params("c8", "e8", "orsdk8"));
    stream->NotifyIceCandidatesSet();
    if (round % 2 == 1) observer.log.WaitFor("OnOfferCreated");
    stream->Stop();
    std::weak_ptr<Stream> weak = stream;
    stream.reset();
    pipelines.send.reset();
    // Once the test's references and the send pipeline are dropped, nothing else may keep the
    // stream alive.
    EXPECT_TRUE(weak.expired());
  }
}

// The room may drop a stream from inside one of its callbacks (a stream
// removed while its offer is delivered): webrtcbin cannot be stopped on its
// own thread, so the stream goes after the callback and its pipeline stops
// on the library's loop thread.
TEST_F(StreamTest, StreamReleasedInsideItsOwnCallbackStopsOnTheLoopThread) {
  StreamObserver observer;
  TestPipelines pipelines;
  std::mutex mutex;
  // Not shared with its pipelines, so that the test holds the only owner.
  std::shared_ptr<Stream> held =
      std::make_shared<Stream>("95", kSENDONLY, Settings(), &observer, pipelines.Creator());
  // The weak pointer tells when the last owner is gone; the extra pipeline reference lets the test
  // check the pipeline's state after the stream itself is destroyed.
  std::weak_ptr<Stream> weak = held;
  GstElement* pipeline =
      static_cast<GstElement*>(gst_object_ref(held->GetMediaPipeline()->GetPipeline()));
  // Runs on webrtcbin's thread: the only owner is moved into |last| under the mutex. |last| is
  // declared before the lock, so the lock is released first and the stream is destroyed after the
  // mutex is free.
  observer.on_offer = [&](const std::string&) {
    std::shared_ptr<Stream> last;
    std::lock_guard<std::mutex> lock(mutex);
    last.swap(held);
  };
  const size_t mark = LogCapture::Mark();
  {
    // SetParams runs on a copy taken under the mutex, so the call holds its own reference; the
    // copy is dropped at the end of this block, before the callback can take the last one.
    std::shared_ptr<Stream> running;
    {
      std::lock_guard<std::mutex> lock(mutex);
      running = held;
    }
    running->SetParams(Params("c95", "e95", "orsdk95"));
  }
  ASSERT_TRUE(observer.log.WaitFor("OnOfferCreated 95"));
  EXPECT_TRUE(WaitUntil([&] { return weak.expired(); }));
  EXPECT_TRUE(WaitUntil([&] {
    return LogCapture::Since(mark).find("Element will be removed from") != std::string::npos;
  }));
  EXPECT_NE(LogCapture::Since(mark).find("released inside a webrtcbin callback"),
            std::string::npos);
  // The pipeline was stopped on the library's loop thread: its target state is NULL although the
  // stream is gone.
  EXPECT_EQ(GST_STATE_TARGET(pipeline), GST_STATE_NULL);
  pipelines.send.reset();
  gst_object_unref(pipeline);
}

}  // namespace

namespace {

TEST_F(StreamTest, FactoryBuildsTheWebRtcStreamAndSharesItWithItsPipelines) {
  StreamObserver observer;
  // With no stream creator set, CreateStream builds the library's own Stream; a build without a
  // receive pipeline throws std::invalid_argument and the test is skipped.
  orvane_sdk::media_elements::SetStreamCreator(nullptr);
  std::shared_ptr<IStream> created;
  try {
    created = StreamFactory::CreateStream("91", kRECVONLY, Settings(), &observer);
  } catch (const std::invalid_argument& error) {
    GTEST_SKIP() << "no receive pipeline in this build: " << error.what();
  }
  auto stream = std::dynamic_pointer_cast<Stream>(created);
  ASSERT_TRUE(stream);
  // The media pipeline and the internal pipeline both point back to the same object the factory
  // returned.
  EXPECT_EQ(stream->GetMediaPipeline()->GetStreamDelegate(), created);
  EXPECT_EQ(stream->GetInternalPipeline()->GetParentStream(), created);
  EXPECT_EQ(stream->GetStreamObserver(), &observer);
  stream->Stop();
  // Stop clears both links back to the stream.
  EXPECT_FALSE(stream->GetMediaPipeline()->GetStreamDelegate());
  EXPECT_FALSE(stream->GetInternalPipeline()->GetParentStream());
}

}  // namespace
