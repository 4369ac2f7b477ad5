#ifndef ORVANE_SDK_SPEECH_SETTINGS_H
#define ORVANE_SDK_SPEECH_SETTINGS_H

/**
 * @file speech_settings.h
 * Speech recognition of the local speaker (orvane_sdk::SpeechSettings).
 */

#include <string>

namespace orvane_sdk {

/**
 * Speech recognition and translation of the local speaker. Recognition starts
 * once the room's own camera stream is announced; its transcripts are shared
 * with the room through the moderation server, which hands transcripts to the
 * participants (IOrvaneClientObserver::OnTranscript).
 */
struct SpeechSettings {
  std::string sdk_speech_key;        ///< Subscription key of the cloud speech service; never logged.
  std::string sdk_subscribe_region;  ///< Service region of that subscription.
  /// When recognition starts, ask the moderation server to switch subtitles
  /// on in #read_lang.
  bool show_subtitles = false;
  std::string read_lang;             ///< Language in which the user reads subtitles.
  /// Language the local user speaks: the recognition language and the
  /// source language of transcripts.
  std::string speak_lang;
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_SPEECH_SETTINGS_H
