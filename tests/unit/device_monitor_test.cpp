/*
 * Checks the process-wide DeviceMonitor against a fake device provider. It covers which video and
 * audio devices get listed and under which numeric id, how a device's caps string is split into
 * entries, and which entry IntersectSourceCaps picks for wanted caps. A global test environment
 * registers the fake devices before any test runs, so the monitor singleton sees them when first
 * used. CapsText and Intersect turn returned caps into text and release every caps reference they
 * receive.
 */
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "media_elements/DeviceMonitor.h"
#include "orvane_sdk/orvane_sdk.h"
#include "support/recording_observer.h"
#include "support/test_device_provider.h"

using orvane_sdk::media_elements::DeviceMonitor;
using orvane_sdk::media_elements::kAUDIO;
using orvane_sdk::media_elements::kVIDEO;
using orvane_test::FakeDevice;

namespace {

// One raw and one JPEG entry separated by ';', which GetAllSourceCaps returns as two strings.
const char kUsbCameraCaps[] =
    "video/x-raw, format=YUY2, width=640, height=480, framerate=30/1; "
    "image/jpeg, width=1920, height=1080, framerate=30/1";
// The first entry is large enough for 400x300 but runs at only 3 fps; the second carries a list of
// rates.
const char kSlowCameraCaps[] =
    "video/x-raw, format=YUY2, width=320, height=240, framerate=3/1; "
    "video/x-raw, format=YUY2, width=160, height=120, framerate={ 15/1, 30/1 }; "
    "video/x-raw, format=YUY2, width=1920, height=1080, framerate=30/1";

// The provider must be in place before the process-wide monitor starts.
class FakeDevices : public ::testing::Environment {
 public:
  void SetUp() override {
    // Only /dev/video0, /dev/video7 and the device.string "1" are expected in the lists, as ids 0,
    // 7 and 1. The by-id path, the bare /dev/video, the missing path, no properties, "hw:1" and
    // "default" are left out.
    orvane_test::RegisterFakeDeviceProvider({
        {"Video/Source", "USB Camera", kUsbCameraCaps, {{"device.path", "/dev/video0"}}},
        {"Video/Source", "By-id Camera", "video/x-raw", {{"device.path", "/dev/v4l/by-id/usb-cam"}}},
        {"Video/Source", "Slow Camera", kSlowCameraCaps, {{"device.path", "/dev/video7"}}},
        {"Video/Source", "Short Path", "video/x-raw", {{"device.path", "/dev/video"}}},
        {"Video/Source", "No Path", "video/x-raw", {{"api", "v4l2"}}},
        {"Video/Source", "No Properties", "video/x-raw", {}, true},
        {"Audio/Source", "Card Mic", "audio/x-raw", {{"device.string", "hw:1"}}},
        {"Audio/Source", "Mic One", "audio/x-raw, rate=48000, channels=2", {{"device.string", "1"}}},
        {"Audio/Source", "Default", "audio/x-raw", {{"device.string", "default"}}},
    });
  }
};
// Running at static initialisation installs the environment before the tests start; the pointer is
// kept only so the call is made.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new FakeDevices);

// Checks that every source has the requested type and reduces the list to (id, name) pairs for a
// single comparison.
std::vector<std::pair<int, std::string>> Ids(const std::vector<orvane_sdk::SourceInfo>& sources,
                                              orvane_sdk::SourceType type) {
  std::vector<std::pair<int, std::string>> ids;
  for (const auto& source : sources) {
    EXPECT_EQ(source.type, type);
    ids.emplace_back(source.deviceId, source.name);
  }
  return ids;
}

// Takes ownership of caps: it converts them to text, frees the string and unrefs the caps. Null
// becomes "<null>", so a missing result compares as text.
std::string CapsText(GstCaps* caps) {
  if (caps == nullptr) return "<null>";
  gchar* text = gst_caps_to_string(caps);
  std::string result(text);
  g_free(text);
  gst_caps_unref(caps);
  return result;
}

// The wanted caps stay owned here and are unreffed after the call; CapsText releases the returned
// caps.
std::string Intersect(const char* wanted_text, int device_id) {
  GstCaps* wanted = gst_caps_from_string(wanted_text);
  std::string result =
      CapsText(DeviceMonitor::GetInstance()->IntersectSourceCaps(kVIDEO, wanted, device_id));
  gst_caps_unref(wanted);
  return result;
}

TEST(DeviceMonitor, ListsOnlyDevicesWithUsableIds) {
  auto monitor = DeviceMonitor::GetInstance();
  EXPECT_EQ(Ids(monitor->GetDevicesInfo(orvane_sdk::eVideo), orvane_sdk::eVideo),
            (std::vector<std::pair<int, std::string>>{{0, "USB Camera"}, {7, "Slow Camera"}}));
  EXPECT_EQ(Ids(monitor->GetDevicesInfo(orvane_sdk::eAudio), orvane_sdk::eAudio),
            (std::vector<std::pair<int, std::string>>{{1, "Mic One"}}));
}

TEST(DeviceMonitor, TheClientListsSourcesWithoutARoom) {
  orvane_test::RecordingObserver observer;
  auto client = orvane_sdk::OrvaneFactory::CreateOrvaneClient();
  // The client's list matches the monitor's filtered one: two cameras with USB Camera first, and
  // one microphone.
  auto cameras = client->GetSources(orvane_sdk::eVideo);
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0].name, "USB Camera");
  EXPECT_EQ(client->GetSources(orvane_sdk::eAudio).size(), 1u);
}

TEST(DeviceMonitor, SplitsDeviceCapsPerStructure) {
  auto caps = DeviceMonitor::GetInstance()->GetAllSourceCaps(kVIDEO, 0);
  ASSERT_EQ(caps.size(), 2u);
  EXPECT_NE(caps[0].find("video/x-raw"), std::string::npos);
  EXPECT_NE(caps[1].find("image/jpeg"), std::string::npos);
  // An unknown id and a negative id both give an empty list.
  EXPECT_TRUE(DeviceMonitor::GetInstance()->GetAllSourceCaps(kVIDEO, 99).empty());
  EXPECT_TRUE(DeviceMonitor::GetInstance()->GetAllSourceCaps(kVIDEO, -1).empty());
  EXPECT_EQ(DeviceMonitor::GetInstance()->GetAllSourceCaps(kAUDIO, 1).size(), 1u);
}

TEST(DeviceMonitor, SplitKeepsEmptyPartsAndTheTail) {
  EXPECT_EQ(DeviceMonitor::split("a;b;;c", ';'), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(DeviceMonitor::split("", ';'), (std::vector<std::string>{""}));
}

TEST(DeviceMonitor, IntersectionPrefersAMatchThenTheFirstFittingUsableCandidate) {
  struct Case {
    const char* wanted;
    int device;
    const char* expected_fragment;
  } cases[] = {
      // Exact: the raw entry can intersect.
      {"video/x-raw, width=640, height=480", 0, "width=(int)640"},
      // No match: only JPEG entries are considered and none fits, so the last considered.
      {"image/jpeg, width=1280, height=720", 0, "image/jpeg, width=(int)1920"},
      // 320x240 fits but runs at 3 fps; the 160x120 entry (first list rate 15) is taken.
      {"video/x-raw, width=400, height=300", 7, "width=(int)160"},
      // Nothing fits: the last raw entry.
      {"video/x-raw, width=100, height=100", 7, "width=(int)1920"},
      // No entry of that kind at all: the first string.
      {"image/png, width=100, height=100", 0, "video/x-raw, format=(string)YUY2, width=(int)640"},
  };
  for (const auto& c : cases) {
    std::string result = Intersect(c.wanted, c.device);
    EXPECT_NE(result.find(c.expected_fragment), std::string::npos)
        << c.wanted << " -> " << result;
  }
  // An unknown device, or null wanted caps, yields no caps at all.
  EXPECT_EQ(Intersect("video/x-raw", 99), "<null>");
  EXPECT_EQ(CapsText(DeviceMonitor::GetInstance()->IntersectSourceCaps(kVIDEO, nullptr, 0)),
            "<null>");
}

}  // namespace
