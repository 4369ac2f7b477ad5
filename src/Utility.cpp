/*
 * Stateless helpers: Base64 coding, URL splitting, strict number parsing, a JSON reader guarded
 * against deep nesting with tolerant member readers, PNG watermark loading and format-name
 * lookups. The PNG path runs in order. The signature is checked, then libpng decodes into heap
 * rows under bounded allocations. The rows are copied into a mapped hardware ARGB32 buffer with
 * scaled alpha. The caller frees rows and buffer with ReleasePngInfo.
 */
#include "Utility.h"

#include <png.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <glib.h>

#include "Logger/Logger.h"
#include "nvbuf_utils.h"

namespace orvane_sdk {

const char kSdkMsidPrefix[] = "orsdk";

namespace {

const char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Reads an enumeration as the int it holds, also when an application stored
// a value outside the enumeration.
template <typename Enum>
int RawEnumValue(const Enum& value) {
  // memcpy reads the stored bits without going through the enumeration, so an enum holding 42
  // yields 42 and callers can range-check it.
  static_assert(sizeof(Enum) == sizeof(int), "int-sized enumeration");
  int raw = 0;
  std::memcpy(&raw, &value, sizeof(raw));
  return raw;
}

// Watermark images larger than this are refused rather than allocated.
constexpr png_uint_32 kMaxPngSide = 16384;
// The largest block libpng may allocate for itself (its rows of the widest
// image take 128 KiB, a colour profile a few MiB): it sizes a text chunk's
// buffer by the length in the chunk's header, before reading it, so a damaged
// file could otherwise ask for gigabytes.
constexpr png_alloc_size_t kMaxPngAllocation = 16 * 1024 * 1024;

// True when arrays and objects in `json` nest deeper than `max_depth`
// (strings are skipped; the text need not be valid JSON).
bool JsonNestingExceeds(const std::string& json, int max_depth) {
  // An opening bracket outside a string adds one level and a closing one removes one; the scan
  // stops once depth passes max_depth. With max_depth 2, "[[[" returns true at its third
  // character. "[\"[[[\"]" stays at depth 1, because its inner brackets are inside a string and a
  // backslash skips the next character.
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::string Utility::Encode64(const std::string& data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t n = (static_cast<unsigned char>(data[i]) << 16) |
                 (static_cast<unsigned char>(data[i + 1]) << 8) |
                 static_cast<unsigned char>(data[i + 2]);
    out.push_back(kBase64Alphabet[(n >> 18) & 63]);
    out.push_back(kBase64Alphabet[(n >> 12) & 63]);
    out.push_back(kBase64Alphabet[(n >> 6) & 63]);
    out.push_back(kBase64Alphabet[n & 63]);
  }
  const size_t rest = data.size() - i;
  // One or two leftover bytes are zero-extended; one byte yields two characters plus "==", two
  // bytes yield three plus "=". Example: "M" (0x4D) gives n = 0x4D0000, indexes 19 and 16, and so
  // "TQ==".
  if (rest > 0) {
    uint32_t n = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(data[i + 1]) << 8;
    out.push_back(kBase64Alphabet[(n >> 18) & 63]);
    out.push_back(kBase64Alphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string Utility::Decode64(const std::string& text) {
  // Missing padding is restored to a multiple of four, then every '=' is counted and replaced by
  // 'A' (value 0). Padded groups decode as zero bits, and the count is cut off the end: "TQ"
  // becomes "TQAA", decodes to three bytes and is trimmed to "M".
  std::string padded(text);
  while (padded.size() % 4 != 0) padded.push_back('=');
  const size_t padding = static_cast<size_t>(std::count(padded.begin(), padded.end(), '='));
  std::replace(padded.begin(), padded.end(), '=', 'A');

  std::string out;
  out.reserve(padded.size() / 4 * 3);
  for (size_t i = 0; i < padded.size(); i += 4) {
    uint32_t n = 0;
    for (size_t j = 0; j < 4; ++j) {
      int value = Base64Value(padded[i + j]);
      // Any character outside the alphabet empties the whole result rather than returning a
      // partial decode.
      if (value < 0) return "";
      n = (n << 6) | static_cast<uint32_t>(value);
    }
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
  }
  out.resize(out.size() - std::min(padding, out.size()));
  return out;
}

WebAddressData Utility::ParseUrl(const std::string& url) {
  WebAddressData result;
  size_t start = 0;
  const size_t scheme_end = url.find("://");
  if (scheme_end != std::string::npos) {
    result.protocol_ = url.substr(0, scheme_end);
    start = scheme_end + 3;
  }
  const size_t port_separator = url.find(':', start + 1);
  const size_t path_start = url.find('/', start);

  if (port_separator == std::string::npos ||
      (path_start != std::string::npos && port_separator >= path_start)) {
    result.host_ = url.substr(start, path_start == std::string::npos ? std::string::npos
                                                                     : path_start - start);
  } else {
    result.port_ = url.substr(port_separator + 1,
                              path_start == std::string::npos ? std::string::npos
                                                              : path_start - port_separator - 1);
    result.host_ = url.substr(start, port_separator - start);
  }
  // sub_url_ keeps the leading '/' and any query; without a '/' it stays empty.
  if (path_start != std::string::npos) {
    result.sub_url_ = url.substr(path_start);
  }
  return result;
}

bool Utility::IsStringNumber(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool Utility::ParseSmallPositive(const std::string& text, int max, int* value) {
  // Five digits at most keep std::stoi inside int, so it cannot throw. The empty string is
  // rejected here because IsStringNumber accepts it. With max 65535, "08080" gives 8080 and "0"
  // fails the lower bound.
  if (text.empty() || text.size() > 5 || !IsStringNumber(text)) return false;
  const int parsed = std::stoi(text);
  if (parsed < 1 || parsed > max) return false;
  *value = parsed;
  return true;
}

bool Utility::ParseStreamId(const std::string& text, long* id) {
  // Only one optional leading '-' is allowed, so "-", "+5" and " 5" fail. errno is cleared first
  // because strtol sets it only on overflow.
  const size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() == sign || !IsStringNumber(text.substr(sign))) return false;
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  *id = value;
  return true;
}

std::string Utility::GetStringValueFromJson(const rapidjson::Value& value, const char* key) {
  if (!value.IsObject()) return "";
  auto member = value.FindMember(key);
  if (member == value.MemberEnd() || !member->value.IsString()) return "";
  return std::string(member->value.GetString(), member->value.GetStringLength());
}

int Utility::GetIntValueFromJson(const rapidjson::Value& value, const char* key) {
  if (!value.IsObject()) return 0;
  auto member = value.FindMember(key);
  // IsInt is false for numbers that need 64 bits or have a fraction, so these read as 0 instead of
  // being truncated.
  if (member == value.MemberEnd() || !member->value.IsInt()) return 0;
  return member->value.GetInt();
}

long Utility::GetLongValueFromJson(const rapidjson::Value& value, const char* key) {
  if (!value.IsObject()) return 0;
  auto member = value.FindMember(key);
  if (member == value.MemberEnd() || !member->value.IsInt64()) return 0;
  return static_cast<long>(member->value.GetInt64());
}

std::string Utility::ToCompactJson(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string Utility::JsonParseErrorMessage(int error_code) {
  return "Failed to parse JSON. Error code: " + std::to_string(error_code);
}

bool Utility::TryParseJson(const std::string& text, rapidjson::Document& document,
                           std::string* error) {
  std::string message;
  if (JsonNestingExceeds(text, kMaxJsonDepth)) {
    message = "JSON nesting is too deep";
  } else if (document.Parse(text.c_str(), text.size()).HasParseError()) {
    message = JsonParseErrorMessage(document.GetParseError());
  } else {
    return true;
  }
  if (error != nullptr) *error = message;
  return false;
}

void Utility::ParseJson(const std::string& text, rapidjson::Document& document,
                        const std::string& category) {
  std::string message;
  if (TryParseJson(text, document, &message)) return;
  if (!category.empty()) Logger::getInstance()->logError(category, message);
  throw std::invalid_argument(message);
}

long Utility::GetLongValueFromJson(const std::string& json, const char* key) {
  rapidjson::Document document;
  ParseJson(json, document, "Utility::GetLongValueFromJson");
  return GetLongValueFromJson(static_cast<const rapidjson::Value&>(document), key);
}

bool Utility::GetBoolValueFromJson(const rapidjson::Value& value, const char* key) {
  if (!value.IsObject()) return false;
  auto member = value.FindMember(key);
  return member != value.MemberEnd() && member->value.IsBool() && member->value.GetBool();
}

std::vector<double> Utility::GetListOfDoubleValueFromJson(const rapidjson::Value& value,
                                                          const char* key) {
  std::vector<double> result;
  if (!value.IsObject()) return result;
  auto member = value.FindMember(key);
  if (member == value.MemberEnd() || !member->value.IsArray()) return result;
  for (const auto& element : member->value.GetArray()) {
    // IsDouble is false for numbers written without a fraction or exponent, so an element 1 is
    // skipped while 1.0 is kept.
    if (element.IsDouble()) result.push_back(element.GetDouble());
  }
  return result;
}

bool Utility::CheckFileExists(const std::string& fileName) {
  struct stat info {};
  // Succeeds for any existing path, directory included; a path that stat cannot reach reads as
  // missing.
  return stat(fileName.c_str(), &info) == 0;
}

namespace {

struct FileCloser {
  void operator()(FILE* file) const {
    if (file != nullptr) fclose(file);
  }
};

void LogPngError(const std::string& message) {
  static const std::string kCategory = "Utility::LoadPngFileDataDecoded";
  Logger::getInstance()->logError(kCategory, message);
}

// libpng reports errors by longjmp; the reader keeps all state it fills in
// *info (memory of the caller), never in its own locals.
void PngErrorHandler(png_structp png, png_const_charp message) {
  LogPngError(std::string("PNG error: ") + (message != nullptr ? message : ""));
  // Control jumps back to the setjmp in ReadPngRows; this handler never returns normally.
  png_longjmp(png, 1);
}

void PngWarningHandler(png_structp, png_const_charp) {}

// A refused allocation is libpng's "out of memory" error: the read fails cleanly.
png_voidp PngMalloc(png_structp, png_alloc_size_t size) {
  return size <= kMaxPngAllocation ? std::malloc(size) : nullptr;
}

void PngFree(png_structp, png_voidp block) { std::free(block); }

// Asks libpng to deliver every colour type and depth as 8-bit RGBA.
void RequestRgba8(png_structp png, png_infop png_info) {
  const png_byte color_type = png_get_color_type(png, png_info);
  const png_byte bit_depth = png_get_bit_depth(png, png_info);
  // Palette and low-depth gray become 8-bit colour. The fourth byte then comes from the alpha
  // channel, from tRNS, or from the opaque 0xFF filler when neither exists.
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, png_info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bit_depth == 16) png_set_strip_16(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  if (!(color_type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, png_info, PNG_INFO_tRNS)) {
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  // png_read_update_info makes the row size and depth reflect these transforms, which ReadPngRows
  // then checks.
  png_set_interlace_handling(png);
  png_read_update_info(png, png_info);
}

// Frees each of the height rows, then the array; g_free ignores null rows. Clearing data makes a
// repeated call do nothing.
void FreeRows(PngInfo* info) {
  if (info->data != nullptr) {
    for (int row = 0; row < info->height; ++row) g_free(info->data[row]);
    g_free(info->data);
  }
  info->data = nullptr;
}

// Reads the image rows into info. Returns false when the image cannot be used
// at all (then info holds no rows and a zero size).
bool ReadPngRows(FILE* file, PngInfo* info) {
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, PngErrorHandler,
                                             PngWarningHandler, nullptr, PngMalloc, PngFree);
  if (png == nullptr) return false;
  png_infop png_info = png_create_info_struct(png);
  if (png_info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // Reached by longjmp from PngErrorHandler. It counts as success once the row array exists, so an
  // error while reading rows still yields an image, and an error in png_read_info yields none.
  if (setjmp(png_jmpbuf(png))) {
    // A decoding error: keep what was read; unread rows stay zero.
    png_destroy_read_struct(&png, &png_info, nullptr);
    return info->data != nullptr;
  }
  png_init_io(png, file);
  png_set_sig_bytes(png, 8);
  png_set_user_limits(png, kMaxPngSide, kMaxPngSide);
  png_read_info(png, png_info);
  RequestRgba8(png, png_info);

  const png_uint_32 width = png_get_image_width(png, png_info);
  const png_uint_32 height = png_get_image_height(png, png_info);
  // After the transforms, a row must be exactly width * 4 bytes of 8-bit channels, checked before
  // any row is allocated; width 100 needs 400.
  if (png_get_rowbytes(png, png_info) != static_cast<size_t>(width) * 4 ||
      png_get_bit_depth(png, png_info) != 8) {
    LogPngError("Unsupported PNG pixel layout");
    png_destroy_read_struct(&png, &png_info, nullptr);
    return false;
  }
  info->width = static_cast<int>(width);
  info->height = static_cast<int>(height);
  info->data = static_cast<unsigned char**>(g_malloc0_n(height, sizeof(unsigned char*)));
  for (png_uint_32 row = 0; row < height; ++row) {
    info->data[row] = static_cast<unsigned char*>(g_malloc0(static_cast<size_t>(width) * 4));
  }
  png_read_image(png, info->data);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &png_info, nullptr);
  return true;
}

unsigned char ScaleAlpha(unsigned char alpha, double factor) {
  double scaled = alpha * factor;
  // The negated comparison also rejects NaN, since every comparison with NaN is false. Alpha 200
  // with factor 0.5 gives 100; with factor 2 it gives 400, which is clamped to 255.
  if (!(scaled > 0.0)) return 0;  // also NaN
  if (scaled >= 255.0) return 255;
  return static_cast<unsigned char>(scaled);
}

// Copies the RGBA rows into the hardware buffer as B, G, R, A with the alpha
// scaled; the rest of every destination row is cleared.
void FillHardwareBuffer(PngInfo* info, double alpha) {
  NvBufferCreateParams create_params{};
  // Width rounds up to a multiple of 64 and height to an even number: a 100 by 75 image gets a 128
  // by 76 buffer.
  create_params.width = (info->width + 63) / 64 * 64;
  create_params.height = (info->height + 1) / 2 * 2;
  create_params.payloadType = NvBufferPayload_SurfArray;
  create_params.layout = NvBufferLayout_Pitch;
  create_params.colorFormat = NvBufferColorFormat_ARGB32;
  create_params.nvbuf_tag = NvBufferTag_VIDEO_CONVERT;
  int fd = 0;
  if (NvBufferCreateEx(&fd, &create_params) != 0) {
    LogPngError("Failed to create the watermark buffer");
    info->dmabuf_fd = 0;
    return;
  }
  info->dmabuf_fd = fd;

  NvBufferParams params{};
  if (NvBufferGetParams(fd, &params) != 0) {
    LogPngError("Failed to read the watermark buffer parameters");
    return;
  }
  for (uint32_t plane = 0; plane < params.num_planes && plane < NVBUF_MAX_PLANES; ++plane) {
    void* mapped = nullptr;
    if (NvBufferMemMap(fd, plane, NvBufferMem_Write, &mapped) != 0 || mapped == nullptr) {
      LogPngError("Failed to map the watermark buffer");
      continue;
    }
    // Only the overlap of buffer and image is copied. For a 100-pixel image in a 128-pixel plane,
    // 100 pixels are converted and the remaining 28 * 4 = 112 bytes are zeroed. The pitch is never
    // less than the row length.
    const size_t row_length = static_cast<size_t>(params.width[plane]) * 4;
    const size_t pitch = std::max<size_t>(params.pitch[plane], row_length);
    const uint32_t rows = std::min<uint32_t>(params.height[plane], static_cast<uint32_t>(info->height));
    const size_t pixels = std::min<size_t>(params.width[plane], static_cast<size_t>(info->width));
    for (uint32_t row = 0; row < rows; ++row) {
      unsigned char* destination = static_cast<unsigned char*>(mapped) + row * pitch;
      const unsigned char* source = info->data[row];
      for (size_t x = 0; x < pixels; ++x) {
        // Bytes 0 and 2 swap (RGBA to BGRA), green stays, and alpha is scaled.
        destination[x * 4 + 0] = source[x * 4 + 2];
        destination[x * 4 + 1] = source[x * 4 + 1];
        destination[x * 4 + 2] = source[x * 4 + 0];
        destination[x * 4 + 3] = ScaleAlpha(source[x * 4 + 3], alpha);
      }
      std::memset(destination + pixels * 4, 0, row_length - pixels * 4);
    }
    NvBufferMemSyncForDevice(fd, plane, &mapped);
    NvBufferMemUnMap(fd, plane, &mapped);
  }
}

}  // namespace

PngInfo Utility::LoadPngFileDataDecoded(const std::string& fileName, double alpha) {
  PngInfo info;
  // FileCloser closes the file on each early return; it is reset after decoding because the
  // hardware copy does not read it.
  std::unique_ptr<FILE, FileCloser> file(fopen(fileName.c_str(), "rb"));
  if (!file) {
    LogPngError("Failed to open " + fileName);
    return info;
  }
  std::array<unsigned char, 8> signature{};
  // The eight signature bytes are read and checked before libpng is set up; ReadPngRows continues
  // from byte 8.
  if (fread(signature.data(), 1, signature.size(), file.get()) != signature.size() ||
      png_sig_cmp(signature.data(), 0, signature.size()) != 0) {
    LogPngError("Not a PNG file: " + fileName);
    return info;
  }
  if (!ReadPngRows(file.get(), &info)) {
    FreeRows(&info);
    info = PngInfo();
    return info;
  }
  file.reset();
  FillHardwareBuffer(&info, alpha);
  return info;
}

void Utility::ReleasePngInfo(PngInfo& info) {
  FreeRows(&info);
  if (info.dmabuf_fd > 0) NvBufferDestroy(info.dmabuf_fd);
  info = PngInfo();
}

std::string Utility::GetAudioFormatType(const AudioSettings& settings) {
  static const std::array<const char*, 30> kNames = {
      "F64LE",    "F64BE",    "F32LE",    "F32BE",    "S32LE", "S32BE", "U32LE", "U32BE",
      "S24_32LE", "S24_32BE", "U24_32LE", "U24_32BE", "S24LE", "S24BE", "U24LE", "U24BE",
      "S20LE",    "S20BE",    "U20LE",    "U20BE",    "S18LE", "S18BE", "U18LE", "U18BE",
      "S16LE",    "S16BE",    "U16LE",    "U16BE",    "S8",    "U8"};
  // The raw value indexes the table directly, so the table order must follow the enumeration.
  // Out-of-range values fall back to S16LE.
  const int index = RawEnumValue(settings.audioBpsType);
  if (index < 0 || index >= static_cast<int>(kNames.size())) return "S16LE";
  return kNames[static_cast<size_t>(index)];
}

std::string Utility::GetVideoFormatType(const VideoSettings& settings) {
  static const std::array<const char*, 9> kNames = {
      "RGBA", "BGRx", "GRAY8", "UYVY", "YUY2", "YVYU", "I420", "I420_10LE", "NV12"};
  const int index = RawEnumValue(settings.videoFormatType);
  if (index < 0 || index >= static_cast<int>(kNames.size())) return "RGBA";
  return kNames[static_cast<size_t>(index)];
}

unsigned int Utility::AdjustStride(unsigned int stride) {
  // Values below 128 are unchanged; others round up to a multiple of 128: 7680 stays, 1000 becomes
  // 1024.
  if (stride < 128 || stride % 128 == 0) return stride;
  return (stride / 128 + 1) * 128;
}

}  // namespace orvane_sdk
