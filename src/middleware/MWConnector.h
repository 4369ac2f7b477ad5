#ifndef ORVANE_SDK_MIDDLEWARE_MW_CONNECTOR_H
#define ORVANE_SDK_MIDDLEWARE_MW_CONNECTOR_H

// Client of the moderation server ("middleware") over a secure WebSocket at
// "/socket/moderation".
//
//   1. ConnectToRoom opens the WebSocket with the room's token (and, in the
//      new scheme, the room name) as percent-encoded query values.
//   2. Join dialogue: the server sends "person-init" and we answer
//      "join-request"; it answers "join-accept" (credentials to the room,
//      codecs, "participant-ready") or "join-reject". Or it sends "ready" and
//      we answer "participant-ready".
//   3. "meeting-state" makes us announce our mute state, voice activation and
//      layout, and brings the roster; later messages update participants,
//      mute, order, subtitles and transcripts; "stats-update" asks for our
//      statistics.
//   4. Disconnect sends "bye" and closes; only the first call acts.
//
// Threads: operations come from any thread; messages and transport events,
// and with them every observer call, arrive on the transport's I/O thread.
// Lock order: the transport's callback mutex, then ws_mutex_; state_mutex_
// and mutex_stats_update are never held while another lock is taken.
// Lifetime: released on another thread, the destructor waits for a running
// callback to end, and no observer call follows it. It may also be released
// from inside an observer call: after its first observer call a handler uses
// only locals.

#include <rapidjson/fwd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "IWebSocketObserver.h"
#include "middleware/IMWConnector.h"
#include "middleware/IMWConnectorObserver.h"

namespace orvane_sdk {

class WebSocket;

namespace middleware {

class MWConnector : public IMWConnector,
                    public IWebSocketObserver,
                    public std::enable_shared_from_this<MWConnector> {
 public:
  // Throws std::invalid_argument("Failed to create WebSocket instance") when
  // the transport cannot be created. keep_alive: the open connection is lost
  // (OnMWConnectionFailed) when nothing arrives for this long, a WebSocket
  // ping going out after half of it (the protocol has no keep-alive of its
  // own); zero: none.
  explicit MWConnector(IMWConnectorObserver* observer,
                       std::chrono::milliseconds keep_alive = std::chrono::milliseconds(0));
  ~MWConnector() override;

  // IMWConnector
  void ConnectToRoom(const RoomConnectParams& connect_params, const std::string& token) override;
  bool Publish(long stream_id) override;
  bool StartDesktopSharing(long stream_id) override;
  bool StopDesktopSharing() override;
  bool SendMuteUpdate(bool audio, bool video) override;
  bool SendVoiceActivated(bool active) override;
  void SetAudioCodec(const std::string& audio_codec) override;
  void SetVideoCodec(const std::string& video_codec) override;
  void UpdateQoE(long rtt_ms) override;
  void UpdateVideoCaps(int width, int height, int fps) override;
  void UpdateVideoBitrate(unsigned long bitrate) override;
  void Disconnect() override;
  void TurnOnSubtitles(const std::string& language) override;
  void SendTranscriptMessage(const std::string& message) override;
  void ShareTranscript(const std::string& original_language, const std::string& original_message,
                       const std::map<std::string, std::string>& translations) override;
  void DetachObserver() override;

  bool SendVoiceActivation(const std::string& participant_id, bool reorder);
  bool SendLectureLayout();
  bool SendStats(int qoe, const std::string& video_resolution, double bandwidth);
  bool SendDisconnect();

  // The moderation URL for these parameters and token.
  static std::string BuildUrl(const RoomConnectParams& connect_params, const std::string& token);

  // IWebSocketObserver; called by the transport only.
  void OnConnected() override;
  void OnConnectError(eSocketError error) override;
  void OnDisconnected() override;
  void OnMessage(const std::string& message) override;
  void OnReadError() override;
  void OnConnectionLost(const std::string& reason) override;

 private:
  void Dispatch(const std::string& text);
  rapidjson::Document CreateMessage(const std::string& method, bool use_token);
  bool SendToSocket(rapidjson::Document& message);
  bool SendParticipantReady();
  bool SendJoinRequest();
  // Static: the room may release this connector from inside the calls.
  static void InformRoom(IMWConnectorObserver* observer, const Participant& participant);
  void HandleJoinAccept(const rapidjson::Value& params);
  void HandleMeetingState(IMWConnectorObserver* observer, const rapidjson::Value& params);
  std::string ParticipantId();

  const std::string log_category_ = "MWConnector";
  IMWConnectorObserver* const observer_;  // not owned

  std::mutex state_mutex_;  // guards the four members below
  RoomConnectParams connect_params_;
  std::string token_;           // secret; the participant token once the join is accepted
  std::string participant_id_;  // empty until the join is accepted
  std::string user_name_;       // empty = not connected

  std::atomic<bool> mute_audio_{false};
  std::atomic<bool> mute_video_{false};
  std::atomic<bool> is_msg_accepted_{false};

  std::mutex mutex_stats_update;  // guards the statistics below
  int qoe_ = 0;
  std::string video_resolution_ = "0p0";
  unsigned long bandwidth_ = 0;
  std::string audio_codec_ = "opus";
  std::string video_codec_ = "VP8";

  std::mutex ws_mutex_;  // guards the use of web_socket_
  std::shared_ptr<WebSocket> web_socket_;
};

}  // namespace middleware
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MIDDLEWARE_MW_CONNECTOR_H
