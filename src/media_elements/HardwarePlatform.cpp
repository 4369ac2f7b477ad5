/*
 * Answers which of eight platform media element factories exist in the GStreamer registry, and
 * turns that into a software-or-hardware choice per codec. The first query of any kind runs the
 * scan under g_mutex and caches one flag per factory name; later queries read that cache under the
 * same lock until Rescan fills it again. UseHardwareVideo needs the converter, the codec's encoder
 * and the decoder together.
 */
#include "media_elements/HardwarePlatform.h"

#include <gst/gst.h>

#include <array>
#include <map>
#include <mutex>

#include "Logger/Logger.h"
#include "media_elements/MediaPipeline.h"
#include "media_elements/MediaTypes.h"

namespace orvane_sdk {
namespace media_elements {

const char HardwarePlatform::kConverter[] = "nvvidconv";
const char HardwarePlatform::kDecoder[] = "nvv4l2decoder";
const char HardwarePlatform::kH264Encoder[] = "nvv4l2h264enc";
const char HardwarePlatform::kH265Encoder[] = "nvv4l2h265enc";
const char HardwarePlatform::kVp9Encoder[] = "nvv4l2vp9enc";
const char HardwarePlatform::kCameraSource[] = "nvv4l2camerasrc";
const char HardwarePlatform::kJpegDecoder[] = "nvjpegdec";
const char HardwarePlatform::kWindowSink[] = "nveglglessink";
const char HardwarePlatform::kCodecPrefix[] = "nvv4l2";

namespace {

const std::string kCategory = "HardwarePlatform";

// g_scanned and g_present together form the cache; they are read or written only with this mutex
// held, which ScanLocked and PresentLocked expect from their callers.
std::mutex g_mutex;
bool g_scanned = false;                 // guarded by g_mutex
std::map<std::string, bool> g_present;  // guarded by g_mutex

// The caller holds g_mutex. GStreamer is initialised first because the registry lookup needs it;
// clearing g_present makes a rescan also forget factories that have gone.
void ScanLocked() {
  MediaPipeline::InitializeGStreamer();
  const std::array<const char*, 8> names = {
      HardwarePlatform::kConverter,    HardwarePlatform::kDecoder,
      HardwarePlatform::kH264Encoder,  HardwarePlatform::kH265Encoder,
      HardwarePlatform::kVp9Encoder,   HardwarePlatform::kCameraSource,
      HardwarePlatform::kJpegDecoder,  HardwarePlatform::kWindowSink};
  std::string found;
  g_present.clear();
  for (const char* name : names) {
    GstElementFactory* factory = gst_element_factory_find(name);
    g_present[name] = factory != nullptr;
    if (factory != nullptr) {
      // Builds the log list, e.g. "nvvidconv, nvv4l2decoder" when only those two are found.
      found += found.empty() ? name : std::string(", ") + name;
      // gst_element_factory_find returns a new reference; only existence is kept, so the reference
      // is dropped at once.
      gst_object_unref(factory);
    }
  }
  g_scanned = true;
  Logger::getInstance()->logDebug(
      kCategory, "Hardware media elements: " + (found.empty() ? std::string("none") : found));
}

bool PresentLocked(const std::string& name) {
  if (!g_scanned) ScanLocked();
  // Names outside the scanned list are absent from the map and give false.
  const auto it = g_present.find(name);
  return it != g_present.end() && it->second;
}

}  // namespace

bool HardwarePlatform::HasElement(const std::string& factory_name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return PresentLocked(factory_name);
}

bool HardwarePlatform::UseHardwareVideo(int codec) {
  const char* encoder = nullptr;
  switch (codec) {
    case kH264:
      encoder = kH264Encoder;
      break;
    case kH265:
      encoder = kH265Encoder;
      break;
    case kVP9:
      encoder = kVp9Encoder;
      break;
    default:
      return false;  // VP8 is always coded in software; Opus is audio
  }
  // The lock is taken only after the switch, so codecs without a hardware encoder never trigger a
  // scan.
  std::lock_guard<std::mutex> lock(g_mutex);
  return PresentLocked(kConverter) && PresentLocked(encoder) && PresentLocked(kDecoder);
}

bool HardwarePlatform::NeedUseSoftwareElements(int mediaType, int codec) {
  if (mediaType == 0 || codec == 0) return true;
  // Video of the other codecs goes the hardware way only where the Jetson
  // elements are installed.
  return !UseHardwareVideo(codec);
}

void HardwarePlatform::Rescan() {
  std::lock_guard<std::mutex> lock(g_mutex);
  ScanLocked();
}

}  // namespace media_elements
}  // namespace orvane_sdk
