// Transcripts without the cloud speech SDK, end to end: alice pushes a real
// recording (Debian's pocketsphinx-testdata, "go forward ten meters") as her
// camera publication's sound, in external source mode, into a room of the
// local conference service that has transcripts enabled. The offline
// recognizer hears what she publishes; the moderation server receives her
// transcript and bob reads it. Media stays on 127.0.0.1.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media_elements/MediaPipeline.h"
#include "orvane_sdk/media_network.h"
#include "orvane_sdk/orvane_sdk.h"
#include "speech/SpeechBackend.h"
#include "support/conference_service.h"
#include "support/log_capture.h"
#include "support/recording_observer.h"
#include "support/service_control.h"

namespace {

using namespace std::chrono_literals;
using orvane_test::ConferenceService;
using orvane_test::JsonText;
using orvane_test::RecordingObserver;
using orvane_test::ServiceControl;

// Join connects to the room named "speech" here; its enabledTranscript setting is why the
// moderation log below receives send-transcript-message entries.
const char kConfig[] = R"json({
  "scheme": "new",
  "confirmation": "success",
  "statsIntervalMs": 0,
  "guestJoin": true,
  "users": [
    {"name": "alice", "password": "alice-speech-pass", "role": "Moderator"},
    {"name": "bob", "password": "bob-speech-pass", "role": "Moderator"}
  ],
  "rooms": [
    {"name": "speech",
     "settings": {"videoCodec": "VP8", "resolution": "640x480 (VGA)", "bandwidth": 1024,
                  "enabledTranscript": true, "enabledTranslate": false}}
  ],
  "media": {"backend": "sfu"}
})json";

// The file is raw samples, so the pipeline below states their format to rawaudioparse instead of
// decoding a container.
const char kRecording[] = "/usr/share/pocketsphinx/test/data/goforward.raw";  // 16 kHz S16LE mono
// Compared exactly, with no case or punctuation folding, against the recognizer's text in the
// moderation log and inside bob's OnTranscript event.
const char kSpoken[] = "go forward ten meters";
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 15;
// The publication's sample rate; with mono S16LE one second is kRate * 2 = 96000 bytes, which is
// where the kRate * 2 * n sizes below come from.
constexpr int kRate = 48000;

// The recording and two seconds of silence, resampled by GStreamer to the
// publication's format (48 kHz mono S16LE).
std::vector<char> RecordingAtThePublicationsRate() {
  // GStreamer has to be initialized before gst_parse_launch can build the pipeline.
  orvane_sdk::media_elements::MediaPipeline::InitializeGStreamer();
  std::string description = std::string("filesrc location=") + kRecording +
                            " ! rawaudioparse format=pcm pcm-format=s16le sample-rate=16000 "
                            "num-channels=1 ! audioresample ! audio/x-raw,rate=48000 ! "
                            "appsink name=out sync=false";
  // With a null error pointer, a parse failure shows only as a null pipeline; the empty result
  // then fails the size check in the test.
  GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
  if (pipeline == nullptr) return {};
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::vector<char> audio;
  for (;;) {
    GstSample* sample = nullptr;
    // Blocks until appsink has a sample; at end of stream it yields null, which ends the loop.
    // sync=false lets the file be read as fast as possible rather than in real time.
    g_signal_emit_by_name(sink, "pull-sample", &sample);
    if (sample == nullptr) break;
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      audio.insert(audio.end(), map.data, map.data + map.size);
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  // Appends 2 * 2 * 48000 = 192000 zero bytes, two seconds of silence, so each loop of the
  // recording ends in a pause. A failed read stays empty rather than becoming pure silence.
  if (!audio.empty()) audio.resize(audio.size() + kRate * 2 * 2, 0);
  return audio;
}

// Pushes the camera publication's frames in real time: a grey picture and,
// over and over, the given sound (silence when none).
class Pusher {
 public:
  // thread_ is declared last, so client_, sound_ and running_ are already initialized when Run
  // starts on the new thread.
  Pusher(orvane_sdk::IOrvaneClientPtr client, std::vector<char> sound)
      : client_(std::move(client)), sound_(std::move(sound)), thread_([this] { Run(); }) {}
  // Run checks running_ once per frame, so join waits at most about one frame period, roughly 66
  // ms.
  ~Pusher() {
    running_ = false;
    thread_.join();
  }

 private:
  void Run() {
    // 320 * 240 RGBA pixels, every byte 128: a plain grey picture.
    std::vector<unsigned char> frame(kWidth * kHeight * 4, 128);
    // One frame period of sound: 48000 / 15 = 3200 samples of 2 bytes, 6400 bytes.
    std::vector<unsigned char> chunk(kRate / kFps * 2);
    size_t position = 0;
    auto next = std::chrono::steady_clock::now();
    while (running_) {
      for (auto& byte : chunk) {
        // Copied byte by byte with a wrapping position, so the recording repeats without end; with
        // no sound every byte is zero.
        byte = sound_.empty() ? 0 : static_cast<unsigned char>(sound_[position]);
        if (!sound_.empty()) position = (position + 1) % sound_.size();
      }
      client_->PutVideoFrame(frame.data(), frame.size(), kWidth * 4, orvane_sdk::eWebCam);
      client_->PutAudioFrame(chunk.data(), chunk.size(), orvane_sdk::eWebCam);
      // Advancing a fixed deadline rather than sleeping a fixed time keeps the cadence from
      // drifting by the time spent in the Put calls; a late round does not sleep at all.
      next += std::chrono::milliseconds(1000 / kFps);
      std::this_thread::sleep_until(next);
    }
  }

  orvane_sdk::IOrvaneClientPtr client_;
  const std::vector<char> sound_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

struct Member {
  RecordingObserver observer;
  orvane_sdk::IOrvaneClientPtr client;
  std::unique_ptr<Pusher> pusher;
};

class OfflineTranscriptTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    orvane_test::LogCapture::Start();
    // Set before the service and any client are created, so every media candidate is on loopback.
    orvane_sdk::MediaNetworkSettings network;
    network.iceLocalAddresses = {"127.0.0.1"};
    orvane_sdk::SetMediaNetworkSettings(network);
    ConferenceService::Options options;
    options.config_json = kConfig;
    service_ = new ConferenceService(options);
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    service_->Trust();
    control_ = std::make_unique<ServiceControl>(*service_);
  }
  // Pushers stop first so no frame is put into a client that is disconnecting; all clients are
  // told to disconnect before any wait, so both disconnect at once.
  void TearDown() override {
    for (auto& member : members_) member->pusher.reset();
    for (auto& member : members_) member->client->Disconnect();
    for (auto& member : members_) {
      EXPECT_TRUE(member->observer.WaitFor("OnRoomDisconnected", 1, 30s));
    }
    members_.clear();
  }

  // Joins in external source mode, speaking English, without a speech key.
  Member& Join(const std::string& user, const std::string& password, std::vector<char> sound) {
    // Members live behind unique_ptr so the returned reference stays valid when the vector grows
    // on the next Join.
    members_.push_back(std::make_unique<Member>());
    Member& member = *members_.back();
    member.client = orvane_sdk::OrvaneFactory::CreateOrvaneClient();
    member.client->Initialize(service_->Host(), orvane_sdk::DEBUG, &member.observer,
                              orvane_sdk::kExternalSourceMode);
    member.client->ConnectTo("speech", user, password, 0, 0, true, true, nullptr);
    orvane_sdk::OrvaneSettings settings;
    orvane_sdk::MediaSettings& camera = settings.webcam_media_settings;
    camera.sourceMode = orvane_sdk::kExternalSourceMode;
    camera.videoSettings.videoFormatType = orvane_sdk::kRGBA;
    camera.videoSettings.videoWidth = kWidth;
    camera.videoSettings.videoHeight = kHeight;
    camera.videoSettings.videoFps = kFps;
    camera.audioSettings.audioChannels = orvane_sdk::kMono;
    camera.audioSettings.audioSampleRate = kRate;
    camera.audioSettings.audioBpsType = orvane_sdk::kS16LE;
    // The screen publication gets the same external RGBA and S16LE format as the camera.
    settings.screen_media_settings = camera;
    settings.speech_settings.speak_lang = "en-US";
    member.client->Configure(settings);
    member.pusher = std::make_unique<Pusher>(member.client, std::move(sound));
    return member;
  }

  std::string Dump(Member& member) {
    std::string text;
    for (const auto& event : member.observer.Events()) text += "\n  " + event;
    return text;
  }

  static ConferenceService* service_;
  std::unique_ptr<ServiceControl> control_;
  std::vector<std::unique_ptr<Member>> members_;
};

ConferenceService* OfflineTranscriptTest::service_ = nullptr;

TEST_F(OfflineTranscriptTest, PushedSpeechBecomesTheSpeakersTranscript) {
  // The test needs the offline backend: none at all means the pocketsphinx plugin is absent, and
  // one needing a subscription is the cloud one.
  auto backend = orvane_sdk::speech::GetSpeechBackend();
  ASSERT_TRUE(backend) << "gstreamer1.0-pocketsphinx is missing";
  ASSERT_FALSE(backend->NeedsSubscription()) << "this build has the cloud speech SDK";
  std::vector<char> speech = RecordingAtThePublicationsRate();
  // More than 3 s at 48 kHz (288000 bytes); since 2 s of that is appended silence, at least a
  // second of speech must have been read.
  ASSERT_GT(speech.size(), static_cast<size_t>(kRate * 2 * 3)) << kRecording;

  // Bob pushes silence and is connected before alice publishes, so he is in the room when her
  // transcript is sent.
  Member& bob = Join("bob", "bob-speech-pass", {});
  ASSERT_TRUE(bob.observer.WaitFor("OnRoomConnected", 1, 30s)) << Dump(bob);
  Member& alice = Join("alice", "alice-speech-pass", std::move(speech));
  ASSERT_TRUE(alice.observer.WaitFor("OnPublishComplete", 1, 30s)) << Dump(alice);

  // The recording plays in a loop; the first round may begin before the
  // recognizer listens, a later one is heard whole.
  const std::string sent = control_->WaitForLog(
      "channel=moderation&dir=in",
      [](const std::string& entry) {
        return JsonText(entry, "method") == "send-transcript-message" &&
               JsonText(JsonText(entry, "text"), "data.params.value") == kSpoken;
      },
      90s);
  ASSERT_FALSE(sent.empty()) << Dump(alice);
  // The author id from the moderation log is the id bob's OnTranscript event must carry, in the
  // form "OnTranscript id|text|".
  const std::string alice_id = JsonText(JsonText(sent, "text"), "data.params.authorId");
  ASSERT_FALSE(alice_id.empty()) << sent;
  EXPECT_TRUE(bob.observer.WaitFor("OnTranscript " + alice_id + "|" + kSpoken + "|", 1, 30s))
      << Dump(bob);
  EXPECT_EQ(alice.observer.Count("OnError"), 0u) << Dump(alice);
  // Bob's silence is no transcript.
  for (const auto& entry : control_->Log("channel=moderation&dir=in")) {
    if (JsonText(entry, "method") != "send-transcript-message") continue;
    EXPECT_EQ(JsonText(JsonText(entry, "text"), "data.params.authorId"), alice_id) << entry;
  }
}

}  // namespace
