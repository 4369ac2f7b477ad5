#ifndef ORVANE_SDK_MIDDLEWARE_IMW_CONNECTOR_H
#define ORVANE_SDK_MIDDLEWARE_IMW_CONNECTOR_H

#include <map>
#include <memory>
#include <string>

#include "RoomConnectParams.h"

namespace orvane_sdk {
namespace middleware {

// The room's handle on the moderation server. Operations may be called from
// any thread; the sending ones return false when the message could not be
// handed to the transport.
class IMWConnector {
 public:
  virtual ~IMWConnector() = default;

  virtual void ConnectToRoom(const RoomConnectParams& connect_params, const std::string& token) = 0;
  virtual bool Publish(long stream_id) = 0;
  virtual bool StartDesktopSharing(long stream_id) = 0;
  virtual bool StopDesktopSharing() = 0;
  virtual bool SendMuteUpdate(bool audio, bool video) = 0;
  virtual bool SendVoiceActivated(bool active) = 0;
  virtual void SetAudioCodec(const std::string& audio_codec) = 0;
  virtual void SetVideoCodec(const std::string& video_codec) = 0;
  virtual void UpdateQoE(long rtt_ms) = 0;
  virtual void UpdateVideoCaps(int width, int height, int fps) = 0;
  virtual void UpdateVideoBitrate(unsigned long bitrate) = 0;
  virtual void Disconnect() = 0;
  virtual void TurnOnSubtitles(const std::string& language) = 0;
  virtual void SendTranscriptMessage(const std::string& message) = 0;
  virtual void ShareTranscript(const std::string& original_language,
                               const std::string& original_message,
                               const std::map<std::string, std::string>& translations) = 0;
  // Ends observer calls for good: when it returns (called from outside the
  // transport's callbacks), no observer call is running and none follows.
  // The owner calls it before it releases the connector.
  virtual void DetachObserver() = 0;
};

using IMWConnectorPtr = std::shared_ptr<IMWConnector>;

}  // namespace middleware
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MIDDLEWARE_IMW_CONNECTOR_H
