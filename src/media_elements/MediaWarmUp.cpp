#include "media_elements/MediaWarmUp.h"

#include <gst/gst.h>
#include <openssl/crypto.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "Logger/Logger.h"
#include "media_elements/GHandle.h"
#include "media_elements/MediaPipeline.h"

namespace orvane_sdk {
namespace media_elements {

namespace {

const std::string kCategory = "MediaWarmUp";

// Elements of webrtcbin's transports and of every stream's pipeline, with the
// default codecs (other codecs' plug-ins load with their first stream); a
// missing one is skipped (the stream reports it if it needs it). The DTLS
// decoder first: its type makes the process's certificate when it is first
// used, the longest step, which the first offer waits for.
constexpr const char* kElements[] = {
    "dtlssrtpdec", "dtlssrtpenc", "webrtcbin", "nicesrc", "nicesink", "rtpbin",
    "appsrc", "appsink", "queue", "tee", "capsfilter", "videoconvert", "videoscale",
    "audioconvert", "audioresample", "audiobuffersplit", "vp8enc", "vp8dec", "rtpvp8pay",
    "rtpvp8depay", "opusenc", "opusdec", "rtpopuspay", "rtpopusdepay"};

void WarmUp() {
  const auto start = std::chrono::steady_clock::now();
  MediaPipeline::InitializeGStreamer();
  for (const char* name : kElements) {
    TakeReference(gst_element_factory_make(name, nullptr));  // sunk, then dropped
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  Logger::getInstance()->logDebug(kCategory, "Media set-up done in " + std::to_string(ms) + " ms");
}

class Owner {
 public:
  // OpenSSL cleans up in an exit handler. Initialising it here, before this
  // object is complete, registers that handler first, so it runs after this
  // destructor has joined a warm-up that is still making the certificate.
  // (Options that are already done make the call return at once, without
  // registering anything: hence options, not 0.)
  Owner() {
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  }

  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread(&WarmUp);
  }
  void Wait() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) thread_.join();
  }

  ~Owner() { Wait(); }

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
#if defined(__SANITIZE_THREAD__)
  // GLib and GStreamer are not built with ThreadSanitizer and lock with
  // futexes it cannot see, so the threads a warm-up leaves behind (webrtcbin's
  // ICE thread, GLib's pools) are reported as racing. A race-checking build
  // skips this optional head start; streams do the same work when they start.
  return;
#endif
  static std::once_flag once;
  std::call_once(once, [] { TheOwner().Start(); });
}

void MediaWarmUp::Wait() { TheOwner().Wait(); }

}  // namespace media_elements
}  // namespace orvane_sdk
