#ifndef ORVANE_SDK_MEDIA_ELEMENTS_MEDIA_TYPES_H
#define ORVANE_SDK_MEDIA_ELEMENTS_MEDIA_TYPES_H

// Enumerations and settings records with which a stream and its pipelines are
// built. The stream manager fills StreamMediaSettings; streams and pipelines
// copy it and never change the application's callback pointer it carries.

#include <string>

#include "orvane_sdk/desktop_share_options.h"
#include "orvane_sdk/media_settings.h"
#include "orvane_sdk/source_type.h"
#include "orvane_sdk/stream_type.h"

namespace orvane_sdk {

class IFrameModifier;

namespace media_elements {

enum WebRtcEndpointType { kSENDONLY = 0, kRECVONLY = 1 };

enum CodecType { kVP8 = 0, kVP9 = 1, kH264 = 2, kH265 = 3, kOPUS = 4 };

enum MediaType { kAUDIO = 0, kVIDEO = 1 };

// SSRCs of what this library sends: the main video (also announced in the
// RTP caps of a receive transceiver, and the local SSRC of the REMB
// estimators), its simulcast layer, and audio.
constexpr unsigned int kMainVideoSsrc = 112233;
constexpr unsigned int kSimulcastVideoSsrc = 112234;
constexpr unsigned int kAudioSsrc = 223344;

// One capture device of a stream.
struct SourceConfig {
  SourceType source_type_ = eVideo;
  int device_id_ = -1;  // capture device index; -1 keeps the element's default device
};

struct StreamMediaSettings {
  StreamType type_ = eWebCam;
  MediaSettings media_settings_;
  DesktopShareOptions desktop_share_options_;
  CodecType audioCodecType_ = kOPUS;
  CodecType videoCodecType_ = kVP8;
  bool simulcast_ = false;
  int bitrate = -1;  // the room's maximum video bandwidth, kbit/s
  SourceConfig video_source_config{eVideo, -1};
  SourceConfig audio_source_config{eAudio, -1};
  IFrameModifier* frame_modifier = nullptr;  // camera stream only; not owned
  std::string msid_;
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_MEDIA_TYPES_H
