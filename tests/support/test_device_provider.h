#ifndef ORVANE_TESTS_SUPPORT_TEST_DEVICE_PROVIDER_H
#define ORVANE_TESTS_SUPPORT_TEST_DEVICE_PROVIDER_H

// An in-process GStreamer device provider that announces the devices a test
// describes, with the properties a capture-device monitor reads. Register it
// before the first device monitor starts.

#include <string>
#include <vector>

namespace orvane_test {

struct FakeDevice {
  std::string device_class;  // "Video/Source" or "Audio/Source"
  std::string display_name;
  std::string caps;                  // caps string
  std::vector<std::pair<std::string, std::string>> properties;  // string properties
  bool without_properties = false;
};

// Registers the provider (once per process) with the devices it will announce.
void RegisterFakeDeviceProvider(const std::vector<FakeDevice>& devices);

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_TEST_DEVICE_PROVIDER_H
