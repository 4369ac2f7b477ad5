#ifndef ORVANE_TESTS_SUPPORT_TEST_DEVICE_PROVIDER_H
#define ORVANE_TESTS_SUPPORT_TEST_DEVICE_PROVIDER_H

// An in-process GStreamer device provider that announces the devices a test
// describes, with the properties a capture-device monitor reads. Register it
// before the first device monitor starts. The camera stand-in of
// local_media.h opens only the announced cameras (when any are announced) and
// shows each one's picture.

#include <string>
#include <vector>

namespace orvane_test {

struct FakeDevice {
  std::string device_class;  // "Video/Source" or "Audio/Source"
  std::string display_name;
  std::string caps;                  // caps string
  std::vector<std::pair<std::string, std::string>> properties;  // string properties
  bool without_properties = false;
  bool is_default = false;  // boolean property "is-default", as PipeWire and PulseAudio set it
  int pattern = -1;         // videotestsrc "pattern" the camera stand-in shows; -1: its default
};

// Registers the provider (once per process) with the devices it will announce.
void RegisterFakeDeviceProvider(const std::vector<FakeDevice>& devices);

// Whether devices of that class ("Video/Source") were announced.
bool FakeDevicesAnnounced(const std::string& device_class);
// The announced device whose string property has that value, or null.
const FakeDevice* FindFakeDevice(const std::string& property, const std::string& value);

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_TEST_DEVICE_PROVIDER_H
