#ifndef ORVANE_SDK_STREAM_MANAGER_H
#define ORVANE_SDK_STREAM_MANAGER_H

// The room's registry of media streams, one IStream per publication or
// subscription, keyed by the media server's stream id.
//
//   1. The room announces a remote stream (AddSubscribeStream) or has its own
//      publication acknowledged (AddPublishStream): the stream is built with
//      the application's media settings and the room settings through
//      StreamFactory, registered, and reported to the room (OnStreamCreated).
//   2. The room's per-stream requests (follow, settings, offer, answer, ICE,
//      pushed frames, source change) are forwarded to the stream they name.
//   3. RemoveStream and StopStreams stop streams before releasing them.
//
// Threads: application threads, the Licode transport's I/O thread and
// GStreamer threads. streams_mutex_ guards every member below it and is never
// held while a stream or the room is called: streams call back into the room
// and from there into this registry.

#include <array>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "media_elements/IStream.h"
#include "media_elements/IStreamObserver.h"
#include "media_elements/IStreamWatcher.h"
#include "media_elements/MediaTypes.h"
#include "orvane_sdk/desktop_share_options.h"
#include "orvane_sdk/media_settings.h"
#include "orvane_sdk/source_type.h"
#include "orvane_sdk/stream_type.h"

namespace orvane_sdk {

class IFrameModifier;

class StreamManager : public media_elements::IStreamWatcher {
 public:
  using StreamPtr = std::shared_ptr<media_elements::IStream>;

  // stream_observer (the room) is not owned and is handed to every stream.
  explicit StreamManager(media_elements::IStreamObserver* stream_observer);
  ~StreamManager() override;

  StreamManager(const StreamManager&) = delete;
  StreamManager& operator=(const StreamManager&) = delete;

  StreamPtr GetStream(long id);
  // The first match in ascending id order, or null.
  StreamPtr GetStreamByConnectionId(const std::string& connection_id);
  StreamPtr GetStreamByParticipantId(const std::string& participant_id);
  int GetStreamCount();
  // Stops the stream and forgets it; false when the id is not registered.
  bool RemoveStream(long id);
  // Stops every stream in id order and empties the registry.
  void StopStreams();
  struct TakenStream {
    long id = 0;
    StreamPtr stream;
    bool local = false;  // one of the publications
  };
  // Empties the registry without stopping anything: the caller stops them.
  std::vector<TakenStream> TakeStreams();

  // Used for the streams created afterwards.
  void SetMediaSettings(const MediaSettings& webcam, const MediaSettings& screen);
  void SetDesktopShareOptions(const DesktopShareOptions& options);
  // Keeps the device for later camera and microphone streams; with a camera
  // publication, also switches it (false when that stream is gone).
  bool ChangeSource(SourceType type, int deviceId);
  // What the next camera publication is made of: its settings, and the
  // capture device of a source type (-1 = the element's default device).
  MediaSettings GetWebcamMediaSettings();
  int GetSourceDevice(SourceType type);

  bool FollowStream(long id, const MediaSettings& settings, IStreamSubscriber* subscriber);
  void UnfollowStream(long id);
  void SetStreamMediaSettings(long id, const MediaSettings& settings);
  void ApplyTransform(long id, const MediaSettings& settings);

  // Addressed by the media server's connection id; nothing happens when no
  // stream has it.
  void SetStreamAnswer(const std::string& connection_id, const std::string& sdp);
  void SetStreamOffer(const std::string& connection_id, const std::string& sdp);
  void SetIceCandidate(const std::string& connection_id, int line_index,
                       const std::string& candidate);
  void NotifyIceCandidatesSet(const std::string& connection_id);

  // Frames the application pushes into its camera (eWebCam) or screen
  // (eScreen) publication; false before that publication exists.
  bool PutPublishVideoFrame(unsigned char* data, size_t size, size_t stride, StreamType type);
  bool PutPublishAudioFrame(unsigned char* data, size_t size, StreamType type);

  // A remote stream from its description (JSON with "id", "label", "screen",
  // "attributes"). Throws std::invalid_argument for unparsable JSON or when
  // the room has no settings yet; stream construction errors propagate.
  // Null (with a warning) when the room already receives the limit of remote
  // streams: a server that announces stream after stream cannot make the
  // library build receive pipelines without end.
  StreamPtr AddSubscribeStream(const std::string& json);
  // The most remote streams received at once (OrvaneSettings::max_remote_streams).
  void SetMaxRemoteStreams(int limit);
  // A local publication acknowledged by the media server; the frame modifier
  // is used for camera streams only.
  StreamPtr AddPublishStream(long streamId, const std::string& erizoId,
                             const std::string& connectionId, const std::string& msid,
                             StreamType type, IFrameModifier* modifier);

  // IStreamWatcher: a receiving stream asks to be rebuilt; the room does it.
  void RecreateStream(StreamPtr stream) override;

 protected:
  // Builds a stream. A subscription gets its ids here; a publication's ids
  // are returned in held_params for the caller to set once it is registered.
  StreamPtr CreateStream(long streamId, const std::string& erizoId,
                         const std::string& connectionId, const std::string& msid,
                         const std::string& json, media_elements::WebRtcEndpointType endpoint,
                         StreamType type, IFrameModifier* modifier,
                         media_elements::StreamParams& held_params);

 private:
  // Registers the stream under id and returns the stream it replaced, if any.
  StreamPtr Register(long id, StreamPtr stream);
  bool HasRoomForRemoteStream(long id);
  StreamPtr PublishedStream(StreamType type, const std::string& category);

  media_elements::IStreamObserver* const stream_observer_;  // not owned
  std::atomic<int> max_remote_streams_{kDefaultMaxRemoteStreams};

  std::mutex streams_mutex_;  // guards the members below
  std::map<long, StreamPtr> streams_;
  long publish_webcam_stream_id_ = 0;  // 0 = no camera publication yet
  long publish_screen_stream_id_ = 0;  // 0 = no screen publication yet
  MediaSettings webcam_media_settings_;
  MediaSettings screen_media_settings_;
  DesktopShareOptions desktop_share_options_;
  // Indexed by SourceType; -1 = the element's default device.
  std::array<media_elements::SourceConfig, 2> source_config{
      {media_elements::SourceConfig{eAudio, -1}, media_elements::SourceConfig{eVideo, -1}}};
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_STREAM_MANAGER_H
