#ifndef ORVANE_SDK_ROOM_H
#define ORVANE_SDK_ROOM_H

// One conference connection: credentials, both signalling connections, the
// participant list, the streams (through the stream manager) and the local
// speaker's transcripts.
//
//   1. Connect (application thread) fetches the access token and picks the
//      signalling scheme. Old scheme: participant credentials, then the Licode
//      and the moderation connections at once. New scheme: the moderation
//      connection alone; its join acceptance (moderation thread) brings the
//      credentials, an invitation token when needed, and starts Licode. A
//      moderation server that closes before accepting makes the room fall back
//      to the old scheme.
//   2. The Licode join (Licode thread) is reported as OnRoomConnected; the room
//      subscribes to the streams already there and publishes its camera.
//   3. Moderation events go to the participant roster (ParticipantRoster.h),
//      which tells the application of members, mute and order; transcripts
//      pass through. The room's own camera, once announced by the media
//      server, starts speech recognition.
//   4. Publications, subscriptions and their negotiation are routed between
//      the Licode connector, the stream manager and the streams; the screen
//      share's rules are ScreenShare's (ScreenShare.h), the SDP edits
//      SdpUtils'.
//   5. Once joined, a lost connection is recovered (ConnectionRecovery.h,
//      on its thread): a lost signalling connection by a full rejoin
//      (TearDown, then Rejoin: fresh credentials as Connect got them; the
//      media server's confirmation republishes and resubscribes), a failed
//      media connection by replacing just it, with every other one that is
//      disconnected at that moment (DisconnectedMedia.h). Subscriptions that the
//      recovery removes keep their subscriber for the same participant's next
//      stream of the type (SubscriptionCarryOver.h).
//   6. Disconnect, a failure before the join, or a recovery that gives up
//      (each but Disconnect reported with OnError) closes both connections
//      and stops the streams; OnRoomDisconnected follows exactly once, when
//      the last of them is gone.
//
// Threads: application threads call the public operations; connector events
// arrive on each transport's I/O thread with its callback mutex held; stream
// events on GStreamer threads; speech results on the speech backend's threads
// (the speech SDK's, or the library's main loop), and speech failures there or
// on the thread that starts recognition; the recovery's work on its thread.
// Lock order: a transport's callback mutex, then the roster's mutex (held while
// the application hears OnStreamCreated, OnStreamMute and OnOrderChanged), then
// the stream manager's registry lock. state_mutex_ and the screen share's mutex
// come last and are never held while anything else is called. A screen share's
// publish acknowledgement may wait (on the Licode thread, callback mutex held)
// for the StartScreenSharing that is sending its request to learn its number;
// sending takes only the connector's send mutex.
// The destructor stops the recovery and detaches from both connectors before
// releasing them, so no callback outlives the room; it must not run inside a
// connector callback. It waits for a recovery step in progress (at most one
// HTTPS request).

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ConnectionRecovery.h"
#include "DisconnectedMedia.h"
#include "Credentials.h"
#include "ILicodeConnectorObserver.h"
#include "IRoomObserver.h"
#include "ISpeechRecognizeObserver.h"
#include "ParticipantRoster.h"
#include "RoomConnectParams.h"
#include "ScreenShare.h"
#include "SubscriptionCarryOver.h"
#include "media_elements/IStream.h"
#include "media_elements/IStreamObserver.h"
#include "middleware/IMWConnector.h"
#include "middleware/IMWConnectorObserver.h"
#include "orvane_sdk/orvane_client.h"
#include "orvane_sdk/participant.h"

namespace orvane_sdk {

class LicodeConnector;
class RoomCredentials;
class SpeechRecognitionManager;
class StreamManager;

class Room : public ILicodeConnectorObserver,
             public media_elements::IStreamObserver,
             public middleware::IMWConnectorObserver,
             public ISpeechRecognizeObserver,
             public IRecoveryWork,
             public std::enable_shared_from_this<Room> {
 public:
  explicit Room(IRoomObserver* observer);
  ~Room() override;

  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  // Runs the service's HTTPS requests on the caller's thread and starts the
  // signalling; throws on failure (missing parameters, failed requests).
  void Connect(const RoomConnectParams& params);
  void Disconnect();
  void SetSettings(const OrvaneSettings& settings);

  bool FollowStream(long streamId, MediaSettings& mediaSettings, IStreamSubscriber* subscriber);
  void UnfollowStream(long streamId);
  void SetStreamMediaSettings(long streamId, MediaSettings& mediaSettings);
  void ApplyTransform(long streamId, MediaSettings& settings);
  bool SendAudio(bool send);
  bool SendVideo(bool send);
  bool ChangeSource(SourceType type, int deviceId);
  bool PutVideoFrame(unsigned char* data, size_t size, size_t stride, StreamType type);
  bool PutAudioFrame(unsigned char* data, size_t size, StreamType type);
  // Once the room is joined: publishes the screen with the screen settings
  // given to SetSettings (the argument is not used) and, in the second form,
  // these capture options. A second start while a share is asked for or
  // running is refused (logged). Stop before the media server acknowledged
  // the share withdraws it; stop without a share does nothing.
  void StartScreenSharing(const MediaSettings& settings);
  void StartScreenSharing(const MediaSettings& settings, const DesktopShareOptions& options);
  void StopScreenSharing();
  std::vector<FileInfo> GetUserFileList();

  // A recovery runs, or a publication it replaced has not taken a frame yet:
  // frames the application pushes may be refused meanwhile (logged once by
  // the room).
  bool Recovering() const {
    return recovery_.Active() || republishing_camera_.load() || republishing_screen_.load();
  }

  // True once this room has told its observer that it is disconnected; lets
  // the facade release exactly the room that reported.
  bool DisconnectionReported() const { return disconnection_reported_.load(); }
  // Tells the observer nothing more (a notification already under way
  // completes): for a room that has been replaced but is not released yet.
  void DetachObserver() { observer_.store(nullptr); }

  // How long the media server may take to confirm the join once the Licode
  // connection has started (default kLicodeJoinTimeout); process-wide.
  static void SetLicodeJoinTimeout(std::chrono::milliseconds timeout);
  // How long the media server may take to answer a publish, subscribe or
  // unsubscribe request (default kLicodeRequestTimeout); process-wide.
  static void SetLicodeRequestTimeout(std::chrono::milliseconds timeout);

  // The local offer as the media server expects it (SdpUtils::EditLocalOffer).
  static std::string EditLocalOffer(std::string offer);
  // kSdkMsidPrefix followed by the milliseconds since the Unix epoch.
  static std::string CreateLabel();

  // ILicodeConnectorObserver (Licode I/O thread).
  void OnRoomConnected(std::string json, std::string myParticipantId) override;
  void OnRoomDisconnected() override;
  void OnMediaStreamPublished(int requestId, long streamId, std::string erizoId,
                              std::string connectionId) override;
  void OnStreamAdded(std::string json) override;
  void OnStreamRemoved(long streamId) override;
  void OnRemoteStreamSubscribed(int requestId, std::string erizoId,
                                std::string connectionId) override;
  void OnRemoteStreamUnSubscribed(int requestId) override;
  void OnRequestRefused(int requestId, std::string reason) override;
  void OnRemoteStreamStarted(long id, std::string erizoId) override;
  void OnRemoteStreamReady(std::string connectionId) override;
  void OnAnswer(std::string connectionId, std::string sdp) override;
  void OnOffer(std::string connectionId, std::string erizoId, std::string sdp) override;
  void OnUpdateAttribureStream(std::string obj) override;
  void OnDataStream(std::string obj) override;
  void OnRoomConnectionFailed(std::string reason) override;
  void OnConnectionFailed(std::string connectionId, std::string reason) override;

  // IStreamObserver (GStreamer and stream threads; the stream manager).
  void OnOfferCreated(std::string streamId, std::string sdp) override;
  void OnAnswerCreated(std::string streamId, std::string sdp) override;
  void OnIceCandidateCreated(std::string streamId, int lineIndex, std::string msid,
                             std::string candidate) override;
  void OnIceGatheringStateChange(std::string streamId,
                                 media_elements::IceGatheringState state) override;
  void OnStreamCreated(long streamId, const std::string& participantId, StreamType type,
                       bool local) override;
  std::shared_ptr<RoomCredentials> GetRoomCredentials() override;
  int GetStreamOrder(std::string participantId) override;
  bool GetAudioMuted(std::string participantId) override;
  bool GetVideoMuted(std::string participantId) override;
  void SendVoiceActivation(bool active) override;
  void OnError(const std::string& error) override;
  void UpdateQoE(long rtt_ms) override;
  // Also the application's UpdateVideoCaps (through the facade).
  void UpdateVideoCaps(int width, int height, int fps) override;
  void UpdateVideoBitrate(unsigned int bitrate) override;
  void RecreateStream(std::shared_ptr<media_elements::IStream> stream) override;
  void OnIceConnectionStateChange(const std::string& streamId,
                                  media_elements::IceConnectionState state) override;

  // IMWConnectorObserver (moderation I/O thread).
  void OnMWConnected() override;
  void OnMWConnectionError(const std::string& reason, const std::string& message) override;
  void OnMWDisconnected() override;
  void OnMWReconnectionNeeded() override;
  void onMWJoinAccepted(std::shared_ptr<Credentials> credentials) override;
  void Subscribed() override;
  void UnSubscribed() override;
  std::string ShowStatistic() override;
  void OnMuteData(const std::string& participant_id, bool audio_muted, bool video_muted) override;
  void OnMuteUpdate(const std::string& participant_id, bool audio_muted,
                    bool video_muted) override;
  void OnOrderChanged(const std::map<std::string, int>& order) override;
  void OnParticipantAdded(const Participant& participant) override;
  void OnParticipantRemoved(const std::string& participant_id) override;
  void OnTurnOnSubtitles(const std::string& language) override;
  void OnSendTranscriptMessage(const std::string& participant_id,
                               const std::string& message) override;
  void OnShareTranscript(const std::string& participant_id, const std::string& original_text,
                         const std::string& translated_text) override;
  void OnMWConnectionFailed(const std::string& reason) override;

  // ISpeechRecognizeObserver (speech backend threads); a failure is told to
  // the application with OnError.
  void OnSpeechRecognizeSuccess(const std::string& text) override;
  void OnSpeechTranslateSuccess(const std::string& text,
                                std::map<std::string, std::string> translations) override;
  void OnSpeechRecognizeFail(const std::string& reason) override;

  // IRecoveryWork (the recovery thread; Reconnected where the episode ends).
  void Reconnecting(const std::string& reason, int attempt) override;
  void TearDown() override;
  bool Rejoin(std::string* error) override;
  void Replace(const std::vector<std::string>& keys) override;
  void Reconnected() override;
  void GiveUp(const std::string& message) override;
  void Settled() override;

 private:
  using StreamPtr = std::shared_ptr<media_elements::IStream>;

  // Starts a connector unless the room is ending; false when it was not
  // started. ConnectToRoom's exceptions propagate (the flag is reset).
  bool StartLicode(const RoomConnectParams& params, std::shared_ptr<Credentials> credentials);
  bool StartMiddleware(const RoomConnectParams& params, const std::string& token);
  // Connect's work after the checks: the service's HTTPS requests and the
  // start of the signalling; also a rejoin's, which needs the access token
  // (require_token). Throws on failure.
  void StartSignalling(const RoomConnectParams& params, bool require_token);
  // Ends the room with an error when the media server has not confirmed the
  // join in time (checked on the library's loop thread).
  void WatchLicodeJoin(int generation);
  void OnLicodeJoinDeadline(int generation);
  // Publish, subscribe and unsubscribe requests wait for their answer at most
  // the request limit; then the application is told (OnError), the request's
  // state is dropped, and a late answer is ignored (a late publication is
  // unpublished). The room stays up.
  // kResubscribe: a recovery's own subscription in place of a lost one.
  enum class RequestKind { kPublish, kScreenPublish, kSubscribe, kUnsubscribe, kResubscribe };
  void WatchRequest(int request, RequestKind kind);
  void OnRequestDeadline(int request);
  // A refused request's kind; false when it was not waited for (any more).
  bool TakeUnansweredRequest(int request, RequestKind* kind);
  void EndRefusedResubscription(const StreamPtr& stream, const std::string& reason);
  // Marks an answered request; false when its deadline had already passed.
  bool RequestAnswered(int request);
  // Closes both connections and stops the streams (Disconnect's work).
  void Shutdown();
  // A failure after Connect returned. Once the room has been joined, a
  // recovery takes it; otherwise it is told to the application and the whole
  // room is closed, so that OnRoomDisconnected follows.
  void FailConnection(const std::string& message);
  // A connection (open: its flag) has ended. True when the room is closing
  // anyway: the end was expected, and may complete the disconnection;
  // otherwise the caller reports the failure.
  bool ConnectionEnded(std::atomic<bool>& open);
  // A media connection of this stream is lost while signalling is alive;
  // the connections disconnected at that moment are lost with it.
  void MediaFailed(long streamId, const std::string& reason);
  // Hands one loss to the recovery; false when the room does not recover it.
  bool ReportMediaLoss(long streamId, const std::string& reason);
  void CheckIceDisconnected(long streamId, unsigned long check);
  // What the recovery calls a medium: "camera", "screen" or
  // "subscription:<id>".
  std::string MediaKey(long streamId);
  void ReplaceCamera();
  void ReplaceScreen();
  void ReplaceSubscription(long streamId);
  // Removes a stream on the room's own account and tells the application;
  // a remote one's subscriber is kept for its successor. False when the
  // stream was not registered.
  bool DropStream(long streamId);
  void KeepFollow(long streamId, const StreamPtr& stream);
  SubscriptionCarryOver::Owner OwnerOf(const StreamPtr& stream);
  bool IsFormerPublication(long streamId);
  // The stream that a remote stream replaces after its publisher's recovery
  // (attribute "replacesStream"), or 0.
  long ReplacedStreamOf(const StreamPtr& stream);
  // The subscription of the replaced stream, kept since its removal or taken
  // off it, for its successor; false when there is none.
  bool TakeOverFollow(long replaced, SubscriptionCarryOver::Follow* follow);
  void InformClientIfNeed();
  // A frame the application pushed, taken or not: a replaced publication is
  // done once it takes one; a refusal during a recovery is logged once.
  bool FrameOutcome(bool taken, StreamType type, const char* category);
  // options: the capture options of this share, or null to keep the last ones.
  void StartScreenShare(const DesktopShareOptions* options);

  bool UpdateStreamMute();
  void FixVideoSize(MediaSettings& settings);
  void ParseStreams(const std::string& json);
  void SubscribeToStream(const std::string& json, RequestKind kind = RequestKind::kSubscribe);
  // The stream of a subscribe or unsubscribe request, taken off the pending
  // list; null when the request is not pending.
  StreamPtr TakePendingStream(int requestId);
  // Whether the room no longer holds |stream| (its publisher left).
  bool WasRemoved(const StreamPtr& stream);
  void HandleCandidatesFromSdp(const std::string& connectionId, const std::string& sdp);
  void CreateSpeechRecognizer(const std::string& language);
  // The Licode connector and the ids of the stream named by the decimal text
  // of its id, for a message about that stream; false when there is no
  // connector or no such stream (logged under category).
  bool SignallingTarget(const std::string& streamId, const std::string& category,
                        std::shared_ptr<LicodeConnector>* licode,
                        media_elements::StreamParams* params);
  static void LogMute(const std::string& participant_id, bool audio_muted, bool video_muted);

  std::shared_ptr<LicodeConnector> Licode();
  middleware::IMWConnectorPtr Middleware();
  std::shared_ptr<SpeechRecognitionManager> Recognizer();
  std::shared_ptr<RoomCredentials> RoomSettings();

  std::atomic<IRoomObserver*> observer_;  // the facade; not owned; null once destruction begins
  const std::shared_ptr<StreamManager> stream_manager_;
  ParticipantRoster roster_;
  ScreenShare screen_share_;
  SubscriptionCarryOver carry_over_;

  std::mutex state_mutex_;  // guards the members below up to the atomics
  RoomConnectParams app_params_;  // as the application gave them, for a rejoin
  RoomConnectParams connect_params_;
  std::shared_ptr<Credentials> credentials_;
  std::string access_token_;
  std::string access_token_failure_;  // why the last access token request failed; "" when it did not
  std::shared_ptr<LicodeConnector> licode_connector_;
  middleware::IMWConnectorPtr middleware_connector_;
  // Connectors replaced while they were calling us; released with the room,
  // never on their own threads.
  std::vector<middleware::IMWConnectorPtr> retired_connectors_;
  // Connectors a recovery took down (detached); released once it has ended.
  std::vector<std::shared_ptr<void>> abandoned_connectors_;
  // Ids of this room's publications that a recovery replaced: never
  // subscribed, should the server still list them.
  std::set<long> former_publications_;
  // Media connections that are "disconnected", each with its pending check.
  DisconnectedMedia disconnected_media_;
  std::shared_ptr<SpeechRecognitionManager> speech_recognition_manager_;
  SpeechSettings speech_settings_;
  std::map<int, StreamPtr> pending_streams_;
  std::map<int, RequestKind> unanswered_requests_;
  std::set<int> expired_requests_;  // answered too late, if at all
  std::string webcam_stream_label_;

  std::atomic<long> my_webcam_stream_id_{0};
  std::atomic<bool> send_audio_{true};
  std::atomic<bool> send_video_{true};
  std::atomic<bool> need_send_candidates_{false};
  std::atomic<media_elements::IceGatheringState> prevGatheringState_{
      media_elements::kIceStateNew};
  std::atomic<bool> has_licode_connection_{false};
  std::atomic<bool> has_mw_connection_{false};
  std::atomic<bool> has_streams_{false};
  // Set (under state_mutex_) by Disconnect and by a failure: no connection is
  // started any more and connection ends are expected.
  std::atomic<bool> disconnecting_{false};
  std::atomic<bool> disconnection_reported_{false};
  std::atomic<bool> licode_joined_{false};
  std::atomic<bool> ever_joined_{false};
  std::atomic<int> licode_generation_{0};
  std::atomic<bool> republish_screen_{false};
  std::atomic<bool> frames_refusal_logged_{false};
  // Own publications that the next camera / screen publication replaces.
  std::atomic<long> replaced_camera_{0};
  std::atomic<long> replaced_screen_{0};
  // A recovery replaced the publication; until it takes its first frame.
  std::atomic<bool> republishing_camera_{false};
  std::atomic<bool> republishing_screen_{false};
  std::atomic<bool>& Republishing(StreamType type) {
    return type == eScreen ? republishing_screen_ : republishing_camera_;
  }

  // Last: its thread uses the members above; the destructor stops it first.
  ConnectionRecovery recovery_{this};
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_ROOM_H
