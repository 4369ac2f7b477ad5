#ifndef ORVANE_SDK_MEDIA_SETTINGS_H
#define ORVANE_SDK_MEDIA_SETTINGS_H

#include <string>

#include "orvane_sdk/source_mode.h"

namespace orvane_sdk {

typedef enum { kMono = 1, kStereo = 2 } AudioChannels;

// Raw audio sample formats; each maps to the GStreamer format of the same name.
typedef enum {
  kF64LE = 0, kF64BE = 1, kF32LE = 2, kF32BE = 3,
  kS32LE = 4, kS32BE = 5, kU32LE = 6, kU32BE = 7,
  kS24_32LE = 8, kS24_32BE = 9, kU24_32LE = 10, kU24_32BE = 11,
  kS24LE = 12, kS24BE = 13, kU24LE = 14, kU24BE = 15,
  kS20LE = 16, kS20BE = 17, kU20LE = 18, kU20BE = 19,
  kS18LE = 20, kS18BE = 21, kU18LE = 22, kU18BE = 23,
  kS16LE = 24, kS16BE = 25, kU16LE = 26, kU16BE = 27,
  kS8 = 28, kU8 = 29
} AudioBpsType;

// Raw video pixel formats; each maps to the GStreamer format of the same name.
typedef enum {
  kRGBA = 0, kBGRx = 1, kGRAY8 = 2, kUYVY = 3, kYUY2 = 4,
  kYVYU = 5, kI420 = 6, kI420_10LE = 7, kNV12 = 8
} VideoFormatType;

typedef enum {
  kNone = 0,
  kCounterClockwise = 1,
  kRotate180 = 2,
  kClockwise = 3,
  kHorizontalFlip = 4,
  kUpperRightDiagonal = 5,
  kVerticalFlip = 6,
  kUpperLeftDiagonal = 7
} FlipMethod;

// Video sink used to render into an application window.
typedef enum { eGStreamer = 0, eNVidia = 1 } SinkElement;

// Corner to which the watermark offsets refer.
typedef enum { TopLeft = 0, TopRight = 1, BottomLeft = 2, BottomRight = 3 } eWatermarkPosition;

struct AudioSettings {
  AudioChannels audioChannels = kStereo;
  AudioBpsType audioBpsType = kS16LE;
  int audioSampleRate = 48000;
};

struct WatermarkOptions {
  std::string imageFileName;  // PNG drawn over the local video
  int width = 0;
  int height = 0;
  int offset_x = 0;  // distance from the corner named by position
  int offset_y = 0;
  eWatermarkPosition position = TopLeft;
  double alpha = 1.0;  // opacity factor applied to the image's alpha
};

// Pixels removed from each edge.
struct CropSettings {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

struct VideoSettings {
  VideoFormatType videoFormatType = kRGBA;  // format of raw video exchanged with the application
  int videoFps = 30;
  int videoWidth = 1920;
  int videoHeight = 1080;
  int sourceWidth = 0;  // capture size of an internal source, when both are positive
  int sourceHeight = 0;
  bool allowMJPG = false;  // the camera may be opened in MJPG mode
  bool useWatermark = false;
  WatermarkOptions watermarkOptions;
  FlipMethod flipMethod = kNone;
  CropSettings cropSettings;
  bool isResize = false;  // subscription: keep the requested size instead of the room's
};

typedef struct {
  AudioSettings audioSettings;
  VideoSettings videoSettings;
  SourceMode sourceMode = kInternalSourceMode;
  unsigned int previewWindowId = 0;  // native window to render into; 0 = none
  SinkElement sinkElement = eGStreamer;
} MediaSettings;

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_SETTINGS_H
