#ifndef ORVANE_TESTS_SUPPORT_X_TEST_WINDOW_H
#define ORVANE_TESTS_SUPPORT_X_TEST_WINDOW_H

// A mapped X window for tests of rendering into an application window, and a
// way to read back what was drawn. Xlib is loaded at run time, so the tests
// need no link dependency on it; without a display (DISPLAY unset, e.g. not
// under xvfb-run) Available() is false and the test should skip.

#include <cstdint>
#include <memory>

namespace orvane_test {

class XTestWindow {
 public:
  // At the screen's top-left corner, filled with `background` (0xRRGGBB on a
  // 24-bit TrueColor display; black when not given).
  XTestWindow(int width, int height, unsigned long background = 0);
  ~XTestWindow();
  XTestWindow(const XTestWindow&) = delete;
  XTestWindow& operator=(const XTestWindow&) = delete;

  bool Available() const { return window_ != 0; }
  unsigned long Id() const { return window_; }
  // 0xRRGGBB of the pixel as the X server has it now (0xFFFFFFFF on failure).
  uint32_t PixelAt(int x, int y) const;

 private:
  struct Xlib;
  std::unique_ptr<Xlib> xlib_;
  void* display_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_X_TEST_WINDOW_H
