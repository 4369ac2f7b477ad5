#ifndef ORVANE_PLATFORM_NVBUF_UTILS_STANDIN_H
#define ORVANE_PLATFORM_NVBUF_UTILS_STANDIN_H

// CPU-memory stand-in for the six calls of the Jetson hardware-buffer API that
// the library uses. Built only when the Jetson library is not installed. A
// buffer is a sealed anonymous memory file: its descriptor plays the role of
// the dmabuf descriptor, and mapping it gives the pixels to whoever holds the
// descriptor (the watermark blender in the frame-modifier element).

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NVBUF_MAX_PLANES 4

typedef enum { NvBufferPayload_SurfArray = 0, NvBufferPayload_MemHandle = 1 } NvBufferPayloadType;
typedef enum { NvBufferLayout_Pitch = 0, NvBufferLayout_BlockLinear = 1 } NvBufferLayout;
typedef enum {
  NvBufferColorFormat_ARGB32 = 0,
  NvBufferColorFormat_ABGR32 = 1,
  NvBufferColorFormat_Invalid = 2
} NvBufferColorFormat;
typedef enum { NvBufferTag_NONE = 0, NvBufferTag_VIDEO_CONVERT = 1 } NvBufferTag;
typedef enum { NvBufferMem_Read = 0, NvBufferMem_Write = 1, NvBufferMem_Read_Write = 2 } NvBufferMemFlags;

typedef struct {
  int32_t width;
  int32_t height;
  NvBufferPayloadType payloadType;
  int32_t memsize;
  NvBufferLayout layout;
  NvBufferColorFormat colorFormat;
  NvBufferTag nvbuf_tag;
} NvBufferCreateParams;

typedef struct {
  uint32_t dmabuf_fd;
  NvBufferColorFormat pixel_format;
  uint32_t num_planes;
  uint32_t width[NVBUF_MAX_PLANES];
  uint32_t height[NVBUF_MAX_PLANES];
  uint32_t pitch[NVBUF_MAX_PLANES];
  uint32_t offset[NVBUF_MAX_PLANES];
  uint32_t psize[NVBUF_MAX_PLANES];
} NvBufferParams;

// All return 0 on success and -1 on failure.
int NvBufferCreateEx(int* dmabuf_fd, NvBufferCreateParams* input_params);
int NvBufferGetParams(int dmabuf_fd, NvBufferParams* params);
int NvBufferMemMap(int dmabuf_fd, unsigned int plane, NvBufferMemFlags memflag, void** pVirtAddr);
int NvBufferMemSyncForDevice(int dmabuf_fd, unsigned int plane, void** pVirtAddr);
int NvBufferMemUnMap(int dmabuf_fd, unsigned int plane, void** pVirtAddr);
int NvBufferDestroy(int dmabuf_fd);

#ifdef __cplusplus
}
#endif

#endif  // ORVANE_PLATFORM_NVBUF_UTILS_STANDIN_H
