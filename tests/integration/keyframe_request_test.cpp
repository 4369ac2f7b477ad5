// Key-frame requests reach the software encoders through a real webrtcbin
// session: the library's send pipeline publishes pushed frames through
// webrtcbin to a second webrtcbin on loopback, with audio bundled beside the
// video as in a publication; the receiver's RTP session asks for a key frame
// (PLI or FIR on the wire), the sender's RTP session passes it up to the
// encoder as a key-unit request, and one of the next frames is a key frame.
// Periodic key frames are turned off, so that only the request can explain one.
// A receiver that asks for many lost packets at once (NACKs, as after a
// blackout) is sent a key frame as well; one that asks for a few is not.

#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_elements/EncoderSettings.h"
#include "media_elements/InternalPipeline.h"
#include "media_elements/MediaPipeline.h"
#include "media_elements/WebRtcSendOnlyPipeline.h"
#include "support/log_capture.h"
#include "support/webrtc_loopback.h"

using namespace orvane_sdk;
using namespace std::chrono_literals;
using namespace orvane_sdk::media_elements;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// A key frame within this many encoded frames of the request's arrival.
constexpr size_t kFramesToKeyFrame = 4;
// How the log notes a NACK's arrival beside the PLI and FIR types.
constexpr guint kNackArrival = 0x100;

class Environment : public testing::Environment {
 public:
  void SetUp() override {
    orvane_test::LogCapture::Start();
    MediaPipeline::InitializeGStreamer();
  }
};
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new Environment);

class QuietListener : public IPipelineListener {
 public:
  void UpdateQoE(long) override {}
  void UpdateVideoCaps(int, int, int) override {}
  void UpdateVideoBitrate(unsigned int) override {}
};

bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whether each encoded frame was a key frame, in order; and how many frames
// had been encoded when each key-frame request reached the sender's session.
class EncoderLog {
 public:
  void Frame(bool key) {
    std::lock_guard<std::mutex> lock(mutex_);
    keys_.push_back(key);
  }
  void Request(guint fbtype) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.emplace_back(fbtype, keys_.size());
  }
  size_t Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_.size();
  }
  // Index of the first request of that type's arrival (at or after |from|),
  // or npos.
  size_t RequestAt(guint fbtype, size_t from = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& request : requests_) {
      if (request.first == fbtype && request.second >= from) return request.second;
    }
    return std::string::npos;
  }
  // The first key frame at or after |from|, or npos.
  size_t KeyFrom(size_t from) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = from; i < keys_.size(); ++i) {
      if (keys_[i]) return i;
    }
    return std::string::npos;
  }

 private:
  std::mutex mutex_;
  std::vector<bool> keys_;                            // guarded by mutex_
  std::vector<std::pair<guint, size_t>> requests_;    // guarded by mutex_
};

struct Case {
  CodecType codec;
  const char* name;
  bool fir;  // the receiver asks with FIR (all headers), else with PLI
};

class KeyframeRequest : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    media_ = std::make_shared<MediaPipeline>();
    send_ = gst_element_factory_make("webrtcbin", nullptr);
    ASSERT_NE(send_, nullptr);
    g_object_set(send_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    gst_bin_add(GST_BIN(media_->GetPipeline()), send_);
    receiver_ = gst_pipeline_new("receiver");
    receive_ = gst_element_factory_make("webrtcbin", nullptr);
    g_object_set(receive_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    gst_bin_add(GST_BIN(receiver_), receive_);
    orvane_test::RestrictIceToLoopback(send_);
    orvane_test::RestrictIceToLoopback(receive_);
  }

  void TearDown() override {
    pushing_ = false;
    if (pusher_.joinable()) pusher_.join();
    if (session_ != nullptr) g_signal_handlers_disconnect_by_data(session_, &log_);
    g_signal_handlers_disconnect_by_data(receive_, this);
    g_signal_handlers_disconnect_by_data(send_, this);
    gst_element_set_state(receiver_, GST_STATE_NULL);
    gst_element_set_state(media_->GetPipeline(), GST_STATE_NULL);
    pipeline_.reset();
    gst_clear_object(&receiver_);
    g_clear_object(&session_);
    {
      std::lock_guard<std::mutex> lock(pad_mutex_);
      gst_clear_object(&video_pad_);
    }
  }

  // The library's send pipeline with pushed video, periodic key frames off.
  void StartSender(CodecType codec) {
    StreamMediaSettings settings;
    settings.videoCodecType_ = codec;
    settings.bitrate = 1000;
    settings.media_settings_.sourceMode = kExternalSourceMode;
    settings.media_settings_.videoSettings.videoWidth = kWidth;
    settings.media_settings_.videoSettings.videoHeight = kHeight;
    settings.media_settings_.videoSettings.videoFormatType = kRGBA;
    settings.media_settings_.audioSettings.audioChannels = kMono;
    settings.media_settings_.audioSettings.audioSampleRate = 48000;
    settings.media_settings_.audioSettings.audioBpsType = kS16LE;
    pipeline_ = std::make_unique<WebRtcSendOnlyPipeline>(media_, &listener_);
    // Audio and video, bundled on one transport as a publication is.
    pipeline_->Configure(settings);
    encoder_ = pipeline_->GetInternalPipeline(kVIDEO)->GetPublishPipeline(false).encoder;
    ASSERT_NE(encoder_, nullptr);
    const EncoderFamily family = EncoderSettings::FamilyOf(encoder_);
    if (family == EncoderFamily::kVp8 || family == EncoderFamily::kVp9) {
      g_object_set(encoder_, "keyframe-max-dist", 100000, nullptr);
    } else {
      g_object_set(encoder_, "key-int-max", 100000, nullptr);
    }
    g_autoptr(GstPad) src = gst_element_get_static_pad(encoder_, "src");
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER,
                      +[](GstPad*, GstPadProbeInfo* info, gpointer data) {
                        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
                        static_cast<EncoderLog*>(data)->Frame(
                            !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT));
                        return GST_PAD_PROBE_OK;
                      },
                      &log_, nullptr);
    pipeline_->ConnectToWebRtcBin(send_, nullptr);
    ASSERT_NE(gst_element_set_state(media_->GetPipeline(), GST_STATE_PLAYING),
              GST_STATE_CHANGE_FAILURE);
    pusher_ = std::thread([this] { Push(); });
  }

  // Frames at 30 fps with something new in each, as a camera's, and quiet
  // audio beside them.
  void Push() {
    std::vector<unsigned char> frame(kWidth * kHeight * 4);
    std::vector<unsigned char> audio(48000 / 30 * 2, 0);
    for (unsigned n = 0; pushing_; ++n) {
      for (size_t i = 0; i < frame.size(); i += 4) {
        frame[i] = static_cast<unsigned char>(i / 4 + n * 5);
        frame[i + 1] = static_cast<unsigned char>((i / 4) * 7 / kWidth + n);
        frame[i + 2] = 128;
        frame[i + 3] = 255;
      }
      pipeline_->PutVideoFrame(frame.data(), frame.size(), kWidth * 4);
      pipeline_->PutAudioFrame(audio.data(), audio.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
  }

  // Cross-connected candidates; the receiver's media goes into fakesinks,
  // and its video pad is kept for the key-frame request.
  void WireReceiver() {
    g_signal_connect(receive_, "pad-added",
                     G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
                       auto* self = static_cast<KeyframeRequest*>(data);
                       if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
                       GstElement* sink = gst_element_factory_make("fakesink", nullptr);
                       g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
                       gst_bin_add(GST_BIN(self->receiver_), sink);
                       gst_element_sync_state_with_parent(sink);
                       g_autoptr(GstPad) sink_pad = gst_element_get_static_pad(sink, "sink");
                       gst_pad_link(pad, sink_pad);
                       g_autoptr(GstCaps) caps = gst_pad_get_current_caps(pad);
                       const gchar* media =
                           caps != nullptr
                               ? gst_structure_get_string(gst_caps_get_structure(caps, 0), "media")
                               : nullptr;
                       if (g_strcmp0(media, "video") != 0) return;
                       std::lock_guard<std::mutex> lock(self->pad_mutex_);
                       if (self->video_pad_ == nullptr) {
                         self->video_pad_ = GST_PAD(gst_object_ref(pad));
                         gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, NoteLastPacket, self,
                                           nullptr);
                       }
                     }),
                     this);
    for (GstElement* webrtcbin : {send_, receive_}) {
      g_signal_connect(webrtcbin, "on-ice-candidate",
                       G_CALLBACK(+[](GstElement* from, guint mline, gchar* candidate,
                                      gpointer data) {
                         auto* self = static_cast<KeyframeRequest*>(data);
                         GstElement* to = from == self->send_ ? self->receive_ : self->send_;
                         g_signal_emit_by_name(to, "add-ice-candidate", mline, candidate);
                       }),
                       this);
    }
  }

  bool Negotiate() {
    using namespace orvane_test;
    // webrtcbin offers once its sink pads have caps, that is once media flows.
    if (!WaitUntil([&] {
          for (const char* name : {"sink_0", "sink_1"}) {
            g_autoptr(GstPad) sink = gst_element_get_static_pad(send_, name);
            if (sink == nullptr || !gst_pad_has_current_caps(sink)) return false;
          }
          return true;
        })) {
      ADD_FAILURE() << "no caps at webrtcbin";
      return false;
    }
    std::unique_ptr<GstWebRTCSessionDescription, void (*)(GstWebRTCSessionDescription*)> offer(
        CreateOffer(send_), gst_webrtc_session_description_free);
    if (!offer || !SetLocalDescription(send_, offer.get()) ||
        !SetRemoteDescription(receive_, offer.get())) {
      ADD_FAILURE() << "offer not applied";
      return false;
    }
    std::unique_ptr<GstWebRTCSessionDescription, void (*)(GstWebRTCSessionDescription*)> answer(
        CreateAnswer(receive_), gst_webrtc_session_description_free);
    if (!answer || !SetLocalDescription(receive_, answer.get()) ||
        !SetRemoteDescription(send_, answer.get())) {
      ADD_FAILURE() << "answer not applied";
      return false;
    }
    return true;
  }

  // What the stream does once webrtcbin's RTP session exists: hand it to the
  // pipeline. The test also notes when requests arrive there.
  void HookSession() {
    g_autoptr(GstElement) rtpbin = gst_bin_get_by_name(GST_BIN(send_), "rtpbin");
    ASSERT_NE(rtpbin, nullptr);
    g_signal_emit_by_name(rtpbin, "get-internal-session", 0u, &session_);
    ASSERT_NE(session_, nullptr);
    g_signal_connect(session_, "on-feedback-rtcp",
                     G_CALLBACK(+[](GObject*, guint type, guint fbtype, guint, guint, GstBuffer*,
                                    gpointer data) {
                       auto* log = static_cast<EncoderLog*>(data);
                       if (type == GST_RTCP_TYPE_PSFB) log->Request(fbtype);
                       if (type == GST_RTCP_TYPE_RTPFB && fbtype == GST_RTCP_RTPFB_TYPE_NACK) {
                         log->Request(kNackArrival);
                       }
                     }),
                     &log_);
    pipeline_->EnableKeyframeHandling(session_);
  }

  // The receiver asks for a key frame as a decoder does: an upstream
  // force-key-unit event, which its RTP session sends as FIR (all headers) or PLI.
  void RequestKeyFrame(bool fir) {
    std::lock_guard<std::mutex> lock(pad_mutex_);
    ASSERT_NE(video_pad_, nullptr);
    gst_pad_send_event(video_pad_,
                       gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, fir, 0));
  }

  static GstPadProbeReturn NoteLastPacket(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<KeyframeRequest*>(data);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (gst_rtp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ, &rtp)) {
      self->last_ssrc_ = gst_rtp_buffer_get_ssrc(&rtp);
      self->last_seqnum_ = gst_rtp_buffer_get_seq(&rtp);
      gst_rtp_buffer_unmap(&rtp);
    }
    return GST_PAD_PROBE_OK;
  }

  // The receiver asks for the |count| packets before the last one it got, as
  // its jitter buffer does for a gap: its RTP session sends them as NACKs.
  void AskForPackets(unsigned count) {
    std::lock_guard<std::mutex> lock(pad_mutex_);
    ASSERT_NE(video_pad_, nullptr);
    const unsigned last = last_seqnum_.load();
    for (unsigned i = count; i > 0; --i) {
      GstStructure* request = gst_structure_new(
          "GstRTPRetransmissionRequest", "seqnum", G_TYPE_UINT, (last - i) & 0xFFFF, "ssrc",
          G_TYPE_UINT, last_ssrc_.load(), "deadline", G_TYPE_UINT, 5000u, nullptr);
      gst_pad_send_event(video_pad_, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, request));
    }
  }

  // The sender publishes to the receiver, media flows, and the start's key
  // frames are behind us.
  void StartCall(CodecType codec) {
    StartSender(codec);
    if (HasFatalFailure()) return;
    WireReceiver();
    ASSERT_NE(gst_element_set_state(receiver_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(Negotiate());
    HookSession();
    if (HasFatalFailure()) return;
    WaitForSteadyFlow();
  }

  // Media flows, and the start's key frames are behind us.
  void WaitForSteadyFlow() {
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> lock(pad_mutex_);
      return video_pad_ != nullptr;
    })) << "the receiver got no video";
    const size_t settled = log_.Frames() + 15;
    ASSERT_TRUE(WaitUntil([&] { return log_.Frames() >= settled; }));
    ASSERT_EQ(log_.KeyFrom(settled - 10), std::string::npos)
        << "a key frame came without a request";
  }

  std::shared_ptr<MediaPipeline> media_;
  QuietListener listener_;
  std::unique_ptr<WebRtcSendOnlyPipeline> pipeline_;
  GstElement* send_ = nullptr;      // owned by the sender's pipeline
  GstElement* receiver_ = nullptr;
  GstElement* receive_ = nullptr;   // owned by receiver_
  GstElement* encoder_ = nullptr;   // owned by the sender's pipeline
  GObject* session_ = nullptr;
  std::mutex pad_mutex_;
  GstPad* video_pad_ = nullptr;     // guarded by pad_mutex_
  EncoderLog log_;
  std::atomic<unsigned> last_ssrc_{0};
  std::atomic<unsigned> last_seqnum_{0};
  std::atomic<bool> pushing_{true};
  std::thread pusher_;
};

TEST_P(KeyframeRequest, ReachesTheSoftwareEncoderThroughTheRtpSession) {
  const Case& c = GetParam();
  StartCall(c.codec);
  if (HasFatalFailure()) return;

  const guint fbtype = c.fir ? GST_RTCP_PSFB_TYPE_FIR : GST_RTCP_PSFB_TYPE_PLI;
  RequestKeyFrame(c.fir);
  ASSERT_TRUE(WaitUntil([&] { return log_.RequestAt(fbtype) != std::string::npos; }))
      << (c.fir ? "FIR" : "PLI") << " never reached the sender's session";
  const size_t arrival = log_.RequestAt(fbtype);
  ASSERT_TRUE(WaitUntil([&] { return log_.Frames() > arrival + kFramesToKeyFrame; }));
  const size_t key = log_.KeyFrom(arrival);
  ASSERT_NE(key, std::string::npos) << "no key frame after the request";
  EXPECT_LE(key - arrival, kFramesToKeyFrame) << "the key frame came " << key - arrival
                                              << " frames after the request";
}

class ManyLostPackets : public KeyframeRequest {};

TEST_P(ManyLostPackets, BringAKeyFrameWhereAFewAreOnlyResent) {
  StartCall(GetParam().codec);
  if (HasFatalFailure()) return;

  const size_t few = log_.Frames();
  AskForPackets(5);
  ASSERT_TRUE(WaitUntil([&] { return log_.RequestAt(kNackArrival, few) != std::string::npos; }))
      << "the NACKs never reached the sender's session";
  ASSERT_TRUE(WaitUntil([&] { return log_.Frames() > few + 30; }));
  EXPECT_EQ(log_.KeyFrom(few), std::string::npos) << "a few lost packets brought a key frame";

  // The receiver's session may spread the requests over two reports; the
  // key frame follows the one that completes the storm.
  const size_t many = log_.Frames();
  AskForPackets(150);
  ASSERT_TRUE(WaitUntil([&] { return log_.RequestAt(kNackArrival, many) != std::string::npos; }))
      << "the NACKs never reached the sender's session";
  EXPECT_TRUE(WaitUntil([&] { return log_.KeyFrom(many) != std::string::npos; }, 3s))
      << "150 lost packets brought no key frame";
}

INSTANTIATE_TEST_SUITE_P(SoftwareEncoders, KeyframeRequest,
                         testing::Values(Case{kVP8, "Vp8Pli", false}, Case{kVP8, "Vp8Fir", true},
                                         Case{kVP9, "Vp9Pli", false}, Case{kH264, "H264Pli", false},
                                         Case{kH265, "H265Fir", true}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(SoftwareEncoders, ManyLostPackets,
                         testing::Values(Case{kVP8, "Vp8", false}, Case{kVP9, "Vp9", false},
                                         Case{kH264, "H264", false}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
