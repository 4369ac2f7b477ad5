#include "OrvaneClient.h"

#include <exception>
#include <stdexcept>

#include "Logger/Logger.h"
#include "Room.h"
#include "RoomConnectParams.h"
#include "Teardown.h"
#include "media_elements/DeviceMonitor.h"
#include "media_elements/MediaWarmUp.h"

namespace orvane_sdk {

const char kVersionSDK[] = "v" ORVANE_SDK_VERSION;

// Constructed when the library is loaded: starts "MainLoopThread".
MainLoop OrvaneClient::main_loop_;

namespace {

const char kLogFileName[] = "./orvane_client.log";
const char kNoRoomMessage[] = "Room is not initialized yet.";

[[noreturn]] void ThrowInvalidArgument(const std::string& category, const std::string& message) {
  Logger::getInstance()->logError(category, message);
  throw std::invalid_argument(message);
}

}  // namespace

namespace {

// How many notifications of the library this thread is inside (nested ones
// count each).
thread_local int notification_depth = 0;

// Silences a room this client no longer uses and releases it on the teardown
// thread (its destructor disconnects, which may take a while).
void ReleaseRoom(std::shared_ptr<Room> room) {
  room->DetachObserver();
  auto holder = std::make_shared<std::shared_ptr<Room>>(std::move(room));
  Teardown::Release([holder]() { holder->reset(); });
}

}  // namespace

IOrvaneClientPtr OrvaneFactory::CreateOrvaneClient() {
  return std::shared_ptr<OrvaneClient>(new OrvaneClient(), &OrvaneClient::Destroy);
}

void OrvaneClient::Destroy(OrvaneClient* client) {
  // The application hears nothing more.
  client->client_observer_.store(nullptr);
  client->connection_observer_.store(nullptr);
  if (notification_depth > 0) {
    // The application dropped its last reference inside a notification: the
    // room that is notifying must not be torn down inside its own call chain.
    // The client goes on the teardown thread.
    Teardown::Release([client]() { delete client; });
    return;
  }
  delete client;
}

OrvaneClient::Notifying::Notifying(OrvaneClient& client) : client_(client) {
  ++notification_depth;
  std::lock_guard<std::mutex> lock(client_.notify_mutex_);
  ++client_.notifying_;
}

OrvaneClient::Notifying::~Notifying() {
  {
    // Told under the lock: a release waiting on another thread may destroy
    // the client as soon as it sees no notification left (client_ is not
    // touched after this).
    std::lock_guard<std::mutex> lock(client_.notify_mutex_);
    if (--client_.notifying_ == 0) client_.notifications_ended_.notify_all();
  }
  --notification_depth;
}

void OrvaneClient::WaitForNotifications() {
  std::unique_lock<std::mutex> lock(notify_mutex_);
  notifications_ended_.wait(lock, [this] { return notifying_ == 0; });
}

OrvaneClient::OrvaneClient() = default;

OrvaneClient::~OrvaneClient() {
  // A notification still running elsewhere may be calling the application
  // right now: it ends before the application's release returns.
  client_observer_.store(nullptr);
  connection_observer_.store(nullptr);
  WaitForNotifications();
  Disconnect();
  std::shared_ptr<Room> room;
  {
    std::lock_guard<std::mutex> lock(room_mutex_);
    room.swap(room_);
  }
  room.reset();
  media_elements::MediaWarmUp::Wait();
}

bool OrvaneClient::Initialize(const std::string& server, LogLevel logLevel,
                              IOrvaneClientObserver* clientObserver, SourceMode sourceMode) {
  server_ = server;
  client_observer_.store(clientObserver);
  source_mode_ = sourceMode;

  Logger* logger = Logger::getInstance();
  logger->initialize(logLevel, kLogFileName);
  static const std::string kCategory = "OrvaneClient";
  logger->logInfo(kCategory, std::string("SDK version: ") + kVersionSDK);

  if (server.empty()) ThrowInvalidArgument(kCategory, "server name can't be empty");
  if (clientObserver == nullptr) ThrowInvalidArgument(kCategory, "client observer can't be null");

  logger->logInfo(kCategory, "Server: " + server);
  // GStreamer's one-time set-up runs now, off the caller's thread, instead of
  // on a signalling thread when the first stream is built.
  media_elements::MediaWarmUp::Start();
  return true;
}

void OrvaneClient::Configure(const OrvaneSettings& settings) {
  if (auto room = CurrentRoom()) room->SetSettings(settings);
}

void OrvaneClient::ConnectTo(const std::string& roomName, const std::string& name,
                             const std::string& password, int accessPin, int ownerPin,
                             bool sendAudio, bool sendVideo, IFrameModifier* frameModifier) {
  static const std::string kCategory = "OrvaneClient::ConnectTo";
  if (roomName.empty()) ThrowInvalidArgument(kCategory, "roomId can't be empty");
  if (name.empty()) ThrowInvalidArgument(kCategory, "name can't be empty");
  if (password.empty()) ThrowInvalidArgument(kCategory, "password can't be empty");
  if (accessPin < 0) ThrowInvalidArgument(kCategory, "access pin can't be a negative number");
  if (ownerPin < 0) ThrowInvalidArgument(kCategory, "owner pin can't be a negative number");

  RoomConnectParams params =
      Params(roomName, name, password, sendAudio, sendVideo, frameModifier);
  params.access_pin_ = accessPin;
  StartRoom(params);
}

void OrvaneClient::ConnectTo(const std::string& invitationToken, const std::string& roomName,
                             const std::string& name, const std::string& password,
                             bool sendAudio, bool sendVideo, IFrameModifier* frameModifier) {
  static const std::string kCategory = "OrvaneClient::ConnectTo";
  if (name.empty()) ThrowInvalidArgument(kCategory, "name can't be empty");
  if (roomName.empty()) ThrowInvalidArgument(kCategory, "roomId can't be empty");
  if (password.empty()) ThrowInvalidArgument(kCategory, "password can't be empty");
  if (invitationToken.empty()) ThrowInvalidArgument(kCategory, "invitationToken can't be empty");

  RoomConnectParams params =
      Params(roomName, name, password, sendAudio, sendVideo, frameModifier);
  params.invite_token_ = invitationToken;
  params.access_pin_ = 0;
  StartRoom(params);
}

RoomConnectParams OrvaneClient::Params(const std::string& roomName, const std::string& name,
                                        const std::string& password, bool sendAudio,
                                        bool sendVideo, IFrameModifier* frameModifier) const {
  RoomConnectParams params;
  params.host_ = server_;
  params.room_name_ = roomName;
  params.user_name_ = name;
  params.password_ = password;
  params.send_audio = sendAudio;
  params.send_video = sendVideo;
  params.frame_modifier_ = frameModifier;
  return params;
}

void OrvaneClient::StartRoom(const RoomConnectParams& params) {
  auto room = std::make_shared<Room>(this);
  std::shared_ptr<Room> previous;
  {
    std::lock_guard<std::mutex> lock(room_mutex_);
    previous.swap(room_);
    room_ = room;
  }
  if (previous) {
    // The previous room disconnects in its destructor. That may be the room
    // whose notification is running right now (an application that joins
    // again from OnRoomDisconnected): it is silenced at once and released on
    // the teardown thread, never inside its own callback, and never on the
    // loop thread, whose bus watches and timers must go on meanwhile.
    ReleaseRoom(std::move(previous));
  }

  try {
    room->Connect(params);
  } catch (const std::bad_exception& error) {
    throw std::logic_error(error.what());
  }
}

std::shared_ptr<Room> OrvaneClient::CurrentRoom() const {
  std::lock_guard<std::mutex> lock(room_mutex_);
  return room_;
}

bool OrvaneClient::Subscribe(long streamId, MediaSettings& mediaSettings,
                             IStreamSubscriber* streamSubscriber) {
  auto room = CurrentRoom();
  return room ? room->FollowStream(streamId, mediaSettings, streamSubscriber) : false;
}

void OrvaneClient::Unsubscribe(long streamId) {
  if (auto room = CurrentRoom()) room->UnfollowStream(streamId);
}

void OrvaneClient::SetStreamMediaSettings(long streamId, MediaSettings& mediaSettings) {
  if (auto room = CurrentRoom()) room->SetStreamMediaSettings(streamId, mediaSettings);
}

void OrvaneClient::ApplyTransform(long streamId, MediaSettings& settings) {
  if (auto room = CurrentRoom()) room->ApplyTransform(streamId, settings);
}

void OrvaneClient::UpdateVideoCaps(int width, int height, int fps) {
  if (auto room = CurrentRoom()) room->UpdateVideoCaps(width, height, fps);
}

bool OrvaneClient::Disconnect() {
  if (auto room = CurrentRoom()) room->Disconnect();
  return true;
}

bool OrvaneClient::SendVideo(bool send) {
  auto room = CurrentRoom();
  return room ? room->SendVideo(send) : false;
}

bool OrvaneClient::SendAudio(bool send) {
  auto room = CurrentRoom();
  return room ? room->SendAudio(send) : false;
}

bool OrvaneClient::RaiseHand(bool) { return false; }

std::vector<SourceInfo> OrvaneClient::GetSources(SourceType type) {
  return media_elements::DeviceMonitor::GetInstance()->GetDevicesInfo(type);
}

namespace {

// Runs a room operation that reports failure by false or by an exception.
// A refusal that the room explains itself (quiet) is not logged again.
template <typename Operation>
bool RunGuarded(const std::shared_ptr<Room>& room, const std::string& category,
                const char* failure_message, Operation operation,
                bool (Room::*quiet)() const = nullptr) {
  Logger* logger = Logger::getInstance();
  if (!room) {
    logger->logError(category, kNoRoomMessage);
    return false;
  }
  try {
    if (!operation(*room)) {
      if (quiet == nullptr || !((*room).*quiet)()) logger->logError(category, failure_message);
      return false;
    }
  } catch (const std::exception& error) {
    logger->logError(category, error.what());
    return false;
  }
  return true;
}

}  // namespace

bool OrvaneClient::ChangeSource(SourceType type, int deviceId) {
  static const std::string kCategory = "OrvaneClient::ChangeSource";
  return RunGuarded(CurrentRoom(), kCategory, "Failed to ChangeSource!",
                    [&](Room& room) { return room.ChangeSource(type, deviceId); });
}

bool OrvaneClient::PutVideoFrame(unsigned char* data, size_t size, size_t stride,
                                 StreamType eSourceType) {
  static const std::string kCategory = "OrvaneClient::PutVideoFrame";
  return RunGuarded(
      CurrentRoom(), kCategory, "Failed to PutVideoFrame!",
      [&](Room& room) { return room.PutVideoFrame(data, size, stride, eSourceType); },
      &Room::Recovering);
}

bool OrvaneClient::PutAudioFrame(unsigned char* data, size_t size, StreamType eSourceType) {
  static const std::string kCategory = "OrvaneClient::PutAudioFrame";
  return RunGuarded(
      CurrentRoom(), kCategory, "Failed to PutAudioFrame!",
      [&](Room& room) { return room.PutAudioFrame(data, size, eSourceType); },
      &Room::Recovering);
}

void OrvaneClient::StartScreenSharing(const MediaSettings& media_settings) {
  static const std::string kCategory = "OrvaneClient::StartScreenSharing";
  auto room = CurrentRoom();
  if (!room) {
    Logger::getInstance()->logError(kCategory, kNoRoomMessage);
    return;
  }
  room->StartScreenSharing(media_settings);
}

void OrvaneClient::StartScreenSharing(const MediaSettings& media_settings,
                                      const DesktopShareOptions& options) {
  static const std::string kCategory = "OrvaneClient::StartScreenSharing";
  auto room = CurrentRoom();
  if (!room) {
    Logger::getInstance()->logError(kCategory, kNoRoomMessage);
    return;
  }
  room->StartScreenSharing(media_settings, options);
}

void OrvaneClient::StopScreenSharing() {
  static const std::string kCategory = "OrvaneClient::StopScreenSharing";
  auto room = CurrentRoom();
  if (!room) {
    Logger::getInstance()->logError(kCategory, kNoRoomMessage);
    return;
  }
  room->StopScreenSharing();
}

std::vector<FileInfo> OrvaneClient::GetUserFileList() {
  static const std::string kCategory = "OrvaneClient::GetUserFileList";
  auto room = CurrentRoom();
  if (!room) {
    Logger::getInstance()->logError(kCategory, kNoRoomMessage);
    return {};
  }
  return room->GetUserFileList();
}

void OrvaneClient::SetConnectionObserver(IConnectionObserver* observer) {
  connection_observer_.store(observer);
}

void OrvaneClient::OnReconnecting(const std::string& reason, int attempt) {
  Notifying notifying(*this);
  if (auto* observer = connection_observer_.load()) observer->OnReconnecting(reason, attempt);
}

void OrvaneClient::OnReconnected() {
  Notifying notifying(*this);
  if (auto* observer = connection_observer_.load()) observer->OnReconnected();
}

template <typename Call>
void OrvaneClient::Tell(Call&& call) {
  // If the application drops its last reference during the call, Destroy
  // sees that it runs inside a notification; the client's destructor then
  // waits for this call to end.
  Notifying notifying(*this);
  if (auto* observer = client_observer_.load()) call(*observer);
}

void OrvaneClient::OnRoomConnected(const RoomParameters& parameters) {
  Tell([&](IOrvaneClientObserver& observer) { observer.OnRoomConnected(parameters); });
}

void OrvaneClient::OnRoomConnectError(const std::string& message) {
  Tell([&](IOrvaneClientObserver& observer) { observer.OnError(message); });
}

void OrvaneClient::OnRoomDisconnected() {
  Notifying notifying(*this);
  auto* observer = client_observer_.load();
  if (observer == nullptr) return;
  observer->OnRoomDisconnected();
  // The room is still inside its own notification chain (often on one of its
  // transport threads), so it is released later, off that chain. (Expired
  // when the application released the client in the call above.)
  std::weak_ptr<OrvaneClient> weak_self = weak_from_this();
  if (weak_self.expired()) return;
  MainLoop::Post([weak_self]() {
    if (auto client = weak_self.lock()) client->ReleaseRoomIfDisconnected();
  });
}

void OrvaneClient::ReleaseRoomIfDisconnected() {
  std::shared_ptr<Room> released;
  {
    std::lock_guard<std::mutex> lock(room_mutex_);
    if (room_ && room_->DisconnectionReported()) released.swap(room_);
  }
  if (released) ReleaseRoom(std::move(released));
}

void OrvaneClient::OnStreamCreated(long streamId, StreamType type, bool isLocal, int order,
                                   const std::string& name, const std::string& participantId,
                                   const Participant::Status& status) {
  Tell([&](IOrvaneClientObserver& observer) {
    observer.OnStreamCreated(streamId, name, participantId, type, isLocal, order, status);
  });
}

void OrvaneClient::OnStreamRemoved(long streamId) {
  Tell([&](IOrvaneClientObserver& observer) { observer.OnStreamRemoved(streamId); });
}

void OrvaneClient::OnPublishComplete(long streamId, std::string invitationToken) {
  Tell([&](IOrvaneClientObserver& observer) {
    observer.OnPublishComplete(streamId, invitationToken);
  });
}

void OrvaneClient::OnStreamMute(long streamId, bool audio_muted, bool video_muted) {
  Tell([&](IOrvaneClientObserver& observer) {
    observer.OnStreamMute(streamId, audio_muted, video_muted);
  });
}

void OrvaneClient::OnOrderChanged(const std::map<long, int>& order) {
  Tell([&](IOrvaneClientObserver& observer) { observer.OnOrderChanged(order); });
}

void OrvaneClient::OnError(const std::string& message) {
  Tell([&](IOrvaneClientObserver& observer) { observer.OnError(message); });
}

void OrvaneClient::OnSendTranscriptMessage(const std::string& participant_id,
                                           const std::string& message) {
  Tell([&](IOrvaneClientObserver& observer) {
    observer.OnTranscript(participant_id, message, "");
  });
}

void OrvaneClient::OnShareTranscript(const std::string& participant_id,
                                     const std::string& original_text,
                                     const std::string& translated_text) {
  Tell([&](IOrvaneClientObserver& observer) {
    observer.OnTranscript(participant_id, original_text, translated_text);
  });
}

}  // namespace orvane_sdk
