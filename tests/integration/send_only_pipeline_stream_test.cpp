// The send-only pipeline inside a publishing Stream, negotiating with a
// subscribing Stream (the library's receive-only pipeline) in one process,
// ICE on 127.0.0.1 only: pushed frames arrive decoded at the subscriber, the
// publisher's own follower gets local frames, the receiver's REMB, sent
// through webrtcbin's RTCP, drives the publisher's encoder bitrate, and a
// captured screen (under X) is offered as video alone and arrives decoded.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_elements/InternalPipeline.h"
#include "media_elements/MediaPipeline.h"
#include "media_elements/Stream.h"
#include "media_elements/WebRtcSendOnlyPipeline.h"
#include "orvane_sdk/media_network.h"
#include "support/event_log.h"
#include "support/log_capture.h"
#include "support/recording_subscriber.h"

using namespace orvane_sdk;
using namespace orvane_sdk::media_elements;
using orvane_test::EventLog;
using orvane_test::RecordingSubscriber;

namespace {

// Hands negotiation results and candidates on; records reports.
class Signalling : public IStreamObserver {
 public:
  EventLog log;
  std::function<void(const std::string&)> on_sdp;
  std::function<void(int, const std::string&)> on_candidate;

  void OnOfferCreated(std::string streamId, std::string sdp) override { Sdp("offer", sdp); }
  void OnAnswerCreated(std::string streamId, std::string sdp) override { Sdp("answer", sdp); }
  void OnIceCandidateCreated(std::string, int lineIndex, std::string,
                             std::string candidate) override {
    if (on_candidate) on_candidate(lineIndex, candidate);
  }
  void OnIceGatheringStateChange(std::string, IceGatheringState) override {}
  void OnStreamCreated(long, const std::string&, StreamType, bool) override {}
  std::shared_ptr<RoomCredentials> GetRoomCredentials() override { return nullptr; }
  int GetStreamOrder(std::string) override { return 0; }
  bool GetAudioMuted(std::string) override { return false; }
  bool GetVideoMuted(std::string) override { return false; }
  void SendVoiceActivation(bool) override {}
  void OnError(const std::string& error) override { log.Record("OnError " + error); }
  void UpdateQoE(long) override {}
  void UpdateVideoCaps(int width, int height, int fps) override {
    log.Record("UpdateVideoCaps " + std::to_string(width) + "x" + std::to_string(height) + "@" +
               std::to_string(fps));
  }
  void UpdateVideoBitrate(unsigned int bitrate) override {
    log.Record("UpdateVideoBitrate " + std::to_string(bitrate));
  }
  void RecreateStream(std::shared_ptr<IStream>) override { log.Record("RecreateStream"); }

  std::string Sdp() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sdp_;
  }

 private:
  void Sdp(const std::string& kind, const std::string& sdp) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sdp_ = sdp;
    }
    log.Record(kind);
    if (on_sdp) on_sdp(sdp);
  }

  std::mutex mutex_;
  std::string sdp_;
};

StreamParams Params(const std::string& id) {
  StreamParams params;
  params.connection_id_ = "c" + id;
  params.erizo_id_ = "e" + id;
  params.msid_ = "orsdk" + id;
  return params;
}

// Waits (bounded, 30 s) until |done|.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class SendStreamTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    orvane_test::LogCapture::Start();
    MediaPipeline::InitializeGStreamer();
    MediaNetworkSettings network;
    network.iceLocalAddresses = {"127.0.0.1"};
    SetMediaNetworkSettings(network);
  }

  void TearDown() override {
    StopPushing();
    for (auto& stream : {publisher_, subscriber_}) {
      if (stream) stream->Stop();
    }
    publisher_.reset();
    subscriber_.reset();
  }

  // A publication of pushed video (and audio) at |bandwidth| kbit/s and a
  // subscription to it, negotiated and connected.
  void Connect(int bandwidth) {
    StreamMediaSettings settings;
    settings.videoCodecType_ = kVP8;
    settings.bitrate = bandwidth;
    settings.media_settings_.sourceMode = kExternalSourceMode;
    settings.media_settings_.videoSettings.videoWidth = 320;
    settings.media_settings_.videoSettings.videoHeight = 240;
    ASSERT_NO_FATAL_FAILURE(Create(settings));
    // webrtcbin offers once every sink pad has seen caps: the application's
    // frames (audio and video) come first.
    StartPushing();
    ASSERT_NO_FATAL_FAILURE(Negotiate());
  }

  void Create(const StreamMediaSettings& settings) {
    publisher_ = std::make_shared<Stream>("91", kSENDONLY, settings, &pub_signalling_);
    publisher_->ShareStreamPointer();
    subscriber_ = std::make_shared<Stream>("92", kRECVONLY, settings, &sub_signalling_);
    subscriber_->ShareStreamPointer();
    pub_signalling_.on_candidate = [this](int line, const std::string& c) {
      subscriber_->SetIceCandidate(line, c);
    };
    sub_signalling_.on_candidate = [this](int line, const std::string& c) {
      publisher_->SetIceCandidate(line, c);
    };
    send_ = dynamic_cast<WebRtcSendOnlyPipeline*>(publisher_->GetInternalPipeline().get());
    ASSERT_NE(send_, nullptr) << "the stream did not build the send-only pipeline";
  }

  void Negotiate() {
    publisher_->SetParams(Params("91"));
    ASSERT_TRUE(pub_signalling_.log.WaitFor("offer", 1, std::chrono::seconds(20)));
    subscriber_->SetParams(Params("92"));
    subscriber_->SetOffer(pub_signalling_.Sdp());
    ASSERT_TRUE(sub_signalling_.log.WaitFor("answer", 1, std::chrono::seconds(20)));
    publisher_->SetAnswer(sub_signalling_.Sdp());
    publisher_->NotifyIceCandidatesSet();
    subscriber_->NotifyIceCandidatesSet();
    subscriber_->StartReceivingData();
  }

  // The application's thread: a changing 320 x 240 RGBA frame and 30 ms of
  // silence every 30 ms.
  void StartPushing() {
    pushing_ = true;
    pusher_ = std::thread([this] {
      std::vector<uint8_t> frame(320 * 4 * 240);
      std::vector<uint8_t> samples(480 * 2 * 2 * 3, 0);
      for (int tick = 0; pushing_; ++tick) {
        for (size_t i = 0; i < frame.size(); i += 7) frame[i] = static_cast<uint8_t>(i + tick);
        // Refused until the stream runs.
        if (publisher_->PutVideoFrame(frame.data(), frame.size(), 320 * 4)) ++accepted_;
        if (publisher_->PutAudioFrame(samples.data(), samples.size())) ++accepted_;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
    });
  }
  void StopPushing() {
    pushing_ = false;
    if (pusher_.joinable()) pusher_.join();
  }

  // Outlive the streams that deliver to them.
  RecordingSubscriber watcher_;
  RecordingSubscriber own_;
  std::atomic<bool> pushing_{false};
  std::atomic<int> accepted_{0};
  std::thread pusher_;
  Signalling pub_signalling_;
  Signalling sub_signalling_;
  std::shared_ptr<Stream> publisher_;
  std::shared_ptr<Stream> subscriber_;
  WebRtcSendOnlyPipeline* send_ = nullptr;  // owned by publisher_
};

TEST_F(SendStreamTest, PushedFramesArriveAndReceiverRembSetsTheEncoderBitrate) {
  // A start value of 120 kbit/s lies below the receiver's smallest REMB
  // (128 kbit/s), so the first REMB ends the start-up at once; the room's
  // 160 kbit/s caps what follows.
  Connect(160);

  RecordingSubscriber& watcher = watcher_;
  MediaSettings watch;
  watch.videoSettings.videoWidth = 320;
  watch.videoSettings.videoHeight = 240;
  ASSERT_TRUE(subscriber_->Follow(watch, &watcher));
  RecordingSubscriber& own = own_;
  MediaSettings preview;
  preview.videoSettings.videoWidth = 160;
  preview.videoSettings.videoHeight = 120;
  ASSERT_TRUE(publisher_->Follow(preview, &own));

  GstElement* encoder =
      send_->GetInternalPipeline(kVIDEO)->GetPublishPipeline(false).encoder;
  auto target = [encoder] {
    gint bitrate = 0;
    g_object_get(encoder, "target-bitrate", &bitrate, nullptr);
    return bitrate;
  };
  EXPECT_TRUE(WaitUntil([&] {
    return watcher.WaitForVideo(
        [](const RecordingSubscriber::Video& v) { return v.stride == 320 * 4; }, 0,
        std::chrono::milliseconds(1));
  })) << "no decoded frame at the subscriber";
  EXPECT_TRUE(WaitUntil([&] {
    return own.WaitForVideo([](const RecordingSubscriber::Video& v) { return v.stride == 160 * 4; },
                            0, std::chrono::milliseconds(1));
  })) << "no local frame at the publisher's follower";
  // The receiver's REMB covers audio and video: Opus takes 64 kbit/s of it,
  // packet overhead at 30 fps and the resend reserve some 20 more. The start
  // value (120 kbit/s) leaves video the lowest target, 50 kbit/s; the room's
  // 160 kbit/s leaves 60160 bit/s (the encoder keeps whole kbit/s). Above
  // the lowest target only a REMB of the receiver can have put it, at or
  // below 60 kbit/s only one the policy has shared out; the encoder's own
  // default lies far above.
  EXPECT_TRUE(WaitUntil([&] { return target() > 50000 && target() <= 60000; }))
      << "encoder target " << target();
  StopPushing();
  EXPECT_GT(accepted_.load(), 0);

  // The stream created the sender-side estimator on webrtcbin's session,
  // bounded by the room: a fifth of it, then all of it.
  KmsRembRemote* remb = send_->GetRembManager();
  ASSERT_NE(remb, nullptr);
  EXPECT_EQ(remb->local_ssrc, 112233u);
  EXPECT_EQ(remb->min_bw, 32u);
  EXPECT_EQ(remb->max_bw, 160u);
  EXPECT_EQ(pub_signalling_.log.Count("OnError"), 0u);
  EXPECT_EQ(sub_signalling_.log.Count("OnError"), 0u);
}

// A captured screen is published as video alone: webrtcbin offers it once
// the grabbed frames have reached it, and the subscriber decodes them at the
// configured size.
TEST_F(SendStreamTest, CapturedScreenIsOfferedAsVideoAloneAndArrivesDecoded) {
  if (g_getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (xvfb-run)";
  StreamMediaSettings settings;
  settings.type_ = eScreen;
  settings.videoCodecType_ = kVP8;
  settings.bitrate = 500;
  settings.media_settings_.videoSettings.videoWidth = 320;
  settings.media_settings_.videoSettings.videoHeight = 240;
  settings.desktop_share_options_.fps = 10;
  ASSERT_NO_FATAL_FAILURE(Create(settings));
  EXPECT_EQ(send_->GetInternalPipeline(kAUDIO), nullptr);
  ASSERT_NO_FATAL_FAILURE(Negotiate());
  const std::string offer = pub_signalling_.Sdp();
  EXPECT_NE(offer.find("m=video"), std::string::npos) << offer;
  EXPECT_EQ(offer.find("m=audio"), std::string::npos) << offer;

  RecordingSubscriber& watcher = watcher_;
  MediaSettings watch;
  watch.videoSettings.videoWidth = 320;
  watch.videoSettings.videoHeight = 240;
  ASSERT_TRUE(subscriber_->Follow(watch, &watcher));
  EXPECT_TRUE(WaitUntil([&] {
    return watcher.WaitForVideo(
        [](const RecordingSubscriber::Video& v) { return v.stride == 320 * 4; }, 0,
        std::chrono::milliseconds(1));
  })) << "no decoded frame at the subscriber";
  EXPECT_EQ(pub_signalling_.log.Count("OnError"), 0u);
  EXPECT_EQ(sub_signalling_.log.Count("OnError"), 0u);
}

}  // namespace
