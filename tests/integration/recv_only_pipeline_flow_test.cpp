// The receive-only pipeline with real media: encoded RTP from a sender built
// in the test (or from a second webrtcbin over loopback ICE) decoded into
// frames for the subscriber; reconfiguration while playing; the decoder
// rebuilt on caps changes and after a pause of the video (driven by an
// injected clock); key-frame requests and REMB in the RTCP of a real RTP
// session; the subscriber cleared while frames flow.

#include <dlfcn.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/sdp/sdp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_elements/BaseWebRtcPipeline.h"
#include "media_elements/WebRtcRecvOnlyPipeline.h"
#include "support/log_capture.h"
#include "support/recording_subscriber.h"
#include "support/rtcp_remb.h"
#include "support/webrtc_loopback.h"
#include "support/window_sink_standin.h"
#include "support/test_timing.h"

using namespace orvane_sdk;
using namespace orvane_sdk::media_elements;
using orvane_test::RecordingSubscriber;

namespace {

using Clock = std::chrono::steady_clock;

// Polls every 10 ms until done returns true, and returns false once the deadline passes. The
// deadline is the timeout scaled by ScaledTimeout, and done is checked again before each deadline
// test.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = Clock::now() + orvane_test::ScaledTimeout(timeout);
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string FactoryName(GstElement* element) {
  // A null element, or one without a factory, gives an empty name.
  GstElementFactory* factory = element != nullptr ? gst_element_get_factory(element) : nullptr;
  return factory != nullptr ? GST_OBJECT_NAME(factory) : "";
}

// The capsfilter named "size" is looked up by name in several tests to change the raw size while
// the pipeline plays. The trailing "! " lets an encoder be appended.
constexpr const char kVideoSource[] =
    "videotestsrc is-live=true pattern=ball ! capsfilter name=size "
    "caps=video/x-raw,format=I420,width=320,height=240,framerate=30/1 ! ";

// What a sender of each codec puts on the wire.
std::string VideoSender(CodecType codec) {
  // Video encoders put a key frame at least every 30 frames, which is one second at 30/1.
  // config-interval=-1 makes the H.264 and H.265 payloaders send parameter sets with every key
  // frame. Any other codec, such as kOPUS, gets the Opus audio sender.
  switch (codec) {
    case kVP8:
      return std::string(kVideoSource) + "vp8enc deadline=1 keyframe-max-dist=30 ! rtpvp8pay";
    case kVP9:
      return std::string(kVideoSource) +
             "vp9enc deadline=1 cpu-used=8 keyframe-max-dist=30 ! rtpvp9pay";
    case kH264:
      return std::string(kVideoSource) +
             "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=30 ! "
             "rtph264pay config-interval=-1";
    case kH265:
      return std::string(kVideoSource) +
             "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=30 ! "
             "rtph265pay config-interval=-1";
    default:
      return "audiotestsrc is-live=true ! audio/x-raw,rate=48000,channels=2 ! opusenc ! "
             "rtpopuspay";
  }
}

StreamMediaSettings Settings(CodecType video_codec, VideoFormatType format, int width,
                             int height) {
  // Audio is always Opus. Width and height are the size delivered to the subscriber, and 0 x 0
  // keeps the sender's size.
  StreamMediaSettings settings;
  settings.audioCodecType_ = kOPUS;
  settings.videoCodecType_ = video_codec;
  VideoSettings& video = settings.media_settings_.videoSettings;
  video.videoFormatType = format;
  video.videoWidth = width;
  video.videoHeight = height;
  return settings;
}

// A receive pipeline fed by senders inside the same GStreamer pipeline, each
// standing in for a source pad of webrtcbin.
class RecvFlow : public testing::Test {
 protected:
  void SetUp() override {
    // Logging is captured before GStreamer starts, and InitializeGStreamer runs before the first
    // MediaPipeline is built.
    orvane_test::LogCapture::Start();
    MediaPipeline::InitializeGStreamer();
    media_ = std::make_shared<MediaPipeline>();
    recv_ = std::make_shared<WebRtcRecvOnlyPipeline>(media_);
  }
  void TearDown() override {
    // As the stream does: the pipeline stops before its branches go.
    gst_element_set_state(media_->GetPipeline(), GST_STATE_NULL);
    // The receive pipeline goes before the media pipeline it was built on.
    recv_.reset();
    media_.reset();
  }

  // Configures both branches and subscribes as the stream's Follow does.
  void Follow(const StreamMediaSettings& settings) {
    recv_->Configure(settings);
    recv_->SetStreamSubscriber(&subscriber_);
    recv_->ReconfigurePipeline(settings.media_settings_);
  }

  GstElement* AddSender(MediaType type, const std::string& description) {
    GError* error = nullptr;
    // With ghost-unlinked-pads set to TRUE, the bin gets a "src" ghost pad for the payloader's
    // output. The pipeline takes the bin, so the returned pointer is only borrowed.
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    gst_bin_add(GST_BIN(media_->GetPipeline()), bin);
    g_autoptr(GstPad) src = gst_element_get_static_pad(bin, "src");
    recv_->ConnectToWebRtcBin(type, bin, src);
    return bin;
  }

  void Play() {
    // An ASSERT inside a helper returns only from the helper, so the calling test goes on after a
    // failed state change.
    ASSERT_NE(gst_element_set_state(media_->GetPipeline(), GST_STATE_PLAYING),
              GST_STATE_CHANGE_FAILURE);
  }

  std::shared_ptr<MediaPipeline> media_;
  std::shared_ptr<WebRtcRecvOnlyPipeline> recv_;
  RecordingSubscriber subscriber_;
};

TEST_F(RecvFlow, EveryCodecIsDecodedIntoTheSubscribersSizeAndFormat) {
  struct Case {
    CodecType codec;
    VideoFormatType format;
    // The stride column is size divided by height: 640 for RGBA, 240 for NV12 and I420 (28800 /
    // 120), and 160 for GRAY8.
    size_t size;    // 160 x 120 in that format
    size_t stride;  // size / height
  };
  const Case cases[] = {{kVP8, kRGBA, 160 * 120 * 4, 640},
                        {kVP9, kNV12, 160 * 120 * 3 / 2, 240},
                        {kH264, kI420, 160 * 120 * 3 / 2, 240},
                        {kH265, kGRAY8, 160 * 120, 160}};
  for (const Case& c : cases) {
    SCOPED_TRACE("codec " + std::to_string(c.codec));
    // A fresh pipeline for each codec, because a branch's decoder is bound to one codec. The first
    // TearDown releases what the fixture's own SetUp made.
    TearDown();
    SetUp();
    RecordingSubscriber subscriber;
    recv_->Configure(Settings(c.codec, c.format, 160, 120));
    recv_->SetStreamSubscriber(&subscriber);
    recv_->ReconfigurePipeline(Settings(c.codec, c.format, 160, 120).media_settings_);
    // The sender sends 320 x 240, and the subscriber asked for 160 x 120, so every case also
    // scales.
    AddSender(kVIDEO, VideoSender(c.codec));
    Play();
    EXPECT_TRUE(subscriber.WaitForVideo([&](const RecordingSubscriber::Video& frame) {
      return frame.size == c.size && frame.stride == c.stride &&
             frame.orientation == kOrientationIdentity;
    })) << "first frames: " << (subscriber.VideoCount() > 0 ? subscriber.VideoFrames()[0].size : 0);
    // The decoder was made for the stream's own caps once they were known.
    EXPECT_GE(recv_->GetDecoderRecreations(), 1u);
    // The pipeline stops and the subscriber is cleared before the local subscriber is destroyed at
    // the end of the iteration.
    gst_element_set_state(media_->GetPipeline(), GST_STATE_NULL);
    recv_->SetStreamSubscriber(nullptr);
  }
}

TEST_F(RecvFlow, CropFlipAndSizeChangeWhilePlaying) {
  StreamMediaSettings settings = Settings(kVP8, kRGBA, 160, 120);
  Follow(settings);
  // Full-height colour bars, white at the left and black at the right: the
  // first pixel tells 180 degrees from none.
  std::string sender = VideoSender(kVP8);
  // 12 is the length of "pattern=ball".
  sender.replace(sender.find("pattern=ball"), 12, "pattern=smpte100");
  AddSender(kVIDEO, sender);
  Play();
  ASSERT_TRUE(subscriber_.WaitForVideo(
      [](const RecordingSubscriber::Video& f) { return f.size == 160 * 120 * 4; }));

  struct Step {
    CropSettings crop;
    FlipMethod flip;
    int width, height;      // delivered
    bool light_top_left;    // the first pixel is white
  };
  // Each step's delivered size follows from its crop and flip. The first crop removes 20 columns
  // and 20 rows (140 x 100), clockwise swaps the sides (120 x 160), and 180 degrees puts the black
  // edge at the first pixel.
  const Step steps[] = {{{10, 10, 0, 20}, kNone, 140, 100, true},
                        {{0, 0, 0, 0}, kClockwise, 120, 160, true},
                        {{0, 0, 0, 0}, kRotate180, 160, 120, false},
                        {{0, 0, 0, 0}, kNone, 160, 120, true}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.width) + "x" + std::to_string(step.height));
    MediaSettings media = settings.media_settings_;
    media.videoSettings.cropSettings = step.crop;
    media.videoSettings.flipMethod = step.flip;
    // Passing this index to WaitForVideo means only frames delivered after the reconfiguration can
    // satisfy the step.
    const size_t from = subscriber_.VideoCount();
    recv_->ReconfigurePipeline(media);
    EXPECT_TRUE(subscriber_.WaitForVideo(
        [&](const RecordingSubscriber::Video& f) {
          // first_pixel holds red in its top byte and green in the next. White passes the light
          // test, and the black bars pass the dark one.
          const int red = static_cast<int>(f.first_pixel >> 24);
          const int green = static_cast<int>((f.first_pixel >> 16) & 0xFF);
          const bool light = red > 140 && green > 140;
          const bool dark = red < 60 && green < 90;
          return f.size == static_cast<size_t>(step.width * step.height * 4) &&
                 f.stride == static_cast<size_t>(step.width * 4) &&
                 (step.light_top_left ? light : dark);
        },
        from));
  }
}

TEST_F(RecvFlow, AudioArrivesInTheRequestedLayout) {
  struct Case {
    AudioChannels channels;
    AudioBpsType format;
    int expected_channels, expected_bits;
  };
  // Each case states the channel count and the bits per sample that the subscriber must receive.
  const Case cases[] = {{kStereo, kS16LE, 2, 16}, {kMono, kF32LE, 1, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_bits);
    TearDown();
    SetUp();
    RecordingSubscriber subscriber;
    StreamMediaSettings settings = Settings(kVP8, kRGBA, 160, 120);
    settings.media_settings_.audioSettings.audioChannels = c.channels;
    settings.media_settings_.audioSettings.audioBpsType = c.format;
    recv_->Configure(settings);
    recv_->SetStreamSubscriber(&subscriber);
    // VideoSender(kOPUS) falls through to the Opus audio sender.
    AddSender(kAUDIO, VideoSender(kOPUS));
    Play();
    // One sample frame is 2 * 16 / 8 = 4 bytes for stereo S16LE and 1 * 32 / 8 = 4 bytes for mono
    // F32LE. Every buffer must hold whole frames.
    const size_t frame_bytes = static_cast<size_t>(c.expected_channels * c.expected_bits / 8);
    EXPECT_TRUE(subscriber.WaitForAudio([&](const RecordingSubscriber::Audio& a) {
      return a.channels == c.expected_channels && a.bps == c.expected_bits && a.size > 0 &&
             a.size % frame_bytes == 0;
    }));
    gst_element_set_state(media_->GetPipeline(), GST_STATE_NULL);
    recv_->SetStreamSubscriber(nullptr);
  }
}

TEST_F(RecvFlow, NewCapsRebuildTheDecoderAndFramesContinue) {
  // Size 0 x 0: frames keep the sender's size.
  Follow(Settings(kH264, kI420, 0, 0));
  GstElement* sender = AddSender(kVIDEO, VideoSender(kH264));
  Play();
  ASSERT_TRUE(subscriber_.WaitForVideo(
      [](const RecordingSubscriber::Video& f) { return f.size == 320 * 240 * 3 / 2; }));
  const unsigned before = recv_->GetDecoderRecreations();
  EXPECT_GE(before, 1u);

  g_autoptr(GstElement) size = gst_bin_get_by_name(GST_BIN(sender), "size");
  g_autoptr(GstCaps) smaller =
      gst_caps_from_string("video/x-raw,format=I420,width=240,height=180,framerate=30/1");
  const size_t from = subscriber_.VideoCount();
  // Changing the capsfilter while playing makes the encoder restart at 240 x 180. That gives 64800
  // bytes with a stride of 360, and a new decoder.
  g_object_set(size, "caps", smaller, nullptr);
  EXPECT_TRUE(subscriber_.WaitForVideo(
      [](const RecordingSubscriber::Video& f) {
        return f.size == 240 * 180 * 3 / 2 && f.stride == 240 * 3 / 2;
      },
      from));
  EXPECT_GT(recv_->GetDecoderRecreations(), before);
}

TEST_F(RecvFlow, PlaceholderSizedVideoIsNeverDecoded) {
  Follow(Settings(kH264, kI420, 0, 0));
  GstElement* sender = AddSender(kVIDEO, VideoSender(kH264));
  g_autoptr(GstElement) size = gst_bin_get_by_name(GST_BIN(sender), "size");
  g_autoptr(GstCaps) placeholder =
      gst_caps_from_string("video/x-raw,format=I420,width=180,height=180,framerate=30/1");
  g_object_set(size, "caps", placeholder, nullptr);
  // The mark is taken before Play, so only messages from this run are searched.
  const size_t mark = orvane_test::LogCapture::Mark();
  Play();
  ASSERT_TRUE(WaitUntil([&] {
    return orvane_test::LogCapture::Since(mark).find("Dropped a buffer until proper caps") !=
           std::string::npos;
  }));
  EXPECT_FALSE(recv_->AllowedToDecodeBuffers());
  EXPECT_EQ(recv_->GetDecoderRecreations(), 0u);
  EXPECT_EQ(subscriber_.VideoCount(), 0u);

  g_autoptr(GstCaps) real =
      gst_caps_from_string("video/x-raw,format=I420,width=320,height=240,framerate=30/1");
  // Switching to real caps must let frames through and create the first decoder.
  g_object_set(size, "caps", real, nullptr);
  EXPECT_TRUE(subscriber_.WaitForVideo(
      [](const RecordingSubscriber::Video& f) { return f.size == 320 * 240 * 3 / 2; }));
  EXPECT_GE(recv_->GetDecoderRecreations(), 1u);
}

TEST_F(RecvFlow, VideoPauseRebuildsTheDecoderOncePerTimeout) {
  // The injected clock starts at 1,000,000 ms and moves only when the test moves it. The check
  // itself runs every 20 ms of real time.
  auto now = std::make_shared<std::atomic<long long>>(1000000);
  WebRtcRecvOnlyPipeline::MediaFlowTiming timing;
  timing.now_ms = [now] { return now->load(); };
  timing.check_interval = std::chrono::milliseconds(20);
  recv_->SetMediaFlowTiming(timing);
  Follow(Settings(kH264, kI420, 160, 120));
  GstElement* sender = AddSender(kVIDEO, VideoSender(kH264));
  Play();
  ASSERT_TRUE(subscriber_.WaitForVideo([](const RecordingSubscriber::Video&) { return true; }));

  // The sender goes silent.
  g_autoptr(GstPad) sender_src = gst_element_get_static_pad(sender, "src");
  // The probe drops every buffer but leaves the pad linked, so the receiver sees silence rather
  // than an end of stream.
  const gulong drop = gst_pad_add_probe(
      sender_src, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
  size_t seen = subscriber_.VideoCount();
  // Silence counts as settled once no new frame arrived in a 300 ms window, so frames still in
  // flight don't blur the base count.
  ASSERT_TRUE(WaitUntil([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t count = subscriber_.VideoCount();
    const bool settled = count == seen;
    seen = count;
    return settled;
  }));
  const unsigned base = recv_->GetDecoderRecreations();

  // Less than the time-out: nothing is rebuilt.
  *now += 39000;
  // Waking the check makes it read the 39 s jump now, instead of after the next interval.
  recv_->WakeMediaFlowCheck();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(recv_->GetDecoderRecreations(), base);

  *now += 1001;
  ASSERT_TRUE(WaitUntil([&] { return recv_->GetDecoderRecreations() == base + 1; }));
  // Many checks later, still once: the time-out counts from the rebuild.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(recv_->GetDecoderRecreations(), base + 1);
  *now += 40001;
  ASSERT_TRUE(WaitUntil([&] { return recv_->GetDecoderRecreations() == base + 2; }));

  // The sender speaks again: the new decoder gets a key frame and decodes.
  gst_pad_remove_probe(sender_src, drop);
  const size_t from = subscriber_.VideoCount();
  EXPECT_TRUE(subscriber_.WaitForVideo(
      [](const RecordingSubscriber::Video& f) { return f.size == 160 * 120 * 3 / 2; }, from));
}

TEST_F(RecvFlow, SubscriberMayLeaveWhileFramesFlow) {
  Follow(Settings(kVP8, kRGBA, 160, 120));
  AddSender(kVIDEO, VideoSender(kVP8));
  AddSender(kAUDIO, VideoSender(kOPUS));
  Play();
  ASSERT_TRUE(subscriber_.WaitForVideo([](const RecordingSubscriber::Video&) { return true; }));

  // A subscriber released right after it left must never be called again
  // (AddressSanitizer reports the call otherwise).
  for (int round = 0; round < 20; ++round) {
    // Each round subscribes a fresh subscriber and removes it after 0, 5, 10 or 15 ms, so removals
    // land at different points of delivery.
    auto passing = std::make_unique<RecordingSubscriber>();
    recv_->SetStreamSubscriber(passing.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 4 * 5));
    recv_->SetStreamSubscriber(nullptr);
  }

  // Without a subscriber, frames are dropped quietly.
  const size_t mark = orvane_test::LogCapture::Mark();
  // 300 ms of frames with no subscriber must log no push failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(orvane_test::LogCapture::Since(mark).find("Failed to push"), std::string::npos);

  RecordingSubscriber next;
  recv_->SetStreamSubscriber(&next);
  EXPECT_TRUE(next.WaitForVideo([](const RecordingSubscriber::Video&) { return true; }));
  EXPECT_TRUE(next.WaitForAudio([](const RecordingSubscriber::Audio&) { return true; }));
  recv_->SetStreamSubscriber(nullptr);
}

// Applications unsubscribe from inside their own frame callback (the last
// frame they wanted); that must neither deadlock nor bring another frame.
TEST_F(RecvFlow, SubscriberMayUnsubscribeFromInsideItsOwnFrameCallback) {
  // Subscribes itself, then leaves from inside its first video callback.
  class LeavingSubscriber : public RecordingSubscriber {
   public:
    explicit LeavingSubscriber(WebRtcRecvOnlyPipeline* pipeline) : pipeline_(pipeline) {}
    void OnVideoFrame(unsigned char* data, size_t size, size_t stride,
                      VideoOrientation orientation) override {
      RecordingSubscriber::OnVideoFrame(data, size, stride, orientation);
      // fetch_add returns the old count, so only the first call unsubscribes.
      if (calls_.fetch_add(1) == 0) {
        pipeline_->SetStreamSubscriber(nullptr);  // waits for no delivery of its own
        // left_ is set only after SetStreamSubscriber returns, so waiting on it also proves the
        // call did not deadlock.
        left_ = true;
      }
    }
    void OnAudioFrame(unsigned char* data, size_t size, int channels, int bps) override {
      // Any audio frame after leaving counts as a late delivery.
      if (left_.load()) late_ = true;
      RecordingSubscriber::OnAudioFrame(data, size, channels, bps);
    }
    std::atomic<int> calls_{0};
    std::atomic<bool> left_{false};
    std::atomic<bool> late_{false};

   private:
    WebRtcRecvOnlyPipeline* pipeline_;
  };
  // Kept on the heap so that reset frees it at once, and AddressSanitizer would catch any later
  // call.
  auto leaving = std::make_unique<LeavingSubscriber>(recv_.get());
  recv_->Configure(Settings(kVP8, kRGBA, 160, 120));
  recv_->SetStreamSubscriber(leaving.get());
  recv_->ReconfigurePipeline(Settings(kVP8, kRGBA, 160, 120).media_settings_);
  AddSender(kVIDEO, VideoSender(kVP8));
  AddSender(kAUDIO, VideoSender(kOPUS));
  Play();
  ASSERT_TRUE(WaitUntil([&] { return leaving->left_.load(); })) << "the callback did not return";
  // Leaves time for frames that must not arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(leaving->calls_.load(), 1);
  EXPECT_FALSE(leaving->late_.load());
  leaving.reset();  // never called again (AddressSanitizer would report it)
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

TEST_F(RecvFlow, WindowSinkRendersWithoutAnAppsink) {
  orvane_test::WindowSinkStandin standin("nveglglessink");
  StreamMediaSettings settings = Settings(kVP8, kRGBA, 160, 120);
  // A preview window id with the NVIDIA sink requested makes the video branch end in a window sink
  // instead of an appsink.
  settings.media_settings_.previewWindowId = 77;
  settings.media_settings_.sinkElement = eNVidia;
  Follow(settings);
  AddSender(kVIDEO, VideoSender(kVP8));
  Play();
  // .app is the last element of the branch, whichever sink was chosen.
  GstElement* sink = recv_->GetBranch(kVIDEO).app;
  ASSERT_EQ(FactoryName(sink), "nveglglessink");
  EXPECT_TRUE(WaitUntil([&] {
    gint frames = 0;
    // The sink's "frames" property counts frames rendered. Three rendered frames with none
    // delivered to the subscriber show the window sink took the video.
    g_object_get(sink, "frames", &frames, nullptr);
    return frames >= 3;
  }));
  EXPECT_EQ(subscriber_.VideoCount(), 0u);
}

// A top-level X window made through Xlib, loaded at run time (the tests do
// not link it).
class XWindow {
 public:
  // Every failure returns early and leaves ok() false: no DISPLAY, no libX11, a missing symbol, or
  // a display that won't open. Two 64 x 64 windows are made on the root window, and XSync with
  // discard 0 makes sure the server has them before their ids are used.
  XWindow() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return;
    lib_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (lib_ == nullptr) return;
    auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(lib_, "XOpenDisplay"));
    auto root = reinterpret_cast<unsigned long (*)(void*)>(dlsym(lib_, "XDefaultRootWindow"));
    auto create = reinterpret_cast<unsigned long (*)(void*, unsigned long, int, int, unsigned,
                                                     unsigned, unsigned, unsigned long,
                                                     unsigned long)>(
        dlsym(lib_, "XCreateSimpleWindow"));
    auto sync = reinterpret_cast<int (*)(void*, int)>(dlsym(lib_, "XSync"));
    if (open == nullptr || root == nullptr || create == nullptr || sync == nullptr) return;
    display_ = open(nullptr);
    if (display_ == nullptr) return;
    window_ = create(display_, root(display_), 0, 0, 64, 64, 0, 0, 0);
    second_ = create(display_, root(display_), 0, 0, 64, 64, 0, 0, 0);
    sync(display_, 0);
  }
  ~XWindow() {
    // Windows are destroyed and the display is closed only when it was opened. The library is
    // unloaded last, after its functions have run.
    if (display_ != nullptr) {
      auto destroy = reinterpret_cast<int (*)(void*, unsigned long)>(dlsym(lib_, "XDestroyWindow"));
      auto close = reinterpret_cast<int (*)(void*)>(dlsym(lib_, "XCloseDisplay"));
      destroy(display_, window_);
      destroy(display_, second_);
      close(display_);
    }
    if (lib_ != nullptr) dlclose(lib_);
  }
  // Both windows are needed, because one test moves the video from the first to the second.
  bool ok() const { return window_ != 0 && second_ != 0; }
  unsigned long window() const { return window_; }
  unsigned long second() const { return second_; }

 private:
  void* lib_ = nullptr;
  void* display_ = nullptr;
  unsigned long window_ = 0;
  unsigned long second_ = 0;
};

TEST_F(RecvFlow, WindowOnTheXDisplayUsesXvimagesink) {
  XWindow window;
  if (!window.ok()) GTEST_SKIP() << "no X display";
  // Asked for the NVIDIA sink where it is not installed: the X sink renders.
  const SinkElement kinds[] = {eGStreamer, eNVidia};
  // Both sink kinds must end in xvimagesink for an X window.
  for (SinkElement kind : kinds) {
    SCOPED_TRACE(kind);
    TearDown();
    SetUp();
    StreamMediaSettings settings = Settings(kVP8, kRGBA, 160, 120);
    settings.media_settings_.previewWindowId = static_cast<unsigned>(window.window());
    settings.media_settings_.sinkElement = kind;
    recv_->Configure(settings);
    GstElement* sink = recv_->GetBranch(kVIDEO).app;
    ASSERT_EQ(FactoryName(sink), "xvimagesink");
    gboolean keep_aspect = TRUE;
    g_object_get(sink, "force-aspect-ratio", &keep_aspect, nullptr);
    // Aspect ratio is not forced, so the picture fills the window.
    EXPECT_FALSE(keep_aspect);
    // Only the video branch is rendered into the window, and audio still goes to an appsink.
    EXPECT_EQ(FactoryName(recv_->GetBranch(kAUDIO).app), "appsink");

    const size_t mark = orvane_test::LogCapture::Mark();
    MediaSettings moved = settings.media_settings_;
    moved.previewWindowId = static_cast<unsigned>(window.second());
    // Moving the video to the second window while configured must not log a failed window update.
    recv_->ReconfigurePipeline(moved);
    EXPECT_EQ(orvane_test::LogCapture::Since(mark).find("Cannot update window ID"),
              std::string::npos);
  }
}

// ---- Key-frame requests and REMB in a real RTP session's RTCP -------------

constexpr guint kRemoteVideoSsrc = 0x2468ACE0;
// Remote SSRCs named in the test SDP and carried by the pushed RTP.
constexpr guint kRemoteAudioSsrc = 0x13579BDF;

// One payload-specific feedback packet other than REMB, with its SSRCs and its FCI bytes.
struct Request {
  guint fbtype;  // GST_RTCP_PSFB_TYPE_PLI or _FIR
  guint sender;
  guint media;
  std::vector<guint8> fci;
};

// rembs counts every AFB packet, including ones ReadRemb cannot parse. The bitrate and SSRCs come
// from the latest one it parsed.
struct RtcpSeen {
  std::vector<Request> requests;
  int rembs = 0;
  guint32 remb_bitrate = 0;  // the latest REMB's
  std::vector<guint32> remb_ssrcs;
};

void ReadRtcp(GstBuffer* buffer, RtcpSeen* seen) {
  GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
  // Buffers that are not valid RTCP are ignored.
  if (!gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp)) return;
  GstRTCPPacket packet;
  for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
       more = gst_rtcp_packet_move_to_next(&packet)) {
    // Only payload-specific feedback is kept, and receiver reports and SDES are skipped.
    if (gst_rtcp_packet_get_type(&packet) != GST_RTCP_TYPE_PSFB) continue;
    const guint fbtype = gst_rtcp_packet_fb_get_type(&packet);
    if (fbtype == GST_RTCP_PSFB_TYPE_AFB) {
      ++seen->rembs;
      if (auto remb = orvane_test::ReadRemb(&packet)) {
        seen->remb_bitrate = remb->bitrate;
        seen->remb_ssrcs = remb->ssrcs;
      }
      continue;
    }
    const guint8* fci = gst_rtcp_packet_fb_get_fci(&packet);
    // The FCI length is in 32-bit words, so a FIR's one entry is 8 bytes.
    const guint words = gst_rtcp_packet_fb_get_fci_length(&packet);
    seen->requests.push_back({fbtype, gst_rtcp_packet_fb_get_sender_ssrc(&packet),
                              gst_rtcp_packet_fb_get_media_ssrc(&packet),
                              std::vector<guint8>(fci, fci + 4 * words)});
  }
  gst_rtcp_buffer_unmap(&rtcp);
}

class RtcpSession : public RecvFlow {
 protected:
  // A standalone rtpsession whose internal session is given to CreateRembManager. One harness
  // feeds RTP in and drains it, and the other collects the RTCP it sends. A 100 ms minimum
  // interval keeps reports coming quickly.
  void SetUp() override {
    RecvFlow::SetUp();
    element_ = gst_element_factory_make("rtpsession", nullptr);
    ASSERT_NE(element_, nullptr);
    g_object_set(element_, "rtcp-min-interval", static_cast<guint64>(100 * GST_MSECOND), NULL);
    // This ref on the internal session is released in TearDown.
    g_object_get(element_, "internal-session", &session_, NULL);
    rtp_ = gst_harness_new_with_element(element_, "recv_rtp_sink", "recv_rtp_src");
    rtcp_ = gst_harness_new_with_element(element_, "recv_rtcp_sink", "send_rtcp_src");
    gst_harness_set_src_caps_str(
        rtp_, "application/x-rtp, media=video, clock-rate=90000, encoding-name=VP8, payload=96");
    gst_harness_set_src_caps_str(rtcp_, "application/x-rtcp");
  }
  void TearDown() override {
    // The session stops emitting before the writer and the estimator go.
    gst_element_set_state(element_, GST_STATE_NULL);
    RecvFlow::TearDown();
    gst_harness_teardown(rtcp_);
    gst_harness_teardown(rtp_);
    g_clear_object(&session_);
  }

  // One video packet, and one audio packet of |audio_payload_| bytes when set.
  void PushRtp() {
    Push(kRemoteVideoSsrc, 96, kVideoPayload);
    // Both SSRCs send with the same sequence number in each round.
    if (audio_payload_ > 0) Push(kRemoteAudioSsrc, 111, audio_payload_);
    ++seq_;
    while (GstBuffer* out = gst_harness_try_pull(rtp_)) gst_buffer_unref(out);
  }

  void Push(guint ssrc, guint8 payload_type, guint payload) {
    GstBuffer* buffer = gst_rtp_buffer_new_allocate(payload, 0, 0);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp);
    gst_rtp_buffer_set_ssrc(&rtp, ssrc);
    gst_rtp_buffer_set_seq(&rtp, seq_);
    // 3000 ticks of the 90 kHz clock per packet is 1/30 s. The product wraps like a 32-bit RTP
    // timestamp.
    gst_rtp_buffer_set_timestamp(&rtp, seq_ * 3000u);
    // Types 96 and 111 match the m-lines that Describe writes.
    gst_rtp_buffer_set_payload_type(&rtp, payload_type);
    gst_rtp_buffer_unmap(&rtp);
    gst_harness_push(rtp_, buffer);
  }

  // Feeds RTP and reads the session's RTCP until |done| holds (bounded).
  bool RunUntil(const std::function<bool()>& done) {
    // Each poll sends one round of RTP and parses every RTCP buffer the session has sent since,
    // then tests done. Polls are about 10 ms apart within WaitUntil's timeout.
    return WaitUntil([&] {
      PushRtp();
      while (GstBuffer* out = gst_harness_try_pull(rtcp_)) {
        ReadRtcp(out, &seen_);
        gst_buffer_unref(out);
      }
      return done();
    });
  }

  void Describe(bool with_audio = false) {
    // The a=ssrc lines are how ConfigureMediaConnection learns the remote SSRCs. Audio, when
    // present, comes first with mid 0, and video has mid 1.
    const std::string audio = "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=ssrc:" +
                              std::to_string(kRemoteAudioSsrc) + " cname:remote\r\n";
    const std::string text =
        "v=0\r\no=- 1 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n" + (with_audio ? audio : "") +
        "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\na=ssrc:" +
        std::to_string(kRemoteVideoSsrc) + " cname:remote\r\n";
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new(&sdp);
    gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()),
                                 static_cast<guint>(text.size()), sdp);
    recv_->ConfigureMediaConnection(sdp);
    gst_sdp_message_free(sdp);
  }

  GstElement* element_ = nullptr;  // owned by the harnesses
  GObject* session_ = nullptr;
  GstHarness* rtp_ = nullptr;
  GstHarness* rtcp_ = nullptr;
  static constexpr guint kVideoPayload = 1000;
  guint audio_payload_ = 0;
  guint16 seq_ = 1;
  RtcpSeen seen_;
};

// The estimate stands for everything the sender sends on the path: audio
// packets three times the video's size lift the REMB well above the video's
// own rate, and the REMB names the video alone.
TEST_F(RtcpSession, TheEstimateCountsTheAudioAndNamesTheVideo) {
  // CreateRembManager gets the session handle, and the rest of its arguments are the same in every
  // test here.
  recv_->CreateRembManager(session_, 112233, nullptr, false);
  Describe(/*with_audio=*/true);
  // 3000-byte audio next to 1000-byte video makes the sender's total four times the video's rate.
  audio_payload_ = 3 * kVideoPayload;
  const auto start = std::chrono::steady_clock::now();
  const guint16 first_seq = seq_;
  ASSERT_TRUE(RunUntil([&] { return seen_.rembs >= 3; }));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Video rate from packets actually sent: for example, 60 rounds in 2 s give 60 * 1000 * 8 / 2 =
  // 240000 bit/s, so the REMB must exceed 480000.
  const double video_bps = (seq_ - first_seq) * kVideoPayload * 8 / seconds;
  EXPECT_GT(seen_.remb_bitrate, 2 * video_bps) << "video alone: " << video_bps << " bit/s";
  EXPECT_EQ(seen_.remb_ssrcs, std::vector<guint32>{kRemoteVideoSsrc});
}

TEST_F(RtcpSession, KeyframeRequestsAlternateFirAndPliBesideTheRemb) {
  // The injected clock lets the test decide when video counts as paused.
  auto now = std::make_shared<std::atomic<long long>>(5000000);
  WebRtcRecvOnlyPipeline::MediaFlowTiming timing;
  timing.now_ms = [now] { return now->load(); };
  timing.check_interval = std::chrono::milliseconds(20);
  recv_->SetMediaFlowTiming(timing);
  Follow(Settings(kVP8, kRGBA, 160, 120));

  // Session first, description second: the later one completes the hookup.
  recv_->CreateRembManager(session_, 112233, nullptr, false);
  // The session already exists, so the description is the second half of the hookup.
  Describe();
  guint internal_ssrc = 0;
  g_object_get(session_, "internal-ssrc", &internal_ssrc, NULL);

  // Pending from the start: the first request is a FIR with sequence number 0.
  ASSERT_TRUE(RunUntil([&] { return !seen_.requests.empty() && seen_.rembs > 0; }));
  ASSERT_EQ(seen_.requests.size(), 1u);
  EXPECT_EQ(seen_.requests[0].fbtype, static_cast<guint>(GST_RTCP_PSFB_TYPE_FIR));
  EXPECT_EQ(seen_.requests[0].sender, internal_ssrc);
  EXPECT_EQ(seen_.requests[0].media, kRemoteVideoSsrc);
  ASSERT_EQ(seen_.requests[0].fci.size(), 8u);
  // The FCI starts with the SSRC asked for, in network order (0x2468ACE0), followed by the FIR
  // sequence number, 0 here.
  EXPECT_EQ(std::vector<guint8>(seen_.requests[0].fci.begin(), seen_.requests[0].fci.begin() + 5),
            (std::vector<guint8>{0x24, 0x68, 0xAC, 0xE0, 0}));

  // Nothing more is asked for until somebody asks.
  const int rembs = seen_.rembs;
  ASSERT_TRUE(RunUntil([&] { return seen_.rembs >= rembs + 2; }));
  EXPECT_EQ(seen_.requests.size(), 1u);

  recv_->RequestKeyframe();
  // Two calls between reports still give only one PLI.
  recv_->RequestKeyframe();  // still one request
  ASSERT_TRUE(RunUntil([&] { return seen_.requests.size() >= 2; }));
  EXPECT_EQ(seen_.requests[1].fbtype, static_cast<guint>(GST_RTCP_PSFB_TYPE_PLI));
  EXPECT_EQ(seen_.requests[1].media, kRemoteVideoSsrc);
  EXPECT_EQ(seen_.requests[1].sender, internal_ssrc);

  // The media-flow watch asks once video pauses: VP8 after 100 ms. The video
  // branch is connected to a source that never sends.
  g_autoptr(GstElement) silent = gst_element_factory_make("fakesrc", nullptr);
  // The ref taken before gst_bin_add is the one the bin keeps, and g_autoptr drops the test's own.
  // The pipeline is never played here, so fakesrc sends nothing.
  g_autoptr(GstPad) silent_pad = gst_element_get_static_pad(silent, "src");
  gst_bin_add(GST_BIN(media_->GetPipeline()), GST_ELEMENT(gst_object_ref(silent)));
  recv_->ConnectToWebRtcBin(kVIDEO, silent, silent_pad);
  ASSERT_TRUE(RunUntil([&] {
    *now += 150;
    // Each poll advances the clock 150 ms, past the 100 ms VP8 pause, and wakes the check.
    recv_->WakeMediaFlowCheck();
    return seen_.requests.size() >= 3;
  }));
  EXPECT_EQ(seen_.requests[2].fbtype, static_cast<guint>(GST_RTCP_PSFB_TYPE_FIR));
  ASSERT_EQ(seen_.requests[2].fci.size(), 8u);
  // The second FIR carries sequence number 1, one more than the start-up FIR.
  EXPECT_EQ(seen_.requests[2].fci[4], 1u);

  // No caps were ever seen: a long pause does not rebuild a decoder.
  *now += 41000;
  // Jumping 41 s past the last video must not rebuild a decoder that was never built.
  recv_->WakeMediaFlowCheck();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(recv_->GetDecoderRecreations(), 0u);
}

// A decoder rebuilt for a new size in the stream gets the key frame that
// brought the size: nothing is asked for. The first decoder, and one rebuilt
// with the same caps after a pause, ask for a key frame.
TEST_F(RtcpSession, ASizeChangeInTheStreamAsksForNoKeyFrame) {
  // Three rebuilds in order: the first caps, a smaller size, then the same smaller caps again.
  Follow(Settings(kVP8, kRGBA, 160, 120));
  recv_->CreateRembManager(session_, 112233, nullptr, false);
  Describe();
  ASSERT_TRUE(RunUntil([&] { return !seen_.requests.empty() && seen_.rembs > 0; }));
  g_autoptr(GstCaps) first = gst_caps_from_string("video/x-vp8, width=(int)320, height=(int)240");
  g_autoptr(GstCaps) smaller = gst_caps_from_string("video/x-vp8, width=(int)160, height=(int)120");
  g_autoptr(GstCaps) again = gst_caps_copy(smaller);

  recv_->ReCreateDecoder(first);
  ASSERT_TRUE(RunUntil([&] { return seen_.requests.size() >= 2; })) << "the first decoder";

  recv_->ReCreateDecoder(smaller);
  const int rembs = seen_.rembs;
  ASSERT_TRUE(RunUntil([&] { return seen_.rembs >= rembs + 3; }));
  // A whole three reports passed without a request after the size change.
  EXPECT_EQ(seen_.requests.size(), 2u) << "a new size in the stream asked for a key frame";

  recv_->ReCreateDecoder(again);  // as after a long pause: the same caps
  EXPECT_TRUE(RunUntil([&] { return seen_.requests.size() >= 3; })) << "the rebuild after a pause";
  // One recreation for each ReCreateDecoder call.
  EXPECT_EQ(recv_->GetDecoderRecreations(), 3u);
}

// The first decoder asks for a key frame with the next report; when the stream
// begins with one (as a media server starts a subscription), the request is
// withdrawn before it leaves, and the publisher sends no second one.
TEST_F(RtcpSession, AKeyFrameReachingTheDecoderWithdrawsItsPendingRequest) {
  // Only the start-up request may appear here. A VP8 stream starts with a key frame, so the first
  // decoder's request must not add to the count.
  Follow(Settings(kVP8, kI420, 320, 240));
  recv_->CreateRembManager(session_, 112233, nullptr, false);
  Describe();
  ASSERT_TRUE(RunUntil([&] { return !seen_.requests.empty() && seen_.rembs > 0; }));
  const size_t before_media = seen_.requests.size();

  AddSender(kVIDEO, VideoSender(kVP8));
  Play();
  ASSERT_TRUE(subscriber_.WaitForVideo(
      [](const RecordingSubscriber::Video& f) { return f.size == 320 * 240 * 3 / 2; }));
  // One decoder for the stream's caps, and no rebuild for the key frame.
  EXPECT_EQ(recv_->GetDecoderRecreations(), 1u);
  const int rembs = seen_.rembs;
  ASSERT_TRUE(RunUntil([&] { return seen_.rembs >= rembs + 3; }));
  EXPECT_EQ(seen_.requests.size(), before_media) << "the first decoder's request left anyway";
}

TEST_F(RtcpSession, DescriptionBeforeSessionHooksUpToo) {
  // Reverse order of the other tests: the description is known before the session exists.
  Describe();
  recv_->CreateRembManager(session_, 112233, nullptr, false);
  ASSERT_TRUE(RunUntil([&] { return !seen_.requests.empty() && seen_.rembs > 0; }));
  EXPECT_EQ(seen_.requests[0].fbtype, static_cast<guint>(GST_RTCP_PSFB_TYPE_FIR));
  EXPECT_EQ(seen_.requests[0].media, kRemoteVideoSsrc);
}

// ---- Two webrtcbins over loopback ICE -------------------------------------

struct Feedback {
  // Filled from the sender's GStreamer thread and read from the test thread, so every access holds
  // the mutex.
  std::mutex mutex;
  std::vector<std::pair<guint, guint>> received;  // (fbtype, media SSRC); guarded by mutex

  // A media SSRC of 0 counts matching feedback for any SSRC.
  size_t Count(guint fbtype, guint media) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t count = 0;
    for (const auto& entry : received) {
      if (entry.first == fbtype && (media == 0 || entry.second == media)) ++count;
    }
    return count;
  }
};

class WebRtcLoopback : public RecvFlow {
 protected:
  // The sender runs as its own top-level pipeline, and receive_ is added to the receive pipeline.
  // ICE on both ends is limited to loopback.
  void SetUp() override {
    RecvFlow::SetUp();
    GError* error = nullptr;
    sender_ = gst_parse_launch(
        "webrtcbin name=send bundle-policy=max-bundle "
        "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 "
        "! vp8enc deadline=1 keyframe-max-dist=60 ! rtpvp8pay pt=96 "
        "! application/x-rtp,media=video,encoding-name=VP8,payload=96 ! send. "
        "audiotestsrc is-live=true ! opusenc ! rtpopuspay pt=97 "
        "! application/x-rtp,media=audio,encoding-name=OPUS,payload=97 ! send.",
        &error);
    // error->message is read only when the assertion fails, which is when error is set.
    ASSERT_EQ(error, nullptr) << error->message;
    // Sinks the floating reference, so sender_ owns the pipeline until TearDown clears it.
    gst_object_ref_sink(sender_);
    send_ = gst_bin_get_by_name(GST_BIN(sender_), "send");
    receive_ = gst_element_factory_make("webrtcbin", nullptr);
    g_object_set(receive_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    gst_bin_add(GST_BIN(media_->GetPipeline()), receive_);
    orvane_test::RestrictIceToLoopback(send_);
    orvane_test::RestrictIceToLoopback(receive_);
  }
  void TearDown() override {
    // The REMB thread is joined first, because it uses recv_ and receive_. The sender stops before
    // the receive side goes.
    if (remb_thread_.joinable()) remb_thread_.join();
    gst_element_set_state(sender_, GST_STATE_NULL);
    // Handlers whose data is this are disconnected before the fixture it points to is destroyed.
    if (receive_ != nullptr) g_signal_handlers_disconnect_by_data(receive_, this);
    if (send_ != nullptr) g_signal_handlers_disconnect_by_data(send_, this);
    RecvFlow::TearDown();
    if (sender_session_ != nullptr) g_object_unref(sender_session_);
    gst_clear_object(&send_);
    gst_clear_object(&sender_);
  }

  static GObject* Session(GstElement* webrtcbin) {
    // The rtpbin inside webrtcbin is found by name, and session 0 is asked for. The caller owns
    // the returned ref, which is null when no rtpbin is found.
    g_autoptr(GstElement) rtpbin = gst_bin_get_by_name(GST_BIN(webrtcbin), "rtpbin");
    GObject* session = nullptr;
    if (rtpbin != nullptr) g_signal_emit_by_name(rtpbin, "get-internal-session", 0u, &session);
    return session;
  }

  // What the stream does around its receive-only pipeline.
  void WireReceiver() {
    // The '+' turns each captureless lambda into a plain function pointer for G_CALLBACK, and the
    // fixture travels as the user data.
    g_signal_connect(receive_, "pad-added", G_CALLBACK(+[](GstElement* webrtcbin, GstPad* pad,
                                                            gpointer data) {
                       auto* self = static_cast<WebRtcLoopback*>(data);
                       if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
                       // The pad's caps query says only "application/x-rtp" here;
                       // its current caps carry the media.
                       g_autoptr(GstCaps) caps = gst_pad_get_current_caps(pad);
                       // Pads without current caps, or whose caps name no media, are skipped. Any
                       // media other than "video" goes to the audio branch.
                       if (caps == nullptr) return;
                       const gchar* media = gst_structure_get_string(
                           gst_caps_get_structure(caps, 0), "media");
                       if (media == nullptr) return;
                       try {
                         self->recv_->ConnectToWebRtcBin(
                             std::string(media) == "video" ? kVIDEO : kAUDIO, webrtcbin, pad);
                       } catch (const std::exception& e) {
                         // Exceptions are turned into test failures, because they must not unwind
                         // through GLib's C callback.
                         ADD_FAILURE() << e.what();
                       }
                     }),
                     this);
    g_autoptr(GstElement) rtpbin = gst_bin_get_by_name(GST_BIN(receive_), "rtpbin");
    g_signal_connect(rtpbin, "pad-added",
                     G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
                       auto* self = static_cast<WebRtcLoopback*>(data);
                       // Only the first send_rtcp_src_ pad starts the thread that hooks the
                       // session to the REMB manager. The mutex and joinable() stop a second one.
                       if (std::string(GST_PAD_NAME(pad)).find("send_rtcp_src_") != 0) return;
                       std::lock_guard<std::mutex> lock(self->remb_mutex_);
                       if (self->remb_thread_.joinable()) return;
                       self->remb_thread_ = std::thread([self] {
                         GObject* session = Session(self->receive_);
                         self->recv_->CreateRembManager(session, 112233, nullptr, false);
                         if (session != nullptr) g_object_unref(session);
                       });
                     }),
                     this);
    for (GstElement* webrtcbin : {send_, receive_}) {
      g_signal_connect(webrtcbin, "on-ice-candidate",
                       G_CALLBACK(+[](GstElement* from, guint mline, gchar* candidate,
                                      gpointer data) {
                         auto* self = static_cast<WebRtcLoopback*>(data);
                         // Each candidate goes to the other end.
                         GstElement* to = from == self->send_ ? self->receive_ : self->send_;
                         g_signal_emit_by_name(to, "add-ice-candidate", mline, candidate);
                       }),
                       this);
    }
  }

  GstElement* sender_ = nullptr;
  GstElement* send_ = nullptr;
  GstElement* receive_ = nullptr;  // owned by the receiving pipeline
  GObject* sender_session_ = nullptr;
  std::mutex remb_mutex_;
  std::thread remb_thread_;  // guarded by remb_mutex_ until joined
  Feedback feedback_;
};

TEST_F(WebRtcLoopback, PublishedMediaIsDecodedAndFirAndRembReachTheSender) {
  Follow(Settings(kVP8, kRGBA, 160, 120));
  // The transceiver is configured and the signals are wired before anything plays, so the first
  // pads and candidates are caught.
  recv_->ConfigureTransceiver(receive_);
  WireReceiver();
  ASSERT_NE(gst_element_set_state(sender_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  Play();

  using orvane_test::CreateAnswer;
  using orvane_test::CreateOffer;
  using orvane_test::SetLocalDescription;
  using orvane_test::SetRemoteDescription;
  // The offer needs the caps of both sending branches.
  ASSERT_TRUE(WaitUntil([&] {
    // The offer is made only when both sink pads of the sender's webrtcbin have caps.
    int with_caps = 0;
    GstIterator* pads = gst_element_iterate_sink_pads(send_);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
      if (gst_pad_has_current_caps(GST_PAD(g_value_get_object(&item)))) ++with_caps;
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
    return with_caps == 2;
  }));
  GstWebRTCSessionDescription* offer = CreateOffer(send_);
  ASSERT_NE(offer, nullptr);
  std::unique_ptr<GstWebRTCSessionDescription, void (*)(GstWebRTCSessionDescription*)> offer_owned(
      offer, gst_webrtc_session_description_free);
  ASSERT_TRUE(SetLocalDescription(send_, offer));
  // The receiver learns the remote SSRCs from the offer. The offer's SDP is printed when no video
  // SSRC was found.
  recv_->ConfigureMediaConnection(offer->sdp);
  ASSERT_NE(recv_->GetRemoteVideoSsrc(), 0u) << orvane_test::SdpText(offer->sdp);
  ASSERT_TRUE(SetRemoteDescription(receive_, offer));
  GstWebRTCSessionDescription* answer = CreateAnswer(receive_);
  ASSERT_NE(answer, nullptr);
  std::unique_ptr<GstWebRTCSessionDescription, void (*)(GstWebRTCSessionDescription*)>
      answer_owned(answer, gst_webrtc_session_description_free);
  ASSERT_TRUE(SetLocalDescription(receive_, answer));
  ASSERT_TRUE(SetRemoteDescription(send_, answer));

  sender_session_ = Session(send_);
  ASSERT_NE(sender_session_, nullptr);
  // Every payload-specific feedback packet reaching the sender is recorded as (fbtype, media
  // SSRC), and the sender SSRC is ignored.
  g_signal_connect(sender_session_, "on-feedback-rtcp",
                   G_CALLBACK(+[](GObject*, guint type, guint fbtype, guint, guint media,
                                  GstBuffer*, gpointer data) {
                     if (type != GST_RTCP_TYPE_PSFB) return;
                     auto* feedback = static_cast<Feedback*>(data);
                     std::lock_guard<std::mutex> lock(feedback->mutex);
                     feedback->received.emplace_back(fbtype, media);
                   }),
                   &feedback_);

  // Start index 0 with a 30 s limit, because ICE and DTLS must finish first.
  EXPECT_TRUE(subscriber_.WaitForVideo(
      [](const RecordingSubscriber::Video& f) { return f.size == 160 * 120 * 4 && f.stride == 640; },
      0, std::chrono::seconds(30)));
  EXPECT_TRUE(subscriber_.WaitForAudio(
      [](const RecordingSubscriber::Audio& a) { return a.channels == 2 && a.bps == 16; },
      std::chrono::seconds(30)));
  const guint video_ssrc = recv_->GetRemoteVideoSsrc();
  // A REMB naming any SSRC is enough here.
  EXPECT_TRUE(WaitUntil([&] { return feedback_.Count(GST_RTCP_PSFB_TYPE_AFB, 0) > 0; },
                        std::chrono::seconds(30)));
  // Requests made now alternate FIR and PLI (the start-up one was withdrawn
  // if the stream began with a key frame).
  EXPECT_TRUE(WaitUntil(
      [&] {
        // Asks again on every poll until both a FIR and a PLI for the video SSRC have reached the
        // sender.
        recv_->RequestKeyframeNow();
        return feedback_.Count(GST_RTCP_PSFB_TYPE_FIR, video_ssrc) > 0 &&
               feedback_.Count(GST_RTCP_PSFB_TYPE_PLI, video_ssrc) > 0;
      },
      std::chrono::seconds(30)));
  // Disconnected before feedback_ is destroyed with the fixture.
  g_signal_handlers_disconnect_by_data(sender_session_, &feedback_);
}

}  // namespace
