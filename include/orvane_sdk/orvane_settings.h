#ifndef ORVANE_SDK_ORVANE_SETTINGS_H
#define ORVANE_SDK_ORVANE_SETTINGS_H

/**
 * @file orvane_settings.h
 * Everything IOrvaneClient::Configure hands over (orvane_sdk::OrvaneSettings).
 */

#include "orvane_sdk/media_settings.h"
#include "orvane_sdk/speech_settings.h"

namespace orvane_sdk {

/// The default of OrvaneSettings::max_remote_streams.
constexpr int kDefaultMaxRemoteStreams = 64;

/**
 * The settings of a room, handed over in one IOrvaneClient::Configure call
 * right after IOrvaneClient::ConnectTo. They apply to every stream the room
 * creates afterwards.
 */
struct OrvaneSettings {
  /// The camera and microphone publication: source mode, formats, size, watermark.
  MediaSettings webcam_media_settings;
  /// The screen-share publication.
  MediaSettings screen_media_settings;
  /// Speech recognition of the local speaker.
  SpeechSettings speech_settings;
  /// The most remote streams the room receives at once. Streams that the
  /// media server announces beyond it are not received (a warning is logged).
  int max_remote_streams = kDefaultMaxRemoteStreams;
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_ORVANE_SETTINGS_H
