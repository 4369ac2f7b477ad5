/*
 * Keeps the room's registry of media streams keyed by stream id, builds each stream from the
 * stored media settings, source devices and room credentials, and forwards per-stream requests to
 * it. Every lookup copies the shared_ptr out under streams_mutex_ and calls the stream only after
 * the lock is released, because streams call back into the room and from there into this registry.
 * Publications are tracked by their ids in publish_webcam_stream_id_ and
 * publish_screen_stream_id_. Those ids tell local streams from remote ones when taking streams,
 * counting the remote limit, looking up pushed frames and switching sources.
 */
#include "StreamManager.h"

#include <rapidjson/document.h>

#include <stdexcept>
#include <vector>

#include "Logger/Logger.h"
#include "RoomCredentials.h"
#include "Utility.h"
#include "media_elements/StreamFactory.h"

namespace orvane_sdk {

using media_elements::IStream;
using media_elements::StreamFactory;
using media_elements::StreamMediaSettings;
using media_elements::StreamParams;

StreamManager::StreamManager(media_elements::IStreamObserver* stream_observer)
    : stream_observer_(stream_observer) {}

// Any streams still registered are stopped before the manager goes away.
StreamManager::~StreamManager() { StopStreams(); }

// Returns a shared_ptr copy, so the stream stays alive for the caller even if another thread
// removes it right after.
StreamManager::StreamPtr StreamManager::GetStream(long id) {
  std::lock_guard<std::mutex> lock(streams_mutex_);
  auto found = streams_.find(id);
  return found == streams_.end() ? nullptr : found->second;
}

StreamManager::StreamPtr StreamManager::GetStreamByConnectionId(
    const std::string& connection_id) {
  // The pointers are copied under the lock and searched after it is released, because GetParams
  // calls into the stream. Map order makes the first match the one with the lowest id.
  std::vector<StreamPtr> streams;
  {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    for (const auto& entry : streams_) streams.push_back(entry.second);
  }
  for (const auto& stream : streams) {
    if (stream->GetParams().connection_id_ == connection_id) return stream;
  }
  return nullptr;
}

StreamManager::StreamPtr StreamManager::GetStreamByParticipantId(
    const std::string& participant_id) {
  std::vector<StreamPtr> streams;
  {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    for (const auto& entry : streams_) streams.push_back(entry.second);
  }
  for (const auto& stream : streams) {
    if (stream->GetParticipantId() == participant_id) return stream;
  }
  return nullptr;
}

int StreamManager::GetStreamCount() {
  std::lock_guard<std::mutex> lock(streams_mutex_);
  return static_cast<int>(streams_.size());
}

bool StreamManager::RemoveStream(long id) {
  // The stream is taken out of the map under the lock and stopped after it is released. Stop may
  // call back into the room and this registry, which would block if the lock were still held.
  StreamPtr removed;
  {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    auto found = streams_.find(id);
    if (found == streams_.end()) return false;
    removed = std::move(found->second);
    streams_.erase(found);
  }
  removed->Stop();
  return true;
}

void StreamManager::StopStreams() {
  std::map<long, StreamPtr> stopped;
  {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    // Swapping empties the registry at once, so lookups made while the streams stop find nothing.
    // The streams are then stopped in ascending id order.
    stopped.swap(streams_);
  }
  for (const auto& entry : stopped) entry.second->Stop();
}

std::vector<StreamManager::TakenStream> StreamManager::TakeStreams() {
  std::vector<TakenStream> taken;
  std::lock_guard<std::mutex> lock(streams_mutex_);
  for (auto& entry : streams_) {
    // The publication ids are not reset here. Afterwards PublishedStream finds the id but not the
    // stream and returns null, and ChangeSource returns false.
    const bool local =
        entry.first == publish_webcam_stream_id_ || entry.first == publish_screen_stream_id_;
    taken.push_back(TakenStream{entry.first, std::move(entry.second), local});
  }
  streams_.clear();
  return taken;
}

// Streams that already exist keep the settings they were built with. Only CreateStream reads these
// values.
void StreamManager::SetMediaSettings(const MediaSettings& webcam, const MediaSettings& screen) {
  std::lock_guard<std::mutex> lock(streams_mutex_);
  webcam_media_settings_ = webcam;
  screen_media_settings_ = screen;
}

void StreamManager::SetDesktopShareOptions(const DesktopShareOptions& options) {
  std::lock_guard<std::mutex> lock(streams_mutex_);
  desktop_share_options_ = options;
}

bool StreamManager::ChangeSource(SourceType type, int deviceId) {
  static const std::string kCategory = "StreamManager::ChangeSource";
  // Only eAudio and eVideo are accepted, which keeps the index into the two-entry source_config in
  // range.
  if (type != eAudio && type != eVideo) {
    Logger::getInstance()->logError(kCategory,
                                    "Unknown source type " + std::to_string(static_cast<int>(type)));
    return false;
  }
  StreamPtr camera;
  {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    // The device is stored before the publication is checked, so it applies to the next camera
    // publication even when this call switches nothing. With no publication yet, the call returns
    // true.
    source_config[type] = media_elements::SourceConfig{type, deviceId};
    if (publish_webcam_stream_id_ == 0) return true;
    auto found = streams_.find(publish_webcam_stream_id_);
    if (found != streams_.end()) camera = found->second;
  }
  if (!camera) {
    // The device is kept for the next camera publication; the one that was
    // published is gone, so nothing was switched.
    Logger::getInstance()->logWarning(kCategory, "The camera publication has been removed");
    return false;
  }
  // The live switch runs outside the lock, and its result is what the caller receives.
  return camera->ChangeSource(type, deviceId);
}

MediaSettings StreamManager::GetWebcamMediaSettings() {
  std::lock_guard<std::mutex> lock(streams_mutex_);
  return webcam_media_settings_;
}

int StreamManager::GetSourceDevice(SourceType type) {
  std::lock_guard<std::mutex> lock(streams_mutex_);
  // Any other source type gives -1, the same value that means the default device.
  return type == eAudio || type == eVideo ? source_config[type].device_id_ : -1;
}

bool StreamManager::FollowStream(long id, const MediaSettings& settings,
                                 IStreamSubscriber* subscriber) {
  // An unknown id gives false without calling the subscriber.
  StreamPtr stream = GetStream(id);
  return stream ? stream->Follow(settings, subscriber) : false;
}

void StreamManager::UnfollowStream(long id) {
  // This and the next two forwarders silently ignore ids that are not registered.
  if (StreamPtr stream = GetStream(id)) stream->Unfollow();
}

void StreamManager::SetStreamMediaSettings(long id, const MediaSettings& settings) {
  if (StreamPtr stream = GetStream(id)) stream->UpdateMediaSettings(settings);
}

void StreamManager::ApplyTransform(long id, const MediaSettings& settings) {
  if (StreamPtr stream = GetStream(id)) stream->ApplyTransform(settings);
}

void StreamManager::SetStreamAnswer(const std::string& connection_id, const std::string& sdp) {
  // Each connection-id forwarder uses the first stream that matches, in ascending id order. A
  // request for an unknown connection is dropped without a log.
  if (StreamPtr stream = GetStreamByConnectionId(connection_id)) stream->SetAnswer(sdp);
}

void StreamManager::SetStreamOffer(const std::string& connection_id, const std::string& sdp) {
  if (StreamPtr stream = GetStreamByConnectionId(connection_id)) stream->SetOffer(sdp);
}

void StreamManager::SetIceCandidate(const std::string& connection_id, int line_index,
                                    const std::string& candidate) {
  if (StreamPtr stream = GetStreamByConnectionId(connection_id)) {
    stream->SetIceCandidate(line_index, candidate);
  }
}

void StreamManager::NotifyIceCandidatesSet(const std::string& connection_id) {
  if (StreamPtr stream = GetStreamByConnectionId(connection_id)) stream->NotifyIceCandidatesSet();
}

StreamManager::StreamPtr StreamManager::PublishedStream(StreamType type,
                                                        const std::string& category) {
  static const char kWebcamNotReady[] = "Publish webcam stream is not ready yet!";
  static const char kScreenNotReady[] = "Publish screen stream is not ready yet!";
  // Other stream types return null without logging.
  if (type != eWebCam && type != eScreen) return nullptr;
  long id = 0;
  {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    id = type == eWebCam ? publish_webcam_stream_id_ : publish_screen_stream_id_;
    // A non-zero id whose stream has since been removed also returns null, but without the
    // not-ready error, which is logged only while no publication of that type has existed.
    if (id != 0) {
      auto found = streams_.find(id);
      return found == streams_.end() ? nullptr : found->second;
    }
  }
  Logger::getInstance()->logError(category, type == eWebCam ? kWebcamNotReady : kScreenNotReady);
  return nullptr;
}

bool StreamManager::PutPublishVideoFrame(unsigned char* data, size_t size, size_t stride,
                                         StreamType type) {
  static const std::string kCategory = "StreamManager::PutPublishVideoFrame";
  StreamPtr stream = PublishedStream(type, kCategory);
  return stream ? stream->PutVideoFrame(data, size, stride) : false;
}

bool StreamManager::PutPublishAudioFrame(unsigned char* data, size_t size, StreamType type) {
  static const std::string kCategory = "StreamManager::PutPublishAudioFrame";
  StreamPtr stream = PublishedStream(type, kCategory);
  return stream ? stream->PutAudioFrame(data, size) : false;
}

StreamManager::StreamPtr StreamManager::CreateStream(
    long streamId, const std::string& erizoId, const std::string& connectionId,
    const std::string& msid, const std::string& json, media_elements::WebRtcEndpointType endpoint,
    StreamType type, IFrameModifier* modifier, StreamParams& held_params) {
  static const std::string kCategory = "StreamManager::CreateStream";
  // Room credentials are required for the simulcast, codec and bandwidth settings below. Without
  // them the call throws std::invalid_argument instead of building a stream.
  std::shared_ptr<RoomCredentials> room = stream_observer_->GetRoomCredentials();
  if (!room) {
    const std::string message = "Failed to create Stream with nullptr RoomCredentials";
    Logger::getInstance()->logError(kCategory, message);
    throw std::invalid_argument(message);
  }

  StreamMediaSettings settings;
  settings.type_ = type;
  {
    // The application settings are copied under the lock, and the room is queried only after it is
    // released, following the rule that the lock is never held while the room is called.
    std::lock_guard<std::mutex> lock(streams_mutex_);
    settings.media_settings_ = type == eScreen ? screen_media_settings_ : webcam_media_settings_;
    settings.desktop_share_options_ = desktop_share_options_;
    settings.video_source_config = source_config[eVideo];
    settings.audio_source_config = source_config[eAudio];
  }
  settings.simulcast_ = room->IsSimulcastEnabled();
  settings.videoCodecType_ = room->GetVideoCodec();
  settings.audioCodecType_ = room->GetAudioCodec();
  settings.bitrate = room->GetMaxBw();
  // The application's frame hook belongs to the camera only.
  settings.frame_modifier = type == eWebCam ? modifier : nullptr;
  settings.msid_ = msid;

  StreamPtr stream =
      StreamFactory::CreateStream(std::to_string(streamId), endpoint, settings, stream_observer_);
  // A null result from the factory becomes an exception, so callers may use the returned pointer
  // without checking it.
  if (!stream) throw std::runtime_error("Stream " + std::to_string(streamId) + " was not created");

  StreamParams params;
  params.connection_id_ = connectionId;
  params.erizo_id_ = erizoId;
  params.msid_ = msid;
  params.simulcast_ = settings.simulcast_;
  // Setting the ids on a publication before it is in the map could start it playing, and its offer
  // could reach the room before any lookup by connection id can find it.
  if (endpoint == media_elements::kSENDONLY) {
    // A publication that knows all its ids starts playing in SetParams, and
    // its offer can reach the room at once; AddPublishStream registers it
    // first and hands it its ids afterwards.
    held_params = params;
  } else {
    stream->SetParams(params);
  }
  // The description is applied after the ids, and only when there is one. Publications always pass
  // an empty string.
  if (!json.empty()) stream->FillFromJson(json);
  return stream;
}

void StreamManager::SetMaxRemoteStreams(int limit) { max_remote_streams_.store(limit); }

bool StreamManager::HasRoomForRemoteStream(long id) {
  std::lock_guard<std::mutex> lock(streams_mutex_);
  // Re-announcing a registered id replaces that stream and does not add a new one, so it is always
  // allowed.
  if (streams_.count(id) > 0) return true;  // replaces a registered stream
  int remote = 0;
  for (const auto& entry : streams_) {
    if (entry.first != publish_webcam_stream_id_ && entry.first != publish_screen_stream_id_) {
      ++remote;
    }
  }
  // The two publications are not counted. For example, with a limit of 3 and streams {10 camera
  // publication, 11, 12, 13}, remote is 3 and 3 < 3 is false, so stream 14 is refused while a
  // repeat of 12 is accepted.
  return remote < max_remote_streams_.load();
}

StreamManager::StreamPtr StreamManager::Register(long id, StreamPtr stream) {
  std::lock_guard<std::mutex> lock(streams_mutex_);
  // operator[] makes an empty slot for a new id, so replaced is null when nothing was registered
  // under it.
  StreamPtr& slot = streams_[id];
  StreamPtr replaced = std::move(slot);
  slot = std::move(stream);
  return replaced;
}

StreamManager::StreamPtr StreamManager::AddSubscribeStream(const std::string& json) {
  static const std::string kCategory = "StreamManager::AddSubscribeStream";
  rapidjson::Document description;
  Utility::ParseJson(json, description, kCategory);
  const long id = Utility::GetLongValueFromJson(description, "id");
  const std::string msid = Utility::GetStringValueFromJson(description, "label");
  // A missing or false "screen" field gives a camera stream.
  const StreamType type = Utility::GetBoolValueFromJson(description, "screen") ? eScreen : eWebCam;
  if (!HasRoomForRemoteStream(id)) {
    Logger::getInstance()->logWarning(
        kCategory, "Stream " + std::to_string(id) + " refused: already receiving the limit of " +
                       std::to_string(max_remote_streams_.load()) + " remote streams");
    return nullptr;
  }

  StreamParams unused;
  // Subscriptions get empty server and connection ids here. The limit is checked before anything
  // is built.
  StreamPtr stream =
      CreateStream(id, "", "", msid, json, media_elements::kRECVONLY, type, nullptr, unused);
  // The watcher is set before registration, so any request the stream makes to be rebuilt reaches
  // the room through RecreateStream.
  stream->SetStreamWatcher(this);
  // A description that repeats a registered id replaces that stream; the old
  // one is stopped rather than left running unreachable.
  if (StreamPtr replaced = Register(id, stream)) replaced->Stop();
  // The final argument false marks the stream as remote. The room is informed only after the
  // stream is registered and any stream it replaced is stopped.
  stream_observer_->OnStreamCreated(id, stream->GetParticipantId(), type, false);
  return stream;
}

StreamManager::StreamPtr StreamManager::AddPublishStream(long streamId, const std::string& erizoId,
                                                         const std::string& connectionId,
                                                         const std::string& msid, StreamType type,
                                                         IFrameModifier* modifier) {
  StreamParams params;
  StreamPtr stream = CreateStream(streamId, erizoId, connectionId, msid, "",
                                  media_elements::kSENDONLY, type, modifier, params);
  StreamPtr replaced;
  {
    // The stream is registered and recorded as the publication of its type in one locked step, so
    // PutPublish*Frame and ChangeSource find it as soon as its id is known.
    std::lock_guard<std::mutex> lock(streams_mutex_);
    StreamPtr& slot = streams_[streamId];
    replaced = std::move(slot);
    slot = stream;
    if (type == eScreen) {
      publish_screen_stream_id_ = streamId;
    } else {
      publish_webcam_stream_id_ = streamId;
    }
  }
  // The stream it replaced is stopped outside the lock. After that, the held ids are set, which
  // may start the new stream playing and send its offer, because it can now be found by connection
  // id.
  if (replaced) replaced->Stop();
  stream->SetParams(params);
  stream_observer_->OnStreamCreated(streamId, stream->GetParticipantId(), type, true);
  return stream;
}

// Rebuilding is left to the room, which owns the credentials and signalling that creating a stream
// needs.
void StreamManager::RecreateStream(StreamPtr stream) {
  stream_observer_->RecreateStream(std::move(stream));
}

}  // namespace orvane_sdk
