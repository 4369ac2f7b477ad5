#ifndef ORVANE_SDK_ORVANE_CLIENT_IMPL_H
#define ORVANE_SDK_ORVANE_CLIENT_IMPL_H

// The object behind IOrvaneClient:
//   1. checks the application's arguments (exceptions with fixed messages);
//   2. creates one Room per ConnectTo and forwards room calls to it;
//   3. translates the room's notifications for the application's observer;
//   4. releases the room once it reports that it is disconnected.
// Application calls run on application threads; room notifications arrive on
// signalling and media threads. room_mutex_ guards only the room pointer and
// is never held while the room or the application is called.
// Every notification is counted while the application runs, and the client's
// destructor waits until none is in progress: once the application's release
// of its last reference has returned, its observer is never called again. An
// application that drops its last reference inside a notification hears
// nothing more, and the client (with its room) is destroyed on the library's
// teardown thread (Teardown), never inside the room's own call chain. A room
// replaced by ConnectTo, or one that has reported its disconnection, is
// released there as well.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "IRoomObserver.h"
#include "MainLoop.h"
#include "RoomConnectParams.h"
#include "orvane_sdk/orvane_client.h"

namespace orvane_sdk {

class Room;

extern const char kVersionSDK[];

class OrvaneClient : public IOrvaneClient,
                     public IRoomObserver,
                     public std::enable_shared_from_this<OrvaneClient> {
 public:
  OrvaneClient();
  ~OrvaneClient() override;

  // The deleter of every client the factory makes.
  static void Destroy(OrvaneClient* client);

  // IOrvaneClient
  bool Initialize(const std::string& server, LogLevel logLevel,
                  IOrvaneClientObserver* clientObserver, SourceMode sourceMode) override;
  void Configure(const OrvaneSettings& settings) override;
  void ConnectTo(const std::string& roomName, const std::string& name,
                 const std::string& password, int accessPin, int ownerPin, bool sendAudio,
                 bool sendVideo, IFrameModifier* frameModifier) override;
  void ConnectTo(const std::string& invitationToken, const std::string& roomName,
                 const std::string& name, const std::string& password, bool sendAudio,
                 bool sendVideo, IFrameModifier* frameModifier) override;
  bool Subscribe(long streamId, MediaSettings& mediaSettings,
                 IStreamSubscriber* streamSubscriber) override;
  void Unsubscribe(long streamId) override;
  void SetStreamMediaSettings(long streamId, MediaSettings& mediaSettings) override;
  void ApplyTransform(long streamId, MediaSettings& settings) override;
  void UpdateVideoCaps(int width, int height, int fps) override;
  bool Disconnect() override;
  bool SendVideo(bool send) override;
  bool SendAudio(bool send) override;
  bool RaiseHand(bool raise) override;
  std::vector<SourceInfo> GetSources(SourceType type) override;
  bool ChangeSource(SourceType type, int deviceId) override;
  bool PutVideoFrame(unsigned char* data, size_t size, size_t stride,
                     StreamType eSourceType) override;
  bool PutAudioFrame(unsigned char* data, size_t size, StreamType eSourceType) override;
  void StartScreenSharing(const MediaSettings& media_settings) override;
  void StartScreenSharing(const MediaSettings& media_settings,
                          const DesktopShareOptions& options) override;
  void StopScreenSharing() override;
  std::vector<FileInfo> GetUserFileList() override;
  void SetConnectionObserver(IConnectionObserver* observer) override;

  // IRoomObserver
  void OnRoomConnected(const RoomParameters& parameters) override;
  void OnRoomConnectError(const std::string& message) override;
  void OnRoomDisconnected() override;
  void OnStreamCreated(long streamId, StreamType type, bool isLocal, int order,
                       const std::string& name, const std::string& participantId,
                       const Participant::Status& status) override;
  void OnStreamRemoved(long streamId) override;
  void OnPublishComplete(long streamId, std::string invitationToken) override;
  void OnStreamMute(long streamId, bool audio_muted, bool video_muted) override;
  void OnOrderChanged(const std::map<long, int>& order) override;
  void OnError(const std::string& message) override;
  void OnSendTranscriptMessage(const std::string& participant_id,
                               const std::string& message) override;
  void OnShareTranscript(const std::string& participant_id, const std::string& original_text,
                         const std::string& translated_text) override;
  void OnReconnecting(const std::string& reason, int attempt) override;
  void OnReconnected() override;

 private:
  // The parameters both ConnectTo forms share.
  RoomConnectParams Params(const std::string& roomName, const std::string& name,
                           const std::string& password, bool sendAudio, bool sendVideo,
                           IFrameModifier* frameModifier) const;
  void StartRoom(const RoomConnectParams& params);
  std::shared_ptr<Room> CurrentRoom() const;
  // Calls the application's observer, if any, counted in notifying_.
  template <typename Call>
  void Tell(Call&& call);
  // Counts a notification in progress for as long as it exists: in the
  // client (notifying_, for the destructor) and on this thread (for Destroy).
  class Notifying {
   public:
    explicit Notifying(OrvaneClient& client);
    ~Notifying();
    Notifying(const Notifying&) = delete;
    Notifying& operator=(const Notifying&) = delete;

   private:
    OrvaneClient& client_;
  };
  // Waits until no notification is in progress (on other threads).
  void WaitForNotifications();
  // Drops the room (on the teardown thread) if it is still the current one
  // and has reported its disconnection; runs on the main loop thread, never
  // inside the room's call.
  void ReleaseRoomIfDisconnected();

  std::string server_;
  mutable std::mutex room_mutex_;
  std::shared_ptr<Room> room_;  // guarded by room_mutex_
  std::atomic<IOrvaneClientObserver*> client_observer_{nullptr};
  std::atomic<IConnectionObserver*> connection_observer_{nullptr};
  std::mutex notify_mutex_;  // guards notifying_
  std::condition_variable notifications_ended_;
  int notifying_ = 0;  // notifications in progress
  SourceMode source_mode_ = kInternalSourceMode;

  static MainLoop main_loop_;
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_ORVANE_CLIENT_IMPL_H
