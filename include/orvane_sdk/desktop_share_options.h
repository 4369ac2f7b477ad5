#ifndef ORVANE_SDK_DESKTOP_SHARE_OPTIONS_H
#define ORVANE_SDK_DESKTOP_SHARE_OPTIONS_H

/**
 * @file desktop_share_options.h
 * Capture options of a screen share (::DesktopShareOptions).
 */

#include <string>

/**
 * Capture options of a screen share, given to
 * orvane_sdk::IOrvaneClient::StartScreenSharing. Declared at global scope.
 *
 * The rectangle is in screen pixels; when it is all zero the whole screen is
 * captured.
 */
struct DesktopShareOptions {
  int fps = 5;      ///< Capture rate in frames per second.
  int start_x = 0;  ///< Left edge of the captured rectangle.
  int start_y = 0;  ///< Top edge of the captured rectangle.
  int end_x = 0;    ///< Right edge of the captured rectangle.
  int end_y = 0;    ///< Bottom edge of the captured rectangle.
  /// Title of one window to capture instead of the screen; empty: the screen.
  std::string window_name;
};

#endif  // ORVANE_SDK_DESKTOP_SHARE_OPTIONS_H
