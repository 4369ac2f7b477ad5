/*
 * Creates a mapped X window for tests and reads single pixels back from it, calling Xlib only
 * through function pointers that are resolved from libX11.so.6 at run time. The constructor loads
 * the library, opens the display named by DISPLAY, installs an error handler, then creates, maps
 * and syncs the window. If any of these steps fails before the window is created, window_ stays
 * zero, so Available() reports false. The destructor and PixelAt return early when no display was
 * opened, and PixelAt syncs first so that earlier drawing requests reach the server before the
 * read.
 */
#include "support/x_test_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <stdlib.h>

namespace orvane_test {

// Holds the libX11 handle and one pointer per Xlib call that the window uses. The pointer types
// come from the Xlib headers through decltype, so a signature mismatch shows up at compile time
// and not at the call.
struct XTestWindow::Xlib {
  void* library = nullptr;
  decltype(&XOpenDisplay) open_display = nullptr;
  decltype(&XCloseDisplay) close_display = nullptr;
  decltype(&XDefaultScreen) default_screen = nullptr;
  decltype(&XRootWindow) root_window = nullptr;
  decltype(&XBlackPixel) black_pixel = nullptr;
  decltype(&XCreateSimpleWindow) create_window = nullptr;
  decltype(&XMapWindow) map_window = nullptr;
  decltype(&XDestroyWindow) destroy_window = nullptr;
  decltype(&XSync) sync = nullptr;
  decltype(&XGetImage) get_image = nullptr;
  decltype(&XSetErrorHandler) set_error_handler = nullptr;

  // Members still hold nullptr when Load failed before or at dlopen, so the library is closed only
  // when it was opened.
  ~Xlib() {
    if (library != nullptr) dlclose(library);
  }

  // Resolves the symbols in order and stops at the first one that is missing. A false result can
  // leave later pointers null, so callers use none of them after a failure.
  bool Load() {
    library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    // Casts dlsym's untyped result to the exact pointer type of the member it fills, and reports
    // whether the symbol was found.
    auto get = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      return function != nullptr;
    };
    return get(open_display, "XOpenDisplay") && get(close_display, "XCloseDisplay") &&
           get(default_screen, "XDefaultScreen") && get(root_window, "XRootWindow") &&
           get(black_pixel, "XBlackPixel") && get(create_window, "XCreateSimpleWindow") &&
           get(map_window, "XMapWindow") && get(destroy_window, "XDestroyWindow") &&
           get(sync, "XSync") && get(get_image, "XGetImage") &&
           get(set_error_handler, "XSetErrorHandler");
  }
};

namespace {

// A bad window must fail a test, not end the process (Xlib's default).
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

XTestWindow::XTestWindow(int width, int height, unsigned long background)
    : xlib_(std::make_unique<Xlib>()) {
  // DISPLAY is checked first, so headless runs never load the library. Returning here leaves
  // display_ null and window_ zero.
  if (getenv("DISPLAY") == nullptr || !xlib_->Load()) return;
  Display* display = xlib_->open_display(nullptr);
  if (display == nullptr) return;
  display_ = display;
  xlib_->set_error_handler(IgnoreXError);
  const int screen = xlib_->default_screen(display);
  // The window sits at the root's top-left corner with no border. A background of 0 means the
  // screen's black pixel, and any other value is used as the raw pixel value.
  window_ = xlib_->create_window(display, xlib_->root_window(display, screen), 0, 0,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                 xlib_->black_pixel(display, screen),
                                 background == 0 ? xlib_->black_pixel(display, screen) : background);
  xlib_->map_window(display, window_);
  // The sync makes the server create and map the window before the constructor returns, so a test
  // can render into it at once.
  xlib_->sync(display, False);
}

XTestWindow::~XTestWindow() {
  if (display_ == nullptr) return;
  auto* display = static_cast<Display*>(display_);
  if (window_ != 0) xlib_->destroy_window(display, window_);
  xlib_->sync(display, False);
  xlib_->close_display(display);
}

uint32_t XTestWindow::PixelAt(int x, int y) const {
  // 0xFFFFFFFF cannot be a real result, because every successful read is masked to 24 bits below.
  if (display_ == nullptr || window_ == 0) return 0xFFFFFFFF;
  auto* display = static_cast<Display*>(display_);
  xlib_->sync(display, False);
  XImage* image = xlib_->get_image(display, window_, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0xFFFFFFFF;
  const unsigned long pixel = XGetPixel(image, 0, 0);  // through the image's own functions
  XDestroyImage(image);
  // Keeps the low 24 bits. For example, a pixel of 0xFF00FF00 becomes 0x00FF00.
  return static_cast<uint32_t>(pixel & 0xFFFFFF);
}

}  // namespace orvane_test
