// Utility::LoadPngFileDataDecoded reads the application's watermark file:
// any bytes must load or fail cleanly (zero size, no rows), and a loaded image
// must have one readable row of width * 4 bytes per line. The first byte sets
// the alpha factor; the rest is the file.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Utility.h"

namespace {

uint32_t BigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refused files are logged and echoed; keep the fuzzer's output readable.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const double alpha = data[0] / 128.0;
  ++data;
  --size;
  // The loader accepts images up to 16384 pixels a side; rows of such a size
  // say nothing new about the decoder and would only exhaust the fuzzer's
  // memory, so header sizes above a megapixel are skipped.
  if (size >= 24 && uint64_t{BigEndian(data + 16)} * BigEndian(data + 20) > (1u << 20)) return 0;

  const int fd = memfd_create("png", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  orvane_sdk::PngInfo info = orvane_sdk::Utility::LoadPngFileDataDecoded(path, alpha);
  close(fd);
  if (info.data == nullptr) {
    if (info.width != 0 || info.height != 0) __builtin_trap();
  } else {
    if (info.width <= 0 || info.height <= 0) __builtin_trap();
    unsigned checksum = 0;  // every byte of every row must be readable
    for (int row = 0; row < info.height; ++row) {
      for (int x = 0; x < info.width * 4; ++x) checksum += info.data[row][x];
    }
    volatile unsigned sink = checksum;  // keeps the reads
    (void)sink;
  }
  orvane_sdk::Utility::ReleasePngInfo(info);
  return 0;
}
