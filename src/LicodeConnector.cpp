/*
 * Speaks Socket.IO over a WebSocket to a Licode media server. ConnectToRoom decodes the base64
 * token, builds the URL and connects; the open packet sets the keep-alive timings, and the connect
 * packet "40" starts the keep-alive thread and sends the token. The join is confirmed either by an
 * acknowledgement "success", which keeps the plain mode, or by a "connected" event, which switches
 * to the mode where every event is acknowledged and sent packets are held until their delivery
 * acknowledgement. Requests go out through Send or SendText under ws_mutex_ and return their
 * request number, and end_reported_ lets only the first of OnRoomDisconnected and
 * OnRoomConnectionFailed reach the observer.
 */
#include "LicodeConnector.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "Logger/Logger.h"
#include "Logger/Redact.h"
#include "UrlEncoding.h"
#include "Utility.h"
#include "WebSocket.h"

namespace orvane_sdk {

// The Engine.IO version 3 WebSocket path; both URL forms built by BuildUrl end with it.
const char LicodeConnector::kWebSocketUrl[] = "/socket.io/?EIO=3&transport=websocket";
// No deployment endpoint is built in: without a host the connector tries the
// local machine.
const char LicodeConnector::kDefaultHost[] = "127.0.0.1:8080";

namespace {

const char kBrowser[] = "chrome-stable";

// Copies the text into the document's allocator with its explicit length, so the value does not
// depend on the caller's string staying alive.
rapidjson::Value Text(const std::string& text, rapidjson::Document::AllocatorType& allocator) {
  return rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// Stream ids travel as JSON numbers: anything but a decimal integer would
// change the packet's structure.
long StreamIdNumber(const std::string& stream_id) {
  long id = 0;
  if (!Utility::ParseStreamId(stream_id, &id)) {
    throw std::invalid_argument("Stream id is not a decimal number: " + stream_id);
  }
  return id;
}

// Returns one shared null value for a missing key or a non-object, so callers can chain lookups
// and read empty values instead of branching on each level.
const rapidjson::Value& MemberOrNull(const rapidjson::Value& object, const char* key) {
  static const rapidjson::Value kNull;
  if (!object.IsObject()) return kNull;
  auto member = object.FindMember(key);
  return member == object.MemberEnd() ? kNull : member->value;
}

}  // namespace

LicodeConnector::LicodeConnector(ILicodeConnectorObserver* client)
    : observer_(client), web_socket_(std::make_shared<WebSocket>()) {}

LicodeConnector::~LicodeConnector() {
  // Detaches from the transport first, then stops and joins the keep-alive thread so that it does
  // not outlive the members it uses.
  web_socket_->SetObserver(nullptr);
  StopAmAliveSending();
}

std::string LicodeConnector::BuildUrl(const RoomConnectParams& connect_params,
                                      const std::string& token_json) {
  rapidjson::Document token;
  Utility::ParseJson(token_json, token, "");
  if (!connect_params.is_new_signalling) {
    return "wss://" + Utility::GetStringValueFromJson(token, "host") + kWebSocketUrl;
  }
  std::string url = connect_params.host_.empty()
                        ? std::string("ws://") + kDefaultHost
                        : "wss://" + connect_params.host_;
  url += kWebSocketUrl;
  url += "&tokenId=" + UrlEncode(Utility::GetStringValueFromJson(token, "tokenId"));
  url += "&host=" + UrlEncode(Utility::GetStringValueFromJson(token, "host"));
  url += std::string("&secure=") +
         (Utility::GetBoolValueFromJson(token, "secure") ? "true" : "false");
  url += "&signature=" + UrlEncode(Utility::GetStringValueFromJson(token, "signature"));
  return url;
}

void LicodeConnector::ConnectToRoom(const RoomConnectParams& connect_params,
                                    std::shared_ptr<Credentials> credentials) {
  static const std::string kCategory = "LicodeConnector::ConnectToRoom";
  if (!credentials) {
    const std::string message = "No credentials have been accepted";
    Logger::getInstance()->logError(kCategory, message);
    throw std::invalid_argument(message);
  }
  // The token is base64-encoded JSON; it is parsed here with the category before anything is
  // stored or any connection starts.
  const std::string token_json = Utility::Decode64(credentials->nuve_id_);
  rapidjson::Document token;
  Utility::ParseJson(token_json, token, kCategory);
  const std::string url = BuildUrl(connect_params, token_json);
  Logger::getInstance()->logInfo(kCategory, "Connecting to " + RedactSignallingText(url));

  {
    // Credentials and token are stored under ws_mutex_ because GetCredentials and SendToken read
    // them from other threads.
    std::lock_guard<std::mutex> lock(ws_mutex_);
    credentials_ = std::move(credentials);
    token_json_ = token_json;
  }
  // Outside ws_mutex_: the transport's callback mutex comes first in the lock
  // order.
  web_socket_->Connect(url, this);
}

std::shared_ptr<Credentials> LicodeConnector::GetCredentials() {
  std::lock_guard<std::mutex> lock(ws_mutex_);
  return credentials_;
}

// ---------------------------------------------------------------------------
// Sending

int LicodeConnector::Send(const std::string& key, rapidjson::Document& json, bool add_null) {
  return Send(key, json, nullptr, add_null);
}

int LicodeConnector::Send(const std::string& key, long value, bool add_null) {
  rapidjson::Document none;
  return Send(key, none, &value, add_null);
}

// The request number is message_id_ before the increment, and it advances even when the transport
// refuses the packet, so numbers are not reused; -1 means the connector has stopped or the send
// was refused.
int LicodeConnector::Send(const std::string& key, rapidjson::Document& json, long* value,
                          bool add_null) {
  // Checked before taking the lock: once SendWebSocketDisconnect or a lost connection has set it,
  // no further event is encoded or sent.
  if (ws_stopped_.load()) return -1;
  std::lock_guard<std::mutex> lock(ws_mutex_);
  const int request_number = message_id_;
  // Any mode other than WithACK is encoded as WithoutACK.
  const eSignallingType mode = signalling_type_.load() == WithACK ? WithACK : WithoutACK;
  const std::string packet =
      Message::EncodeEvent(mode, key, &json, value, add_null, request_number, socketgd_);
  // In WithACK mode each packet is kept under its delivery id socketgd_ until OnSocketGdAck erases
  // it; pending_order_ keeps the same ids oldest first for the eviction below.
  if (mode == WithACK) {
    std::lock_guard<std::mutex> pending_lock(pending_msg_mutex_);
    // Nothing is ever sent again from here: a server that does not
    // acknowledge must not make it grow without end. The oldest go first.
    while (pending_messages_.size() >= kMaxPendingDeliveries) {
      pending_messages_.erase(pending_order_.front());
      pending_order_.pop_front();
    }
    pending_messages_[socketgd_] = packet;
    pending_order_.push_back(socketgd_);
    ++socketgd_;
  }
  Logger::getInstance()->logInfo("LicodeConnector::Send", RedactSignallingText(packet));
  const bool accepted = web_socket_->Send(packet);
  ++message_id_;
  return accepted ? request_number : -1;
}

// Sends the text as it is, or with the counter as a Socket.IO event with a number: request 7 and
// data ["unsubscribe",5] become 427["unsubscribe",5]. Without the counter success returns 0, so -1
// stays the only failure.
int LicodeConnector::SendText(const std::string& data, bool use_msg_counter) {
  if (ws_stopped_.load()) return -1;
  std::lock_guard<std::mutex> lock(ws_mutex_);
  int request_number = -1;
  std::string packet = data;
  if (use_msg_counter) {
    request_number = message_id_++;
    packet = "42" + std::to_string(request_number) + data;
  }
  Logger::getInstance()->logInfo("LicodeConnector::Send", RedactSignallingText(packet));
  const bool accepted = web_socket_->Send(packet);
  if (!accepted) return -1;
  return use_msg_counter ? request_number : 0;
}

void LicodeConnector::SendACK(int ack_id) {
  // A negative delivery id is not acknowledged.
  if (ack_id < 0) return;
  SendText(Message::EncodeDeliveryAck(ack_id), false);
}

// Copies the token under the lock, then builds the packet outside it; parse failures are ignored
// here because ConnectToRoom already parsed the same text.
void LicodeConnector::SendToken() {
  std::string token_json;
  {
    std::lock_guard<std::mutex> lock(ws_mutex_);
    token_json = token_json_;
  }
  rapidjson::Document payload(rapidjson::kObjectType);
  rapidjson::Document token;
  // Read once already when the connection started.
  Utility::TryParseJson(token_json, token, nullptr);
  payload.AddMember("token", rapidjson::Value(token, payload.GetAllocator()),
                    payload.GetAllocator());
  Send("token", payload, false);
}

void LicodeConnector::SendWebSocketDisconnect() {
  // exchange lets only the first caller on any thread go on. "41" closes the Socket.IO namespace,
  // ws_stopped_ then refuses all later sends, and the close waits for the queued packets.
  if (socketio_disconnect_sent_.exchange(true)) return;
  std::lock_guard<std::mutex> lock(ws_mutex_);
  Logger::getInstance()->logInfo("LicodeConnector::Send", "41");
  web_socket_->Send("41");
  ws_stopped_.store(true);
  // The disconnection notice and "41" are written before the close.
  web_socket_->CloseAfterQueued();
}

// ---------------------------------------------------------------------------
// Keep-alive

void LicodeConnector::StartAmAliveSending() {
  // Starts the thread only while the keep-alive is wanted and none is running, and only when
  // ws_stopped_ was set, clearing it so sends are accepted; the call from the "40" packet and the
  // one from the join confirmation therefore start at most one thread.
  std::lock_guard<std::mutex> lock(am_alive_mutex_);
  if (!send_am_alive_.load() || am_alive_thread_.joinable()) return;
  if (!ws_stopped_.exchange(false)) return;
  am_alive_thread_ = std::thread(&LicodeConnector::AmAliveSending, this);
}

// Pings every interval and ends the connection after interval plus time-out without any packet:
// with 25000 ms and 20000 ms, a ping goes out every 25 s and 45 s of silence aborts.
void LicodeConnector::AmAliveSending() {
  using Clock = std::chrono::steady_clock;
  const auto interval = std::chrono::milliseconds(ping_interval_.load());
  // Engine.IO's rule: a server that sends nothing, not even the answer to a
  // ping, for an interval and a time-out is gone.
  const auto silence_limit = interval + std::chrono::milliseconds(ping_timeout_.load());
  auto next_ping = Clock::now() + interval;
  std::unique_lock<std::mutex> lock(am_alive_mutex_);
  while (send_am_alive_.load()) {
    // last_packet_ holds steady_clock ticks written by OnMessage on the I/O thread; the wait ends
    // at whichever comes first, the next ping or the end of the allowed silence.
    const auto silent_until = Clock::time_point(Clock::duration(last_packet_.load())) + silence_limit;
    if (am_alive_cond_.wait_until(lock, std::min(next_ping, silent_until),
                                  [this] { return !send_am_alive_.load(); })) {
      break;
    }
    const auto now = Clock::now();
    const auto silent_for = now - Clock::time_point(Clock::duration(last_packet_.load()));
    if (silent_for >= silence_limit) {
      // am_alive_mutex_ is released before Abort, so that OnConnectionLost on the I/O thread,
      // which takes it in StopAmAliveSending, is not blocked.
      lock.unlock();
      // The transport reports the end on its own thread (OnConnectionLost).
      web_socket_->Abort("No packet from the media server for " +
                         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            silent_for)
                                            .count()) +
                         " ms");
      return;
    }
    // A wake-up for the silence check before the ping is due only loops again.
    if (now < next_ping) continue;
    // The keep-alive mutex is released while sending so that StopAmAliveSending is not held up
    // behind a send; the server's answer "3" refreshes last_packet_ in OnMessage.
    lock.unlock();
    {
      std::lock_guard<std::mutex> send_lock(ws_mutex_);
      web_socket_->Send("2");
    }
    // The next ping is timed from this send, not from the previous schedule.
    next_ping = now + interval;
    lock.lock();
  }
}

// The thread is taken out under the lock but joined outside it, because AmAliveSending must take
// am_alive_mutex_ to see the stop and return; joining while holding it would never end.
void LicodeConnector::StopAmAliveSending() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(am_alive_mutex_);
    send_am_alive_.store(false);
    am_alive_cond_.notify_all();
    thread = std::move(am_alive_thread_);
  }
  if (thread.joinable()) thread.join();
}

// ---------------------------------------------------------------------------
// Leaving

void LicodeConnector::Disconnect() {
  // A second call only logs, so the disconnection event and the close are sent once.
  if (disconnect_requested_.exchange(true)) {
    Logger::getInstance()->logInfo("LicodeConnector::Disconnect", "Already disconnecting");
    return;
  }
  rapidjson::Document none;
  // The disconnection event goes out first, while sends are still accepted. In WithoutACK mode
  // "41" and the close follow at once; in WithACK mode only the close follows here, and a delivery
  // acknowledgement arriving after the keep-alive stopped sends "41" in OnSocketGdAck.
  Send(Message::kDisconnectionEvent, none, true);
  StopAmAliveSending();
  if (signalling_type_.load() == WithoutACK) {
    SendWebSocketDisconnect();
  } else {
    std::lock_guard<std::mutex> lock(ws_mutex_);
    web_socket_->CloseAfterQueued();
  }
}

void LicodeConnector::DetachObserver() { web_socket_->SetObserver(nullptr); }

// The number of WithACK packets still awaiting their delivery acknowledgement; the eviction in
// Send keeps it bounded.
size_t LicodeConnector::PendingDeliveries() {
  std::lock_guard<std::mutex> lock(pending_msg_mutex_);
  return pending_messages_.size();
}

// ---------------------------------------------------------------------------
// Requests

int LicodeConnector::SubscribeToStream(const std::string& stream_id, int max_video_bw) {
  Logger::getInstance()->logInfo("LicodeConnector::SubscribeToStream", stream_id);
  // A stream id that is not a decimal number throws invalid_argument before anything is sent.
  const long id = StreamIdNumber(stream_id);
  rapidjson::Document payload(rapidjson::kObjectType);
  auto& allocator = payload.GetAllocator();
  payload.AddMember("streamId", static_cast<int64_t>(id), allocator);
  payload.AddMember("audio", true, allocator);
  payload.AddMember("video", true, allocator);
  payload.AddMember("maxVideoBW", max_video_bw, allocator);
  payload.AddMember("data", false, allocator);
  payload.AddMember("browser", kBrowser, allocator);
  payload.AddMember("encryptTransport", true, allocator);
  payload.AddMember("offerFromErizo", true, allocator);
  rapidjson::Value mute(rapidjson::kObjectType);
  mute.AddMember("audio", false, allocator);
  mute.AddMember("video", false, allocator);
  payload.AddMember("muteStream", mute, allocator);
  return Send("subscribe", payload, true);
}

int LicodeConnector::UnsubscribeFromStream(const std::string& stream_id) {
  Logger::getInstance()->logInfo("LicodeConnector::UnsubscribeFromStream", stream_id);
  const long id = StreamIdNumber(stream_id);
  // Built by hand and sent with the counter so the request carries its number; the id is already a
  // number, so nothing needs quoting.
  return SendText("[\"unsubscribe\"," + std::to_string(id) + "]", true);
}

int LicodeConnector::PublishMedia(const std::string& label, const bool& has_video,
                                  const bool& desktop_share, long replaces) {
  // Without credentials or a room nothing is sent and -1 is returned, the same value as a refused
  // send.
  std::shared_ptr<Credentials> credentials = GetCredentials();
  if (!credentials || !credentials->room_) {
    Logger::getInstance()->logError("LicodeConnector::PublishMedia",
                                    "No credentials have been received, cannot publish media");
    return -1;
  }
  rapidjson::Document payload(rapidjson::kObjectType);
  auto& allocator = payload.GetAllocator();
  payload.AddMember("state", "erizo", allocator);
  payload.AddMember("data", false, allocator);
  // A desktop share sends no audio and is marked as a screen in the payload and in the attributes;
  // replaces equal to 0 means no stream is replaced.
  payload.AddMember("audio", !desktop_share, allocator);
  payload.AddMember("video", has_video, allocator);
  payload.AddMember("encryptTransport", true, allocator);
  if (desktop_share) payload.AddMember("screen", true, allocator);
  payload.AddMember("label", Text(label, allocator), allocator);
  rapidjson::Value attributes(rapidjson::kObjectType);
  if (desktop_share) attributes.AddMember("screenStream", true, allocator);
  attributes.AddMember("participantId", Text(credentials->_id_, allocator), allocator);
  attributes.AddMember("username", Text(credentials->name_, allocator), allocator);
  if (replaces != 0) attributes.AddMember("replacesStream", static_cast<int64_t>(replaces), allocator);
  payload.AddMember("attributes", attributes, allocator);
  rapidjson::Value mute(rapidjson::kObjectType);
  mute.AddMember("audio", false, allocator);
  mute.AddMember("video", false, allocator);
  payload.AddMember("muteStream", mute, allocator);
  payload.AddMember("minVideoBW", credentials->room_->GetMinBw(), allocator);
  payload.AddMember("maxVideoBW", credentials->room_->GetMaxBw(), allocator);
  payload.AddMember("scheme", "notify-break-recover", allocator);
  return Send("publish", payload, true);
}

int LicodeConnector::UnpublishMedia(long stream_id) { return Send("unpublish", stream_id, true); }

int LicodeConnector::SendConnectionMessage(const std::string& connection_id,
                                           const std::string& erizo_id,
                                           rapidjson::Document& message) {
  rapidjson::Document payload(rapidjson::kObjectType);
  auto& allocator = payload.GetAllocator();
  payload.AddMember("connectionId", Text(connection_id, allocator), allocator);
  payload.AddMember("erizoId", Text(erizo_id, allocator), allocator);
  payload.AddMember("msg", rapidjson::Value(message, allocator), allocator);
  payload.AddMember("browser", kBrowser, allocator);
  return Send("connectionMessage", payload, true);
}

int LicodeConnector::SendOffer(const std::string& connection_id, const std::string& erizo_id,
                               const std::string& sdp) {
  rapidjson::Document message(rapidjson::kObjectType);
  message.AddMember("type", "offer", message.GetAllocator());
  message.AddMember("sdp", Text(sdp, message.GetAllocator()), message.GetAllocator());
  return SendConnectionMessage(connection_id, erizo_id, message);
}

int LicodeConnector::SendAnswer(const std::string& connection_id, const std::string& erizo_id,
                                const std::string& sdp) {
  rapidjson::Document message(rapidjson::kObjectType);
  message.AddMember("type", "answer", message.GetAllocator());
  message.AddMember("sdp", Text(sdp, message.GetAllocator()), message.GetAllocator());
  return SendConnectionMessage(connection_id, erizo_id, message);
}

int LicodeConnector::SendIceCandidate(const std::string& connection_id,
                                      const std::string& erizo_id, const int& line_index,
                                      std::string msid, const std::string& candidate) {
  rapidjson::Document message(rapidjson::kObjectType);
  auto& allocator = message.GetAllocator();
  message.AddMember("type", "candidate", allocator);
  rapidjson::Value body(rapidjson::kObjectType);
  body.AddMember("sdpMLineIndex", line_index, allocator);
  // The mids "audio0" and "video1" are sent as the numbers 0 and 1; any other mid goes as text. A
  // non-negative line index puts "a=" before the candidate.
  if (msid == "audio0") {
    body.AddMember("sdpMid", 0, allocator);
  } else if (msid == "video1") {
    body.AddMember("sdpMid", 1, allocator);
  } else {
    body.AddMember("sdpMid", Text(msid, allocator), allocator);
  }
  body.AddMember("candidate", Text(line_index >= 0 ? "a=" + candidate : candidate, allocator),
                 allocator);
  message.AddMember("candidate", body, allocator);
  return SendConnectionMessage(connection_id, erizo_id, message);
}

bool LicodeConnector::SendStreamMessage(const std::string& stream_id,
                                        const std::string& erizo_id,
                                        rapidjson::Document& config) {
  rapidjson::Document payload(rapidjson::kObjectType);
  auto& allocator = payload.GetAllocator();
  payload.AddMember("streamId", Text(stream_id, allocator), allocator);
  payload.AddMember("erizoId", Text(erizo_id, allocator), allocator);
  rapidjson::Value msg(rapidjson::kObjectType);
  msg.AddMember("type", "updatestream", allocator);
  msg.AddMember("config", rapidjson::Value(config, allocator), allocator);
  payload.AddMember("msg", msg, allocator);
  payload.AddMember("browser", kBrowser, allocator);
  // Turns the request number into success, -1 being the only failure.
  return Send("streamMessage", payload, true) != -1;
}

bool LicodeConnector::UpdateStream(const std::string& stream_id, const std::string& erizo_id,
                                   bool mute_audio, bool mute_video) {
  rapidjson::Document config(rapidjson::kObjectType);
  auto& allocator = config.GetAllocator();
  rapidjson::Value mute(rapidjson::kObjectType);
  mute.AddMember("audio", mute_audio, allocator);
  mute.AddMember("video", mute_video, allocator);
  config.AddMember("muteStream", mute, allocator);
  return SendStreamMessage(stream_id, erizo_id, config);
}

bool LicodeConnector::UpdateStreamSlideshow(const std::string& stream_id,
                                            const std::string& erizo_id, bool slide_show_mode) {
  rapidjson::Document config(rapidjson::kObjectType);
  config.AddMember("slideShowMode", slide_show_mode, config.GetAllocator());
  return SendStreamMessage(stream_id, erizo_id, config);
}

// ---------------------------------------------------------------------------
// Transport events (I/O thread)

void LicodeConnector::OnConnected() {}

void LicodeConnector::OnConnectError(eSocketError error) {
  // Any step other than Resolve and Connect keeps the handshake text.
  std::string step = "handshake error";
  if (error == eSocketError::Resolve) step = "resolve error";
  if (error == eSocketError::Connect) step = "connection error";
  const std::string reason = "Cannot connect to the web socket: " + step;
  Logger::getInstance()->logError("LicodeConnector::ConnectToRoom", reason);
  ReportConnectionFailed(reason);
}

void LicodeConnector::OnDisconnected() {
  ws_stopped_.store(true);
  Logger::getInstance()->logInfo("LicodeConnector", "Disconnected from Licode");
  ReportDisconnected();
}

void LicodeConnector::OnReadError() {
  // The peer ended the connection: Disconnect sends what it still can and closes, then the end is
  // reported, at most once through end_reported_.
  Disconnect();
  ReportDisconnected();
}

void LicodeConnector::OnConnectionLost(const std::string& reason) {
  Logger::getInstance()->logError("LicodeConnector", "Connection to Licode lost: " + reason);
  // The keep-alive stops before the report, and ws_stopped_ refuses every later send.
  StopAmAliveSending();
  ws_stopped_.store(true);
  ReportConnectionFailed(reason);
}

void LicodeConnector::ReportDisconnected() {
  // With a null observer the flag is left unset; otherwise only the first of the two reports
  // reaches the observer.
  if (observer_ != nullptr && !end_reported_.exchange(true)) observer_->OnRoomDisconnected();
}

void LicodeConnector::ReportConnectionFailed(const std::string& reason) {
  if (observer_ != nullptr && !end_reported_.exchange(true)) {
    observer_->OnRoomConnectionFailed(reason);
  }
}

void LicodeConnector::OnMessage(const std::string& message) {
  // Every packet, the pong "3" included, resets the silence timer; "3" is neither logged nor
  // dispatched.
  last_packet_.store(std::chrono::steady_clock::now().time_since_epoch().count());
  if (message == "3") return;
  Logger::getInstance()->logInfo("LicodeConnector::OnMessage", RedactSignallingText(message));
  // The packet that confirms the join still belongs to the join dialogue.
  const bool joined = joined_.load();
  try {
    Dispatch(message);
  } catch (const std::exception& error) {
    // In the join dialogue a packet that cannot be handled ends the
    // connection (the transport reports the exception); afterwards one bad
    // packet is dropped and the room goes on.
    if (!joined) throw;
    Logger::getInstance()->logError(
        "LicodeConnector::OnMessage",
        std::string("Dropped a packet that could not be handled (") + error.what() +
            "): " + RedactSignallingText(message));
  }
}

void LicodeConnector::Dispatch(const std::string& message) {
  Message decoded;
  decoded.FillFromString(message);
  const int code = decoded.GetId();

  // In WithACK mode every event is acknowledged before it is handled, except the open and connect
  // packets, undecodable ones and delivery acknowledgements themselves, so a handler that throws
  // does not leave the packet unacknowledged.
  if (signalling_type_.load() == WithACK && code != 0 && code != 40) {
    const std::string type = decoded.GetType();
    if (type != "unknown" && type != Message::kDeliveryAckEvent) SendACK(decoded.GetSocketGd());
  }

  switch (code) {
    case 0:
      HandleOpenPacket(decoded);
      return;
    case 40:
      StartAmAliveSending();
      SendToken();
      return;
    case 43:
      if (observer_ != nullptr) HandleAcknowledgement(decoded, message);
      return;
    default:
      if (observer_ == nullptr) {
        Logger::getInstance()->logDebug(
            "LicodeConnector::OnMessage",
            "Observer is null. Unprocessed message: " + RedactSignallingText(message));
        return;
      }
      HandleEvent(decoded);
  }
}

void LicodeConnector::HandleOpenPacket(const Message& message) {
  rapidjson::Document open;
  // pingTimeout is kept when absent or not positive; pingInterval below kMinPingIntervalMs is
  // raised to that floor and logged.
  Utility::ParseJson(message.GetBodyStr(ZeroMessage), open, "");
  const int timeout = Utility::GetIntValueFromJson(open, "pingTimeout");
  if (timeout > 0) ping_timeout_.store(timeout);
  const int interval = Utility::GetIntValueFromJson(open, "pingInterval");
  if (interval <= 0) {
    // A zero interval would turn the keep-alive into a busy loop.
    Logger::getInstance()->logWarning(
        "LicodeConnector::OnMessage",
        "No usable pingInterval, keeping " + std::to_string(ping_interval_.load()) + " ms");
    return;
  }
  if (interval < kMinPingIntervalMs) {
    Logger::getInstance()->logWarning(
        "LicodeConnector::OnMessage",
        "pingInterval " + std::to_string(interval) + " ms is below the floor, using " +
            std::to_string(kMinPingIntervalMs) + " ms");
  }
  ping_interval_.store(std::max(interval, kMinPingIntervalMs));
}

void LicodeConnector::HandleAcknowledgement(const Message& message, const std::string& text) {
  const std::string type = message.GetType();
  const int request_id = message.GetRequestId();
  // "success" confirms the join in the mode without delivery acknowledgements.
  if (type == "success") {
    OnJoinConfirmed(WithoutACK, message.GetBodyStr(WithoutACK));
  } else if (Utility::IsStringNumber(type)) {
    if (message.GetArraySize() == 3) {
      long stream_id = 0;
      try {
        stream_id = std::stol(type);
      } catch (const std::out_of_range&) {
        Logger::getInstance()->logInfo("LicodeConnector::OnMessage",
                                       "Unknown message format: " + RedactSignallingText(text));
        return;
      }
      observer_->OnMediaStreamPublished(request_id, stream_id, message.GetArrayData(1),
                                        message.GetArrayData(2));
    } else {
      Logger::getInstance()->logInfo("LicodeConnector::OnMessage",
                                     "Unknown message format: " + RedactSignallingText(text));
    }
  } else if (type == "true") {
    // A bare "true" answers an unsubscribe; a longer answer confirms a subscription with its
    // erizoId and connectionId.
    if (message.GetArraySize() < 2) {
      observer_->OnRemoteStreamUnSubscribed(request_id);
    } else {
      observer_->OnRemoteStreamSubscribed(request_id, message.GetArrayData(1),
                                          message.GetArrayData(2));
    }
  } else if (type == "false") {
    Logger::getInstance()->logInfo("LicodeConnector::OnMessage",
                                   "Failed to subscribe to stream! " + RedactSignallingText(text));
    observer_->OnRequestRefused(request_id, message.GetArrayData(1));
  } else if (type == "error") {
    const std::string reason = RedactSignallingText(message.GetArrayData(1));
    // Before the join an error is the refusal of the token: the failure is reported before
    // Disconnect, so the end reported later by the transport adds nothing through end_reported_.
    if (joined_.load()) {
      Logger::getInstance()->logError("LicodeConnector::OnMessage",
                                      "The media server refused a request: " + reason);
      observer_->OnRequestRefused(request_id, reason);
      return;
    }
    // The server refuses the token, and closes the connection next.
    const std::string failure = "The media server refused the join: " + reason;
    Logger::getInstance()->logError("LicodeConnector::OnMessage", failure);
    ReportConnectionFailed(failure);
    Disconnect();
  } else {
    Logger::getInstance()->logInfo("LicodeConnector::OnMessage",
                                   "Recieved unknown message type: " + RedactSignallingText(type));
  }
}

void LicodeConnector::OnJoinConfirmed(eSignallingType mode, const std::string& body) {
  // The mode is stored before the keep-alive starts and the observer is told, so later sends
  // already use it; an empty body leaves the observer untold.
  signalling_type_.store(mode);
  joined_.store(true);
  StartAmAliveSending();
  if (!body.empty() && observer_ != nullptr) {
    std::shared_ptr<Credentials> credentials = GetCredentials();
    observer_->OnRoomConnected(body, credentials ? credentials->_id_ : std::string());
  }
}

void LicodeConnector::HandleEvent(const Message& message) {
  const std::string type = message.GetType();
  const eSignallingType mode = signalling_type_.load();
  if (type == "connected") {
    // Dispatch checked for acknowledgement under the mode held before this packet, so the
    // "connected" event is acknowledged here after the switch to WithACK.
    signalling_type_.store(WithACK);
    SendACK(message.GetSocketGd());
    OnJoinConfirmed(WithACK, message.GetBodyStr(WithACK));
    return;
  }
  // Events after the join are decoded with the mode read at the start of this call.
  const std::string body = message.GetBodyStr(mode);
  if (type == "onAddStream") {
    if (!body.empty()) observer_->OnStreamAdded(body);
  } else if (type == "onRemoveStream") {
    if (!body.empty()) {
      rapidjson::Document removed;
      Utility::ParseJson(body, removed, "");
      observer_->OnStreamRemoved(Utility::GetLongValueFromJson(removed, "id"));
    }
  } else if (type == "stream_message_erizo") {
    if (!body.empty()) OnStreamMessageErizo(body);
  } else if (type == "connection_message_erizo") {
    if (!body.empty()) OnConnectionMessageErizo(body);
  } else if (type == "onUpdateAttributeStream") {
    if (!body.empty()) OnUpdateAttribureStream(body);
  } else if (type == "onDataStream") {
    if (!body.empty()) OnDataStream(body);
  } else if (type == Message::kDeliveryAckEvent) {
    OnSocketGdAck(body);
  } else {
    Logger::getInstance()->logInfo("LicodeConnector::OnMessage",
                                   "Recieved unknown message type: " + RedactSignallingText(type));
  }
}

// The acknowledged packet leaves both the map and the order list; an id not pending changes
// nothing.
void LicodeConnector::OnSocketGdAck(const std::string& body) {
  if (!body.empty()) {
    rapidjson::Document ack;
    Utility::ParseJson(body, ack, "");
    const int id = Utility::GetIntValueFromJson(ack, "id");
    std::lock_guard<std::mutex> lock(pending_msg_mutex_);
    if (pending_messages_.erase(id) > 0) {
      pending_order_.erase(std::find(pending_order_.begin(), pending_order_.end(), id));
    }
  }
  // Once the keep-alive has stopped, as Disconnect does, a delivery acknowledgement, such as the
  // one for the disconnection event, sends "41" and the close; SendWebSocketDisconnect runs only
  // once.
  if (!send_am_alive_.load()) SendWebSocketDisconnect();
}

void LicodeConnector::OnStreamMessageErizo(const std::string& body) {
  static const char kCategory[] = "LicodeConnector::OnStreamMessageErizo";
  Logger::getInstance()->logInfo(kCategory, RedactSignallingText(body));
  if (observer_ == nullptr) return;
  rapidjson::Document message;
  Utility::ParseJson(body, message, kCategory);
  // A missing "mess" yields an empty type; the id comes from peerId, else streamId, else stays 0.
  const rapidjson::Value& mess = MemberOrNull(message, "mess");
  const std::string type = Utility::GetStringValueFromJson(mess, "type");
  const std::string erizo_id = Utility::GetStringValueFromJson(mess, "erizoId");
  long id = 0;
  const rapidjson::Value& peer_id = MemberOrNull(message, "peerId");
  const rapidjson::Value& stream_id = MemberOrNull(message, "streamId");
  if (peer_id.IsInt64()) {
    id = static_cast<long>(peer_id.GetInt64());
  } else if (stream_id.IsInt64()) {
    id = static_cast<long>(stream_id.GetInt64());
  }
  // Only "started" is passed on; other stream message types are logged and dropped.
  if (type == "started") observer_->OnRemoteStreamStarted(id, erizo_id);
}

void LicodeConnector::OnConnectionMessageErizo(const std::string& body) {
  static const char kCategory[] = "LicodeConnector::OnConnectionMessageErizo";
  Logger::getInstance()->logInfo(kCategory, RedactSignallingText(body));
  if (observer_ == nullptr) return;
  rapidjson::Document message;
  Utility::ParseJson(body, message, kCategory);
  const std::string connection_id = Utility::GetStringValueFromJson(message, "connectionId");
  const std::string erizo_id = Utility::GetStringValueFromJson(message, "erizoId");
  const rapidjson::Value& evt = MemberOrNull(message, "evt");
  const std::string type = Utility::GetStringValueFromJson(evt, "type");
  // Any other connection event type is ignored.
  if (type == "answer") {
    observer_->OnAnswer(connection_id, Utility::GetStringValueFromJson(evt, "sdp"));
  } else if (type == "offer") {
    observer_->OnOffer(connection_id, erizo_id, Utility::GetStringValueFromJson(evt, "sdp"));
  } else if (type == "ready") {
    observer_->OnRemoteStreamReady(connection_id);
  } else if (type == "failed") {
    observer_->OnConnectionFailed(connection_id, Utility::GetStringValueFromJson(evt, "reason"));
  }
}

void LicodeConnector::OnUpdateAttribureStream(const std::string& body) {
  static const char kCategory[] = "LicodeConnector::OnUpdateAttribureStream";
  if (observer_ == nullptr) return;
  rapidjson::Document message;
  Utility::ParseJson(body, message, kCategory);
  const rapidjson::Value& attrs = MemberOrNull(message, "attrs");
  // Attributes that are missing or not an object reach the observer as "{}".
  observer_->OnUpdateAttribureStream(attrs.IsObject() ? Utility::ToCompactJson(attrs) : "{}");
}

void LicodeConnector::OnDataStream(const std::string& body) {
  static const char kCategory[] = "LicodeConnector::OnDataStream";
  if (observer_ == nullptr) return;
  rapidjson::Document message;
  Utility::ParseJson(body, message, kCategory);
  // A missing "msg" reaches the observer as "{}", otherwise as compact JSON.
  const bool has_msg = message.IsObject() && message.HasMember("msg");
  observer_->OnDataStream(has_msg ? Utility::ToCompactJson(message["msg"]) : "{}");
}

}  // namespace orvane_sdk
