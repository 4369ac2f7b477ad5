/*
 * Checks Utility::LoadPngFileDataDecoded, which decodes a PNG file into per-row 8-bit RGBA arrays
 * in PngInfo::data and also fills a hardware buffer, named by dmabuf_fd, with BGRA pixels whose
 * alpha is scaled by a factor. Test images are written with libpng through WritePng into a
 * TempDir. The platform's buffer counters confirm that one buffer is created and synced per load
 * and that every map is undone. Each test releases every record it loads through ReleasePngInfo,
 * which frees the rows and the buffer and nulls data.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Utility.h"
#include "nvbuf_standin_stats.h"
#include "nvbuf_utils.h"

using orvane_sdk::PngInfo;
using orvane_sdk::Utility;

namespace {

// mkdtemp replaces the XXXXXX of the pattern in place, so the pattern is a writable local array.
// The destructor removes the whole tree through the shell.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/orvane-png-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes a PNG of the given colour type and depth; pixel(x, y) gives the
// sample bytes of one pixel in that format.
void WritePng(const std::string& path, int width, int height, int color_type, int bit_depth,
              const std::function<std::vector<unsigned char>(int, int)>& pixel,
              const std::vector<png_color>& palette = {}) {
  // The function returns void because ASSERT_NE returns from it on failure.
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  // The image is not interlaced, so rows can be written top to bottom, one png_write_row call
  // each.
  png_set_IHDR(png, info, width, height, bit_depth, color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // A palette image needs its PLTE set before png_write_info. Other colour types pass an empty
  // palette and skip it.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  // A row is every pixel's sample bytes joined in x order. For 16-bit depths the pixel function
  // supplies two bytes per sample, in the big-endian order that PNG stores.
  for (int y = 0; y < height; ++y) {
    std::vector<unsigned char> row;
    for (int x = 0; x < width; ++x) {
      auto bytes = pixel(x, y);
      row.insert(row.end(), bytes.begin(), bytes.end());
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(file);
}

// Red holds x and green holds y, so a pixel read back names its own position. The cast wraps above
// 255, so test images stay narrower and shorter than that.
std::vector<unsigned char> Rgba(int x, int y) {
  return {static_cast<unsigned char>(x), static_cast<unsigned char>(y), 200, 100};
}

// Reads one pixel of the prepared hardware buffer.
std::vector<unsigned char> BufferPixel(int fd, int x, int y) {
  // pitch[0] is the row stride in bytes of plane 0 and can exceed width × 4. Each read maps and
  // then unmaps, which keeps the mapped and unmapped counts equal.
  NvBufferParams params{};
  EXPECT_EQ(NvBufferGetParams(fd, &params), 0);
  void* mapped = nullptr;
  EXPECT_EQ(NvBufferMemMap(fd, 0, NvBufferMem_Read, &mapped), 0);
  auto* bytes = static_cast<unsigned char*>(mapped) + y * params.pitch[0] + x * 4;
  std::vector<unsigned char> pixel(bytes, bytes + 4);
  NvBufferMemUnMap(fd, 0, &mapped);
  return pixel;
}

// A 65 × 3 image loaded with alpha 0.5 shows the rows keep the original RGBA while the buffer is
// padded, reordered and scaled.
TEST(PngLoader, LoadsRgbaRowsAndPreparesTheBgraBufferWithScaledAlpha) {
  TempDir dir;
  const std::string path = dir.File("mark.png");
  WritePng(path, 65, 3, PNG_COLOR_TYPE_RGBA, 8, Rgba);
  const auto before = orvane_platform::GetNvBufferStandinStats();

  PngInfo info = Utility::LoadPngFileDataDecoded(path, 0.5);
  ASSERT_EQ(info.width, 65);
  ASSERT_EQ(info.height, 3);
  ASSERT_NE(info.data, nullptr);
  // Row 2, column 64 is Rgba(64, 2) = {64, 2, 200, 100}, unchanged: the alpha factor does not
  // touch the decoded rows.
  EXPECT_EQ(std::vector<unsigned char>(info.data[2] + 64 * 4, info.data[2] + 65 * 4),
            (std::vector<unsigned char>{64, 2, 200, 100}));
  ASSERT_GT(info.dmabuf_fd, 0);

  NvBufferParams params{};
  ASSERT_EQ(NvBufferGetParams(info.dmabuf_fd, &params), 0);
  EXPECT_EQ(params.width[0], 128u);  // 65 rounded up to a multiple of 64
  EXPECT_EQ(params.height[0], 4u);   // 3 rounded up to an even number
  // Source pixel (10, 1) is RGBA {10, 1, 200, 100}. In the buffer it becomes B, G, R = 200, 1, 10,
  // and alpha 100 × 0.5 = 50.
  EXPECT_EQ(BufferPixel(info.dmabuf_fd, 10, 1), (std::vector<unsigned char>{200, 1, 10, 50}));
  // Column 65 is padding between the image width of 65 and the buffer width of 128, and it holds
  // zeros.
  EXPECT_EQ(BufferPixel(info.dmabuf_fd, 65, 1), (std::vector<unsigned char>{0, 0, 0, 0}));

  const auto after = orvane_platform::GetNvBufferStandinStats();
  EXPECT_EQ(after.created - before.created, 1);
  EXPECT_EQ(after.synced - before.synced, 1);
  // Unequal map and unmap counts would mean a mapping left open.
  EXPECT_EQ(after.mapped - before.mapped, after.unmapped - before.unmapped);

  Utility::ReleasePngInfo(info);
  // After release, the live buffer count is back to its value before the load.
  EXPECT_EQ(orvane_platform::GetNvBufferStandinStats().live, before.live);
  EXPECT_EQ(info.data, nullptr);
}

// Each pixel has alpha 200. With factor 3.0 the buffer alpha expected is 255, and with -1.0 it is
// 0, so the stored value stays within 0 to 255.
TEST(PngLoader, AlphaFactorsOutsideTheUnitRangeAreClamped) {
  TempDir dir;
  const std::string path = dir.File("mark.png");
  WritePng(path, 2, 2, PNG_COLOR_TYPE_RGBA, 8, [](int, int) {
    return std::vector<unsigned char>{1, 2, 3, 200};
  });
  for (double alpha : {3.0, -1.0}) {
    PngInfo info = Utility::LoadPngFileDataDecoded(path, alpha);
    ASSERT_GT(info.dmabuf_fd, 0);
    EXPECT_EQ(BufferPixel(info.dmabuf_fd, 1, 1)[3], alpha > 1 ? 255 : 0);
    Utility::ReleasePngInfo(info);
  }
}

// Each case is read back with factor 1.0, and every pixel must be the given RGBA. Grey is copied
// into R, G and B, and a missing alpha becomes 255. 16-bit samples keep their high byte: {0x80,
// 0x01} gives 0x80, and {1, 0, 2, 0, …} gives {1, 2, …}. Palette index 1 gives the second palette
// entry, {40, 50, 60}.
TEST(PngLoader, ExpandsOtherColourTypesAndDepthsToEightBitRgba) {
  TempDir dir;
  struct Case {
    const char* name;
    int color_type;
    int bit_depth;
    std::function<std::vector<unsigned char>(int, int)> pixel;
    std::vector<unsigned char> expected;  // RGBA of every pixel
    std::vector<png_color> palette;
  } cases[] = {
      {"rgb", PNG_COLOR_TYPE_RGB, 8, [](int, int) { return std::vector<unsigned char>{9, 8, 7}; },
       {9, 8, 7, 255}, {}},
      {"gray16", PNG_COLOR_TYPE_GRAY, 16,
       [](int, int) { return std::vector<unsigned char>{0x80, 0x01}; }, {0x80, 0x80, 0x80, 255}, {}},
      {"gray-alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8,
       [](int, int) { return std::vector<unsigned char>{50, 60}; }, {50, 50, 50, 60}, {}},
      {"rgba16", PNG_COLOR_TYPE_RGBA, 16,
       [](int, int) { return std::vector<unsigned char>{1, 0, 2, 0, 3, 0, 4, 0}; },
       {1, 2, 3, 4}, {}},
      {"palette", PNG_COLOR_TYPE_PALETTE, 8, [](int, int) { return std::vector<unsigned char>{1}; },
       {40, 50, 60, 255}, {{0, 0, 0}, {40, 50, 60}}},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File(std::string(c.name) + ".png");
    WritePng(path, 3, 2, c.color_type, c.bit_depth, c.pixel, c.palette);
    PngInfo info = Utility::LoadPngFileDataDecoded(path, 1.0);
    ASSERT_EQ(info.width, 3) << c.name;
    ASSERT_EQ(info.height, 2) << c.name;
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(std::vector<unsigned char>(info.data[y] + x * 4, info.data[y] + x * 4 + 4),
                  c.expected)
            << c.name << " at " << x << "," << y;
      }
    }
    Utility::ReleasePngInfo(info);
  }
}

// Every unusable input must yield an all-zero record: width, height, data and dmabuf_fd.
TEST(PngLoader, UnusableFilesGiveAnEmptyRecord) {
  TempDir dir;
  const std::string good = dir.File("good.png");
  WritePng(good, 16, 16, PNG_COLOR_TYPE_RGBA, 8, Rgba);
  std::ifstream in(good, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  std::string huge = bytes;  // IHDR claims 100000 x 100000 pixels
  const unsigned char big[] = {0x00, 0x01, 0x86, 0xA0};
  // Offsets 16 and 20 are the IHDR width and height: an 8-byte signature, a 4-byte length and a
  // 4-byte chunk type come before them. Both are overwritten with 100000.
  std::copy(big, big + 4, huge.begin() + 16);
  std::copy(big, big + 4, huge.begin() + 20);

  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"text", "this is not a picture"},
      {"signature-only", bytes.substr(0, 8)},
      {"header-cut", bytes.substr(0, 20)},
      {"huge", huge},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File(std::string(c.first) + ".png");
    std::ofstream(path, std::ios::binary) << c.second;
    PngInfo info = Utility::LoadPngFileDataDecoded(path, 1.0);
    EXPECT_EQ(info.width, 0) << c.first;
    EXPECT_EQ(info.height, 0) << c.first;
    EXPECT_EQ(info.data, nullptr) << c.first;
    // A dmabuf_fd of 0 means no buffer. The other tests treat only values above 0 as a descriptor.
    EXPECT_EQ(info.dmabuf_fd, 0) << c.first;
  }
  // A file that does not exist also gives the empty record.
  PngInfo missing = Utility::LoadPngFileDataDecoded(dir.File("missing.png"), 1.0);
  EXPECT_EQ(missing.width, 0);
}

// Half of a 64 × 64 file keeps the size from its header, and rows are still allocated and returned
// for the whole height.
TEST(PngLoader, ATruncatedImageKeepsItsSizeWithZeroedMissingRows) {
  TempDir dir;
  const std::string good = dir.File("good.png");
  WritePng(good, 64, 64, PNG_COLOR_TYPE_RGBA, 8, Rgba);
  std::ifstream in(good, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string cut_path = dir.File("cut.png");
  std::ofstream(cut_path, std::ios::binary) << bytes.substr(0, bytes.size() / 2);

  PngInfo info = Utility::LoadPngFileDataDecoded(cut_path, 1.0);
  ASSERT_EQ(info.width, 64);
  ASSERT_EQ(info.height, 64);
  ASSERT_NE(info.data, nullptr);
  EXPECT_EQ(info.data[63][0], 0);  // never decoded, never garbage
  Utility::ReleasePngInfo(info);
}

TEST(PngLoader, MissingHardwareBufferLeavesRowsAndNoDescriptor) {
  TempDir dir;
  const std::string path = dir.File("mark.png");
  WritePng(path, 4, 4, PNG_COLOR_TYPE_RGBA, 8, Rgba);
  // Buffer creation is made to fail for this one load, then restored at once so that no later load
  // sees it.
  orvane_platform::SetNvBufferStandinCreateFails(true);
  PngInfo info = Utility::LoadPngFileDataDecoded(path, 1.0);
  orvane_platform::SetNvBufferStandinCreateFails(false);
  EXPECT_EQ(info.width, 4);
  EXPECT_EQ(info.dmabuf_fd, 0);
  // The rows still exist without a buffer, so the record must still be released.
  Utility::ReleasePngInfo(info);
}

}  // namespace
