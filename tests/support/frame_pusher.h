#ifndef ORVANE_TESTS_SUPPORT_FRAME_PUSHER_H
#define ORVANE_TESTS_SUPPORT_FRAME_PUSHER_H

// Pushes RGBA frames and mono S16 audio into a client's camera publication
// (and, on request, its screen share) at a steady rate, as an application in
// external source mode does (see PushedMedia in support/room_member.h).
//
// Threads: one pushing thread, owned, stopped and joined by the destructor;
// the picture is drawn on it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "orvane_sdk/orvane_sdk.h"

namespace orvane_test {

class FramePusher {
 public:
  // Draws frame number n into frame (width x height RGBA, stride width * 4).
  using Draw = std::function<void(uint32_t n, std::vector<uint8_t>& frame)>;

  // sound: the audio pushed after each frame (its length is the frame's
  // share of 48 kHz mono S16); silence when empty.
  FramePusher(orvane_sdk::IOrvaneClientPtr client, int width, int height, int fps, Draw draw,
              std::vector<uint8_t> sound = {});
  ~FramePusher();
  FramePusher(const FramePusher&) = delete;
  FramePusher& operator=(const FramePusher&) = delete;

  // From now on the screen share gets the same media as the camera.
  void PushScreenToo(bool on) { screen_ = on; }
  // Camera frames pushed so far, and how many of them the client refused.
  uint32_t Pushed() const { return pushed_.load(); }
  long Refused() const { return refused_.load(); }

 private:
  void Run();

  orvane_sdk::IOrvaneClientPtr client_;
  const int width_;
  const int height_;
  const int fps_;
  const Draw draw_;
  std::vector<uint8_t> sound_;
  std::atomic<bool> running_{true};
  std::atomic<bool> screen_{false};
  std::atomic<uint32_t> pushed_{0};
  std::atomic<long> refused_{0};
  std::thread thread_;
};

// A Draw that fills every pixel with one colour (0xRRGGBBAA).
FramePusher::Draw SolidColour(uint32_t colour);

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_FRAME_PUSHER_H
