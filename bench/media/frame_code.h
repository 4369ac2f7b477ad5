#ifndef ORVANE_BENCH_MEDIA_FRAME_CODE_H
#define ORVANE_BENCH_MEDIA_FRAME_CODE_H

// A machine-readable code drawn into every benchmark frame, so that a receiver
// learns which frame it decoded and when it was sent, even after lossy coding
// and scaling. bench/media/page/bench-page.js draws and reads the same layout in
// the browser; keep the two in step.
//
// Layout, for a frame of W x H pixels, with the cell size c = H / 12:
//   - the square [0, 10c) x [0, 10c) is the code's area, black;
//   - 64 cells of c x c in an 8 x 8 grid starting at (c, c), bit i in column
//     i % 8 and row i / 8, most significant bit first; white = 1, black = 0;
//   - the 64 bits are 8 bytes: the frame counter (24 bits), the low 32 bits of
//     the send time in wall-clock milliseconds, and a CRC-8 (polynomial 0x07,
//     initial value 0xFF) of the first seven bytes;
//   - everything outside the code's area is grey block noise (6 x 6 blocks,
//     values 96..159, new for every frame): detail that no transform block
//     sees as flat, so that the encoders spend their whole bitrate (about
//     1 Mbit/s at 640x480 with VP8) as on a real picture.
// A reader averages the central half of each cell and compares with mid grey.

#include <chrono>
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace orvane_bench {

struct FrameCode {
  uint32_t counter = 0;   // 24 bits
  uint32_t sent_low = 0;  // low 32 bits of the send time (ms)
};

inline uint8_t Crc8(const uint8_t* bytes, size_t size) {
  uint8_t crc = 0xFF;  // so that an all-black or all-white frame never checks
  for (size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
  }
  return crc;
}

inline int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The full send time nearest before |now_ms| whose low 32 bits are |sent_low|.
inline int64_t SendTimeMs(uint32_t sent_low, int64_t now_ms) {
  const uint32_t behind = static_cast<uint32_t>(now_ms) - sent_low;
  return now_ms - static_cast<int64_t>(behind);
}

// Small and fast pseudo-random numbers for the noise (xorshift32).
class Noise {
 public:
  explicit Noise(uint32_t seed) : state_(seed ? seed : 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  uint32_t state_;
};

// Draws |code| and fresh noise into an RGBA frame.
inline void DrawFrameCode(const FrameCode& code, uint8_t* rgba, int width, int height,
                          size_t stride, Noise& noise) {
  constexpr int kBlock = 6;
  const int cell = height / 12;
  const int area = std::min(10 * cell, width);
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> black(static_cast<size_t>(area) * 4, 0);
  for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
  // One row per block row, copied to the block's other rows; then the code's
  // area is blacked out.
  for (int by = 0; by < height; by += kBlock) {
    uint8_t* first = rgba + static_cast<size_t>(by) * stride;
    for (int bx = 0; bx < width; bx += kBlock) {
      const uint8_t v = static_cast<uint8_t>(96 + (noise.Next() & 63));
      const uint8_t pixel[4] = {v, v, v, 255};
      for (int x = bx; x < bx + kBlock && x < width; ++x) std::memcpy(first + 4 * x, pixel, 4);
    }
    for (int y = by + 1; y < by + kBlock && y < height; ++y) {
      std::memcpy(rgba + static_cast<size_t>(y) * stride, first, row_bytes);
    }
  }
  for (int y = 0; y < std::min(10 * cell, height); ++y) {
    std::memcpy(rgba + static_cast<size_t>(y) * stride, black.data(), black.size());
  }
  uint8_t bytes[8] = {
      static_cast<uint8_t>(code.counter >> 16), static_cast<uint8_t>(code.counter >> 8),
      static_cast<uint8_t>(code.counter),       static_cast<uint8_t>(code.sent_low >> 24),
      static_cast<uint8_t>(code.sent_low >> 16), static_cast<uint8_t>(code.sent_low >> 8),
      static_cast<uint8_t>(code.sent_low),      0};
  bytes[7] = Crc8(bytes, 7);
  for (int bit = 0; bit < 64; ++bit) {
    if (!((bytes[bit / 8] >> (7 - bit % 8)) & 1)) continue;
    const int x0 = cell * (1 + bit % 8);
    const int y0 = cell * (1 + bit / 8);
    for (int y = y0; y < y0 + cell; ++y) {
      uint8_t* row = rgba + static_cast<size_t>(y) * stride;
      for (int x = x0; x < x0 + cell; ++x) {
        row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 255;
      }
    }
  }
}

// Reads the code from an RGBA frame of any size; empty when it does not check.
inline std::optional<FrameCode> ReadFrameCode(const uint8_t* rgba, int width, int height,
                                              size_t stride) {
  if (width < 48 || height < 48) return std::nullopt;
  const double cell = height / 12.0;
  if (10 * cell > width) return std::nullopt;
  uint8_t bytes[8] = {};
  for (int bit = 0; bit < 64; ++bit) {
    const double x0 = cell * (1 + bit % 8);
    const double y0 = cell * (1 + bit / 8);
    unsigned sum = 0;
    for (int sy = 0; sy < 5; ++sy) {
      for (int sx = 0; sx < 5; ++sx) {
        const int x = static_cast<int>(x0 + cell * (0.25 + 0.125 * sx));
        const int y = static_cast<int>(y0 + cell * (0.25 + 0.125 * sy));
        const uint8_t* p = rgba + static_cast<size_t>(y) * stride + 4 * static_cast<size_t>(x);
        sum += (p[0] + p[1] + p[2]) / 3;
      }
    }
    if (sum / 25 >= 128) bytes[bit / 8] |= static_cast<uint8_t>(1 << (7 - bit % 8));
  }
  if (Crc8(bytes, 7) != bytes[7]) return std::nullopt;
  FrameCode code;
  code.counter = (uint32_t{bytes[0]} << 16) | (uint32_t{bytes[1]} << 8) | bytes[2];
  code.sent_low = (uint32_t{bytes[3]} << 24) | (uint32_t{bytes[4]} << 16) |
                  (uint32_t{bytes[5]} << 8) | bytes[6];
  return code;
}

}  // namespace orvane_bench

#endif  // ORVANE_BENCH_MEDIA_FRAME_CODE_H
