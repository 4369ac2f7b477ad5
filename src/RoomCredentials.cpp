/*
 * Turns the room JSON into fields in the constructor, then derives video size, codecs and bitrates
 * from those strings with two lookup tables. The constructor reads each member by name. It then
 * calls ReadVideoSize, which fixes width and height once, so it must run after resolution_ is set
 * and the size never changes afterwards. Bitrate getters work on demand: GetMaxBw goes to
 * GetAutoBw for "auto", which matches resolution_ against kVideoBandwidthOptions and picks a
 * column by codec and simulcast; any other text goes through BandwidthFromString.
 */
#include "RoomCredentials.h"

#include <rapidjson/document.h>

#include <stdexcept>

#include "Logger/Logger.h"
#include "Utility.h"

namespace orvane_sdk {

// Columns are plain, with simulcast, and with VP9, in kbit/s. GetAutoBw needs resolution_ to equal
// a row name exactly, label included. For example, "1280x720 (720p)" with VP8 and simulcast gives
// 2500, without simulcast 1920, and with VP9 1024; "1280x720" alone matches no row and gives 512.
const VideoBandwidthOption kVideoBandwidthOptions[kVideoBandwidthOptionCount] = {
    {"352x240 (240p)", 350, 350, 150},
    {"480x360 (360p)", 512, 500, 256},
    {"640x480 (VGA)", 768, 1024, 512},
    {"858x480 (480p)", 768, 1280, 512},
    {"1280x720 (720p)", 1920, 2500, 1024},
    {"1920x1080 (1080p)", 4000, 4000, 1920},
    {"3840x2160 (4K)", 8192, 10240, 8192},
};

namespace {

// Returned whenever a bandwidth text or an "auto" resolution finds no table row.
constexpr int kDefaultBandwidth = 512;
constexpr int kMinBandwidth = 64;
constexpr int kDefaultVideoWidth = 1920;
constexpr int kDefaultVideoHeight = 1080;
constexpr int kMaxVideoSide = 16384;

// One side of a resolution: 1 to 5 decimal digits, 1 to kMaxVideoSide.
bool ParseSide(const std::string& text, int* side) {
  return Utility::ParseSmallPositive(text, kMaxVideoSide, side);
}

// "<width>x<height>", optionally followed by a blank and a label, as in
// "1280x720 (720p)".
bool ParseResolution(const std::string& text, int* width, int* height) {
  // Worked example: "1280x720 (720p)" gives separator 4 and height_end 8, so the width text is
  // "1280" and the height text is substr(5, 3), "720". In "1280x720" there is no blank, so the
  // height runs to the end. The first 'x' is taken as the separator, so the text before it must be
  // the width alone.
  const size_t separator = text.find('x');
  if (separator == std::string::npos) return false;
  const size_t height_end = text.find(' ', separator + 1);
  const std::string height_text =
      text.substr(separator + 1, height_end == std::string::npos ? std::string::npos
                                                                 : height_end - separator - 1);
  return ParseSide(text.substr(0, separator), width) && ParseSide(height_text, height);
}

struct BandwidthText {
  const char* text;
  int value;
};

constexpr BandwidthText kBandwidthTexts[] = {
    {"128 Kbps", 128},   {"256 Kbps", 256},   {"384 Kbps", 384},   {"512 Kbps", 512},
    {"768 Kbps", 768},   {"1024 Kbps", 1024}, {"1280 Kbps", 1280}, {"1536 Kbps", 1536},
    {"1920 Kbps", 1920}, {"3000 Kbps", 3000}, {"4096 Kbps", 4096}, {"10240 Kbps", 10240},
};

}  // namespace

int BandwidthFromString(const std::string& text) {
  // Exact text match only, so "512Kbps", "auto" or an empty string all fall to the default of 512.
  for (const auto& row : kBandwidthTexts) {
    if (text == row.text) return row.value;
  }
  return kDefaultBandwidth;
}

RoomCredentials::RoomCredentials(const std::string& json) {
  rapidjson::Document document;
  Utility::ParseJson(json, document, "RoomCredentials::RoomCredentials");
  const rapidjson::Value& room = document;
  optimized_layout_full_quality_ =
      Utility::GetStringValueFromJson(room, "optimized_layout_full_quality");
  optimized_layout_threshold_ = Utility::GetStringValueFromJson(room, "optimized_layout_threshold");
  access_pin_ = Utility::GetStringValueFromJson(room, "accessPIN");
  audio_codec_ = Utility::GetStringValueFromJson(room, "audioCodec");
  bandwidth_ = Utility::GetStringValueFromJson(room, "bandwidth");
  enable_chat_ = Utility::GetBoolValueFromJson(room, "enableChat");
  enable_sharing_ = Utility::GetBoolValueFromJson(room, "enableSharing");
  id_ = Utility::GetStringValueFromJson(room, "id");
  is_waiting_room_ = Utility::GetBoolValueFromJson(room, "isWaitingRoom");
  last_used_ = Utility::GetStringValueFromJson(room, "createdAt");
  maximum_participants_ = Utility::GetIntValueFromJson(room, "maximumParticipants");
  mute_when_join_ = Utility::GetBoolValueFromJson(room, "muteWhenJoin");
  name_ = Utility::GetStringValueFromJson(room, "name");
  note_ = Utility::GetStringValueFromJson(room, "note");
  nuve_id_ = Utility::GetStringValueFromJson(room, "nuveId");
  only_owner_can_share_ = Utility::GetBoolValueFromJson(room, "onlyOwnerCanShare");
  owner_pin_ = Utility::GetStringValueFromJson(room, "ownerPID");
  resolution_ = Utility::GetStringValueFromJson(room, "resolution");
  // Must come after resolution_ is read above. It sets width and height once, so its warning is
  // logged at most once per object.
  ReadVideoSize();
  simulcast_layers_ = Utility::GetStringValueFromJson(room, "simulcastLayers");
  start_with_lecture_ = Utility::GetBoolValueFromJson(room, "startWithLecture");
  streaming_bitrate_ = Utility::GetIntValueFromJson(room, "streamingBitrate");
  streaming_bw_ = Utility::GetStringValueFromJson(room, "streamingBw");
  streaming_resolution_ = Utility::GetStringValueFromJson(room, "streamingResolution");
  video_codec_ = Utility::GetStringValueFromJson(room, "videoCodec");
  _id_ = Utility::GetStringValueFromJson(room, "_id");
  enabled_transcript_ = Utility::GetBoolValueFromJson(room, "enabledTranscript");
  enabled_translate_ = Utility::GetBoolValueFromJson(room, "enabledTranslate");
}

int RoomCredentials::GetMaxBw() const {
  // Any text other than "auto" that is not in kBandwidthTexts, including the empty string of a
  // missing member, yields 512.
  return bandwidth_ == "auto" ? GetAutoBw() : BandwidthFromString(bandwidth_);
}

int RoomCredentials::GetMinBw() const { return kMinBandwidth; }

bool RoomCredentials::IsAutoResolution() const { return streaming_resolution_ == "auto"; }

bool RoomCredentials::IsProtectedByPin() const {
  // An access PIN always protects the room; an owner PIN protects it only when the room is also a
  // waiting room.
  return !access_pin_.empty() || (!owner_pin_.empty() && is_waiting_room_);
}

int RoomCredentials::GetStreamingBitrate() const { return BandwidthFromString(streaming_bw_); }

void RoomCredentials::ReadVideoSize() {
  // Defaults are set first, so both early returns leave 1920x1080.
  video_width_ = kDefaultVideoWidth;
  video_height_ = kDefaultVideoHeight;
  if (resolution_.find('x') == std::string::npos) return;  // no size given
  int width = 0;
  int height = 0;
  if (!ParseResolution(resolution_, &width, &height)) {
    Logger::getInstance()->logWarning(
        "RoomCredentials", "Room resolution \"" + resolution_ + "\" is not <width>x<height>; using " +
                               std::to_string(kDefaultVideoWidth) + "x" +
                               std::to_string(kDefaultVideoHeight));
    return;
  }
  video_width_ = width;
  video_height_ = height;
}

media_elements::CodecType RoomCredentials::GetVideoCodec() const {
  if (video_codec_ == "VP8") return media_elements::kVP8;
  if (video_codec_ == "VP9") return media_elements::kVP9;
  if (video_codec_ == "H264") return media_elements::kH264;
  // Any other name, including an empty or missing videoCodec, selects kH265.
  return media_elements::kH265;
}

media_elements::CodecType RoomCredentials::GetAudioCodec() const { return media_elements::kOPUS; }

bool RoomCredentials::IsSimulcastEnabled() const {
  // A missing member reads as "", so only a non-empty value other than "0" turns simulcast on.
  return !simulcast_layers_.empty() && simulcast_layers_ != "0";
}

int RoomCredentials::GetAutoBw() const {
  for (const auto& row : kVideoBandwidthOptions) {
    if (resolution_ != row.resolution) continue;
    // VP9 takes precedence over simulcast; the simulcast column is used only for other codecs.
    if (GetVideoCodec() == media_elements::kVP9) return row.value_vp9;
    return IsSimulcastEnabled() ? row.value_simulcast : row.value;
  }
  return kDefaultBandwidth;
}

}  // namespace orvane_sdk
