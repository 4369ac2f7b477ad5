#ifndef ORVANE_TESTS_SUPPORT_RECORDING_SUBSCRIBER_H
#define ORVANE_TESTS_SUPPORT_RECORDING_SUBSCRIBER_H

// An application stream subscriber that records every frame it is given
// (size, stride, orientation, audio format) and lets a test wait, bounded,
// for a frame that matches. Frames arrive on streaming threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "orvane_sdk/orvane_client.h"
#include "support/test_timing.h"

namespace orvane_test {

class RecordingSubscriber : public orvane_sdk::IStreamSubscriber {
 public:
  struct Video {
    size_t size;
    size_t stride;
    orvane_sdk::VideoOrientation orientation;
    uint32_t first_pixel = 0;  // the frame's first four bytes, big-endian (RGBA: 0xRRGGBBAA)
  };
  struct Audio {
    size_t size;
    int channels;
    int bps;
  };

  virtual ~RecordingSubscriber() = default;

  void OnVideoFrame(unsigned char* data, size_t size, size_t stride,
                    orvane_sdk::VideoOrientation orientation) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (data != nullptr) {
      uint32_t first = 0;
      for (size_t i = 0; i < 4 && i < size; ++i) first = first << 8 | data[i];
      video_.push_back({size, stride, orientation, first});
    }
    changed_.notify_all();
  }
  void OnAudioFrame(unsigned char* data, size_t size, int channels, int bps) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (data != nullptr) audio_.push_back({size, channels, bps});
    changed_.notify_all();
  }

  // True once a video frame recorded after |from| (an index) matches.
  bool WaitForVideo(const std::function<bool(const Video&)>& match, size_t from = 0,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, orvane_test::ScaledTimeout(timeout), [&] {
      for (size_t i = from; i < video_.size(); ++i) {
        if (match(video_[i])) return true;
      }
      return false;
    });
  }
  bool WaitForAudio(const std::function<bool(const Audio&)>& match,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, orvane_test::ScaledTimeout(timeout), [&] {
      for (const auto& frame : audio_) {
        if (match(frame)) return true;
      }
      return false;
    });
  }
  std::vector<Video> VideoFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return video_;
  }
  std::vector<Audio> AudioFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return audio_;
  }
  size_t VideoCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return video_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Video> video_;  // guarded by mutex_
  std::vector<Audio> audio_;  // guarded by mutex_
};

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_RECORDING_SUBSCRIBER_H
