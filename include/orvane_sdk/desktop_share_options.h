#ifndef ORVANE_SDK_DESKTOP_SHARE_OPTIONS_H
#define ORVANE_SDK_DESKTOP_SHARE_OPTIONS_H

#include <string>

// Capture options of a screen share. Declared at global scope.
struct DesktopShareOptions {
  int fps = 5;
  int start_x = 0;
  int start_y = 0;
  int end_x = 0;
  int end_y = 0;
  std::string window_name;  // capture this window instead of the screen
};

#endif  // ORVANE_SDK_DESKTOP_SHARE_OPTIONS_H
