#ifndef ORVANE_PLATFORM_NVBUF_STANDIN_STATS_H
#define ORVANE_PLATFORM_NVBUF_STANDIN_STATS_H

// What the stand-in hardware-buffer API was asked, for tests.

namespace orvane_platform {

struct NvBufferStandinStats {
  int created = 0;
  int destroyed = 0;
  int mapped = 0;
  int unmapped = 0;
  int synced = 0;
  int live = 0;  // buffers created and not yet destroyed
};

NvBufferStandinStats GetNvBufferStandinStats();
// When set, the next NvBufferCreateEx calls fail (to exercise error paths).
void SetNvBufferStandinCreateFails(bool fail);

}  // namespace orvane_platform

#endif  // ORVANE_PLATFORM_NVBUF_STANDIN_STATS_H
