#ifndef ORVANE_SDK_MEDIA_ELEMENTS_HARDWARE_PLATFORM_H
#define ORVANE_SDK_MEDIA_ELEMENTS_HARDWARE_PLATFORM_H

// Whether the NVIDIA Jetson media elements are used, decided in one place.
//
//   1. On first use, GStreamer is initialised and its registry is asked which
//      of the Jetson element factories exist.
//   2. Video of a codec goes the hardware way (NVMM buffers, nvvidconv, the
//      nvv4l2 encoder and decoder) only when the converter, that codec's
//      encoder and the decoder are all installed; VP8 and audio never do.
//   3. Otherwise stock GStreamer elements are used, so every pipeline also
//      runs on an ordinary Linux machine.
//
// The streams, the pipelines and the element helpers of BaseWebRtcPipeline
// consult this. Safe on any thread.

#include <string>

namespace orvane_sdk {
namespace media_elements {

class HardwarePlatform {
 public:
  // Jetson factory names.
  static const char kConverter[];      // "nvvidconv"
  static const char kDecoder[];        // "nvv4l2decoder"
  static const char kH264Encoder[];    // "nvv4l2h264enc"
  static const char kH265Encoder[];    // "nvv4l2h265enc"
  static const char kVp9Encoder[];     // "nvv4l2vp9enc"
  static const char kCameraSource[];   // "nvv4l2camerasrc"
  static const char kJpegDecoder[];    // "nvjpegdec"
  static const char kWindowSink[];     // "nveglglessink"
  // Prefix of the Jetson V4L2 codec factories.
  static const char kCodecPrefix[];    // "nvv4l2"

  // True when the factory of that name was in the registry at the last scan.
  // Only the Jetson names above are tracked; any other name gives false.
  static bool HasElement(const std::string& factory_name);

  // True when video of the codec (a CodecType value) uses the hardware path.
  static bool UseHardwareVideo(int codec);
  // mediaType: 0 audio, 1 video; codec: 0 VP8. True for audio, VP8, and video
  // whose Jetson elements are not installed.
  static bool NeedUseSoftwareElements(int mediaType, int codec);

  // Reads the registry again. The decision is otherwise taken once per
  // process; call this after plug-ins were registered or removed at run time.
  static void Rescan();
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_HARDWARE_PLATFORM_H
