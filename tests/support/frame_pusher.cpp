/*
 * Runs one thread that draws a frame, pushes it and a block of audio to the client's camera (and
 * to its screen share while asked), and counts pushes and refusals, sleeping to the next tick
 * until the destructor clears the running flag and joins.
 */
#include "support/frame_pusher.h"

#include <algorithm>
#include <chrono>

namespace orvane_test {

FramePusher::FramePusher(orvane_sdk::IOrvaneClientPtr client, int width, int height, int fps,
                         Draw draw, std::vector<uint8_t> sound)
    : client_(std::move(client)),
      width_(width),
      height_(height),
      fps_(fps),
      draw_(std::move(draw)),
      sound_(std::move(sound)) {
  // Silence is 48000 / fps samples of 2 bytes each; at 30 fps that is 1600 samples, or 3200 bytes.
  if (sound_.empty()) sound_.assign(48000 / fps_ * 2, 0);
  // The thread starts only after every member is initialised, since Run reads them all.
  thread_ = std::thread([this] { Run(); });
}

FramePusher::~FramePusher() {
  running_ = false;
  thread_.join();
}

void FramePusher::Run() {
  std::vector<uint8_t> frame(static_cast<size_t>(width_) * height_ * 4);
  const size_t stride = static_cast<size_t>(width_) * 4;
  // Integer milliseconds: 30 fps gives 33 ms, so the real rate is about 30.3 frames a second.
  const auto period = std::chrono::milliseconds(1000 / fps_);
  auto next = std::chrono::steady_clock::now();
  while (running_) {
    // pushed_ is read before the increment, so the first frame is drawn with n = 0.
    draw_(pushed_.load(), frame);
    if (!client_->PutVideoFrame(frame.data(), frame.size(), stride, orvane_sdk::eWebCam)) {
      ++refused_;
    }
    client_->PutAudioFrame(sound_.data(), sound_.size(), orvane_sdk::eWebCam);
    if (screen_) {
      client_->PutVideoFrame(frame.data(), frame.size(), stride, orvane_sdk::eScreen);
      client_->PutAudioFrame(sound_.data(), sound_.size(), orvane_sdk::eScreen);
    }
    ++pushed_;
    // A steady rate; after a stall (a blocked push) no burst to catch up.
    next = std::max(next + period, std::chrono::steady_clock::now());
    std::this_thread::sleep_until(next);
  }
}

FramePusher::Draw SolidColour(uint32_t colour) {
  return [colour](uint32_t n, std::vector<uint8_t>& frame) {
    // The frame buffer is reused across calls, so a single fill at n = 0 persists.
    if (n > 0) return;  // the same picture every time
    for (size_t i = 0; i + 3 < frame.size(); i += 4) {
      frame[i] = static_cast<uint8_t>(colour >> 24);
      frame[i + 1] = static_cast<uint8_t>(colour >> 16);
      frame[i + 2] = static_cast<uint8_t>(colour >> 8);
      frame[i + 3] = static_cast<uint8_t>(colour);
    }
  };
}

}  // namespace orvane_test
