#ifndef ORVANE_TESTS_SUPPORT_HARDWARE_STANDINS_H
#define ORVANE_TESTS_SUPPORT_HARDWARE_STANDINS_H

// Stand-ins for the NVIDIA Jetson GStreamer elements, registered in the test
// process under the hardware factory names so that the hardware path of the
// element choice can be exercised on an ordinary machine. Each stand-in has
// the factory's kind (klass) and caps; data passes through unchanged.
//
// While a HardwareStandins object lives, its elements are in the registry and
// HardwarePlatform has rescanned; destruction removes them and rescans again.

#include <string>
#include <vector>

namespace orvane_test {

class HardwareStandins {
 public:
  // Known names: "nvvidconv", "nvv4l2decoder", "nvv4l2h264enc",
  // "nvv4l2h265enc", "nvv4l2vp8enc", "nvv4l2vp9enc", "omxh264enc".
  explicit HardwareStandins(const std::vector<std::string>& names);
  ~HardwareStandins();
  HardwareStandins(const HardwareStandins&) = delete;
  HardwareStandins& operator=(const HardwareStandins&) = delete;

  // The full Jetson video set: converter, decoder and the three encoders.
  static std::vector<std::string> JetsonVideo();

 private:
  std::vector<std::string> names_;
};

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_HARDWARE_STANDINS_H
