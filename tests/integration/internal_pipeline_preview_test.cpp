// Local preview into an application window (needs an X display: run under
// xvfb-run, otherwise these tests skip). Frames are drawn into the window the
// settings name, follow a new window id, and still reach the local
// subscriber exactly once each.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "media_elements/GstText.h"
#include "media_elements/InternalPipeline.h"
#include "support/local_media.h"
#include "support/x_test_window.h"

namespace {

using namespace orvane_sdk;
using namespace orvane_sdk::media_elements;
using orvane_test::RecordingLocalSubscriber;
using orvane_test::RgbaFrame;
using orvane_test::TestPipeline;
using orvane_test::XTestWindow;

// Waits (bounded) until the window shows the colour at (x, y).
bool WindowShows(const XTestWindow& window, int x, int y, uint32_t rgb) {
  // Polls every 20 ms for up to 10 s and returns false if the colour never shows. Window pixels
  // compare as 0xRRGGBB, so pushed RGBA 0xFF0000FF shows as 0xFF0000.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    if (window.PixelAt(x, y) == rgb) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class Preview : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing DISPLAY skips at once. A set DISPLAY can still fail to give a window, hence the
    // second check after creating it.
    if (g_getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (xvfb-run)";
    window_ = std::make_unique<XTestWindow>(64, 48);
    if (!window_->Available()) GTEST_SKIP() << "no X window";
  }
  void TearDown() override {
    // The pipeline is stopped first, so the InternalPipeline is destroyed only after the pipeline
    // has left PLAYING.
    pipeline_.Stop();
    internal_.reset();
  }

  // Builds a 64x48 VP8 external-source video medium that previews into window_id, where 0 means no
  // preview window and an appsink as local sink. It then ends the publish chain in a fakesink and
  // plays.
  void Start(unsigned long window_id) {
    StreamMediaSettings settings;
    settings.videoCodecType_ = kVP8;
    settings.media_settings_.videoSettings.videoWidth = 64;
    settings.media_settings_.videoSettings.videoHeight = 48;
    settings.media_settings_.previewWindowId = static_cast<unsigned int>(window_id);
    internal_ = std::make_unique<InternalPipeline>(pipeline_.get(), kExternalSourceMode, kVIDEO,
                                                   kVP8, settings, false);
    internal_->ConfigureEncoder(300000, false);
    internal_->SetLocalStreamSubscriber(&subscriber_);
    ASSERT_TRUE(internal_->LinkPipelines());
    GstElement* sink = pipeline_.Add("fakesink");
    // With sync and async off, the fakesink takes buffers at once and the pipeline reaches PLAYING
    // without waiting for it to preroll.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    ASSERT_TRUE(gst_element_link(internal_->GetPublishPipeline(false).rtp_capsfilter, sink));
    ASSERT_TRUE(pipeline_.Play());
  }

  void Push(uint32_t colour, int count = 3) {
    // Every pixel has the same colour, and count copies of the frame are pushed.
    const auto frame = RgbaFrame(64, 48, [&](int, int) { return colour; });
    ASSERT_TRUE(orvane_test::PushRgbaFrames(internal_->GetAppSource(), 64, 48, frame, count));
  }

  // Declared first so it is destroyed last, after internal_, which was given its address.
  RecordingLocalSubscriber subscriber_;
  std::unique_ptr<XTestWindow> window_;
  TestPipeline pipeline_;
  std::unique_ptr<InternalPipeline> internal_;
};

TEST_F(Preview, FramesAreDrawnIntoTheWindowAndFollowANewWindowId) {
  Start(window_->Id());
  const std::string sink = FactoryName(internal_->GetLocalPipeline().sink);
  EXPECT_TRUE(sink == "xvimagesink" || sink == "ximagesink") << sink;
  // Starts as TRUE, so the check passes only if the property is really read back as FALSE.
  gboolean aspect = TRUE;
  g_object_get(internal_->GetLocalPipeline().sink, "force-aspect-ratio", &aspect, nullptr);
  EXPECT_FALSE(aspect);

  Push(0xFF0000FF);
  EXPECT_TRUE(WindowShows(*window_, 32, 24, 0xFF0000)) << "red frames not drawn";

  XTestWindow second(64, 48);
  ASSERT_TRUE(second.Available());
  internal_->SetLocalPreviewWindowId(static_cast<unsigned int>(second.Id()));
  internal_->SetLocalPreviewWindowId(0);  // ignored
  Push(0x0000FFFF);
  EXPECT_TRUE(WindowShows(second, 32, 24, 0x0000FF)) << "blue frames not drawn in the new window";
}

TEST_F(Preview, LocalFramesStillReachTheSubscriberOncePerFrame) {
  Start(window_->Id());
  // Frames of distinct colours: each must be delivered once.
  for (int i = 1; i <= 5; ++i) Push(static_cast<uint32_t>(i * 40) << 24 | 0xFF, 1);
  // The last frame gets through whatever a late window sink lets drop.
  ASSERT_TRUE(subscriber_.WaitUntil([](const std::vector<orvane_test::LocalFrame>& frames) {
    // 0xC80000FF is the fifth frame, 200 << 24 | 0xFF. Frame pixels compare as full RGBA, unlike
    // the window's 24-bit colours.
    return !frames.empty() &&
           orvane_test::PixelAt(frames.back().data, frames.back().stride, 0, 0) == 0xC80000FF;
  })) << subscriber_.FrameCount() << " frames";
  // Frames may go missing, but a colour counted twice in the multiset means a frame was delivered
  // twice.
  std::multiset<uint32_t> colours;
  for (const auto& frame : subscriber_.Frames()) {
    colours.insert(orvane_test::PixelAt(frame.data, frame.stride, 0, 0));
  }
  for (uint32_t colour : colours) EXPECT_EQ(colours.count(colour), 1u) << std::hex << colour;
}

TEST_F(Preview, WithoutAPreviewWindowAnIdCannotBeGivenLater) {
  // Window id 0 gives an appsink as local sink, with no window sink that could take a later id.
  Start(0);
  EXPECT_EQ(FactoryName(internal_->GetLocalPipeline().sink), "appsink");
  internal_->SetLocalPreviewWindowId(static_cast<unsigned int>(window_->Id()));
  Push(0xFF0000FF);
  ASSERT_TRUE(subscriber_.WaitForFrames(1));
  // The window is still black after a frame reached the subscriber, so the id given after Start
  // went unused.
  EXPECT_EQ(window_->PixelAt(32, 24), 0x000000u);
}

}  // namespace
