#ifndef ORVANE_SDK_ROOM_CREDENTIALS_H
#define ORVANE_SDK_ROOM_CREDENTIALS_H

// The room settings the service returns with a participant's credentials, and
// the rules that turn them into video size, codecs and bitrates.
//
//   1. Built from the JSON text of the "room" object (throws std::invalid_argument
//      on unparsable JSON); missing or wrongly typed members read as "", 0, false.
//   2. Immutable afterwards; streams read it through the room.
//
// Bitrates are in kbit/s.

#include <string>

#include "media_elements/MediaTypes.h"

namespace orvane_sdk {

struct VideoBandwidthOption {
  const char* resolution;  // a row name of the room's "resolution" setting
  int value;
  int value_simulcast;
  int value_vp9;
};

constexpr int kVideoBandwidthOptionCount = 7;
extern const VideoBandwidthOption kVideoBandwidthOptions[kVideoBandwidthOptionCount];

// "128 Kbps" ... "10240 Kbps" to kbit/s; any other text gives 512.
int BandwidthFromString(const std::string& text);

class RoomCredentials {
 public:
  explicit RoomCredentials(const std::string& json);

  const std::string& GetId() const { return id_; }
  bool GetMuteWhenJoin() const { return mute_when_join_; }
  int GetMaxBw() const;
  int GetMinBw() const;
  bool IsAutoResolution() const;
  bool IsProtectedByPin() const;
  int GetStreamingBitrate() const;
  // Parsed from `resolution_` ("1280x720 (720p)"); 1920 x 1080 without an
  // "x", and (with a warning, logged once) when the text is not
  // <width>x<height> with sides of 1 to 16384.
  int GetVideoWidth() const { return video_width_; }
  int GetVideoHeight() const { return video_height_; }
  media_elements::CodecType GetVideoCodec() const;
  media_elements::CodecType GetAudioCodec() const;
  const std::string& GetVideoCodecName() const { return video_codec_; }
  const std::string& GetAudioCodecName() const { return audio_codec_; }
  bool IsSimulcastEnabled() const;
  bool IsTranscriptEnabled() const { return enabled_transcript_; }
  bool IsTranslateEnabled() const { return enabled_translate_; }

  std::string optimized_layout_full_quality_;
  std::string optimized_layout_threshold_;
  std::string access_pin_;
  std::string audio_codec_;
  std::string bandwidth_;  // "auto" or a text of the bandwidth table
  bool enable_chat_ = false;
  bool enable_sharing_ = false;
  std::string id_;
  bool is_waiting_room_ = false;
  std::string last_used_;
  int maximum_participants_ = 0;
  bool mute_when_join_ = false;
  std::string name_;
  std::string note_;
  std::string nuve_id_;
  bool only_owner_can_share_ = false;
  std::string owner_pin_;
  std::string resolution_;  // e.g. "1280x720 (720p)"
  std::string simulcast_layers_;
  bool start_with_lecture_ = false;
  int streaming_bitrate_ = 0;
  std::string streaming_bw_;
  std::string streaming_resolution_;
  std::string video_codec_;
  std::string _id_;
  bool enabled_transcript_ = false;
  bool enabled_translate_ = false;

 private:
  int GetAutoBw() const;
  void ReadVideoSize();

  int video_width_ = 0;
  int video_height_ = 0;
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_ROOM_CREDENTIALS_H
