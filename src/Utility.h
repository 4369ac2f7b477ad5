#ifndef ORVANE_SDK_UTILITY_H
#define ORVANE_SDK_UTILITY_H

// Static helpers of every layer: Base64, URL splitting, the one JSON reader
// (with its nesting guard), tolerant JSON member readers and the compact
// writer, stream id and small count parsing, PNG loading for watermarks and
// the format-name tables. Stateless; any thread; nothing here calls into
// other components.
// JSON parse errors are logged by ParseJson under the caller's category.

#include <rapidjson/fwd.h>

#include <string>
#include <vector>

#include "orvane_sdk/media_settings.h"

namespace orvane_sdk {

// Prefix of the labels (MSIDs) of the streams this library publishes, and the
// mark by which it recognises its own streams.
extern const char kSdkMsidPrefix[];

struct WebAddressData {
  std::string protocol_;
  std::string host_;
  std::string port_;
  std::string sub_url_;
};

// A watermark image prepared for blending. Rows are `width` * 4 bytes of RGBA.
// The caller owns the rows and the hardware buffer: release with
// Utility::ReleasePngInfo.
struct PngInfo {
  int width = 0;
  int height = 0;
  unsigned char** data = nullptr;
  int dmabuf_fd = 0;  // hardware ARGB32 buffer with the image; 0 when none
};

class Utility {
 public:
  static std::string Encode64(const std::string& data);
  // "" on invalid input.
  static std::string Decode64(const std::string& text);

  static WebAddressData ParseUrl(const std::string& url);
  // True when every character is a decimal digit (also for "").
  static bool IsStringNumber(const std::string& text);
  // A stream id's decimal text ("-" allowed first) as a number; false, with
  // *id unchanged, for any other text and for numbers outside long.
  static bool ParseStreamId(const std::string& text, long* id);
  // A small count such as a port or a video side: 1 to 5 decimal digits (no
  // sign, no blanks) with a value from 1 to max; false, with *value
  // unchanged, for any other text.
  static bool ParseSmallPositive(const std::string& text, int max, int* value);

  // Tolerant readers: a missing or wrongly typed member gives "", 0 or false.
  // A rapidjson::Document is a rapidjson::Value, so these serve both.
  static std::string GetStringValueFromJson(const rapidjson::Value& value, const char* key);
  static int GetIntValueFromJson(const rapidjson::Value& value, const char* key);
  static long GetLongValueFromJson(const rapidjson::Value& value, const char* key);
  // Throws std::invalid_argument("Failed to parse JSON. Error code: N") on bad JSON.
  static long GetLongValueFromJson(const std::string& json, const char* key);
  static bool GetBoolValueFromJson(const rapidjson::Value& value, const char* key);
  static std::vector<double> GetListOfDoubleValueFromJson(const rapidjson::Value& value,
                                                          const char* key);
  // The value as compact JSON text, members in insertion order.
  static std::string ToCompactJson(const rapidjson::Value& value);
  // The message every unparsable JSON text is reported with.
  static std::string JsonParseErrorMessage(int error_code);

  // The one reader of JSON text (REST bodies, signalling and moderation
  // messages, stream and room descriptions, tokens). Text whose arrays and
  // objects nest deeper than kMaxJsonDepth is refused before it is parsed
  // ("JSON nesting is too deep": the reader and writer recurse once per
  // level, and peers are not trusted); other unparsable text gives
  // JsonParseErrorMessage. TryParseJson returns false with that text in
  // *error (when error is not null) and logs nothing; ParseJson logs it at
  // ERROR under category (unless category is empty) and throws
  // std::invalid_argument with it.
  static constexpr int kMaxJsonDepth = 64;
  static bool TryParseJson(const std::string& text, rapidjson::Document& document,
                           std::string* error);
  static void ParseJson(const std::string& text, rapidjson::Document& document,
                        const std::string& category);

  static bool CheckFileExists(const std::string& fileName);

  // Loads a PNG as 8-bit RGBA rows (other PNG colour types and depths are
  // expanded) and prepares the hardware buffer used for watermark blending.
  static PngInfo LoadPngFileDataDecoded(const std::string& fileName, double alpha);
  static void ReleasePngInfo(PngInfo& info);

  static std::string GetAudioFormatType(const AudioSettings& settings);
  static std::string GetVideoFormatType(const VideoSettings& settings);
  // Rows of NVIDIA buffers start on 128-byte boundaries.
  static unsigned int AdjustStride(unsigned int stride);
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_UTILITY_H
