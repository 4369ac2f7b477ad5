#include "media_elements/EncoderSettings.h"

#include <cstdlib>

#include "Logger/Logger.h"
#include "media_elements/ElementProperties.h"
#include "media_elements/GstText.h"

namespace orvane_sdk {
namespace media_elements {

namespace {

const std::string kCategory = "InternalPipeline";

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

bool SameKbps(gint64 a, gint64 b) { return a / 1000 == b / 1000; }

void LogTarget(guint bitrate) {
  Logger::getInstance()->logDebug(kCategory,
                                  "REMB: Set target bitrate: " + std::to_string(bitrate));
}

}  // namespace

std::string EncoderSettings::KindOf(GstElement* encoder) {
  if (encoder == nullptr) return "";
  // The factory name: element names follow the element's type name, which
  // platform (or stand-in) elements need not align with their factory.
  const std::string factory = FactoryName(encoder);
  return !factory.empty() ? factory : ElementName(encoder);
}

EncoderFamily EncoderSettings::FamilyOf(GstElement* encoder) {
  if (encoder == nullptr) return EncoderFamily::kNone;
  const std::string name = KindOf(encoder);
  if (Contains(name, "nvv4l2h")) return EncoderFamily::kHardwareH26x;
  if (Contains(name, "nvv4l2vp")) return EncoderFamily::kHardwareVpx;
  if (Contains(name, "vp8enc")) return EncoderFamily::kVp8;
  if (Contains(name, "vp9enc")) return EncoderFamily::kVp9;
  if (Contains(name, "x264")) return EncoderFamily::kX264;
  if (Contains(name, "x265")) return EncoderFamily::kX265;
  return EncoderFamily::kOther;
}

void EncoderSettings::Configure(GstElement* encoder, guint bitrate) {
  if (encoder == nullptr) return;
  using P = ElementProperties;
  switch (FamilyOf(encoder)) {
    case EncoderFamily::kHardwareH26x:
      if (Contains(KindOf(encoder), "nvv4l2h265")) P::SetInt(encoder, "profile", 0);
      P::SetInt(encoder, "preset-level", 3);
      P::SetBool(encoder, "ratecontrol-enable", true);
      P::SetBool(encoder, "maxperf-enable", false);
      P::SetInt(encoder, "iframeinterval", 3000);
      P::SetBool(encoder, "MeasureEncoderLatency", false);
      P::SetInt(encoder, "bitrate", bitrate);
      break;
    case EncoderFamily::kHardwareVpx:
      P::SetInt(encoder, "control-rate", 1);  // constant bitrate
      P::SetInt(encoder, "preset-level", 1);
      P::SetInt(encoder, "iframeinterval", 0);
      P::SetBool(encoder, "MeasureEncoderLatency", false);
      P::SetInt(encoder, "bitrate", bitrate);
      break;
    case EncoderFamily::kVp8:
      // Real time: libvpx's real-time mode at a fixed speed (a negative
      // "cpu-used"; a positive one spends whatever time the frame rate
      // leaves), on one thread. libvpx's VP8 threads wait for each other
      // actively: with two or more, a busy core stalled every frame and the
      // encoder used several times the CPU of one thread. A quantizer capped
      // at 40 kept the rate control from meeting its target on detailed
      // pictures; 56 lets it.
      P::SetInt(encoder, "deadline", 1);
      P::SetInt(encoder, "threads", 1);
      P::SetInt(encoder, "cpu-used", -6);
      P::SetBool(encoder, "resize-allowed", true);
      P::SetInt(encoder, "end-usage", 1);  // CBR
      P::SetInt(encoder, "max-quantizer", 56);
      // A rate-control buffer of a second (libvpx's default is six, starting
      // four seconds full): the encoder no longer front-loads seconds' worth
      // of bits, which receivers' estimators took for congestion.
      P::SetInt(encoder, "buffer-size", 1000);
      P::SetInt(encoder, "buffer-initial-size", 500);
      P::SetInt(encoder, "buffer-optimal-size", 600);
      P::SetInt(encoder, "min-quantizer", 10);
      P::SetInt(encoder, "cq-level", 10);
      // Key frames come when a receiver asks (PLI/FIR reach the encoder
      // through the RTP session); a periodic one only every 10 s. One every
      // 32 frames put a burst of several frames' bits on the wire each
      // second.
      P::SetInt(encoder, "keyframe-max-dist", 300);
      break;
    case EncoderFamily::kVp9:
      P::SetInt(encoder, "deadline", 1);
      P::SetInt(encoder, "threads", 3);
      P::SetInt(encoder, "cpu-used", 5);
      // One pass: a live stream cannot wait for a second one, and the first
      // pass of libvpx's multipass mode writes a statistics file into the
      // working directory.
      P::SetInt(encoder, "multipass-mode", 0);
      P::SetInt(encoder, "end-usage", 1);  // CBR
      // libvpx holds back up to 25 frames for VP9 by default: a second of
      // delay in a conference.
      P::SetInt(encoder, "lag-in-frames", 0);
      break;
    case EncoderFamily::kX264:
      P::SetInt(encoder, "speed-preset", 2);  // superfast: real time at 720p30 on one thread
      P::SetInt(encoder, "threads", 1);
      P::SetInt(encoder, "key-int-max", 60);
      P::SetInt(encoder, "tune", 4);  // zero latency
      break;
    case EncoderFamily::kX265:
      // Same aims as x264: real time, no look-ahead, a key frame every 2 s.
      P::SetInt(encoder, "speed-preset", 1);  // ultrafast
      P::SetInt(encoder, "tune", 4);          // zero latency
      P::SetInt(encoder, "key-int-max", 60);
      break;
    case EncoderFamily::kOther:
    case EncoderFamily::kNone:
      break;
  }
  Logger::getInstance()->logDebug(
      kCategory, "Configured encoder " + ElementName(encoder) + " with bitrate: " + std::to_string(bitrate));
}

bool EncoderSettings::ApplyTargetBitrate(GstElement* encoder, guint bitrate) {
  if (encoder == nullptr || bitrate == 0) return false;
  using P = ElementProperties;
  const gint64 target = bitrate;
  gint64 current = 0;
  switch (FamilyOf(encoder)) {
    case EncoderFamily::kHardwareH26x: {
      gint64 peak = 0;
      P::GetInt(encoder, "bitrate", &current);
      P::GetInt(encoder, "peak-bitrate", &peak);
      if (std::llabs(current - target) >= kRecreateThreshold) return true;
      // "bitrate" itself only changes with a restart.
      if (!SameKbps(peak, target) && P::SetInt(encoder, "peak-bitrate", target)) {
        LogTarget(bitrate);
      }
      return false;
    }
    case EncoderFamily::kHardwareVpx:
      P::GetInt(encoder, "bitrate", &current);
      if (std::llabs(current - target) >= kRecreateThreshold) return true;
      if (!SameKbps(current, target) && P::SetInt(encoder, "bitrate", target)) LogTarget(bitrate);
      return false;
    case EncoderFamily::kVp8:
    case EncoderFamily::kVp9:
      P::GetInt(encoder, "target-bitrate", &current);
      if (!SameKbps(current, target) && P::SetInt(encoder, "target-bitrate", target)) {
        LogTarget(bitrate);
      }
      return false;
    case EncoderFamily::kX264:
      if (P::SetInt(encoder, "bitrate", target / 1000)) LogTarget(bitrate);
      return false;
    case EncoderFamily::kX265:
      // x265enc counts in kbit/s as x264enc does.
      P::GetInt(encoder, "bitrate", &current);
      if (current != target / 1000 && P::SetInt(encoder, "bitrate", target / 1000)) {
        LogTarget(bitrate);
      }
      return false;
    case EncoderFamily::kOther:
      if (P::GetInt(encoder, "bitrate", &current) && !SameKbps(current, target) &&
          P::SetInt(encoder, "bitrate", target)) {
        LogTarget(bitrate);
      }
      return false;
    case EncoderFamily::kNone:
      return false;
  }
  return false;
}

}  // namespace media_elements
}  // namespace orvane_sdk
