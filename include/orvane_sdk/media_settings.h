#ifndef ORVANE_SDK_MEDIA_SETTINGS_H
#define ORVANE_SDK_MEDIA_SETTINGS_H

/**
 * @file media_settings.h
 * Media settings of a publication or a subscription (orvane_sdk::MediaSettings)
 * and their records and enumerations.
 */

#include <string>

#include "orvane_sdk/source_mode.h"

namespace orvane_sdk {

/// Channel count of pushed or captured audio.
typedef enum {
  kMono = 1,   ///< One channel.
  kStereo = 2  ///< Two interleaved channels.
} AudioChannels;

/// Raw audio sample formats; each is the GStreamer audio format of the same
/// name (F = float, S = signed, U = unsigned; bits; LE/BE = byte order).
typedef enum {
  kF64LE = 0,      ///< 64-bit float, little-endian.
  kF64BE = 1,      ///< 64-bit float, big-endian.
  kF32LE = 2,      ///< 32-bit float, little-endian.
  kF32BE = 3,      ///< 32-bit float, big-endian.
  kS32LE = 4,      ///< Signed 32-bit, little-endian.
  kS32BE = 5,      ///< Signed 32-bit, big-endian.
  kU32LE = 6,      ///< Unsigned 32-bit, little-endian.
  kU32BE = 7,      ///< Unsigned 32-bit, big-endian.
  kS24_32LE = 8,   ///< Signed 24-bit in 32-bit words, little-endian.
  kS24_32BE = 9,   ///< Signed 24-bit in 32-bit words, big-endian.
  kU24_32LE = 10,  ///< Unsigned 24-bit in 32-bit words, little-endian.
  kU24_32BE = 11,  ///< Unsigned 24-bit in 32-bit words, big-endian.
  kS24LE = 12,     ///< Signed packed 24-bit, little-endian.
  kS24BE = 13,     ///< Signed packed 24-bit, big-endian.
  kU24LE = 14,     ///< Unsigned packed 24-bit, little-endian.
  kU24BE = 15,     ///< Unsigned packed 24-bit, big-endian.
  kS20LE = 16,     ///< Signed 20-bit in 24-bit words, little-endian.
  kS20BE = 17,     ///< Signed 20-bit in 24-bit words, big-endian.
  kU20LE = 18,     ///< Unsigned 20-bit in 24-bit words, little-endian.
  kU20BE = 19,     ///< Unsigned 20-bit in 24-bit words, big-endian.
  kS18LE = 20,     ///< Signed 18-bit in 24-bit words, little-endian.
  kS18BE = 21,     ///< Signed 18-bit in 24-bit words, big-endian.
  kU18LE = 22,     ///< Unsigned 18-bit in 24-bit words, little-endian.
  kU18BE = 23,     ///< Unsigned 18-bit in 24-bit words, big-endian.
  kS16LE = 24,     ///< Signed 16-bit, little-endian (the usual choice).
  kS16BE = 25,     ///< Signed 16-bit, big-endian.
  kU16LE = 26,     ///< Unsigned 16-bit, little-endian.
  kU16BE = 27,     ///< Unsigned 16-bit, big-endian.
  kS8 = 28,        ///< Signed 8-bit.
  kU8 = 29         ///< Unsigned 8-bit.
} AudioBpsType;

/// Raw video pixel formats; each is the GStreamer video format of the same name.
typedef enum {
  kRGBA = 0,       ///< 8-bit R, G, B, A per pixel; 4 bytes a pixel.
  kBGRx = 1,       ///< 8-bit B, G, R and an unused byte; 4 bytes a pixel.
  kGRAY8 = 2,      ///< 8-bit grey.
  kUYVY = 3,       ///< Packed 4:2:2, U Y V Y.
  kYUY2 = 4,       ///< Packed 4:2:2, Y U Y V.
  kYVYU = 5,       ///< Packed 4:2:2, Y V Y U.
  kI420 = 6,       ///< Planar 4:2:0: Y, then U, then V.
  kI420_10LE = 7,  ///< Planar 4:2:0 with 10-bit samples in 16-bit little-endian words.
  kNV12 = 8        ///< Semi-planar 4:2:0: Y, then interleaved U and V.
} VideoFormatType;

/// Rotation or mirroring applied to video (VideoSettings::flipMethod).
typedef enum {
  kNone = 0,                ///< Unchanged.
  kCounterClockwise = 1,    ///< Rotate 90 degrees counter-clockwise.
  kRotate180 = 2,           ///< Rotate 180 degrees.
  kClockwise = 3,           ///< Rotate 90 degrees clockwise.
  kHorizontalFlip = 4,      ///< Mirror left to right.
  kUpperRightDiagonal = 5,  ///< Mirror across the upper-right to lower-left diagonal.
  kVerticalFlip = 6,        ///< Mirror top to bottom.
  kUpperLeftDiagonal = 7    ///< Mirror across the upper-left to lower-right diagonal.
} FlipMethod;

/// Video sink used to render into an application window (MediaSettings::previewWindowId).
typedef enum {
  eGStreamer = 0,  ///< A standard GStreamer X window sink.
  eNVidia = 1      ///< The NVIDIA EGL sink of Jetson boards.
} SinkElement;

/// Corner to which the watermark offsets refer.
typedef enum {
  TopLeft = 0,     ///< Offsets from the top-left corner.
  TopRight = 1,    ///< Offsets from the top-right corner.
  BottomLeft = 2,  ///< Offsets from the bottom-left corner.
  BottomRight = 3  ///< Offsets from the bottom-right corner.
} eWatermarkPosition;

/// Audio format of a publication: of pushed audio, or of the microphone.
struct AudioSettings {
  AudioChannels audioChannels = kStereo;  ///< Channels.
  AudioBpsType audioBpsType = kS16LE;     ///< Sample format.
  int audioSampleRate = 48000;            ///< Samples per second.
};

/// An image drawn over the local video (VideoSettings::useWatermark).
struct WatermarkOptions {
  std::string imageFileName;  ///< Path of a PNG image.
  int width = 0;              ///< Width at which the image is drawn.
  int height = 0;             ///< Height at which the image is drawn.
  int offset_x = 0;           ///< Horizontal distance from the corner named by #position.
  int offset_y = 0;           ///< Vertical distance from the corner named by #position.
  eWatermarkPosition position = TopLeft;  ///< Reference corner.
  double alpha = 1.0;         ///< Opacity factor applied to the image's alpha, 0.0 to 1.0.
};

/// Pixels removed from each edge of the video.
struct CropSettings {
  int left = 0;    ///< Pixels removed on the left.
  int right = 0;   ///< Pixels removed on the right.
  int top = 0;     ///< Pixels removed at the top.
  int bottom = 0;  ///< Pixels removed at the bottom.
};

/// Video part of MediaSettings.
struct VideoSettings {
  /// Pixel format of raw video exchanged with the application: pushed
  /// frames, local preview frames and delivered remote frames.
  VideoFormatType videoFormatType = kRGBA;
  int videoFps = 30;       ///< Frame rate.
  /// Frame width. For a subscription see #isResize.
  int videoWidth = 1920;
  /// Frame height. For a subscription see #isResize.
  int videoHeight = 1080;
  /// Capture width of a camera the library opens, used instead of
  /// #videoWidth when #sourceWidth and #sourceHeight are both positive.
  int sourceWidth = 0;
  int sourceHeight = 0;    ///< Capture height; see #sourceWidth.
  /// The camera may be opened in MJPG mode (and decoded); when false, MJPG
  /// capture is never chosen.
  bool allowMJPG = false;
  bool useWatermark = false;          ///< Draw #watermarkOptions over the local video.
  WatermarkOptions watermarkOptions;  ///< The watermark, when #useWatermark.
  FlipMethod flipMethod = kNone;      ///< Rotation or mirroring.
  CropSettings cropSettings;          ///< Cropping.
  /// For a subscription: deliver frames of the requested #videoWidth x
  /// #videoHeight (both must be positive). When false, the library replaces
  /// them with the room's video size (RoomParameters::video_resolution_).
  bool isResize = false;
};

/**
 * Media settings of a publication (OrvaneSettings) or of a subscription
 * (IOrvaneClient::Subscribe). The library copies them.
 */
typedef struct {
  AudioSettings audioSettings;  ///< Audio format.
  VideoSettings videoSettings;  ///< Video format, size and processing.
  /// How a publication gets its media; ignored for subscriptions.
  SourceMode sourceMode = kInternalSourceMode;
  /// Native X window id in which the video is rendered; 0: not rendered.
  unsigned int previewWindowId = 0;
  /// Sink used for rendering into #previewWindowId.
  SinkElement sinkElement = eGStreamer;
} MediaSettings;

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_SETTINGS_H
