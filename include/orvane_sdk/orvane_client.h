#ifndef ORVANE_SDK_ORVANE_CLIENT_H
#define ORVANE_SDK_ORVANE_CLIENT_H

// The client interface, its factory and the application's callback interfaces.
//
// Typical use:
//   1. client = OrvaneFactory::CreateOrvaneClient();
//   2. client->Initialize(host, LogLevel, &observer, kInternalSourceMode);
//   3. client->ConnectTo(room, name, password, pin, ownerPin, audio, video, modifier);
//   4. client->Configure(settings);  // right after ConnectTo: applies to the new room
//   5. observer.OnRoomConnected / OnStreamCreated arrive; client->Subscribe(...) remote streams;
//   6. client->Disconnect(); observer.OnRoomDisconnected arrives once.
//
// The library never owns or deletes the observer, subscriber or frame-modifier
// objects; their operations are called from library threads, possibly at once.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvane_sdk/desktop_share_options.h"
#include "orvane_sdk/file_info.h"
#include "orvane_sdk/log_level.h"
#include "orvane_sdk/media_settings.h"
#include "orvane_sdk/orvane_export.h"
#include "orvane_sdk/orvane_settings.h"
#include "orvane_sdk/participant.h"
#include "orvane_sdk/room_parameters.h"
#include "orvane_sdk/source_mode.h"
#include "orvane_sdk/source_type.h"
#include "orvane_sdk/stream_type.h"
#include "orvane_sdk/video_orientation.h"

namespace orvane_sdk {

// Room, stream, participant and transcript events. Called on library threads.
// The Reserved* operations hold places in the interface that the library never
// calls; they keep the layout stable for applications built against it.
class ORVANE_SDK_API IOrvaneClientObserver {
 public:
  // A stream published by this client is connected end to end.
  virtual void OnPublishComplete(long streamId, const std::string& invitationToken) = 0;
  // The media-server room is joined.
  virtual void OnRoomConnected(const RoomParameters& roomParameters) = 0;
  // A stream object was created; name, order and status are empty, -1 and
  // all-zero while the participant is not known yet.
  virtual void OnStreamCreated(long streamId, const std::string& name,
                               const std::string& participantId, StreamType type,
                               bool isLocal, int order,
                               const Participant::Status& status) = 0;
  virtual void OnStreamRemoved(long streamId) = 0;
  // Both signalling connections and all streams are gone.
  virtual void OnRoomDisconnected() = 0;
  virtual void Reserved1() {}
  virtual void OnError(const std::string& error) = 0;
  virtual void Reserved2() {}
  virtual void OnStreamMute(long streamId, bool audio_muted, bool video_muted) = 0;
  virtual void Reserved3() {}
  // Layout order: stream id -> position.
  virtual void OnOrderChanged(const std::map<long, int>& order) = 0;
  virtual void Reserved4() {}
  virtual void Reserved5() {}
  virtual void Reserved6() {}
  virtual void Reserved7() {}
  virtual void Reserved8() {}
  // translated_text is empty for an untranslated transcript.
  virtual void OnTranscript(const std::string& participant_id,
                            const std::string& original_text,
                            const std::string& translated_text) = 0;

 protected:
  // The library never deletes an application object.
  ~IOrvaneClientObserver() = default;
};

// Receives decoded media of a subscription (or local preview frames) on media
// streaming threads, possibly concurrently for audio and video. The buffers
// are valid only during the call.
class ORVANE_SDK_API IStreamSubscriber {
 public:
  virtual void OnVideoFrame(unsigned char* data, size_t size, size_t stride,
                            VideoOrientation orientation) = 0;
  virtual void OnAudioFrame(unsigned char* data, size_t size, int channels, int bps) = 0;

 protected:
  ~IStreamSubscriber() = default;
};

// Application hook for the camera publication: called for every camera frame
// before encoding, on the capture streaming thread. Must return promptly.
class ORVANE_SDK_API IFrameModifier {
 public:
  virtual void Reserved() {}
  // data: RGBA pixels that may be changed in place; stride = width * 4.
  virtual void ModifyFrame(unsigned char* data, size_t size, size_t stride) = 0;

 protected:
  ~IFrameModifier() = default;
};

class ORVANE_SDK_API IOrvaneClient {
 public:
  virtual ~IOrvaneClient() = default;

  // Throws std::invalid_argument for an empty server or a null observer.
  virtual bool Initialize(const std::string& server, LogLevel logLevel,
                          IOrvaneClientObserver* clientObserver, SourceMode sourceMode) = 0;
  // Applies to the current room; call it right after ConnectTo.
  virtual void Configure(const OrvaneSettings& settings) = 0;
  // Blocks for the service's HTTPS requests; throws on invalid arguments or a
  // failed request. The rest of the join is reported through the observer.
  virtual void ConnectTo(const std::string& roomName, const std::string& name,
                         const std::string& password, int accessPin, int ownerPin,
                         bool sendAudio, bool sendVideo, IFrameModifier* frameModifier) = 0;
  virtual void ConnectTo(const std::string& invitationToken, const std::string& roomName,
                         const std::string& name, const std::string& password,
                         bool sendAudio, bool sendVideo, IFrameModifier* frameModifier) = 0;
  virtual bool Subscribe(long streamId, MediaSettings& mediaSettings,
                         IStreamSubscriber* streamSubscriber) = 0;
  virtual void Unsubscribe(long streamId) = 0;
  virtual void SetStreamMediaSettings(long streamId, MediaSettings& mediaSettings) = 0;
  virtual void ApplyTransform(long streamId, MediaSettings& settings) = 0;
  virtual void UpdateVideoCaps(int width, int height, int fps) = 0;
  virtual bool Disconnect() = 0;
  virtual bool SendVideo(bool send) = 0;
  virtual bool SendAudio(bool send) = 0;
  virtual bool RaiseHand(bool raise) = 0;
  virtual std::vector<SourceInfo> GetSources(SourceType type) = 0;
  virtual bool ChangeSource(SourceType type, int deviceId) = 0;
  virtual bool PutVideoFrame(unsigned char* data, size_t size, size_t stride,
                             StreamType eSourceType) = 0;
  virtual bool PutAudioFrame(unsigned char* data, size_t size, StreamType eSourceType) = 0;
  virtual void StartScreenSharing(const MediaSettings& media_settings) = 0;
  virtual void StartScreenSharing(const MediaSettings& media_settings,
                                  const DesktopShareOptions& options) = 0;
  virtual void StopScreenSharing() = 0;
  virtual std::vector<FileInfo> GetUserFileList() = 0;
};

typedef std::shared_ptr<IOrvaneClient> IOrvaneClientPtr;

struct ORVANE_SDK_API OrvaneFactory {
  static IOrvaneClientPtr CreateOrvaneClient();
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_ORVANE_CLIENT_H
