// The example programs and the conference demo against the local conference
// service, checked in what they produce: the PNG files subscribe_to_png and
// the demo save show publish_pattern's colour bars, and camera_and_screen's
// camera and screen arrive decoded at another client. publish_pattern,
// subscribe_to_png and the demo run as child processes, as a user runs them;
// camera_and_screen runs in this process, where stand-ins take the place of
// the camera and the microphone (the screen is the Xvfb display).

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_elements/DeviceMonitor.h"
#include "media_elements/MediaPipeline.h"
#include "orvane_sdk/orvane_sdk.h"
#include "support/child_process.h"
#include "support/conference_service.h"
#include "support/console_capture.h"
#include "support/local_media.h"
#include "support/log_capture.h"
#include "support/recording_observer.h"
#include "support/test_device_provider.h"
#include "support/x_test_window.h"

// Built only with the examples (ORVANE_BUILD_EXAMPLES).
#ifdef ORVANE_EXAMPLES_DIR

// examples/camera_and_screen.cpp, built into this test with its main renamed.
int camera_and_screen_main(int argc, char** argv);

using namespace std::chrono_literals;
using orvane_test::ChildProcess;
using orvane_test::ConferenceService;

namespace {

const char kConfig[] = R"json({
  "scheme": "new",
  "confirmation": "success",
  "statsIntervalMs": 0,
  "users": [
    {"name": "alice", "password": "alice-example-pass", "role": "Moderator"},
    {"name": "bob", "password": "bob-example-pass", "role": "Moderator"}
  ],
  "rooms": [
    {"name": "pattern", "settings": {"videoCodec": "VP8", "resolution": "640x480 (VGA)", "bandwidth": 1024}},
    {"name": "capture", "settings": {"videoCodec": "VP8", "resolution": "640x480 (VGA)", "bandwidth": 1024}},
    {"name": "demo", "settings": {"videoCodec": "VP8", "resolution": "640x480 (VGA)", "bandwidth": 1024}}
  ],
  "media": {"backend": "sfu"}
})json";

struct Rgb {
  int r, g, b;
};
// publish_pattern's bars, left to right.
const Rgb kBars[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

bool Near(const uint8_t* pixel, Rgb colour, int tolerance = 60) {
  return std::abs(pixel[0] - colour.r) <= tolerance && std::abs(pixel[1] - colour.g) <= tolerance &&
         std::abs(pixel[2] - colour.b) <= tolerance;
}

std::string Describe(const uint8_t* pixel) {
  return "(" + std::to_string(pixel[0]) + "," + std::to_string(pixel[1]) + "," +
         std::to_string(pixel[2]) + ")";
}

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

bool ReadPng(const std::string& path, Image* image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  png.format = PNG_FORMAT_RGBA;
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->rgba.resize(PNG_IMAGE_SIZE(png));
  return png_image_finish_read(&png, nullptr, image->rgba.data(), 0, nullptr) != 0;
}

// The four bars of publish_pattern across a box of an image, checked halfway
// down; "" when they are there, else what was found.
std::string BarsIn(const Image& image, int left, int top, int width, int height) {
  std::string wrong;
  for (int bar = 0; bar < 4; ++bar) {
    const uint8_t* pixel = image.At(left + (2 * bar + 1) * width / 8, top + height / 2);
    if (!Near(pixel, kBars[bar])) wrong += " bar " + std::to_string(bar) + " is " + Describe(pixel);
  }
  return wrong;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::string Program(const char* name) { return std::string(ORVANE_EXAMPLES_DIR) + "/" + name; }

class Environment : public testing::Environment {
 public:
  void SetUp() override {
    orvane_test::LogCapture::Start();
    // Before the process-wide device monitor starts.
    orvane_test::RegisterFakeDeviceProvider({
        {"Video/Source", "Orvane Test Camera",
         "video/x-raw, format=YUY2, width=640, height=480, framerate=30/1",
         {{"device.path", "/dev/video0"}}},
        {"Audio/Source", "Orvane Test Microphone", "audio/x-raw, format=S16LE, rate=48000, channels=2",
         {{"device.string", "0"}}},
    });
    orvane_sdk::media_elements::MediaPipeline::InitializeGStreamer();
    // Starting the monitor loads the real capture plug-ins (for their device
    // providers), which would register their elements again: the stand-ins
    // come after.
    auto monitor = orvane_sdk::media_elements::DeviceMonitor::GetInstance();
    monitor->GetDevicesInfo(orvane_sdk::eVideo);
    monitor->GetDevicesInfo(orvane_sdk::eAudio);
    standins_installed_ =
        orvane_test::InstallCameraStandin() && orvane_test::InstallMicrophoneStandin();
  }
  static bool standins_installed_;
};
bool Environment::standins_installed_ = false;
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new Environment);

// Keeps the latest decoded frame (RGBA) of one subscription.
class LatestFrame : public orvane_sdk::IStreamSubscriber {
 public:
  void OnVideoFrame(unsigned char* data, size_t size, size_t stride,
                    orvane_sdk::VideoOrientation) override {
    std::lock_guard<std::mutex> lock(mutex_);
    image_.width = static_cast<int>(stride / 4);
    image_.height = static_cast<int>(size / stride);
    image_.rgba.assign(data, data + size);
  }
  void OnAudioFrame(unsigned char*, size_t, int, int) override {}
  Image Latest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return image_;
  }

 private:
  std::mutex mutex_;
  Image image_;
};

// Notes the ids of the remote streams by kind.
class WatcherObserver : public orvane_test::RecordingObserver {
 public:
  void OnStreamCreated(long streamId, const std::string& name, const std::string& participantId,
                       orvane_sdk::StreamType type, bool isLocal, int order,
                       const orvane_sdk::Participant::Status& status) override {
    if (!isLocal) (type == orvane_sdk::eScreen ? screen_ : camera_).store(streamId);
    RecordingObserver::OnStreamCreated(streamId, name, participantId, type, isLocal, order, status);
  }
  std::atomic<long> camera_{0};
  std::atomic<long> screen_{0};
};

class ExamplesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The programs are judged by what they show and their exit code; leaks
    // are the in-process tests' business (a sanitized program's exit-time
    // leak report would replace its exit code).
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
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
    char pattern[] = "/tmp/orvane-examples-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }

  // Kept for a look after a failure.
  void TearDown() override {
    if (!HasFailure() && !dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // A directory of its own for one program (its log and output land there).
  std::string Dir(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    mkdir(path.c_str(), 0755);
    return path;
  }

  static std::vector<std::string> Join(const std::string& room, const std::string& user, int seconds) {
    return {"--host", service_->Host(), "--room", room, "--user", user, "--password",
            user + "-example-pass", "--seconds", std::to_string(seconds), "--ice-address",
            "127.0.0.1"};
  }
  static std::vector<std::string> With(std::vector<std::string> args,
                                       const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  static ConferenceService* service_;
  std::string dir_;
};

ConferenceService* ExamplesTest::service_ = nullptr;

TEST_F(ExamplesTest, SubscribeToPngSavesTheColourBarsThatPublishPatternPushes) {
  ChildProcess publisher(Program("publish_pattern"), Join("pattern", "alice", 60), Dir("alice"));
  const std::string frames = Dir("frames");
  ChildProcess subscriber(Program("subscribe_to_png"),
                          With(Join("pattern", "bob", 40), {"--frames", "3", "--output", frames}),
                          Dir("bob"));
  ASSERT_EQ(subscriber.Wait(60s), 0) << subscriber.Output() << "\npublisher:\n" << publisher.Output();
  publisher.Interrupt();
  EXPECT_EQ(publisher.Wait(30s), 0) << publisher.Output();
  EXPECT_NE(publisher.Output().find("published stream"), std::string::npos) << publisher.Output();

  for (int n = 1; n <= 3; ++n) {
    Image image;
    const std::string path = frames + "/frame-" + std::to_string(n) + ".png";
    ASSERT_TRUE(ReadPng(path, &image)) << path;
    // The room's video size, as the subscription asked for by default.
    EXPECT_EQ(image.width, 640) << path;
    EXPECT_EQ(image.height, 480) << path;
    EXPECT_EQ(BarsIn(image, 0, 0, image.width, image.height), "") << path;
  }
}

TEST_F(ExamplesTest, CameraAndScreenPublishesTheCameraAndTheScreenThatAnotherClientSees) {
  // The left half of the screen is an orange window; the rest is Xvfb's
  // black root window.
  orvane_test::XTestWindow orange(640, 720, 0xFF8000);
  if (!orange.Available()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  ASSERT_TRUE(Environment::standins_installed_);

  WatcherObserver observer;
  orvane_sdk::IOrvaneClientPtr watcher = orvane_sdk::OrvaneFactory::CreateOrvaneClient();
  watcher->Initialize(service_->Host(), orvane_sdk::WARNING, &observer,
                      orvane_sdk::kExternalSourceMode);
  orvane_sdk::MediaNetworkSettings network;
  network.iceLocalAddresses = {"127.0.0.1"};
  orvane_sdk::SetMediaNetworkSettings(network);
  watcher->ConnectTo("capture", "bob", "bob-example-pass", 0, 0, false, false, nullptr);
  orvane_sdk::OrvaneSettings watcher_settings;
  watcher_settings.webcam_media_settings.sourceMode = orvane_sdk::kExternalSourceMode;
  watcher->Configure(watcher_settings);

  orvane_test::ConsoleCapture console;
  std::vector<std::string> args = With({"camera_and_screen"}, Join("capture", "alice", 20));
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  int example_result = -1;
  std::thread example([&] { example_result = camera_and_screen_main(static_cast<int>(args.size()), argv.data()); });

  LatestFrame camera;
  LatestFrame screen;
  orvane_sdk::MediaSettings view;
  view.videoSettings.videoWidth = 320;
  view.videoSettings.videoHeight = 240;
  view.videoSettings.isResize = true;
  bool subscribed = WaitUntil([&] { return observer.camera_.load() != 0; }, 30s) &&
                    watcher->Subscribe(observer.camera_.load(), view, &camera) &&
                    WaitUntil([&] { return observer.screen_.load() != 0; }, 30s) &&
                    watcher->Subscribe(observer.screen_.load(), view, &screen);

  // The camera stand-in shows SMPTE bars: yellow, cyan, magenta and blue.
  const std::vector<std::pair<int, Rgb>> smpte = {
      {1, {230, 230, 0}}, {2, {0, 230, 230}}, {4, {230, 0, 230}}, {6, {0, 0, 230}}};
  std::string camera_seen;
  const bool camera_ok = subscribed && WaitUntil([&] {
    const Image image = camera.Latest();
    if (image.width != 320 || image.height != 240) return false;
    camera_seen.clear();
    for (const auto& bar : smpte) {
      const uint8_t* pixel = image.At((2 * bar.first + 1) * image.width / 14, image.height / 3);
      if (!Near(pixel, bar.second)) camera_seen += " bar " + std::to_string(bar.first) + " " + Describe(pixel);
    }
    return camera_seen.empty();
  }, 30s);
  std::string screen_seen;
  const bool screen_ok = subscribed && WaitUntil([&] {
    const Image image = screen.Latest();
    if (image.width != 320 || image.height != 240) return false;
    const uint8_t* left = image.At(image.width / 4, image.height / 2);
    const uint8_t* right = image.At(image.width * 3 / 4, image.height / 2);
    screen_seen = "left " + Describe(left) + ", right " + Describe(right);
    return Near(left, {255, 128, 0}) && Near(right, {0, 0, 0});
  }, 30s);

  // Seen enough: Ctrl-C, as a user would, ends the example early (its handler
  // only sets a flag the example polls).
  struct sigaction installed {};
  if (sigaction(SIGINT, nullptr, &installed) == 0 && installed.sa_handler != SIG_DFL) raise(SIGINT);
  example.join();
  const std::string output = console.Finish();
  watcher->Disconnect();
  EXPECT_TRUE(observer.WaitFor("OnRoomDisconnected", 1, 30s));
  watcher.reset();

  EXPECT_TRUE(subscribed) << output;
  EXPECT_TRUE(camera_ok) << camera_seen;
  EXPECT_TRUE(screen_ok) << screen_seen;
  EXPECT_EQ(example_result, 0) << output;
  EXPECT_NE(output.find("[0] Orvane Test Camera"), std::string::npos) << output;
  EXPECT_NE(output.find("[0] Orvane Test Microphone"), std::string::npos) << output;
  EXPECT_NE(output.find("screen published as stream"), std::string::npos) << output;
}

TEST_F(ExamplesTest, DemoLeavesAContactSheetWhoseTilesShowTheDecodedStreams) {
  ChildProcess publisher(Program("publish_pattern"), Join("demo", "bob", 60), Dir("bob"));
  const std::string snapshots = dir_ + "/snapshots";
  ChildProcess demo(Program("conference_demo"),
                    With(Join("demo", "alice", 12), {"--push-frames", "--snapshot-dir", snapshots}),
                    Dir("alice"));
  ASSERT_EQ(demo.Wait(60s), 0) << demo.Output() << "\npublisher:\n" << publisher.Output();
  publisher.Interrupt();
  EXPECT_EQ(publisher.Wait(30s), 0) << publisher.Output();
  const std::string output = demo.Output();
  EXPECT_NE(output.find("[snapshots] contact sheet: " + snapshots + "/contact-sheet.png"),
            std::string::npos)
      << output;

  // One tile: bob's camera (the demo watches remote streams only), 320x240
  // at (8, 8), its label strip below it.
  Image sheet;
  ASSERT_TRUE(ReadPng(snapshots + "/contact-sheet.png", &sheet)) << output;
  EXPECT_EQ(sheet.width, 8 + 320 + 8);
  EXPECT_EQ(sheet.height, 8 + 240 + 26 + 8);
  EXPECT_EQ(BarsIn(sheet, 8, 8, 320, 240), "") << output;
  int transparent = 0;
  for (size_t i = 3; i < sheet.rgba.size(); i += 4) transparent += sheet.rgba[i] != 255 ? 1 : 0;
  EXPECT_EQ(transparent, 0);
  int text_pixels = 0;
  for (int y = 248; y < 274; ++y) {
    for (int x = 8; x < 328; ++x) text_pixels += sheet.At(x, y)[0] > 200 ? 1 : 0;
  }
  EXPECT_GT(text_pixels, 40) << "the label strip is empty";

  // The latest frame of bob's stream on its own, at full size.
  std::string bob_stream;
  for (size_t from = output.find("[stream] created "); from != std::string::npos;
       from = output.find("[stream] created ", from + 1)) {
    const std::string line = output.substr(from, output.find('\n', from) - from);
    if (line.find("remote") != std::string::npos && line.find(" of bob ") != std::string::npos) {
      bob_stream = line.substr(17, line.find(' ', 17) - 17);
    }
  }
  ASSERT_FALSE(bob_stream.empty()) << output;
  Image frame;
  ASSERT_TRUE(ReadPng(snapshots + "/stream-" + bob_stream + ".png", &frame)) << output;
  EXPECT_EQ(frame.width, 640);
  EXPECT_EQ(frame.height, 480);
  EXPECT_EQ(BarsIn(frame, 0, 0, frame.width, frame.height), "");
}

}  // namespace

#endif  // ORVANE_EXAMPLES_DIR
