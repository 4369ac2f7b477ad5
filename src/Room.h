#ifndef ORVANE_SDK_ROOM_H
#define ORVANE_SDK_ROOM_H

// One conference connection. This is the facade-facing surface of the room;
// the signalling and media work behind it is added step by step.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "IRoomObserver.h"
#include "RoomConnectParams.h"
#include "orvane_sdk/orvane_client.h"

namespace orvane_sdk {

class Room {
 public:
  explicit Room(IRoomObserver* observer);
  virtual ~Room();

  // Runs on the caller's thread; throws on failure.
  void Connect(const RoomConnectParams& params);
  void Disconnect();
  void SetSettings(const OrvaneSettings& settings);

  bool FollowStream(long streamId, MediaSettings& mediaSettings, IStreamSubscriber* subscriber);
  void UnfollowStream(long streamId);
  void SetStreamMediaSettings(long streamId, MediaSettings& mediaSettings);
  void ApplyTransform(long streamId, MediaSettings& settings);
  void UpdateVideoCaps(int width, int height, int fps);
  bool SendAudio(bool send);
  bool SendVideo(bool send);
  bool ChangeSource(SourceType type, int deviceId);
  bool PutVideoFrame(unsigned char* data, size_t size, size_t stride, StreamType type);
  bool PutAudioFrame(unsigned char* data, size_t size, StreamType type);
  void StartScreenSharing(const MediaSettings& settings);
  void StartScreenSharing(const MediaSettings& settings, const DesktopShareOptions& options);
  void StopScreenSharing();
  std::vector<FileInfo> GetUserFileList();

  // True once this room has told its observer that it is disconnected; lets
  // the facade release exactly the room that reported.
  bool DisconnectionReported() const { return disconnection_reported_.load(); }

 private:
  IRoomObserver* observer_;  // not owned
  RoomConnectParams connect_params_;
  OrvaneSettings settings_;
  bool send_audio_ = true;
  bool send_video_ = true;
  std::atomic<bool> disconnection_reported_{false};
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_ROOM_H
