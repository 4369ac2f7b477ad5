#ifndef ORVANE_SDK_MEDIA_ELEMENTS_ENCODER_SETTINGS_H
#define ORVANE_SDK_MEDIA_ELEMENTS_ENCODER_SETTINGS_H

// Per-family encoder settings of the publish chains and how a new target
// bitrate from congestion feedback is applied.
//
// The family is read from the encoder's factory name, so a platform encoder
// is recognised whatever its rank or type name. Hardware encoders keep
// their rate control running: small changes only move a rate property, large
// ones (kRecreateThreshold or more) need a restart, which the caller
// schedules. Software encoders are retuned in place. Writes that would not
// change the value in whole kbit/s are skipped (x264 is always written).
// Safe on any thread: only element properties are touched.

#include <gst/gst.h>

#include <string>

namespace orvane_sdk {
namespace media_elements {

enum class EncoderFamily {
  kNone,           // no encoder
  kHardwareH26x,   // "nvv4l2h": Jetson H.264 / H.265
  kHardwareVpx,    // "nvv4l2vp": Jetson VP8 / VP9
  kVp8,            // "vp8enc"
  kVp9,            // "vp9enc"
  kX264,           // "x264"
  kX265,           // "x265"
  kOther,
};

class EncoderSettings {
 public:
  static constexpr guint kRecreateThreshold = 500000;  // bit/s

  static EncoderFamily FamilyOf(GstElement* encoder);
  // The encoder's factory name (its element name when it has no factory).
  static std::string KindOf(GstElement* encoder);

  // Start settings of the family; bitrate (bit/s) only reaches the hardware
  // encoders here, the software ones get theirs from ApplyTargetBitrate.
  static void Configure(GstElement* encoder, guint bitrate);

  // Applies a new target (bit/s). Returns true when the change is too large
  // for a running hardware encoder, which must then be restarted with the
  // target (nothing was changed). Nothing happens for 0 or a null encoder.
  static bool ApplyTargetBitrate(GstElement* encoder, guint bitrate);
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_ENCODER_SETTINGS_H
