#ifndef ORVANE_TESTS_SUPPORT_WINDOW_SINK_STANDIN_H
#define ORVANE_TESTS_SUPPORT_WINDOW_SINK_STANDIN_H

// A window sink for tests, registered under a real sink's factory name (the
// Jetson "nveglglessink" is not installed on ordinary machines). It takes any
// raw video, implements GstVideoOverlay and records what it was given:
//   "window-handle" (guint64, read-only): the last handle set through the overlay;
//   "frames" (int, read-only): buffers rendered so far;
//   "force-aspect-ratio" (boolean): as on the real sinks.
// While a WindowSinkStandin lives, the factory is in the registry and
// HardwarePlatform has rescanned; destruction removes it and rescans again.

#include <string>

namespace orvane_test {

class WindowSinkStandin {
 public:
  explicit WindowSinkStandin(const std::string& factory_name);
  ~WindowSinkStandin();
  WindowSinkStandin(const WindowSinkStandin&) = delete;
  WindowSinkStandin& operator=(const WindowSinkStandin&) = delete;

 private:
  std::string name_;
};

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_WINDOW_SINK_STANDIN_H
