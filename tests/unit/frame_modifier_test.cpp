/*
 * Drives the nvframemodifier element through a GstHarness on 64 x 32 system-memory RGBA frames
 * filled with one background colour. The tests check which caps the factory accepts and how the
 * properties round-trip. They check that on-buffer-pre-marking and then on-buffer see each whole
 * frame, and that on-buffer changes reach the output while a still-referenced input stays
 * untouched. They also check how handle-alpha places opacity around the handlers, and how a
 * watermark PNG, loaded by Utility into a buffer descriptor, is blended at a position with an
 * alpha.
 */
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Utility.h"
#include "media_elements/MediaPipeline.h"

using orvane_sdk::PngInfo;
using orvane_sdk::Utility;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 32;
// 64 * 32 pixels * 4 bytes = 8192 bytes per frame.
constexpr guint kFrameSize = kWidth * kHeight * 4;
const guint8 kBackground[4] = {10, 20, 30, 255};  // R, G, B, A

struct HarnessFree {
  void operator()(GstHarness* harness) const { gst_harness_teardown(harness); }
};
using Harness = std::unique_ptr<GstHarness, HarnessFree>;

struct BufferUnref {
  void operator()(GstBuffer* buffer) const { gst_buffer_unref(buffer); }
};
using Buffer = std::unique_ptr<GstBuffer, BufferUnref>;

// These caps must match kWidth and kHeight, because the frames and pixel offsets are sized from
// those constants.
Harness NewHarness() {
  orvane_sdk::media_elements::MediaPipeline::InitializeGStreamer();
  Harness harness(gst_harness_new("nvframemodifier"));
  gst_harness_set_src_caps_str(harness.get(),
                               "video/x-raw,format=RGBA,width=64,height=32,framerate=30/1");
  return harness;
}

// Writes the RGBA background into every 4-byte pixel; the caller owns the returned buffer.
Buffer SolidFrame() {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kFrameSize, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  for (guint i = 0; i < kFrameSize; i += 4) std::copy(kBackground, kBackground + 4, map.data + i);
  gst_buffer_unmap(buffer, &map);
  return Buffer(buffer);
}

// Copies the contents, so comparisons still work after the buffer is unmapped or freed.
std::vector<guint8> Bytes(GstBuffer* buffer) {
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_READ);
  std::vector<guint8> bytes(map.data, map.data + map.size);
  gst_buffer_unmap(buffer, &map);
  return bytes;
}

// Row-major RGBA offset; for example, (12, 7) is (7 * 64 + 12) * 4 = 1840.
const guint8* Pixel(const std::vector<guint8>& frame, int x, int y) {
  return frame.data() + (static_cast<size_t>(y) * kWidth + x) * 4;
}

// Filled by the handlers: the order of the signals, the size each reported, and a copy of every
// frame seen before marking.
struct SignalLog {
  std::vector<std::string> order;
  std::vector<guint> sizes;
  std::vector<std::vector<guint8>> pre_marking_frames;
};

// Copies the frame, so later changes by on-buffer or the watermark cannot alter the record.
void OnPreMarking(GstElement*, guint size, guint8* data, gpointer user_data) {
  auto* log = static_cast<SignalLog*>(user_data);
  log->order.push_back("pre-marking");
  log->sizes.push_back(size);
  log->pre_marking_frames.emplace_back(data, data + size);
}

// Paints the first row white and counts the call.
void OnBufferPaint(GstElement*, guint size, guint8* data, gpointer user_data) {
  auto* log = static_cast<SignalLog*>(user_data);
  log->order.push_back("on-buffer");
  log->sizes.push_back(size);
  // Sets R, G and B of the 64 pixels of row 0 to 255 and leaves alpha as it was.
  for (int x = 0; x < kWidth; ++x) std::fill(data + x * 4, data + x * 4 + 3, 0xFF);
}

TEST(FrameModifier, IsRegisteredForSystemMemoryRgbaOnly) {
  orvane_sdk::media_elements::MediaPipeline::InitializeGStreamer();
  GstElementFactory* factory = gst_element_factory_find("nvframemodifier");
  ASSERT_NE(factory, nullptr);
  GstCaps* nvmm = gst_caps_from_string("video/x-raw(memory:NVMM),format=RGBA,width=64,height=32");
  GstCaps* system = gst_caps_from_string("video/x-raw,format=RGBA,width=64,height=32");
  GstCaps* i420 = gst_caps_from_string("video/x-raw,format=I420,width=64,height=32");
  // The sink accepts system-memory RGBA and refuses both NVMM memory and I420.
  EXPECT_TRUE(gst_element_factory_can_sink_any_caps(factory, system));
  EXPECT_FALSE(gst_element_factory_can_sink_any_caps(factory, nvmm));
  EXPECT_FALSE(gst_element_factory_can_sink_any_caps(factory, i420));
  gst_caps_unref(nvmm);
  gst_caps_unref(system);
  gst_caps_unref(i420);
  gst_object_unref(factory);

  GstElement* element = gst_element_factory_make("nvframemodifier", nullptr);
  ASSERT_NE(element, nullptr);
  g_object_set(element, "sw-only", TRUE, "handle-alpha", 2, "watermark-x", -5, "watermark-y", 7,
               "watermark-alpha", 0.25, nullptr);
  // watermark-fd is never set here, so it is expected to read back 0 rather than the -1 it starts
  // as.
  gboolean sw_only = FALSE;
  gint handle_alpha = 0, x = 0, y = 0, fd = -1;
  gdouble alpha = 0;
  g_object_get(element, "sw-only", &sw_only, "handle-alpha", &handle_alpha, "watermark-x", &x,
               "watermark-y", &y, "watermark-alpha", &alpha, "watermark-fd", &fd, nullptr);
  EXPECT_TRUE(sw_only);
  EXPECT_EQ(handle_alpha, 2);
  EXPECT_EQ(x, -5);
  EXPECT_EQ(y, 7);
  EXPECT_DOUBLE_EQ(alpha, 0.25);
  EXPECT_EQ(fd, 0);
  gst_object_unref(element);
}

TEST(FrameModifier, SignalsCarryTheWholeFrameAndOnBufferChangesReachDownstream) {
  Harness harness = NewHarness();
  SignalLog log;
  g_signal_connect(harness->element, "on-buffer-pre-marking", G_CALLBACK(OnPreMarking), &log);
  g_signal_connect(harness->element, "on-buffer", G_CALLBACK(OnBufferPaint), &log);

  // The pushed buffer is still referenced here, so the element must work on
  // a copy and leave this one untouched.
  Buffer input = SolidFrame();
  // The extra reference means both the harness and input hold the buffer, so it is not writable in
  // place.
  ASSERT_EQ(gst_harness_push(harness.get(), gst_buffer_ref(input.get())), GST_FLOW_OK);
  Buffer output(gst_harness_pull(harness.get()));
  ASSERT_NE(output, nullptr);

  EXPECT_EQ(log.order, (std::vector<std::string>{"pre-marking", "on-buffer"}));
  EXPECT_EQ(log.sizes, (std::vector<guint>{kFrameSize, kFrameSize}));
  ASSERT_EQ(log.pre_marking_frames.size(), 1u);
  EXPECT_EQ(log.pre_marking_frames[0], Bytes(input.get()));

  const auto out = Bytes(output.get());
  ASSERT_EQ(out.size(), kFrameSize);
  for (int x = 0; x < kWidth; ++x) {
    // Row 0 has R and B at 255 from OnBufferPaint, while row 1 keeps the background.
    EXPECT_EQ(Pixel(out, x, 0)[0], 0xFF);
    EXPECT_EQ(Pixel(out, x, 0)[2], 0xFF);
    EXPECT_EQ(Pixel(out, x, 1)[0], kBackground[0]);
  }
  // The input still holding the background shows the element wrote into a copy.
  EXPECT_EQ(Bytes(input.get())[0], kBackground[0]);

  // Every frame passes the signals once.
  gst_harness_push(harness.get(), SolidFrame().release());
  Buffer second(gst_harness_pull(harness.get()));
  EXPECT_EQ(log.order.size(), 4u);
}

TEST(FrameModifier, HandleAlphaMakesTheFrameOpaqueBeforeOrAfterTheHandlers) {
  struct Case {
    int handle_alpha;
    guint8 alpha_seen_by_handler;
    guint8 alpha_out;
  } cases[] = {{0, 40, 0}, {1, 255, 0}, {2, 40, 255}};
  for (const auto& c : cases) {
    Harness harness = NewHarness();
    g_object_set(harness->element, "handle-alpha", c.handle_alpha, nullptr);
    guint8 seen = 0;
    // Records the alpha of the first pixel, then clears every alpha byte.
    g_signal_connect(harness->element, "on-buffer",
                     G_CALLBACK(+[](GstElement*, guint size, guint8* data, gpointer user_data) {
                       *static_cast<guint8*>(user_data) = data[3];
                       for (guint i = 3; i < size; i += 4) data[i] = 0;  // handler clears alpha
                     }),
                     &seen);
    Buffer frame = SolidFrame();
    GstMapInfo map;
    gst_buffer_map(frame.get(), &map, GST_MAP_WRITE);
    // Alpha 40 on every pixel, so forced opacity can be told apart from the input.
    for (guint i = 3; i < map.size; i += 4) map.data[i] = 40;
    gst_buffer_unmap(frame.get(), &map);
    gst_harness_push(harness.get(), frame.release());
    Buffer output(gst_harness_pull(harness.get()));
    EXPECT_EQ(seen, c.alpha_seen_by_handler) << c.handle_alpha;
    const auto out = Bytes(output.get());
    EXPECT_EQ(Pixel(out, 5, 5)[3], c.alpha_out) << c.handle_alpha;
  }
}

class TempPng {
 public:
  // An 8 x 4 RGBA image: left half opaque orange, right half alpha 128 blue.
  TempPng() {
    char pattern[] = "/tmp/orvane-watermark-XXXXXX.png";
    // mkstemps fills in XXXXXX and keeps the last 4 characters, ".png"; fdopen wraps the
    // descriptor and fclose closes it.
    int fd = mkstemps(pattern, 4);
    path_ = pattern;
    FILE* file = fdopen(fd, "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    // 8 wide, 4 high, 8 bits per channel, RGBA, not interlaced.
    png_set_IHDR(png, info, 8, 4, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < 4; ++y) {
      std::vector<unsigned char> row;
      for (int x = 0; x < 8; ++x) {
        // Columns 0 to 3 get orange and columns 4 to 7 get blue.
        const unsigned char* pixel = x < 4 ? kOrange : kBlue;
        row.insert(row.end(), pixel, pixel + 4);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(file);
  }
  ~TempPng() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

  static constexpr unsigned char kOrange[4] = {250, 120, 0, 255};
  static constexpr unsigned char kBlue[4] = {0, 0, 200, 128};

 private:
  std::string path_;
};

// Integer blend rounded to the nearest value. Orange R 250 over background R 10 at alpha 255 gives
// (250 * 255 + 127) / 255 = 250. Blue R 0 at alpha 128 gives (10 * 127 + 127) / 255 = 5.
guint8 Blend(guint8 watermark, guint8 frame, unsigned alpha) {
  return static_cast<guint8>((watermark * alpha + frame * (255 - alpha) + 127) / 255);
}

TEST(FrameModifier, BlendsTheWatermarkAtItsPositionWithItsAlpha) {
  TempPng png;
  struct Case {
    double load_alpha;     // applied by the loader to the image's alpha
    double element_alpha;  // "watermark-alpha"
    int x, y;
  } cases[] = {{1.0, 1.0, 10, 6}, {0.5, 1.0, 10, 6}, {1.0, 0.5, 0, 0}, {1.0, 1.0, 60, 30},
               {1.0, 1.0, -2, -1}};
  // At (60, 30) only a 4 x 2 corner of the watermark falls inside the frame; at (-2, -1) its top
  // row and two left columns fall outside.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "alpha " << c.load_alpha << "/" << c.element_alpha
                                    << " at " << c.x << "," << c.y);
    PngInfo image = Utility::LoadPngFileDataDecoded(png.path(), c.load_alpha);
    // A positive descriptor shows the PNG was decoded into a buffer.
    ASSERT_GT(image.dmabuf_fd, 0);

    Harness harness = NewHarness();
    SignalLog log;
    g_signal_connect(harness->element, "on-buffer-pre-marking", G_CALLBACK(OnPreMarking), &log);
    g_object_set(harness->element, "watermark-fd", image.dmabuf_fd, "watermark-x", c.x,
                 "watermark-y", c.y, "watermark-alpha", c.element_alpha, nullptr);
    // The element keeps its own copy: the buffer may go at once.
    Utility::ReleasePngInfo(image);

    gst_harness_push(harness.get(), SolidFrame().release());
    Buffer output(gst_harness_pull(harness.get()));
    const auto out = Bytes(output.get());
    ASSERT_EQ(log.pre_marking_frames.size(), 1u);
    // (12, 7) lies inside the watermark for the cases at (10, 6), yet the pre-marking copy must
    // still show the background there.
    EXPECT_EQ(Pixel(log.pre_marking_frames[0], 12, 7)[0], kBackground[0]);  // before marking

    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const guint8* pixel = Pixel(out, x, y);
        // wx and wy give the pixel's place in the watermark; every pixel outside it must be
        // unchanged.
        const int wx = x - c.x, wy = y - c.y;
        const bool inside = wx >= 0 && wx < 8 && wy >= 0 && wy < 4;
        if (!inside) {
          ASSERT_EQ(std::vector<guint8>(pixel, pixel + 4),
                    std::vector<guint8>(kBackground, kBackground + 4))
              << x << "," << y;
          continue;
        }
        const unsigned char* source = wx < 4 ? TempPng::kOrange : TempPng::kBlue;
        // The loader's factor is truncated and the element's is rounded. Orange at 0.5 load is 255
        // * 0.5 = 127.5, giving 127; blue 128 at element 0.5 gives 64.
        const unsigned loaded = static_cast<unsigned>(source[3] * c.load_alpha);
        const unsigned alpha = static_cast<unsigned>(loaded * c.element_alpha + 0.5);
        ASSERT_EQ(pixel[0], Blend(source[0], kBackground[0], alpha)) << x << "," << y;
        ASSERT_EQ(pixel[1], Blend(source[1], kBackground[1], alpha)) << x << "," << y;
        ASSERT_EQ(pixel[2], Blend(source[2], kBackground[2], alpha)) << x << "," << y;
        // Blended pixels stay fully opaque.
        ASSERT_EQ(pixel[3], 255) << x << "," << y;
      }
    }
  }
}

TEST(FrameModifier, UnknownOrClearedWatermarkBufferBlendsNothing) {
  TempPng png;
  PngInfo image = Utility::LoadPngFileDataDecoded(png.path(), 1.0);
  ASSERT_GT(image.dmabuf_fd, 0);
  Harness harness = NewHarness();
  g_object_set(harness->element, "watermark-fd", image.dmabuf_fd, nullptr);
  // Setting 0 clears the watermark, so the output must equal an unmarked frame.
  g_object_set(harness->element, "watermark-fd", 0, nullptr);
  Utility::ReleasePngInfo(image);
  gst_harness_push(harness.get(), SolidFrame().release());
  Buffer cleared(gst_harness_pull(harness.get()));
  EXPECT_EQ(Bytes(cleared.get()), Bytes(SolidFrame().get()));

  // A descriptor that is no hardware buffer is ignored.
  g_object_set(harness->element, "watermark-fd", STDERR_FILENO, nullptr);
  // The descriptor is ignored, so this frame also comes out unmarked.
  gst_harness_push(harness.get(), SolidFrame().release());
  Buffer unknown(gst_harness_pull(harness.get()));
  EXPECT_EQ(Bytes(unknown.get()), Bytes(SolidFrame().get()));
}

TEST(FrameModifier, RefusesHardwareBufferCaps) {
  orvane_sdk::media_elements::MediaPipeline::InitializeGStreamer();
  Harness harness(gst_harness_new("nvframemodifier"));
  gst_harness_set_src_caps_str(
      harness.get(), "video/x-raw(memory:NVMM),format=RGBA,width=64,height=32,framerate=30/1");
  // With NVMM caps the push fails as not negotiated, so no frame is processed.
  EXPECT_EQ(gst_harness_push(harness.get(), SolidFrame().release()), GST_FLOW_NOT_NEGOTIATED);
}

}  // namespace
