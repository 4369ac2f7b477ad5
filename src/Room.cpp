#include "Room.h"

#include <stdexcept>

#include "Logger/Logger.h"

namespace orvane_sdk {

Room::Room(IRoomObserver* observer) : observer_(observer) {}

Room::~Room() { Disconnect(); }

void Room::Connect(const RoomConnectParams& params) {
  connect_params_ = params;
  if (params.host_.empty() || params.room_name_.empty() || params.user_name_.empty() ||
      (params.password_.empty() && params.invite_token_.empty())) {
    static const std::string kCategory = "Room::Connect";
    Logger::getInstance()->logError(kCategory, "Some of the connection parameters are missed");
    throw std::invalid_argument("Some of the connection parameters are missed");
  }
  send_audio_ = params.send_audio;
  send_video_ = params.send_video;
  throw std::logic_error("Room signalling is not available in this build");
}

void Room::Disconnect() {}

void Room::SetSettings(const OrvaneSettings& settings) { settings_ = settings; }

bool Room::FollowStream(long, MediaSettings&, IStreamSubscriber*) { return false; }
void Room::UnfollowStream(long) {}
void Room::SetStreamMediaSettings(long, MediaSettings&) {}
void Room::ApplyTransform(long, MediaSettings&) {}
void Room::UpdateVideoCaps(int, int, int) {}

bool Room::SendAudio(bool send) {
  send_audio_ = send;
  return false;
}

bool Room::SendVideo(bool send) {
  send_video_ = send;
  return false;
}

bool Room::ChangeSource(SourceType, int) { return false; }
bool Room::PutVideoFrame(unsigned char*, size_t, size_t, StreamType) { return false; }
bool Room::PutAudioFrame(unsigned char*, size_t, StreamType) { return false; }
void Room::StartScreenSharing(const MediaSettings&) {}
void Room::StartScreenSharing(const MediaSettings&, const DesktopShareOptions&) {}
void Room::StopScreenSharing() {}
std::vector<FileInfo> Room::GetUserFileList() { return {}; }

}  // namespace orvane_sdk
