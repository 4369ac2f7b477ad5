/*
 * Checks Utility's helpers against fixed cases, each pairing an input with its exact result or
 * error message. The cases cover Base64 encoding and decoding, URL splitting and the decimal
 * check. They also cover typed JSON member readers that return neutral values, and JSON parsing
 * with a depth limit and parser error codes. The rest cover format names for enum values, stride
 * rounding, stream id parsing, file existence and the msid prefix.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <stdexcept>

#include "Utility.h"

using orvane_sdk::Utility;

namespace {

struct Base64Case {
  std::string plain;
  std::string encoded;
};

// Inputs of zero to four bytes give every padding length (none, one or two = signs), and the three
// raw bytes include 0x00 and 0xff.
TEST(Base64, EncodesAndDecodesEveryPaddingLength) {
  const Base64Case cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"abcd", "YWJjZA=="},
      {std::string("\x00\xff\xfe", 3), "AP/+"},
      {"user:pa ss", "dXNlcjpwYSBzcw=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utility::Encode64(c.plain), c.encoded) << c.plain;
    EXPECT_EQ(Utility::Decode64(c.encoded), c.plain) << c.encoded;
  }
}

TEST(Base64, DecodeToleratesMissingPaddingAndRejectsForeignCharacters) {
  // Missing padding is accepted. A character outside the alphabet, a trailing newline, or padding
  // with no data yields an empty string rather than partial output.
  EXPECT_EQ(Utility::Decode64("YQ"), "a");
  EXPECT_EQ(Utility::Decode64("YWI"), "ab");
  EXPECT_EQ(Utility::Decode64("YW!j"), "");
  EXPECT_EQ(Utility::Decode64("YWJj\n"), "");
  EXPECT_EQ(Utility::Decode64("===="), "");
  EXPECT_EQ(Utility::Decode64("="), "");
}

TEST(Base64, RoundTripsAllByteValues) {
  // Lengths 0, 37, 74 and so on up to 222 are checked. The next step, 259, is past 256, so the
  // full table is not itself among the cases.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (size_t length = 0; length <= all.size(); length += 37) {
    std::string part = all.substr(0, length);
    EXPECT_EQ(Utility::Decode64(Utility::Encode64(part)), part);
  }
}

TEST(ParseUrl, SplitsProtocolHostPortAndPath) {
  struct Case {
    std::string url, protocol, host, port, sub_url;
  } cases[] = {
      {"wss://h:8443/socket.io/?EIO=3", "wss", "h", "8443", "/socket.io/?EIO=3"},
      {"h/p", "", "h", "", "/p"},
      {"h/p:80", "", "h", "", "/p:80"},  // a colon in the path is no port
      {"https://host.example", "https", "host.example", "", ""},
      {"host:443", "", "host", "443", ""},
      {"", "", "", "", ""},
      {"wss://", "wss", "", "", ""},
  };
  // A port is taken only from a colon before the first slash. The sub URL keeps its leading slash,
  // and with no scheme the protocol is empty.
  for (const auto& c : cases) {
    auto parsed = Utility::ParseUrl(c.url);
    EXPECT_EQ(parsed.protocol_, c.protocol) << c.url;
    EXPECT_EQ(parsed.host_, c.host) << c.url;
    EXPECT_EQ(parsed.port_, c.port) << c.url;
    EXPECT_EQ(parsed.sub_url_, c.sub_url) << c.url;
  }
}

TEST(IsStringNumber, AcceptsOnlyDecimalDigits) {
  // The empty string counts as a number, but signs and spaces do not.
  EXPECT_TRUE(Utility::IsStringNumber(""));
  EXPECT_TRUE(Utility::IsStringNumber("0123456789"));
  EXPECT_FALSE(Utility::IsStringNumber("12a"));
  EXPECT_FALSE(Utility::IsStringNumber("-1"));
  EXPECT_FALSE(Utility::IsStringNumber(" 1"));
}

class JsonReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    // big is 2^53 + 1, far past the int range. The int reader must refuse it, and the long reader
    // must return it exactly.
    document_.Parse(R"({"s":"text","i":7,"big":9007199254740993,"f":1.5,"t":true,"n":null,
                        "is":"12","list":[1.5,2,"x",-0.25],"notlist":3,"obj":{"s":"inner"}})");
    ASSERT_FALSE(document_.HasParseError());
  }
  rapidjson::Document document_;
};

TEST_F(JsonReaders, ReturnNeutralValuesForMissingOrWronglyTypedMembers) {
  EXPECT_EQ(Utility::GetStringValueFromJson(document_, "s"), "text");
  EXPECT_EQ(Utility::GetStringValueFromJson(document_, "i"), "");
  EXPECT_EQ(Utility::GetStringValueFromJson(document_, "missing"), "");
  EXPECT_EQ(Utility::GetStringValueFromJson(document_["obj"], "s"), "inner");

  EXPECT_EQ(Utility::GetIntValueFromJson(document_, "i"), 7);
  // There is no conversion between types: a float, a numeric string or a value too big for int all
  // give 0.
  EXPECT_EQ(Utility::GetIntValueFromJson(document_, "f"), 0);
  EXPECT_EQ(Utility::GetIntValueFromJson(document_, "is"), 0);
  EXPECT_EQ(Utility::GetIntValueFromJson(document_, "big"), 0);

  EXPECT_EQ(Utility::GetLongValueFromJson(document_, "big"), 9007199254740993L);
  EXPECT_EQ(Utility::GetLongValueFromJson(document_, "i"), 7);
  EXPECT_EQ(Utility::GetLongValueFromJson(document_, "f"), 0);

  EXPECT_TRUE(Utility::GetBoolValueFromJson(document_, "t"));
  EXPECT_FALSE(Utility::GetBoolValueFromJson(document_, "i"));
  EXPECT_FALSE(Utility::GetBoolValueFromJson(document_, "n"));

  // Only entries stored as floating-point numbers are kept. The integer 2 and the string are
  // dropped, and the order of the rest is kept.
  EXPECT_EQ(Utility::GetListOfDoubleValueFromJson(document_, "list"),
            (std::vector<double>{1.5, -0.25}));
  EXPECT_TRUE(Utility::GetListOfDoubleValueFromJson(document_, "notlist").empty());
  EXPECT_TRUE(Utility::GetListOfDoubleValueFromJson(document_, "missing").empty());
}

TEST_F(JsonReaders, ToleratesNonObjectValues) {
  // The object argument may be an array, a string or null, and the readers then return neutral
  // values.
  EXPECT_EQ(Utility::GetStringValueFromJson(document_["list"], "s"), "");
  EXPECT_EQ(Utility::GetIntValueFromJson(document_["s"], "i"), 0);
  EXPECT_FALSE(Utility::GetBoolValueFromJson(document_["n"], "t"));
}

TEST(JsonText, LongReaderParsesOrThrowsTheParseErrorCode) {
  EXPECT_EQ(Utility::GetLongValueFromJson(std::string(R"({"id":123456789012})"), "id"),
            123456789012L);
  // The text overload parses first, and a string id still gives 0. A parse failure throws with
  // RapidJSON's own code, taken here from a reference parse of the same text.
  EXPECT_EQ(Utility::GetLongValueFromJson(std::string(R"({"id":"1"})"), "id"), 0);
  try {
    Utility::GetLongValueFromJson(std::string("{\"id\":"), "id");
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    rapidjson::Document reference;
    reference.Parse("{\"id\":");
    EXPECT_EQ(std::string(error.what()), "Failed to parse JSON. Error code: " +
                                             std::to_string(reference.GetParseError()));
  }
  EXPECT_THROW(Utility::GetLongValueFromJson(std::string(""), "id"), std::invalid_argument);
}

// The audio names follow enum values 0 to 29 in order. Values 30 and 31 fall back to S16LE, and
// video value 15 falls back to RGBA.
TEST(FormatNames, MapEveryEnumeratorAndFallBackForUnknownValues) {
  const char* audio_names[] = {
      "F64LE",    "F64BE",    "F32LE",    "F32BE",    "S32LE", "S32BE", "U32LE", "U32BE",
      "S24_32LE", "S24_32BE", "U24_32LE", "U24_32BE", "S24LE", "S24BE", "U24LE", "U24BE",
      "S20LE",    "S20BE",    "U20LE",    "U20BE",    "S18LE", "S18BE", "U18LE", "U18BE",
      "S16LE",    "S16BE",    "U16LE",    "U16BE",    "S8",    "U8"};
  orvane_sdk::AudioSettings audio;
  for (int value = 0; value < 30; ++value) {
    audio.audioBpsType = static_cast<orvane_sdk::AudioBpsType>(value);
    EXPECT_EQ(Utility::GetAudioFormatType(audio), audio_names[value]) << value;
  }
  audio.audioBpsType = static_cast<orvane_sdk::AudioBpsType>(30);
  EXPECT_EQ(Utility::GetAudioFormatType(audio), "S16LE");
  audio.audioBpsType = static_cast<orvane_sdk::AudioBpsType>(31);
  EXPECT_EQ(Utility::GetAudioFormatType(audio), "S16LE");

  const char* video_names[] = {"RGBA", "BGRx", "GRAY8",     "UYVY", "YUY2",
                               "YVYU", "I420", "I420_10LE", "NV12"};
  orvane_sdk::VideoSettings video;
  for (int value = 0; value < 9; ++value) {
    video.videoFormatType = static_cast<orvane_sdk::VideoFormatType>(value);
    EXPECT_EQ(Utility::GetVideoFormatType(video), video_names[value]) << value;
  }
  video.videoFormatType = static_cast<orvane_sdk::VideoFormatType>(15);
  EXPECT_EQ(Utility::GetVideoFormatType(video), "RGBA");
}

// Values below 128 are kept. From 128 on they round up to the next multiple of 128, so 129 becomes
// 256 and 1290 becomes 1408 (11 × 128).
TEST(AdjustStride, RoundsUpToMultiplesOf128FromThatSizeOn) {
  const std::pair<unsigned, unsigned> cases[] = {
      {0, 0}, {100, 100}, {127, 127}, {128, 128}, {129, 256}, {1280, 1280}, {1290, 1408}};
  for (const auto& c : cases) EXPECT_EQ(Utility::AdjustStride(c.first), c.second) << c.first;
}

// Nested(3) gives [[[]]], an array nested three levels deep.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJson, OneReaderRefusesDeepNestingAndReportsParseErrors) {
  rapidjson::Document reference;
  reference.Parse("{\"id\":");
  const std::string parse_error =
      "Failed to parse JSON. Error code: " + std::to_string(reference.GetParseError());
  struct Case {
    std::string text;
    std::string error;  // "" when the text is read
  } cases[] = {
      {R"({"id":5,"list":[{"a":[1,2]}]})", ""},
      {Nested(Utility::kMaxJsonDepth), ""},
      {Nested(Utility::kMaxJsonDepth + 1), "JSON nesting is too deep"},
      // Brackets inside strings are text, not nesting.
      {"[\"" + std::string(200, '[') + "\\\"\"]", ""},
      {"{\"id\":", parse_error},
  };
  // TryParseJson returns false and writes the message only on failure, leaving the caller's string
  // untouched on success. ParseJson throws that same message. A depth of kMaxJsonDepth is accepted
  // and one level more is refused.
  for (const auto& c : cases) {
    rapidjson::Document document;
    std::string error = "untouched";
    EXPECT_EQ(Utility::TryParseJson(c.text, document, &error), c.error.empty()) << c.text;
    EXPECT_EQ(error, c.error.empty() ? "untouched" : c.error) << c.text;
    try {
      rapidjson::Document again;
      Utility::ParseJson(c.text, again, "");
      EXPECT_TRUE(c.error.empty()) << c.text;
    } catch (const std::invalid_argument& thrown) {
      EXPECT_EQ(thrown.what(), c.error) << c.text;
    }
  }
  rapidjson::Document document;
  // The error pointer may be null when the caller does not need the message.
  ASSERT_TRUE(Utility::TryParseJson(R"({"id":5})", document, nullptr));
  EXPECT_EQ(Utility::GetLongValueFromJson(document, "id"), 5);
}

TEST(ParseStreamId, ReadsDecimalIdsOnly) {
  // Only plain decimal text within the long range is read, with an optional minus sign. Anything
  // else returns false and leaves the output unchanged, as the preset value 1 shows.
  const std::pair<std::string, long> read[] = {
      {"0", 0}, {"42", 42}, {"-7", -7}, {"9223372036854775807", 9223372036854775807L}};
  for (const auto& c : read) {
    long id = 1;
    EXPECT_TRUE(Utility::ParseStreamId(c.first, &id)) << c.first;
    EXPECT_EQ(id, c.second) << c.first;
  }
  for (const std::string text : {"", "-", "+5", " 5", "5 ", "5a", "0x10", "1.5", "[5]",
                                 "9223372036854775808", "-9223372036854775809"}) {
    long id = 1;
    EXPECT_FALSE(Utility::ParseStreamId(text, &id)) << text;
    EXPECT_EQ(id, 1) << text;
  }
}

// Existence follows stat: the root directory exists, while an absent path and the empty path do
// not.
TEST(CheckFileExists, FollowsStat) {
  EXPECT_TRUE(Utility::CheckFileExists("/"));
  EXPECT_FALSE(Utility::CheckFileExists("/nonexistent/orvane/file"));
  EXPECT_FALSE(Utility::CheckFileExists(""));
}

TEST(MsidPrefix, IsTheLibraryMark) { EXPECT_STREQ(orvane_sdk::kSdkMsidPrefix, "orsdk"); }

}  // namespace
