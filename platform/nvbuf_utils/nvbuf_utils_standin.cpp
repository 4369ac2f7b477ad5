/*
 * Implements the hardware-buffer calls on ordinary memory. Each buffer is a single-plane,
 * pitch-layout anonymous memory file whose descriptor is both the handle and the key of a
 * process-wide table. Creating sizes the file, mapping returns one cached shared mapping per
 * plane, unmapping drops it, and destroying unmaps what remains, forgets the buffer and closes the
 * descriptor. One mutex guards the table, the counters and the failure switch, so each call may
 * come from any thread.
 */
#include "nvbuf_utils.h"

#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "nvbuf_standin_stats.h"

namespace {

// mapping[p] is the one live mapping of plane p, or null; each NvBufferMemMap of that plane
// returns it until an unmap or destroy removes it.
struct StandinBuffer {
  NvBufferParams params{};
  size_t size = 0;
  void* mapping[NVBUF_MAX_PLANES] = {};
};

std::mutex g_mutex;
// A function-local static, constructed on first use.
std::map<int, StandinBuffer>& Buffers() {
  static std::map<int, StandinBuffer> buffers;  // guarded by g_mutex
  return buffers;
}
orvane_platform::NvBufferStandinStats g_stats;  // guarded by g_mutex
bool g_create_fails = false;                   // guarded by g_mutex

// 4 for the two 32-bit formats, 0 for anything else, which NvBufferCreateEx rejects.
uint32_t BytesPerPixel(NvBufferColorFormat format) {
  return format == NvBufferColorFormat_ARGB32 || format == NvBufferColorFormat_ABGR32 ? 4 : 0;
}

}  // namespace

namespace orvane_platform {

NvBufferStandinStats GetNvBufferStandinStats() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_stats;
}

void SetNvBufferStandinCreateFails(bool fail) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_create_fails = fail;
}

}  // namespace orvane_platform

extern "C" {

// Checks the arguments before taking the lock; only pitch layout and the two 32-bit formats are
// accepted. Example: 320 x 240 ARGB32 gives pitch 1280 and a 307200-byte plane at offset 0.
int NvBufferCreateEx(int* dmabuf_fd, NvBufferCreateParams* input_params) {
  if (dmabuf_fd == nullptr || input_params == nullptr || input_params->width <= 0 ||
      input_params->height <= 0 || input_params->layout != NvBufferLayout_Pitch) {
    return -1;
  }
  const uint32_t bpp = BytesPerPixel(input_params->colorFormat);
  if (bpp == 0) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_create_fails) return -1;

  StandinBuffer buffer;
  buffer.params.pixel_format = input_params->colorFormat;
  buffer.params.num_planes = 1;
  buffer.params.width[0] = static_cast<uint32_t>(input_params->width);
  buffer.params.height[0] = static_cast<uint32_t>(input_params->height);
  buffer.params.pitch[0] = buffer.params.width[0] * bpp;
  buffer.params.offset[0] = 0;
  buffer.params.psize[0] = buffer.params.pitch[0] * buffer.params.height[0];
  buffer.size = buffer.params.psize[0];

  // ftruncate gives the file the plane's size, zero-filled, so a later mmap of psize bytes stays
  // inside the file.
  int fd = memfd_create("nvbuffer-standin", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (ftruncate(fd, static_cast<off_t>(buffer.size)) != 0) {
    close(fd);
    return -1;
  }
  buffer.params.dmabuf_fd = static_cast<uint32_t>(fd);
  // The buffer is recorded and counted only once its file exists, so a failed create leaves no
  // entry and no counter change.
  Buffers()[fd] = buffer;
  ++g_stats.created;
  ++g_stats.live;
  *dmabuf_fd = fd;
  return 0;
}

// Copies the parameters recorded at creation; an unknown descriptor fails.
int NvBufferGetParams(int dmabuf_fd, NvBufferParams* params) {
  if (params == nullptr) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto found = Buffers().find(dmabuf_fd);
  if (found == Buffers().end()) return -1;
  *params = found->second.params;
  return 0;
}

int NvBufferMemMap(int dmabuf_fd, unsigned int plane, NvBufferMemFlags memflag, void** pVirtAddr) {
  if (pVirtAddr == nullptr) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto found = Buffers().find(dmabuf_fd);
  if (found == Buffers().end() || plane >= found->second.params.num_planes) return -1;
  StandinBuffer& buffer = found->second;
  // The flag of the call that creates the mapping picks the protection, read-only for
  // NvBufferMem_Read and read-write otherwise; later calls reuse that mapping.
  if (buffer.mapping[plane] == nullptr) {
    int protection = memflag == NvBufferMem_Read ? PROT_READ : PROT_READ | PROT_WRITE;
    void* address = mmap(nullptr, buffer.params.psize[plane], protection, MAP_SHARED, dmabuf_fd,
                         buffer.params.offset[plane]);
    if (address == MAP_FAILED) return -1;
    buffer.mapping[plane] = address;
  }
  *pVirtAddr = buffer.mapping[plane];
  // Counted on every successful call, whether a new mapping was made or the cached one returned.
  ++g_stats.mapped;
  return 0;
}

// Checks only that the buffer and plane exist; pVirtAddr is not used.
int NvBufferMemSyncForDevice(int dmabuf_fd, unsigned int plane, void** pVirtAddr) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto found = Buffers().find(dmabuf_fd);
  if (found == Buffers().end() || plane >= found->second.params.num_planes) return -1;
  ++g_stats.synced;  // CPU memory is always coherent
  return 0;
}

int NvBufferMemUnMap(int dmabuf_fd, unsigned int plane, void** pVirtAddr) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto found = Buffers().find(dmabuf_fd);
  if (found == Buffers().end() || plane >= found->second.params.num_planes) return -1;
  StandinBuffer& buffer = found->second;
  // One unmap ends the plane's mapping for every caller that received its address, however many
  // times it was mapped.
  if (buffer.mapping[plane] != nullptr) {
    munmap(buffer.mapping[plane], buffer.params.psize[plane]);
    buffer.mapping[plane] = nullptr;
  }
  if (pVirtAddr != nullptr) *pVirtAddr = nullptr;
  ++g_stats.unmapped;
  return 0;
}

int NvBufferDestroy(int dmabuf_fd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto found = Buffers().find(dmabuf_fd);
  if (found == Buffers().end()) return -1;
  // Remaining mappings are removed before the entry and the descriptor go away, so no mapping
  // outlives the buffer.
  for (uint32_t plane = 0; plane < found->second.params.num_planes; ++plane) {
    if (found->second.mapping[plane] != nullptr) {
      munmap(found->second.mapping[plane], found->second.params.psize[plane]);
    }
  }
  Buffers().erase(found);
  close(dmabuf_fd);
  ++g_stats.destroyed;
  --g_stats.live;
  return 0;
}

}  // extern "C"
