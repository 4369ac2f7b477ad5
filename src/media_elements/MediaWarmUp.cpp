#include "media_elements/MediaWarmUp.h"

#include <gst/gst.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "Logger/Logger.h"
#include "media_elements/MediaPipeline.h"

namespace orvane_sdk {
namespace media_elements {

namespace {

const std::string kCategory = "MediaWarmUp";

// Elements of the publish and subscribe pipelines and of webrtcbin's
// transports; a missing one is skipped (the stream reports it if it needs it).
constexpr const char* kElements[] = {
    "webrtcbin", "dtlssrtpenc", "dtlssrtpdec", "nicesrc", "nicesink", "rtpbin",
    "appsrc", "appsink", "queue", "tee", "capsfilter", "videoconvert", "videoscale",
    "audioconvert", "audioresample", "audiobuffersplit",
    "vp8enc", "vp8dec", "vp9enc", "vp9dec", "x264enc", "avdec_h264", "h264parse",
    "rtpvp8pay", "rtpvp8depay", "rtpvp9pay", "rtpvp9depay", "rtph264pay", "rtph264depay",
    "opusenc", "opusdec", "rtpopuspay", "rtpopusdepay", "rtpulpfecenc", "rtpredenc"};

void WarmUp() {
  const auto start = std::chrono::steady_clock::now();
  MediaPipeline::InitializeGStreamer();
  for (const char* name : kElements) {
    GstElement* element = gst_element_factory_make(name, nullptr);
    if (element == nullptr) continue;
    gst_object_ref_sink(element);
    gst_object_unref(element);
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  Logger::getInstance()->logDebug(kCategory, "Media set-up done in " + std::to_string(ms) + " ms");
}

class Owner {
 public:
  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread(&WarmUp);
  }
  ~Owner() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::thread thread_;  // guarded by mutex_
};

Owner& TheOwner() {
  static Owner owner;
  return owner;
}

}  // namespace

void MediaWarmUp::Start() {
  static std::once_flag once;
  std::call_once(once, [] { TheOwner().Start(); });
}

}  // namespace media_elements
}  // namespace orvane_sdk
