/*
 * Drives the room's signalling with the moderation server over a WebSocket. Outgoing requests are
 * built as JSON documents from a template that carries the current token and are written through
 * SendToSocket. Incoming text arrives on the transport's I/O thread through OnMessage, is parsed
 * and dispatched by method name, and becomes observer calls or automatic replies such as
 * "join-request", "participant-ready" and the answers to "meeting-state" and "stats-update". Three
 * locks split the shared state: state_mutex_ for the connect parameters, token, user name and
 * participant id; ws_mutex_ for the transport handle; and mutex_stats_update for the values
 * reported in stats. is_msg_accepted_ records whether the join was accepted and decides how a
 * server close and an unhandled message are treated.
 */
#include "middleware/MWConnector.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <stdexcept>

#include "Logger/Logger.h"
#include "Logger/Redact.h"
#include "UrlEncoding.h"
#include "Utility.h"
#include "WebSocket.h"
#include "middleware/MWMessage.h"

namespace orvane_sdk {
namespace middleware {

namespace {

rapidjson::Value Text(const std::string& text, rapidjson::Document::AllocatorType& allocator) {
  return rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// The member `key` of params when it is present (of any type).
const rapidjson::Value* Required(const rapidjson::Value& params, const char* key) {
  if (!params.IsObject()) return nullptr;
  auto member = params.FindMember(key);
  return member == params.MemberEnd() ? nullptr : &member->value;
}

}  // namespace

MWConnector::MWConnector(IMWConnectorObserver* observer, std::chrono::milliseconds keep_alive)
    : observer_(observer) {
  std::lock_guard<std::mutex> lock(ws_mutex_);
  // Any exception from building the transport is logged with its own text and rethrown as
  // std::invalid_argument with only a fixed message, so a constructed connector starts with a
  // transport.
  try {
    WebSocketTimeouts timeouts;
    timeouts.keep_alive = keep_alive;
    web_socket_ = std::make_shared<WebSocket>(timeouts);
  } catch (const std::exception& e) {
    const std::string message = "Failed to create WebSocket instance";
    Logger::getInstance()->logError(log_category_, message + ": " + e.what());
    throw std::invalid_argument(message);
  }
}

MWConnector::~MWConnector() {
  // Not under ws_mutex_: SetObserver waits for a running callback, and that
  // callback may be sending.
  if (web_socket_) web_socket_->SetObserver(nullptr);
}

std::string MWConnector::BuildUrl(const RoomConnectParams& connect_params,
                                  const std::string& token) {
  // The newer signalling form also names the room and adds cef=false. Both forms URL-encode the
  // values they carry, so a token with reserved characters stays one query parameter.
  if (connect_params.is_new_signalling) {
    return "wss://" + connect_params.host_ + "/socket/moderation?room=" +
           UrlEncode(connect_params.room_name_) + "&token=" + UrlEncode(token) + "&cef=false";
  }
  return "wss://" + connect_params.host_ + "/socket/moderation?token=" + UrlEncode(token);
}

void MWConnector::ConnectToRoom(const RoomConnectParams& connect_params,
                                const std::string& token) {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    connect_params_ = connect_params;
    token_ = token;
    // A non-empty user_name_ is what lets Disconnect run once; Disconnect clears it.
    user_name_ = connect_params.user_name_;
  }
  // Stored inverted from the send flags; they reach the server only when a "meeting-state"
  // arrives.
  mute_audio_.store(!connect_params.send_audio);
  mute_video_.store(!connect_params.send_video);
  const std::string url = BuildUrl(connect_params, token);
  Logger::getInstance()->logInfo("MWConnector::ConnectToRoom",
                                 "Connecting to " + RedactSignallingText(url));
  std::shared_ptr<WebSocket> web_socket;
  {
    std::lock_guard<std::mutex> lock(ws_mutex_);
    web_socket = web_socket_;
  }
  // Outside ws_mutex_: the transport's callback mutex comes first in the lock
  // order.
  if (web_socket) web_socket->Connect(url, this);
}

std::string MWConnector::ParticipantId() {
  // Empty until a "join-accept" has set it; callers get a copy taken under the lock.
  std::lock_guard<std::mutex> lock(state_mutex_);
  return participant_id_;
}

// The token is copied out so that the template is built without state_mutex_ held. After
// "join-accept" it is the server's new token; use_token false is how the join request leaves it
// out.
rapidjson::Document MWConnector::CreateMessage(const std::string& method, bool use_token) {
  std::string token;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    token = token_;
  }
  return MWMessage::CreateMessageTemplate(method, token, use_token);
}

bool MWConnector::SendToSocket(rapidjson::Document& message) {
  // Serialisation and logging happen before ws_mutex_ is taken. The lock is then held across Send,
  // so sends and Disconnect's CloseAfterQueued are ordered against each other.
  const std::string text = Utility::ToCompactJson(message);
  Logger::getInstance()->logDebug("MWConnector::SendToSocket", RedactSignallingText(text));
  std::lock_guard<std::mutex> lock(ws_mutex_);
  if (!web_socket_) return false;
  return web_socket_->Send(text);
}

// ---------------------------------------------------------------------------
// Outgoing messages

bool MWConnector::Publish(long stream_id) {
  Logger::getInstance()->logInfo("MWConnector::Publish", "streamId: " + std::to_string(stream_id));
  rapidjson::Document message = CreateMessage("publish", true);
  // The long id is widened to int64 so the JSON number keeps its value where long is 32 bits.
  MWMessage::Params(message).AddMember("streamId", static_cast<int64_t>(stream_id),
                                       message.GetAllocator());
  return SendToSocket(message);
}

bool MWConnector::StartDesktopSharing(long stream_id) {
  Logger::getInstance()->logInfo("MWConnector::StartDesktopSharing",
                                 "streamId: " + std::to_string(stream_id));
  rapidjson::Document message = CreateMessage("part-screen-share", true);
  MWMessage::Params(message).AddMember("streamId", static_cast<int64_t>(stream_id),
                                       message.GetAllocator());
  return SendToSocket(message);
}

bool MWConnector::StopDesktopSharing() {
  Logger::getInstance()->logInfo("MWConnector::StopDesktopSharing", "");
  rapidjson::Document message = CreateMessage("stop-sharing", true);
  return SendToSocket(message);
}

bool MWConnector::SendMuteUpdate(bool audio, bool video) {
  Logger::getInstance()->logInfo("MWConnector::SendMuteUpdate ",
                                 std::string("audio: ") + (audio ? "1" : "0") +
                                     " video: " + (video ? "1" : "0"));
  rapidjson::Document message = CreateMessage("mute-update", true);
  auto& allocator = message.GetAllocator();
  rapidjson::Value state(rapidjson::kObjectType);
  // The flags go out as the integers 1 and 0, not as JSON booleans.
  state.AddMember("audio", audio ? 1 : 0, allocator);
  state.AddMember("video", video ? 1 : 0, allocator);
  MWMessage::Params(message).AddMember("state", state, allocator);
  return SendToSocket(message);
}

bool MWConnector::SendVoiceActivated(bool active) {
  // Uses this side's participant id, which is empty before "join-accept"; active becomes the
  // reorder flag.
  return SendVoiceActivation(ParticipantId(), active);
}

bool MWConnector::SendVoiceActivation(const std::string& participant_id, bool reorder) {
  Logger::getInstance()->logInfo("MWConnector::SendVoiceActivation",
                                 "participant: " + participant_id +
                                     " reorder: " + (reorder ? "1" : "0"));
  rapidjson::Document message = CreateMessage("voice-activation", true);
  auto& allocator = message.GetAllocator();
  rapidjson::Value& params = MWMessage::Params(message);
  params.AddMember("participantId", Text(participant_id, allocator), allocator);
  params.AddMember("reorder", reorder, allocator);
  return SendToSocket(message);
}

bool MWConnector::SendLectureLayout() {
  Logger::getInstance()->logInfo("MWConnector::SendLectureLayout", "");
  rapidjson::Document message = CreateMessage("lecture-layout", true);
  auto& allocator = message.GetAllocator();
  rapidjson::Value& params = MWMessage::Params(message);
  params.AddMember("layoutMode", "auto", allocator);
  params.AddMember("lectureLayout", "0_0", allocator);
  params.AddMember("selectedForLecture", rapidjson::Value(rapidjson::kArrayType), allocator);
  return SendToSocket(message);
}

void MWConnector::TurnOnSubtitles(const std::string& language) {
  rapidjson::Document message = CreateMessage("turn-on-subtitles", true);
  auto& allocator = message.GetAllocator();
  rapidjson::Value& params = MWMessage::Params(message);
  params.AddMember("participant", Text(ParticipantId(), allocator), allocator);
  params.AddMember("value", Text(language, allocator), allocator);
  SendToSocket(message);
}

void MWConnector::SendTranscriptMessage(const std::string& text) {
  rapidjson::Document message = CreateMessage("send-transcript-message", true);
  auto& allocator = message.GetAllocator();
  rapidjson::Value& params = MWMessage::Params(message);
  params.AddMember("authorId", Text(ParticipantId(), allocator), allocator);
  params.AddMember("value", Text(text, allocator), allocator);
  // Milliseconds of the system clock since its epoch, so the value follows wall-clock adjustments.
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  params.AddMember("time", now, allocator);
  SendToSocket(message);
}

void MWConnector::ShareTranscript(const std::string& original_language,
                                  const std::string& original_message,
                                  const std::map<std::string, std::string>& translations) {
  rapidjson::Document message = CreateMessage("share-transcript", true);
  auto& allocator = message.GetAllocator();
  // The object holds "original", a null member named by the original language, one string member
  // per translation and an empty "translations" object. The share-transcript branch of Dispatch
  // reads the string members other than "original" as translations.
  rapidjson::Value subtitles(rapidjson::kObjectType);
  subtitles.AddMember("original", Text(original_message, allocator), allocator);
  subtitles.AddMember(Text(original_language, allocator), rapidjson::Value(), allocator);
  for (const auto& translation : translations) {
    subtitles.AddMember(Text(translation.first, allocator), Text(translation.second, allocator),
                        allocator);
  }
  subtitles.AddMember("translations", rapidjson::Value(rapidjson::kObjectType), allocator);
  rapidjson::Value& params = MWMessage::Params(message);
  params.AddMember("participantId", Text(ParticipantId(), allocator), allocator);
  params.AddMember("subtitles", subtitles, allocator);
  SendToSocket(message);
}

bool MWConnector::SendStats(int qoe, const std::string& video_resolution, double bandwidth) {
  rapidjson::Document message = CreateMessage("stats", true);
  auto& allocator = message.GetAllocator();
  rapidjson::Value stats(rapidjson::kObjectType);
  stats.AddMember("qoe", qoe, allocator);
  stats.AddMember("videoResolution", Text(video_resolution, allocator), allocator);
  stats.AddMember("bandwidth", bandwidth, allocator);
  {
    // Codec names are read under mutex_stats_update because SetAudioCodec and SetVideoCodec also
    // run on other threads, including from HandleJoinAccept on the I/O thread.
    std::lock_guard<std::mutex> lock(mutex_stats_update);
    stats.AddMember("audioCodec", Text(audio_codec_, allocator), allocator);
    stats.AddMember("videoCodec", Text(video_codec_, allocator), allocator);
  }
  MWMessage::Params(message).AddMember("stats", stats, allocator);
  return SendToSocket(message);
}

bool MWConnector::SendDisconnect() {
  rapidjson::Document message = CreateMessage("bye", true);
  MWMessage::Params(message).AddMember("reason", "disconnection", message.GetAllocator());
  return SendToSocket(message);
}

bool MWConnector::SendJoinRequest() {
  std::string user_name;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    user_name = user_name_;
  }
  // Built without the token; every access-code field is sent empty.
  rapidjson::Document message = CreateMessage("join-request", false);
  auto& allocator = message.GetAllocator();
  rapidjson::Value& params = MWMessage::Params(message);
  params.AddMember("userName", Text(user_name, allocator), allocator);
  params.AddMember("forceVerify", true, allocator);
  rapidjson::Value credentials(rapidjson::kObjectType);
  credentials.AddMember("pin", rapidjson::Value(rapidjson::kObjectType), allocator);
  credentials.AddMember("inviteToken", "", allocator);
  credentials.AddMember("attendeeAccessCode", "", allocator);
  credentials.AddMember("moderatorAccessCode", "", allocator);
  credentials.AddMember("panelistAccessCode", "", allocator);
  credentials.AddMember("viewerAccessCode", "", allocator);
  params.AddMember("credentials", credentials, allocator);
  return SendToSocket(message);
}

bool MWConnector::SendParticipantReady() {
  rapidjson::Document message = CreateMessage("participant-ready", true);
  auto& allocator = message.GetAllocator();
  rapidjson::Value devices(rapidjson::kObjectType);
  devices.AddMember("audio", 0, allocator);
  devices.AddMember("video", 0, allocator);
  MWMessage::Params(message).AddMember("devices", devices, allocator);
  return SendToSocket(message);
}

// ---------------------------------------------------------------------------
// Statistics inputs

void MWConnector::UpdateQoE(long rtt_ms) {
  // The score is based on half the round trip: up to 199 ms scores 5, then one point less per 100
  // ms, down to 1 from 500 ms. Example: rtt 450 gives 225 and score 4; rtt 1000 gives 500 and
  // score 1.
  const long half = rtt_ms / 2;
  int qoe = 1;
  if (half <= 199) {
    qoe = 5;
  } else if (half <= 299) {
    qoe = 4;
  } else if (half <= 399) {
    qoe = 3;
  } else if (half <= 499) {
    qoe = 2;
  }
  std::lock_guard<std::mutex> lock(mutex_stats_update);
  qoe_ = qoe;
}

void MWConnector::UpdateVideoCaps(int width, int height, int fps) {
  std::lock_guard<std::mutex> lock(mutex_stats_update);
  // Reported as height, "p" and frame rate; 1280x720 at 30 fps becomes "720p30".
  video_resolution_ = std::to_string(height) + "p" + std::to_string(fps);
}

void MWConnector::UpdateVideoBitrate(unsigned long bitrate) {
  std::lock_guard<std::mutex> lock(mutex_stats_update);
  // Kept as is and sent as a double in the next stats reply.
  bandwidth_ = bitrate;
}

void MWConnector::SetAudioCodec(const std::string& audio_codec) {
  std::lock_guard<std::mutex> lock(mutex_stats_update);
  audio_codec_ = audio_codec;
}

void MWConnector::SetVideoCodec(const std::string& video_codec) {
  std::lock_guard<std::mutex> lock(mutex_stats_update);
  video_codec_ = video_codec;
}

// ---------------------------------------------------------------------------
// Leaving

void MWConnector::Disconnect() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Clearing user_name_ under the lock makes this a once-per-connection step: a second call, or
    // one made while the user name is empty, returns without sending.
    if (user_name_.empty()) {
      Logger::getInstance()->logInfo(log_category_,
                                     "Attempt to disconnect websocket again. Discard");
      return;
    }
    user_name_.clear();
  }
  SendDisconnect();
  {
    std::lock_guard<std::mutex> lock(ws_mutex_);
    // "bye" is written before the close.
    if (web_socket_) web_socket_->CloseAfterQueued();
  }
  // A later read error then takes the OnMWReconnectionNeeded branch of OnReadError.
  is_msg_accepted_.store(false);
}

void MWConnector::DetachObserver() {
  std::shared_ptr<WebSocket> web_socket;
  {
    std::lock_guard<std::mutex> lock(ws_mutex_);
    web_socket = web_socket_;
  }
  // Outside ws_mutex_: this waits for a running callback, which may send.
  if (web_socket) web_socket->SetObserver(nullptr);
}

// ---------------------------------------------------------------------------
// Transport events (I/O thread)

void MWConnector::OnConnected() {
  Logger::getInstance()->logInfo(log_category_, "Connected to Middleware");
  if (observer_ != nullptr) observer_->OnMWConnected();
}

void MWConnector::OnConnectError(eSocketError error) {
  // The transport's error enum is reported by its number.
  const std::string reason =
      "Connection to Middleware failed: " + std::to_string(static_cast<int>(error));
  Logger::getInstance()->logError(log_category_, reason);
  if (observer_ != nullptr) observer_->OnMWConnectionFailed(reason);
}

void MWConnector::OnDisconnected() {
  Logger::getInstance()->logInfo(log_category_, "Disconnected from Middleware");
  if (observer_ != nullptr) observer_->OnMWDisconnected();
}

void MWConnector::OnReadError() {
  if (observer_ == nullptr) return;
  // Set by "ready" or "join-accept" and cleared by Disconnect. Before the join is accepted a
  // server close asks the room to reconnect; after it, the close is a failure.
  if (!is_msg_accepted_.load()) {
    observer_->OnMWReconnectionNeeded();
  } else {
    const std::string reason = "The moderation server closed the connection";
    Logger::getInstance()->logError(log_category_, reason);
    observer_->OnMWConnectionFailed(reason);
  }
}

void MWConnector::OnConnectionLost(const std::string& reason) {
  Logger::getInstance()->logError(log_category_, "Connection to Middleware lost: " + reason);
  if (observer_ != nullptr) observer_->OnMWConnectionFailed(reason);
}

void MWConnector::OnMessage(const std::string& text) {
  // The message that accepts the join still belongs to the join dialogue.
  const bool joined = is_msg_accepted_.load();
  try {
    Dispatch(text);
  } catch (const std::exception& error) {
    // In the join dialogue a message that cannot be handled ends the
    // connection (the transport reports the exception); afterwards one bad
    // message is dropped and the room goes on.
    if (!joined) throw;
    Logger::getInstance()->logError(
        log_category_, std::string("Dropped a message that could not be handled (") +
                           error.what() + "): " + RedactSignallingText(text));
  }
}

void MWConnector::Dispatch(const std::string& text) {
  // The room may release this connector from inside an observer call: after
  // the first one, handlers use only locals.
  IMWConnectorObserver* const observer = observer_;
  MWMessage message;
  message.FillFromString(text);
  const std::string params_text = message.GetParams();
  // A message without params is ignored, whatever its method.
  if (params_text.empty()) {
    Logger::getInstance()->logInfo(log_category_,
                                   "Message has no params and should not be processed");
    return;
  }
  rapidjson::Document params;
  Utility::ParseJson(params_text, params, log_category_);
  const std::string method = message.GetMethod();
  // "stats-update" is logged only at debug level; every other method at info.
  if (method == "stats-update") {
    Logger::getInstance()->logDebug("MWConnector::OnMessage ", RedactSignallingText(text));
  } else {
    Logger::getInstance()->logInfo("MWConnector::OnMessage ", RedactSignallingText(text));
  }

  if (method == "ready") {
    is_msg_accepted_.store(true);
    // Marks the join accepted before replying, so a later server close is reported as a failure
    // rather than a reconnection request.
    SendParticipantReady();
  } else if (method == "person-init") {
    // The server's "person-init" is answered with the join request carrying the user name.
    SendJoinRequest();
  } else if (method == "join-accept") {
    // Without participantData the message is ignored; HandleJoinAccept indexes that member without
    // checking it again.
    if (Required(params, "participantData") != nullptr) HandleJoinAccept(params);
  } else if (method == "join-reject") {
    if (observer != nullptr) {
      observer->OnMWConnectionError(Utility::GetStringValueFromJson(params, "reason"),
                                    Utility::GetStringValueFromJson(params, "message"));
    }
  } else if (method == "meeting-state") {
    // Both members must be present because HandleMeetingState indexes "participants" directly, and
    // RapidJSON's operator[] requires the member to exist.
    if (Required(params, "state") != nullptr && Required(params, "participants") != nullptr) {
      HandleMeetingState(observer, params);
    }
  } else if (method == "stats-update") {
    // The values are copied under mutex_stats_update and the lock is released before SendStats,
    // which takes the same non-recursive mutex again for the codec names.
    if (Required(params, "stats") != nullptr) {
      int qoe = 0;
      std::string resolution;
      unsigned long bandwidth = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_stats_update);
        qoe = qoe_;
        resolution = video_resolution_;
        bandwidth = bandwidth_;
      }
      SendStats(qoe, resolution, static_cast<double>(bandwidth));
    }
  } else if (observer == nullptr) {
    return;
  } else if (method == "mute-update") {
    if (const rapidjson::Value* mute = Required(params, "mute")) {
      observer->OnMuteUpdate(Utility::GetStringValueFromJson(params, "participantId"),
                              Utility::GetIntValueFromJson(*mute, "audio") != 0,
                              Utility::GetIntValueFromJson(*mute, "video") != 0);
    }
  } else if (method == "update-layout-order") {
    if (const rapidjson::Value* order = Required(params, "order")) {
      std::map<std::string, int> layout;
      // A non-object order still produces an OnOrderChanged call, with an empty map; non-integer
      // positions are reported as 0.
      if (order->IsObject()) {
        for (const auto& member : order->GetObject()) {
          layout[std::string(member.name.GetString(), member.name.GetStringLength())] =
              member.value.IsInt() ? member.value.GetInt() : 0;
        }
      }
      observer->OnOrderChanged(layout);
    }
  } else if (method == "participant-added") {
    if (const rapidjson::Value* participant = Required(params, "participant")) {
      // Besides OnParticipantAdded, InformRoom reports mute state for participants whose stream id
      // is 1 or more.
      InformRoom(observer, MWMessage::ReadParticipant(*participant));
    }
  } else if (method == "participant-removed") {
    if (Required(params, "participantId") != nullptr) {
      observer->OnParticipantRemoved(Utility::GetStringValueFromJson(params, "participantId"));
    }
  } else if (method == "turn-on-subtitles") {
    if (Required(params, "participant") != nullptr) {
      std::string language = Utility::GetStringValueFromJson(params, "value");
      // Only the part before the first dash is passed on, so "en-US" becomes "en".
      const size_t dash = language.find('-');
      if (dash != std::string::npos) language = language.substr(0, dash);
      observer->OnTurnOnSubtitles(language);
    }
  } else if (method == "send-transcript-message") {
    if (Required(params, "authorId") != nullptr) {
      // The incoming text is read from "result", while outgoing transcript messages use "value".
      observer->OnSendTranscriptMessage(Utility::GetStringValueFromJson(params, "authorId"),
                                         Utility::GetStringValueFromJson(params, "result"));
    }
  } else if (method == "share-transcript") {
    if (Required(params, "participantId") != nullptr) {
      const std::string participant_id = Utility::GetStringValueFromJson(params, "participantId");
      const rapidjson::Value* subtitles = Required(params, "subtitles");
      if (subtitles != nullptr && subtitles->IsObject()) {
        const std::string original = Utility::GetStringValueFromJson(*subtitles, "original");
        for (const auto& member : subtitles->GetObject()) {
          const std::string name(member.name.GetString(), member.name.GetStringLength());
          // Each remaining string member is one translation, so OnShareTranscript runs once per
          // translation. Non-string members, such as the null and object members that
          // ShareTranscript writes, are skipped.
          if (name == "original" || !member.value.IsString()) continue;
          observer->OnShareTranscript(
              participant_id, original,
              std::string(member.value.GetString(), member.value.GetStringLength()));
        }
      }
    }
  }
}

void MWConnector::HandleJoinAccept(const rapidjson::Value& params) {
  // Set first, so a close from this point on, even one that follows from the observer call below,
  // is treated as a failure.
  is_msg_accepted_.store(true);
  auto credentials =
      std::make_shared<Credentials>(Utility::ToCompactJson(params["participantData"]));
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // From here CreateMessage carries the server's token, and voice, subtitle and transcript
    // messages carry this id.
    participant_id_ = credentials->_id_;
    token_ = credentials->token_;
  }
  // Credentials without room settings keep the codec names we have.
  if (credentials->room_) {
    SetVideoCodec(credentials->room_->GetVideoCodecName());
    SetAudioCodec(credentials->room_->GetAudioCodecName());
  }
  // Prepared before the room is told, which may release this connector; the
  // transport handle stays usable on its own.
  rapidjson::Document ready = CreateMessage("participant-ready", true);
  rapidjson::Value devices(rapidjson::kObjectType);
  devices.AddMember("audio", 0, ready.GetAllocator());
  devices.AddMember("video", 0, ready.GetAllocator());
  MWMessage::Params(ready).AddMember("devices", devices, ready.GetAllocator());
  const std::string ready_text = Utility::ToCompactJson(ready);
  std::shared_ptr<WebSocket> web_socket;
  {
    std::lock_guard<std::mutex> lock(ws_mutex_);
    web_socket = web_socket_;
  }
  IMWConnectorObserver* const observer = observer_;
  if (observer != nullptr) observer->onMWJoinAccepted(credentials);
  Logger::getInstance()->logDebug("MWConnector::SendToSocket", RedactSignallingText(ready_text));
  // Sent through the local handle and string without touching members, which the room may have
  // released in onMWJoinAccepted. It is logged the same way SendToSocket logs.
  if (web_socket) web_socket->Send(ready_text);
}

void MWConnector::HandleMeetingState(IMWConnectorObserver* observer,
                                     const rapidjson::Value& params) {
  // The meeting state is answered with the mute flags stored by ConnectToRoom, a voice activation
  // without reorder and the layout request, before any participant is reported; these go out even
  // with no observer.
  SendMuteUpdate(mute_audio_.load(), mute_video_.load());
  SendVoiceActivation(ParticipantId(), false);
  SendLectureLayout();
  if (observer == nullptr) return;
  const rapidjson::Value& participants = params["participants"];
  // A non-object participants member reports nobody.
  if (!participants.IsObject()) return;
  for (const auto& member : participants.GetObject()) {
    InformRoom(observer, MWMessage::ReadParticipant(member.value));
  }
}

void MWConnector::InformRoom(IMWConnectorObserver* observer, const Participant& participant) {
  if (observer == nullptr) return;
  observer->OnParticipantAdded(participant);
  // Only participants with a media stream id of 1 or more get OnMuteData, and always after their
  // OnParticipantAdded.
  if (participant.streams.mediaStreamId >= 1) {
    observer->OnMuteData(participant._id, participant.status.devices.audio != 0,
                         participant.status.devices.video != 0);
  }
}

}  // namespace middleware
}  // namespace orvane_sdk
