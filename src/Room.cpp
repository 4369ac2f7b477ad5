/*
 * Joins a participant to a conference room over two signalling connections, a moderation connector
 * and a Licode media connector, and routes their callbacks, stream events and the application's
 * calls through one StreamManager, a roster and the observer. Connect gets an access token and, on
 * the old scheme, participant credentials, then starts both connectors; on the new scheme Licode
 * starts only once the moderation server accepts the join. state_mutex_ guards the connectors,
 * credentials, parameters and request maps, atomics carry the connection flags, and
 * disconnecting_, once set, stops every path that would start a connection. Lost media and lost
 * signalling go to recovery_, and TearDown, Rejoin, Replace, Reconnected, GiveUp and Settled are
 * the room's side of that recovery. Shutdown closes everything, and OnRoomDisconnected reaches the
 * observer once no connection or stream remains.
 */
#include "Room.h"

#include <rapidjson/document.h>

#include <chrono>
#include <stdexcept>

#include "CredentialsGetter.h"
#include "LicodeConnector.h"
#include "Logger/Logger.h"
#include "Logger/Redact.h"
#include "MainLoop.h"
#include "NetworkLimits.h"
#include "PersonalRepositoryManager.h"
#include "RoomCredentials.h"
#include "ScreenShare.h"
#include "SpeechRecognitionManager.h"
#include "StreamManager.h"
#include "Utility.h"
#include "media_elements/SdpUtils.h"
#include "middleware/MWConnectorFactory.h"

namespace orvane_sdk {

using media_elements::IceGatheringState;
using media_elements::kIceStateEnd;
using media_elements::kIceStateGathering;
using media_elements::SdpUtils;
using middleware::IMWConnectorPtr;
using middleware::MWConnectorFactory;

namespace {

// What the recovery calls a subscription's media connection: this prefix and
// the stream id.
const std::string kSubscriptionKeyPrefix = "subscription:";

// True for keys such as "subscription:42"; MediaKey gives "camera" and "screen" for this room's
// own publications, and those are false here.
bool IsSubscriptionKey(const std::string& key) {
  return key.compare(0, kSubscriptionKeyPrefix.size(), kSubscriptionKeyPrefix) == 0;
}

}  // namespace

// The roster gets the address of the atomic observer_, so it loads the same observer the room
// does, including the null the destructor stores.
Room::Room(IRoomObserver* observer)
    : observer_(observer),
      stream_manager_(std::make_shared<StreamManager>(this)),
      roster_(stream_manager_.get(), &observer_) {}

// Recovery is stopped and joined before Disconnect, so no recovery thread runs a TearDown or
// Rejoin while the room is being taken apart.
Room::~Room() {
  // A room that is being released has nothing more to tell: the facade may
  // already hold a new room.
  observer_.store(nullptr);
  recovery_.Stop();
  recovery_.Join();
  Disconnect();

  // The connectors are moved out under the lock and released outside it: DetachObserver waits for
  // running callbacks, and those take state_mutex_, so waiting with the lock held could deadlock.
  std::shared_ptr<LicodeConnector> licode;
  IMWConnectorPtr middleware;
  std::vector<IMWConnectorPtr> retired;
  std::vector<std::shared_ptr<void>> abandoned;
  std::shared_ptr<SpeechRecognitionManager> recognizer;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    licode.swap(licode_connector_);
    middleware.swap(middleware_connector_);
    retired.swap(retired_connectors_);
    abandoned.swap(abandoned_connectors_);
    recognizer.swap(speech_recognition_manager_);
    pending_streams_.clear();
  }
  // Each detach waits for a callback that is still running in this room, so
  // that the connectors can be released here, on this thread.
  if (licode) licode->DetachObserver();
  if (middleware) middleware->DetachObserver();
  for (const auto& connector : retired) connector->DetachObserver();
  licode.reset();
  middleware.reset();
  retired.clear();
  abandoned.clear();
  recognizer.reset();
  // The streams stop last, after no connector can report anything more to the room.
  stream_manager_->StopStreams();
}

// ---------------------------------------------------------------------------
// Connection

void Room::Connect(const RoomConnectParams& params) {
  // Stores the caller's parameters before checking them. app_params_ stays as given and is what
  // Rejoin uses; connect_params_ is rewritten by StartSignalling with the scheme actually used.
  // The invitation token of earlier credentials is cleared so that it is not reused.
  static const std::string kCategory = "Room::Connect";
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    app_params_ = params;
    connect_params_ = params;
    if (credentials_) credentials_->invitation_token_.clear();
  }
  // Needs a host, a room, a user name, and either a password or an invite token; otherwise the
  // error is logged and std::invalid_argument thrown, with no connection started.
  if (params.host_.empty() || params.room_name_.empty() || params.user_name_.empty() ||
      (params.password_.empty() && params.invite_token_.empty())) {
    const std::string message = "Some of the connection parameters are missed";
    Logger::getInstance()->logError(kCategory, message);
    throw std::invalid_argument(message);
  }
  send_audio_.store(params.send_audio);
  send_video_.store(params.send_video);
  // The recovery takes the process-wide settings as they are now; a later SetReconnectionSettings
  // affects only the next Connect.
  recovery_.Configure(GetReconnectionSettings());

  try {
    StartSignalling(params, false);
  } catch (...) {
    // The caller learns of the failure from the exception. A connection that
    // did start is closed again and reports its end as usual.
    Logger::getInstance()->logError(kCategory, "Failed to start the signalling connections");
    // With a connection started, Shutdown closes it and the observer later hears
    // OnRoomDisconnected; without one, the room is only marked closing and streamless, so no
    // disconnection is reported for a join that never began.
    if (has_licode_connection_.load() || has_mw_connection_.load()) {
      Shutdown();
    } else {
      disconnecting_.store(true);
      has_streams_.store(false);
    }
    throw;
  }
}

void Room::StartSignalling(const RoomConnectParams& params, bool require_token) {
  static const std::string kCategory = "Room::Connect";
  // A working copy is handed to the token request; the scheme is read from it afterwards and kept
  // in connect_params_ together with the caller's own parameters.
  RoomConnectParams working = params;
  std::string access_token_failure;
  const std::string access_token = CredentialsGetter::GetAccessToken(working, &access_token_failure);
  if (!access_token_failure.empty()) {
    Logger::getInstance()->logWarning(
        kCategory, "The access token request failed (" + access_token_failure + "); joining without");
  }
  // require_token is true only on a rejoin: there a missing token with no invite token fails the
  // attempt instead of joining without one.
  if (require_token && access_token.empty() && working.invite_token_.empty()) {
    throw std::runtime_error("The service gave no access token");
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    access_token_ = access_token;
    connect_params_ = params;
    access_token_failure_ = access_token_failure;
    connect_params_.is_new_signalling = working.is_new_signalling;
  }
  Logger::getInstance()->logInfo(
      kCategory, std::string("Signalling scheme: ") + (working.is_new_signalling ? "new" : "old"));

  std::string token = access_token;
  std::shared_ptr<Credentials> credentials;
  // Old scheme: the participant credentials are fetched now and their token goes to the moderation
  // connector. New scheme: the access token goes there, and the credentials come later through
  // onMWJoinAccepted.
  if (!working.is_new_signalling) {
    credentials = CredentialsGetter::GetParticipantCredentials(working, access_token);
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      credentials_ = credentials;
    }
    if (credentials) token = credentials->token_;
  }

  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Checked under the lock Disconnect sets the flag under, so a Disconnect that came first stops
    // the start here, before any connector exists.
    if (disconnecting_.load()) return;
    has_streams_.store(true);
  }
  if (!working.is_new_signalling) StartLicode(working, credentials);
  StartMiddleware(working, token);
}

// Returns false only when the room is closing. The connector is reused when one exists; after a
// TearDown the slot is empty and a new one is made.
bool Room::StartLicode(const RoomConnectParams& params, std::shared_ptr<Credentials> credentials) {
  std::shared_ptr<LicodeConnector> licode;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (disconnecting_.load()) return false;
    if (!licode_connector_) licode_connector_ = std::make_shared<LicodeConnector>(this);
    licode = licode_connector_;
    // Set before the connection starts: its end may be reported at once.
    has_licode_connection_.store(true);
  }
  // Each start gets a new generation, so a join watch posted for an earlier connector finds a
  // different number and does nothing.
  const int generation = ++licode_generation_;
  try {
    licode->ConnectToRoom(params, std::move(credentials));
  } catch (...) {
    has_licode_connection_.store(false);
    throw;
  }
  // A Disconnect that ran meanwhile may have found the connector before it
  // was connecting.
  if (disconnecting_.load()) {
    licode->Disconnect();
  } else {
    WatchLicodeJoin(generation);
  }
  return true;
}

namespace {
// Process-wide and read each time a join watch is posted, so SetLicodeJoinTimeout affects only
// joins started after it.
std::atomic<std::chrono::milliseconds::rep> g_licode_join_timeout_ms{kLicodeJoinTimeout.count()};
}  // namespace

void Room::SetLicodeJoinTimeout(std::chrono::milliseconds timeout) {
  g_licode_join_timeout_ms.store(timeout.count());
}

namespace {
// The time a watched Licode request may go unanswered; read both when the timer is posted and in
// the error message.
std::atomic<std::chrono::milliseconds::rep> g_licode_request_timeout_ms{
    kLicodeRequestTimeout.count()};

// kind indexes kNames directly, so it must lie between 0 and 4.
const char* RequestName(int kind) {
  static const char* const kNames[] = {"publish", "screen publish", "subscribe", "unsubscribe",
                                       "subscribe"};
  return kNames[kind];
}
}  // namespace

void Room::SetLicodeRequestTimeout(std::chrono::milliseconds timeout) {
  g_licode_request_timeout_ms.store(timeout.count());
}

// A negative id means the request was never sent and is not watched; a room not owned by a
// shared_ptr is not watched either. The timer holds only a weak pointer, so after the room is gone
// it does nothing.
void Room::WatchRequest(int request, RequestKind kind) {
  if (request < 0) return;
  std::weak_ptr<Room> weak_room = weak_from_this();
  if (weak_room.expired()) return;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    unanswered_requests_[request] = kind;
  }
  MainLoop::PostDelayed(std::chrono::milliseconds(g_licode_request_timeout_ms.load()),
                        [weak_room, request]() {
                          if (auto room = weak_room.lock()) room->OnRequestDeadline(request);
                        });
}

// Clears the id from both sets; gives the kind and true only while the request is still waited
// for, false once its deadline has passed or when it was never watched.
bool Room::TakeUnansweredRequest(int request, RequestKind* kind) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  expired_requests_.erase(request);
  auto found = unanswered_requests_.find(request);
  if (found == unanswered_requests_.end()) return false;
  *kind = found->second;
  unanswered_requests_.erase(found);
  return true;
}

// True when the answer came in time. Example: request 7 passes its deadline and is moved to
// expired_requests_; its late answer erases one entry there and returns false. An answer to a
// request never watched also returns true.
bool Room::RequestAnswered(int request) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  unanswered_requests_.erase(request);
  return expired_requests_.erase(request) == 0;
}

// Acts only while the request is still unanswered, and moves it to expired_requests_ so that a
// late answer can be recognised. Its pending stream is moved out and released after the lock.
void Room::OnRequestDeadline(int request) {
  RequestKind kind;
  StreamPtr stream;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    auto found = unanswered_requests_.find(request);
    if (found == unanswered_requests_.end()) return;
    kind = found->second;
    unanswered_requests_.erase(found);
    expired_requests_.insert(request);
    auto pending = pending_streams_.find(request);
    if (pending != pending_streams_.end()) {
      stream = std::move(pending->second);
      pending_streams_.erase(pending);
    }
  }
  if (kind == RequestKind::kScreenPublish) {
    long ignored = 0;
    screen_share_.End(&ignored);  // a late answer is withdrawn at once
  }
  // While closing, no error is reported; the request is still marked expired above.
  if (disconnecting_.load()) return;
  const std::string message =
      std::string("The media server did not answer the ") + RequestName(static_cast<int>(kind)) +
      " request within " + std::to_string(g_licode_request_timeout_ms.load()) + " ms";
  Logger::getInstance()->logError("Room", message);
  if (IRoomObserver* observer = observer_.load()) observer->OnError(message);
}

// A refusal of a request that is no longer waited for is only logged. A refused resubscription
// goes to EndRefusedResubscription, a refused subscription to a stream already removed is only
// logged, and everything else reaches the observer as OnRoomConnectError.
void Room::OnRequestRefused(int requestId, std::string reason) {
  RequestKind kind;
  if (!TakeUnansweredRequest(requestId, &kind)) {
    // Told when its deadline passed, or never waited for (the unsubscribe
    // of a replaced subscription): nothing depends on its answer.
    Logger::getInstance()->logWarning("Room", "The media server refused request " +
                                                  std::to_string(requestId) + ": " + reason);
    return;
  }
  StreamPtr stream = TakePendingStream(requestId);
  if (kind == RequestKind::kResubscribe) {
    EndRefusedResubscription(stream, reason);
    return;
  }
  const bool publication = kind == RequestKind::kPublish || kind == RequestKind::kScreenPublish;
  if (!publication && WasRemoved(stream)) {
    // Its publisher left while the request was on its way: the application
    // has been told the stream was removed, and the refusal adds nothing.
    Logger::getInstance()->logWarning(
        "Room", "The subscription to removed stream " + stream->GetStreamId() +
                    " was refused: " + reason);
    return;
  }
  const std::string message = std::string(publication ? "Publish error: " : "Subscribe error: ") +
                              "the media server refused the request: " + reason;
  Logger::getInstance()->logError("Room", message);
  if (IRoomObserver* observer = observer_.load()) observer->OnRoomConnectError(message);
}

// Without a stream or a parsable id nothing happens. DropStream parks the stream's subscriber for
// a successor, and MediaGone tells the recovery not to wait for this subscription.
void Room::EndRefusedResubscription(const StreamPtr& stream, const std::string& reason) {
  long id = 0;
  if (!stream || !Utility::ParseStreamId(stream->GetStreamId(), &id)) return;
  // Its publisher republished meanwhile, and the server removed the stream
  // before the resubscription reached it: the subscriber waits for the
  // publisher's next stream, and the recovery for nothing more here.
  Logger::getInstance()->logWarning("Room", "The resubscription to stream " + std::to_string(id) +
                                                " was refused: " + reason);
  DropStream(id);
  recovery_.MediaGone(MediaKey(id));
}

// Posts the join deadline for the given connector generation; like WatchRequest it does nothing
// for a room not owned by a shared_ptr.
void Room::WatchLicodeJoin(int generation) {
  std::weak_ptr<Room> weak_room = weak_from_this();
  if (weak_room.expired()) return;  // not owned by a shared pointer: nobody to keep it
  MainLoop::PostDelayed(std::chrono::milliseconds(g_licode_join_timeout_ms.load()),
                        [weak_room, generation]() {
                          if (auto room = weak_room.lock()) room->OnLicodeJoinDeadline(generation);
                        });
}

// Fails the connection only when the watch is for the current connector, the join has not been
// confirmed, the room is not closing, and the Licode connection is still marked open.
void Room::OnLicodeJoinDeadline(int generation) {
  // A connector that a recovery has replaced meanwhile has its own watch.
  if (generation != licode_generation_.load()) return;
  if (licode_joined_.load() || disconnecting_.load() || !has_licode_connection_.load()) return;
  FailConnection("The media server did not confirm the join in time");
}

// Same pattern as StartLicode: created once, with the keep-alive from the recovery settings,
// marked open before it starts, and disconnected at once if a Disconnect ran meanwhile. A throw
// from ConnectToRoom clears the flag and is passed on.
bool Room::StartMiddleware(const RoomConnectParams& params, const std::string& token) {
  IMWConnectorPtr middleware;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (disconnecting_.load()) return false;
    if (!middleware_connector_) {
      middleware_connector_ = MWConnectorFactory::CreateMWConnector(
          this, std::chrono::milliseconds(recovery_.Settings().moderationKeepAliveMs));
    }
    middleware = middleware_connector_;
    has_mw_connection_.store(true);
  }
  try {
    middleware->ConnectToRoom(params, token);
  } catch (...) {
    has_mw_connection_.store(false);
    throw;
  }
  if (disconnecting_.load()) middleware->Disconnect();
  return true;
}

void Room::Disconnect() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Also stops a Connect, or a recovery, that is still in its HTTPS
    // requests from starting the connections.
    disconnecting_.store(true);
  }
  // Between two attempts a recovering room has no connection, and still
  // streams to report gone.
  const bool recovering = recovery_.Active();
  recovery_.Stop();
  if (!has_licode_connection_.load() && !has_mw_connection_.load() && !recovering) return;
  Shutdown();
}

// Unlike TearDown and the destructor, keeps the connectors in the room and only disconnects them.
// The tokens are cleared and the recovery, republication flags and carry-over ended.
// InformClientIfNeed reports only when both connections have also ended; otherwise their end
// callbacks report later.
void Room::Shutdown() {
  std::shared_ptr<SpeechRecognitionManager> recognizer;
  std::shared_ptr<LicodeConnector> licode;
  IMWConnectorPtr middleware;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    disconnecting_.store(true);
    recognizer = speech_recognition_manager_;
    licode = licode_connector_;
    middleware = middleware_connector_;
    access_token_.clear();
    if (credentials_) credentials_->invitation_token_.clear();
  }
  recovery_.Stop();
  republishing_camera_.store(false);
  republishing_screen_.store(false);
  carry_over_.Clear();
  if (recognizer) recognizer->StopRecognition();
  if (licode) licode->Disconnect();
  if (middleware) middleware->Disconnect();
  stream_manager_->StopStreams();
  has_streams_.store(false);
  InformClientIfNeed();
}

// The access-token failure is put in front only before the first Licode join. A room that has
// joined once and is not closing gives the loss to the recovery; if the recovery takes it, nothing
// is reported and nothing is shut down.
void Room::FailConnection(const std::string& failure) {
  std::string message = failure;
  if (!licode_joined_.load()) {
    // A join that fails after the access token could not be had usually
    // fails because of it: say what failed first.
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!access_token_failure_.empty()) {
      message = "The access token request failed (" + access_token_failure_ + "), then: " + message;
    }
  }
  if (ever_joined_.load() && !disconnecting_.load() && recovery_.SignallingLost(message)) return;
  Logger::getInstance()->logError("Room", message);
  if (IRoomObserver* observer = observer_.load()) observer->OnError(message);
  Shutdown();
}

// Marks the given connection closed. True means the end was expected because the room is closing,
// and the disconnection may be reported; false tells the caller that the end is a failure.
bool Room::ConnectionEnded(std::atomic<bool>& open) {
  open.store(false);
  if (!disconnecting_.load()) return false;
  InformClientIfNeed();
  return true;
}

void Room::InformClientIfNeed() {
  if (has_mw_connection_.load() || has_licode_connection_.load() || has_streams_.load()) return;
  // exchange makes the report happen at most once per Room; nothing shown resets the flag.
  if (disconnection_reported_.exchange(true)) return;
  Logger::getInstance()->logInfo("Room::InformClientIfNeed", "Room disconnected");
  if (IRoomObserver* observer = observer_.load()) observer->OnRoomDisconnected();
}

// The speech settings take effect for the next recogniser created; the media settings go straight
// to the stream manager.
void Room::SetSettings(const OrvaneSettings& settings) {
  stream_manager_->SetMediaSettings(settings.webcam_media_settings,
                                    settings.screen_media_settings);
  stream_manager_->SetMaxRemoteStreams(settings.max_remote_streams);
  std::lock_guard<std::mutex> lock(state_mutex_);
  speech_settings_ = settings.speech_settings;
}

// Needs credentials and an access token, so it returns an empty list before the credentials arrive
// or after Shutdown cleared the token. The HTTPS request blocks the calling thread.
std::vector<FileInfo> Room::GetUserFileList() {
  static const std::string kCategory = "Room::GetUserFileList";
  std::shared_ptr<Credentials> credentials;
  std::string access_token;
  std::string host;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    credentials = credentials_;
    access_token = access_token_;
    host = connect_params_.host_;
  }
  if (!credentials || access_token.empty()) {
    Logger::getInstance()->logError(kCategory,
                                    "No credentials to retrieve files from personal repository");
    return {};
  }
  return PersonalRepositoryManager::GetUserFileList(host, credentials->name_, access_token);
}

// Each accessor returns a copy of the pointer taken under the lock, so the caller can use the
// object outside the lock even if Shutdown or TearDown clears the member meanwhile.
std::shared_ptr<LicodeConnector> Room::Licode() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return licode_connector_;
}

IMWConnectorPtr Room::Middleware() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return middleware_connector_;
}

std::shared_ptr<SpeechRecognitionManager> Room::Recognizer() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return speech_recognition_manager_;
}

std::shared_ptr<RoomCredentials> Room::RoomSettings() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  // Null until the credentials have arrived, or when they carry no room settings.
  return credentials_ ? credentials_->room_ : nullptr;
}

// ---------------------------------------------------------------------------
// Moderation connection (moderation I/O thread)

void Room::OnMWConnected() {}

void Room::OnMWConnectionError(const std::string& reason, const std::string& message) {
  Logger::getInstance()->logError(
      "Room::OnMWConnectionError",
      "Failed to connect to Middleware.\nReason: " + reason + "\nMessage: " + message);
  // While closing, the rejection is only logged. Otherwise reason and message are appended when
  // present: reason "full" and an empty message give "The moderation server rejected the join:
  // full".
  if (disconnecting_.load()) return;
  std::string text = "The moderation server rejected the join";
  if (!reason.empty()) text += ": " + reason;
  if (!message.empty()) text += " (" + message + ")";
  FailConnection(text);
}

void Room::OnMWDisconnected() {
  // Always just marks the connection closed, whether or not the room is closing; unlike
  // OnMWConnectionFailed it never fails the room.
  has_mw_connection_.store(false);
  InformClientIfNeed();
}

void Room::OnMWConnectionFailed(const std::string& reason) {
  if (ConnectionEnded(has_mw_connection_)) return;
  FailConnection("Moderation server connection failed: " + reason);
}

void Room::OnMWReconnectionNeeded() {
  static const std::string kCategory = "Room::OnMWReconnectionNeeded";
  // The connection that asks has ended.
  if (ConnectionEnded(has_mw_connection_)) return;
  RoomConnectParams params;
  std::string access_token;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    params = connect_params_;
    access_token = access_token_;
  }
  // The fallback happens once: connect_params_ is switched to the old scheme below, so a second
  // request of this kind fails the connection.
  if (!params.is_new_signalling) {
    // Already on direct signalling: another attempt would only repeat this.
    FailConnection("The moderation server closed the connection before accepting the join");
    return;
  }
  Logger::getInstance()->logInfo(kCategory,
                                 "The moderation server closed before accepting; falling back to "
                                 "the direct signalling scheme");
  try {
    std::shared_ptr<Credentials> credentials =
        CredentialsGetter::GetParticipantCredentials(params, access_token);
    if (!credentials) {
      FailConnection("Could not fall back to direct signalling: no participant credentials");
      return;
    }
    params.is_new_signalling = false;
    IMWConnectorPtr previous;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      credentials_ = credentials;
      connect_params_.is_new_signalling = false;
      // The connector asking is moved to retired_connectors_, so that it stays alive while its own
      // thread is still in this call; the destructor detaches and releases it.
      previous.swap(middleware_connector_);
      // This runs on the previous connector's own thread: it is released with
      // the room, not here.
      if (previous) retired_connectors_.push_back(previous);
    }
    if (previous) previous->Disconnect();
    // The middleware slot is empty now, so StartMiddleware creates a new connector, which joins
    // with the participant credentials' token.
    StartLicode(params, credentials);
    StartMiddleware(params, credentials->token_);
    // A Disconnect during the requests above found no connection to close.
    if (disconnecting_.load()) Shutdown();
  } catch (const std::exception& error) {
    FailConnection(std::string("Could not fall back to direct signalling: ") + error.what());
  }
}

// A null credentials object fails the join, even while closing. An invitation token is requested
// only when neither the parameters nor the credentials carry one.
void Room::onMWJoinAccepted(std::shared_ptr<Credentials> credentials) {
  static const std::string kCategory = "Room::OnReady";
  if (!credentials) {
    Logger::getInstance()->logError(kCategory, "Credentials are invalid");
    FailConnection("Failed to join the room: Credentials are invalid");
    return;
  }
  if (disconnecting_.load()) return;
  try {
    RoomConnectParams params;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      params = connect_params_;
    }
    // The credentials are not shared yet, so the token may be filled in here.
    if (params.invite_token_.empty() && credentials->invitation_token_.empty() &&
        !CredentialsGetter::RequestInvitationToken(credentials, params)) {
      Logger::getInstance()->logError(kCategory, "Failed to get invitation token");
      throw std::logic_error("Couldn't receive invitation token");
    }
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      // The credentials are stored only after the token request, so no other thread reads them
      // while the token is being filled in.
      credentials_ = credentials;
    }
    StartLicode(params, credentials);
  } catch (const std::exception& error) {
    // Thrown back into the connector this would only end its thread; the
    // application would wait for a room that never comes.
    FailConnection(std::string("Failed to join the room: ") + error.what());
  }
}

void Room::Subscribed() {}
void Room::UnSubscribed() {}
// Always empty; nothing is collected here.
std::string Room::ShowStatistic() { return ""; }

// ---------------------------------------------------------------------------
// Participants (moderation I/O thread)

void Room::OnParticipantAdded(const Participant& participant) {
  Logger::getInstance()->logInfo(
      "Room::OnParticipantAdded",
      "status participant_id = " + participant._id +
          "audio = " + std::to_string(participant.status.devices.audio) +
          " video = " + std::to_string(participant.status.devices.video));
  // The participant goes to the roster, which also holds the mute state and order that the getters
  // below read.
  roster_.Add(participant);
}

void Room::OnParticipantRemoved(const std::string& participant_id) {
  Logger::getInstance()->logInfo("Room::OnParticipantRemoved", "participant_id = " + participant_id);
  roster_.Remove(participant_id);
}

void Room::OnMuteData(const std::string& participant_id, bool audio_muted, bool video_muted) {
  // Both mute callbacks log under the "Room::OnMuteData" category; the roster gets SetMute for the
  // full data and UpdateMute for a change.
  LogMute(participant_id, audio_muted, video_muted);
  roster_.SetMute(participant_id, audio_muted, video_muted);
}

void Room::OnMuteUpdate(const std::string& participant_id, bool audio_muted, bool video_muted) {
  LogMute(participant_id, audio_muted, video_muted);
  roster_.UpdateMute(participant_id, audio_muted, video_muted);
}

void Room::LogMute(const std::string& participant_id, bool audio_muted, bool video_muted) {
  Logger::getInstance()->logInfo("Room::OnMuteData", "participant_id = " + participant_id +
                                                         " audio = " + std::to_string(audio_muted) +
                                                         " video = " + std::to_string(video_muted));
}

void Room::OnOrderChanged(const std::map<std::string, int>& order) { roster_.SetOrder(order); }

int Room::GetStreamOrder(std::string participantId) { return roster_.Order(participantId); }

bool Room::GetAudioMuted(std::string participantId) { return roster_.AudioMuted(participantId); }

bool Room::GetVideoMuted(std::string participantId) { return roster_.VideoMuted(participantId); }

// ---------------------------------------------------------------------------
// Transcripts and subtitles

void Room::OnTurnOnSubtitles(const std::string& language) {
  // Without a running recogniser the language is not kept for a later one.
  if (auto recognizer = Recognizer()) recognizer->AddTargetLangauge(language);
}

void Room::OnSendTranscriptMessage(const std::string& participant_id,
                                   const std::string& message) {
  if (IRoomObserver* observer = observer_.load()) {
    observer->OnSendTranscriptMessage(participant_id, message);
  }
}

void Room::OnShareTranscript(const std::string& participant_id, const std::string& original_text,
                             const std::string& translated_text) {
  if (IRoomObserver* observer = observer_.load()) {
    observer->OnShareTranscript(participant_id, original_text, translated_text);
  }
}

// With the microphone muted the others hear nothing, and read nothing either.
void Room::OnSpeechRecognizeSuccess(const std::string& text) {
  // While the microphone is muted, recognised text is dropped here instead of being sent to the
  // others.
  if (!send_audio_.load()) return;
  if (auto middleware = Middleware()) middleware->SendTranscriptMessage(text);
}

void Room::OnSpeechTranslateSuccess(const std::string& text,
                                    std::map<std::string, std::string> translations) {
  // The speak language is read from the stored speech settings, not from the recogniser.
  if (!send_audio_.load()) return;
  std::string speak_language;
  IMWConnectorPtr middleware;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    speak_language = speech_settings_.speak_lang;
    middleware = middleware_connector_;
  }
  if (middleware) middleware->ShareTranscript(speak_language, text, translations);
}

void Room::OnSpeechRecognizeFail(const std::string& reason) {
  Logger::getInstance()->logError("Room::OnSpeechRecognizeFail", reason);
  // Also reported to the application as an error.
  if (IRoomObserver* observer = observer_.load()) observer->OnError(reason);
}

void Room::CreateSpeechRecognizer(const std::string& language) {
  static const std::string kCategory = "Room::CreateSpeechRecognizer";
  std::shared_ptr<RoomCredentials> room = RoomSettings();
  // Runs only when the room's credentials enable transcripts; without room settings nothing is
  // created.
  if (!room || !room->IsTranscriptEnabled()) {
    Logger::getInstance()->logInfo(kCategory, "Transcripts are not enabled in this room");
    return;
  }
  // The camera published anew by a recovery: the recogniser goes on.
  if (Recognizer()) return;
  SpeechSettings speech;
  std::shared_ptr<SpeechRecognitionManager> previous;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    speech = speech_settings_;
  }
  if (speech.show_subtitles) {
    if (auto middleware = Middleware()) middleware->TurnOnSubtitles(speech.read_lang);
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Normally empty, because Recognizer() was null above; a recogniser stored by another thread
    // since then is stopped here before the new one takes its place.
    previous.swap(speech_recognition_manager_);
  }
  if (previous) previous->StopRecognition();
  previous.reset();

  // The recognizer hears what the camera publication sends; it reports
  // through OnSpeechRecognizeFail when it cannot run (backend, key, language).
  auto recognizer = std::make_shared<SpeechRecognitionManager>(this);
  const MediaSettings camera = stream_manager_->GetWebcamMediaSettings();
  // The recogniser gets the camera's audio source mode, settings and device; its frames arrive
  // through PutAudioFrame.
  recognizer->SetAudioSource(camera.sourceMode, camera.audioSettings,
                             stream_manager_->GetSourceDevice(eAudio));
  // With translation enabled the given language, when not empty, is the only target language.
  if (room->IsTranslateEnabled()) {
    std::list<std::string> languages;
    if (!language.empty()) languages.push_back(language);
    recognizer->Initialize(speech.sdk_speech_key, speech.sdk_subscribe_region, speech.speak_lang,
                           languages);
  } else {
    recognizer->Initialize(speech.sdk_speech_key, speech.sdk_subscribe_region, speech.speak_lang);
  }
  recognizer->StartRecognition();
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Stored only if the room is not closing; a room closed meanwhile would otherwise keep a
    // running recogniser that Shutdown has already missed.
    if (!disconnecting_.load()) {
      speech_recognition_manager_ = recognizer;
      return;
    }
  }
  // The room closed while recognition was starting.
  recognizer->StopRecognition();
}

// ---------------------------------------------------------------------------
// Local state to the servers

bool Room::SendAudio(bool send) {
  // The flag is stored even when the servers cannot be told; the publication of the camera applies
  // it later.
  send_audio_.store(send);
  return UpdateStreamMute();
}

bool Room::SendVideo(bool send) {
  send_video_.store(send);
  return UpdateStreamMute();
}

// True only when both the Licode stream and the moderation server took the update. Before the
// camera is published there is no stream, so the result is false even though the flag is kept.
bool Room::UpdateStreamMute() {
  const bool mute_audio = !send_audio_.load();
  const bool mute_video = !send_video_.load();
  bool licode_part = false;
  bool middleware_part = false;
  if (auto licode = Licode()) {
    const long id = my_webcam_stream_id_.load();
    if (StreamPtr stream = stream_manager_->GetStream(id)) {
      licode_part = licode->UpdateStream(std::to_string(id), stream->GetParams().erizo_id_,
                                         mute_audio, mute_video);
    }
  }
  if (auto middleware = Middleware()) {
    middleware_part = middleware->SendMuteUpdate(mute_audio, mute_video);
  }
  return licode_part && middleware_part;
}

void Room::SendVoiceActivation(bool active) {
  // These forwarders do nothing while there is no moderation connector, such as after a TearDown
  // and before the rejoin.
  if (auto middleware = Middleware()) middleware->SendVoiceActivated(active);
}

void Room::UpdateQoE(long rtt_ms) {
  if (auto middleware = Middleware()) middleware->UpdateQoE(rtt_ms);
}

void Room::UpdateVideoCaps(int width, int height, int fps) {
  if (auto middleware = Middleware()) middleware->UpdateVideoCaps(width, height, fps);
}

void Room::UpdateVideoBitrate(unsigned int bitrate) {
  if (auto middleware = Middleware()) middleware->UpdateVideoBitrate(bitrate);
}

void Room::OnError(const std::string& error) {
  if (IRoomObserver* observer = observer_.load()) observer->OnError(error);
}

// ---------------------------------------------------------------------------
// Licode connection (Licode I/O thread)

void Room::OnRoomConnected(std::string json, std::string myParticipantId) {
  // A join arriving while the room closes is ignored. On a rejoin the application hears
  // OnReconnected instead of OnRoomConnected, and the room's video size goes to OnRoomConnected
  // only when the room settings exist.
  static const std::string kCategory = "Room::OnRoomConnected";
  Logger::getInstance()->logInfo(kCategory, RedactSignallingText(json));
  Logger::getInstance()->logInfo(kCategory, "participantId: " + myParticipantId);
  if (disconnecting_.load()) {
    Logger::getInstance()->logInfo(kCategory, "The room is closing; join ignored");
    return;
  }
  // Set before anything else, so the join watch sees the join confirmed and the media losses of
  // this room count from now on.
  licode_joined_.store(true);
  // A rejoin is no new join for the application: it hears OnReconnected.
  const bool rejoin = recovery_.SignallingActive();
  std::shared_ptr<RoomCredentials> room = RoomSettings();
  IRoomObserver* observer = observer_.load();
  if (!rejoin && observer != nullptr && room) {
    RoomParameters parameters;
    parameters.video_resolution_.width = static_cast<unsigned int>(room->GetVideoWidth());
    parameters.video_resolution_.height = static_cast<unsigned int>(room->GetVideoHeight());
    observer->OnRoomConnected(parameters);
  }
  ever_joined_.store(true);
  // Throws on text that is not JSON; the exception goes back to the connector that called.
  ParseStreams(json);
  if (auto licode = Licode()) {
    const std::string label = CreateLabel();
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      webcam_stream_label_ = label;
    }
    // Always with video: the mute state follows the server's acknowledgement.
    WatchRequest(licode->PublishMedia(label, true, false, replaced_camera_.exchange(0)),
                 RequestKind::kPublish);
  }
  if (!rejoin) return;
  // The screen share is published again only on a rejoin whose TearDown found one shared or
  // pending.
  if (republish_screen_.exchange(false)) StartScreenShare(nullptr);
  recovery_.Rejoined();
}

void Room::OnRoomDisconnected() {
  Logger::getInstance()->logInfo("Room::OnRoomDisconnected", "Licode connection ended");
  // An unexpected end becomes a failure, which a room that joined before may give to the recovery.
  if (ConnectionEnded(has_licode_connection_)) return;
  FailConnection("The media server closed the connection");
}

void Room::OnRoomConnectionFailed(std::string reason) {
  if (ConnectionEnded(has_licode_connection_)) return;
  FailConnection("Media server connection failed: " + reason);
}

void Room::ParseStreams(const std::string& json) {
  static const std::string kCategory = "Room::ParseStreams";
  rapidjson::Document room;
  std::string error;
  // Text that is not JSON throws; a document without a "streams" array subscribes to nothing.
  if (!Utility::TryParseJson(json, room, &error)) {
    Logger::getInstance()->logInfo(kCategory, error);
    throw std::invalid_argument(error);
  }
  if (!room.IsObject()) return;
  auto streams = room.FindMember("streams");
  if (streams == room.MemberEnd() || !streams->value.IsArray()) return;
  for (const auto& stream : streams->value.GetArray()) {
    // The server may still list what this room published before a rejoin.
    if (IsFormerPublication(Utility::GetLongValueFromJson(stream, "id"))) continue;
    SubscribeToStream(Utility::ToCompactJson(stream));
  }
}

// A request id of -1 is neither recorded nor watched. The roster hears of the subscription even
// without a Licode connector; any exception becomes OnRoomConnectError instead of reaching the
// connector.
void Room::SubscribeToStream(const std::string& json, RequestKind kind) {
  try {
    StreamPtr stream = stream_manager_->AddSubscribeStream(json);
    if (!stream) return;  // over the limit of remote streams
    std::shared_ptr<RoomCredentials> room = RoomSettings();
    if (auto licode = Licode()) {
      const int request = licode->SubscribeToStream(stream->GetStreamId(), room ? room->GetMaxBw() : 0);
      if (request != -1) {
        {
          std::lock_guard<std::mutex> lock(state_mutex_);
          // Recorded before the watch starts, so both a deadline and an answer can find the stream
          // by request id.
          pending_streams_[request] = stream;
        }
        WatchRequest(request, kind);
      }
    }
    long id = 0;
    if (!Utility::ParseStreamId(stream->GetStreamId(), &id)) return;
    roster_.StreamSubscribed(id, stream->GetParticipantId());
  } catch (const std::exception& error) {
    if (IRoomObserver* observer = observer_.load()) {
      observer->OnRoomConnectError(std::string("Subscribe error: ") + error.what());
    }
  }
}

void Room::OnStreamAdded(std::string json) {
  const long id = Utility::GetLongValueFromJson(json, "id");
  // Streams announced while closing, and this room's former publications, are ignored.
  if (disconnecting_.load() || IsFormerPublication(id)) return;
  const long webcam = my_webcam_stream_id_.load();
  const long screen = screen_share_.StreamId();
  // The announcement of this room's own camera starts the transcripts; its own screen stream is
  // ignored; every other stream is subscribed. With no camera or screen published yet (id 0),
  // every announced stream is subscribed.
  if (webcam != 0 && id == webcam) {
    // The server now announces our own camera: time to transcribe its speaker.
    std::string language;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      language = speech_settings_.speak_lang;
    }
    CreateSpeechRecognizer(language);
  } else if (screen == 0 || id != screen) {
    SubscribeToStream(json);
  }
}

void Room::OnMediaStreamPublished(int requestId, long streamId, std::string erizoId,
                                  std::string connectionId) {
  static const std::string kCategory = "Room::OnMediaStreamPublished";
  Logger::getInstance()->logInfo(kCategory, "requestId: " + std::to_string(requestId));
  Logger::getInstance()->logInfo(kCategory, "streamId: " + std::to_string(streamId));
  Logger::getInstance()->logInfo(kCategory, "erizoId: " + erizoId);
  Logger::getInstance()->logInfo(kCategory, "connectionId: " + connectionId);
  // Called even for the screen, so that a late answer is counted; a late screen answer was already
  // withdrawn by the deadline and comes back as kWithdrawnScreen.
  const bool in_time = RequestAnswered(requestId);
  const ScreenShare::Publication publication = screen_share_.Acknowledged(requestId, streamId);
  // A camera publication that came after its deadline is unpublished at once and never becomes a
  // stream.
  if (!in_time && publication == ScreenShare::Publication::kCamera) {
    Logger::getInstance()->logInfo(kCategory, "Answered after its deadline: unpublished");
    if (auto licode = Licode()) licode->UnpublishMedia(streamId);
    return;
  }
  if (publication == ScreenShare::Publication::kWithdrawnScreen) {
    Logger::getInstance()->logInfo(kCategory, "The screen share was stopped meanwhile");
    if (auto licode = Licode()) licode->UnpublishMedia(streamId);
    return;
  }
  const bool screen = publication == ScreenShare::Publication::kScreen;
  try {
    if (auto middleware = Middleware()) {
      if (screen) {
        middleware->StartDesktopSharing(streamId);
      } else {
        middleware->Publish(streamId);
      }
    }
    if (auto licode = Licode()) {
      // The mute state goes to the server only now, from the current flags, because the
      // publication itself is always requested with audio and video.
      licode->UpdateStream(std::to_string(streamId), erizoId, !send_audio_.load(),
                           !send_video_.load());
      std::string label;
      IFrameModifier* modifier = nullptr;
      {
        std::lock_guard<std::mutex> lock(state_mutex_);
        label = webcam_stream_label_;
        modifier = connect_params_.frame_modifier_;
      }
      if (screen) {
        label = screen_share_.Label();
        stream_manager_->SetDesktopShareOptions(screen_share_.Options());
        stream_manager_->AddPublishStream(streamId, erizoId, connectionId, label, eScreen,
                                          modifier);
      } else {
        // my_webcam_stream_id_ changes only here; MediaKey and OnStreamAdded compare stream ids
        // with it.
        my_webcam_stream_id_.store(streamId);
        stream_manager_->AddPublishStream(streamId, erizoId, connectionId, label, eWebCam,
                                          modifier);
      }
    }
    if (IRoomObserver* observer = observer_.load()) {
      // The application hears the mute state of the new publication; a failure anywhere above
      // becomes OnRoomConnectError.
      observer->OnStreamMute(streamId, !send_audio_.load(), !send_video_.load());
    }
  } catch (const std::exception& error) {
    if (IRoomObserver* observer = observer_.load()) {
      observer->OnRoomConnectError(std::string("Publish error: ") + error.what());
    }
  }
}

void Room::OnStreamRemoved(long streamId) {
  Logger::getInstance()->logInfo("Room::OnStreamRemoved", "Room::OnStreamRemoved\n" +
                                                               std::to_string(streamId));
  // The screen share learns of the removal first, so that its stream id no longer matches below.
  screen_share_.Removed(streamId);
  // Its publisher may be recovering: its next stream, which says that it
  // replaces this one, takes the subscriber over.
  if (recovery_.Enabled() && IsSubscriptionKey(MediaKey(streamId))) {
    if (StreamPtr stream = stream_manager_->GetStream(streamId)) {
      SubscriptionCarryOver::Follow follow;
      stream->GetFollowParams(&follow.settings, &follow.subscriber);
      if (follow.subscriber != nullptr) {
        carry_over_.ParkForSuccessor(
            streamId, follow,
            SubscriptionCarryOver::Clock::now() +
                std::chrono::milliseconds(recovery_.Settings().totalLimitMs));
      }
    }
  }
  stream_manager_->UnfollowStream(streamId);
  // The application hears of the removal only when the stream manager still held the stream.
  if (stream_manager_->RemoveStream(streamId)) {
    if (IRoomObserver* observer = observer_.load()) observer->OnStreamRemoved(streamId);
  }
  // A subscription being replaced whose publisher has gone: nothing to wait for.
  recovery_.MediaGone(MediaKey(streamId));
}

// True when the stream manager no longer holds this very object under its id, because it is gone
// or replaced; false for a null stream or an id that does not parse.
bool Room::WasRemoved(const StreamPtr& stream) {
  long id = 0;
  if (!stream || !Utility::ParseStreamId(stream->GetStreamId(), &id)) return false;
  return stream_manager_->GetStream(id) != stream;
}

// Removes and returns the stream waiting on this request, or null when none does.
Room::StreamPtr Room::TakePendingStream(int requestId) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  auto found = pending_streams_.find(requestId);
  if (found == pending_streams_.end()) return nullptr;
  StreamPtr stream = std::move(found->second);
  pending_streams_.erase(found);
  return stream;
}

void Room::OnRemoteStreamSubscribed(int requestId, std::string erizoId, std::string connectionId) {
  Logger::getInstance()->logInfo("Room::OnRemoteStreamSubscribed",
                                 "requestId: " + std::to_string(requestId) +
                                     "\nerizoId: " + erizoId + "\nconnectionId: " + connectionId);
  // The answer is counted even if it is late; a stream is still pending only when the deadline has
  // not released it.
  RequestAnswered(requestId);
  StreamPtr stream = TakePendingStream(requestId);
  if (!stream) return;
  media_elements::StreamParams params;
  params.connection_id_ = connectionId;
  params.erizo_id_ = erizoId;
  // Each subscription gets a fresh label for its msid.
  params.msid_ = CreateLabel();
  stream->SetParams(params);
}

// Only the unsubscribes sent by RecreateStream leave a pending stream; the one ReplaceSubscription
// sends finds none and ends here.
void Room::OnRemoteStreamUnSubscribed(int requestId) {
  RequestAnswered(requestId);
  StreamPtr stream = TakePendingStream(requestId);
  if (!stream) return;
  const std::string json = stream->GetJson();
  long id = 0;
  if (!Utility::ParseStreamId(stream->GetStreamId(), &id)) return;
  // The same remote stream, subscribed afresh.
  OnStreamRemoved(id);
  SubscribeToStream(json);
}

// Does nothing without a connector or a stream, or when the unsubscribe could not be sent (-1).
// The stream waits under the request id until the answer resubscribes it.
void Room::RecreateStream(std::shared_ptr<media_elements::IStream> stream) {
  static const std::string kCategory = "Room::RecreateStream";
  auto licode = Licode();
  if (!licode || !stream) return;
  try {
    const int request = licode->UnsubscribeFromStream(stream->GetStreamId());
    if (request == -1) return;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      pending_streams_[request] = std::move(stream);
    }
    WatchRequest(request, RequestKind::kUnsubscribe);
  } catch (const std::exception& error) {
    // Called from a stream's thread, which must not see exceptions.
    Logger::getInstance()->logError(kCategory, error.what());
  }
}

void Room::OnRemoteStreamStarted(long id, std::string erizoId) {
  Logger::getInstance()->logInfo("Room::OnRemoteStreamStarted",
                                 "id: " + std::to_string(id) + " erizoId: " + erizoId);
}

// A stream whose media is ready starts receiving. For this room's own camera or screen the
// application hears OnPublishComplete with the current invitation token, and every stream with a
// parsable id tells the recovery its media is up.
void Room::OnRemoteStreamReady(std::string connectionId) {
  static const std::string kCategory = "Room::OnRemoteStreamReady";
  StreamPtr stream = stream_manager_->GetStreamByConnectionId(connectionId);
  if (!stream) {
    // A stream removed while its connection was being set up; thrown into the
    // connector this would end the Licode connection.
    Logger::getInstance()->logError(kCategory, "No streams with connection id" + connectionId);
    return;
  }
  stream->StartReceivingData();
  const std::string id = stream->GetStreamId();
  if (IRoomObserver* observer = observer_.load()) {
    std::string invitation_token;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      if (credentials_) invitation_token = credentials_->invitation_token_;
    }
    const long webcam = my_webcam_stream_id_.load();
    const long screen = screen_share_.StreamId();
    if (id == std::to_string(webcam)) {
      observer->OnPublishComplete(webcam, invitation_token);
    } else if (id == std::to_string(screen)) {
      observer->OnPublishComplete(screen, invitation_token);
    }
  }
  long number = 0;
  if (Utility::ParseStreamId(id, &number)) recovery_.MediaUp(MediaKey(number));
}

void Room::OnOffer(std::string connectionId, std::string erizoId, std::string sdp) {
  Logger::getInstance()->logInfo("Room::OnOffer", "connectionId: " + connectionId + "\nerizoId: " +
                                                      erizoId + "\nsdp: " +
                                                      RedactSignallingText(sdp));
  if (StreamPtr stream = stream_manager_->GetStreamByConnectionId(connectionId)) {
    if (auto licode = Licode()) {
      // Slideshow mode is turned off before the offer is applied.
      licode->UpdateStreamSlideshow(stream->GetStreamId(), stream->GetParams().erizo_id_, false);
    }
  }
  stream_manager_->SetStreamOffer(connectionId, sdp);
  HandleCandidatesFromSdp(connectionId, sdp);
}

void Room::OnAnswer(std::string connectionId, std::string sdp) {
  Logger::getInstance()->logInfo(
      "Room::OnAnswer", "connectionId: " + connectionId + "\nsdp: " + RedactSignallingText(sdp));
  stream_manager_->SetStreamAnswer(connectionId, sdp);
  HandleCandidatesFromSdp(connectionId, sdp);
}

// Audio and video candidates both go in with line index 0. NotifyIceCandidatesSet is called even
// when reading the SDP threw, so the stream is not left waiting for candidates.
void Room::HandleCandidatesFromSdp(const std::string& connectionId, const std::string& sdp) {
  static const std::string kCategory = "Room::HandleCandidatesFromSdp";
  Logger* logger = Logger::getInstance();
  logger->logInfo(kCategory, "Search for candidates in SDP");
  try {
    const media_elements::IceCandidateCollection candidates =
        SdpUtils::GetIceCandidatesFromSdpAnswer(sdp);
    for (const auto& candidate : candidates.audio_candidates_) {
      const std::string text = "candidate:" + candidate;
      logger->logInfo(kCategory, "Audio candidate from sdp: " + text);
      stream_manager_->SetIceCandidate(connectionId, 0, text);
    }
    for (const auto& candidate : candidates.video_candidates_) {
      const std::string text = "candidate:" + candidate;
      logger->logInfo(kCategory, "Video candidate from sdp: " + text);
      stream_manager_->SetIceCandidate(connectionId, 0, text);
    }
  } catch (const std::exception& error) {
    logger->logError(kCategory, std::string("No candidates read from the SDP: ") + error.what());
  }
  stream_manager_->NotifyIceCandidatesSet(connectionId);
}

void Room::OnUpdateAttribureStream(std::string obj) {
  Logger::getInstance()->logInfo("Room::OnUpdateAttribureStream", RedactSignallingText(obj));
}

void Room::OnDataStream(std::string obj) {
  Logger::getInstance()->logInfo("Room::OnDataStream", RedactSignallingText(obj));
}

// ---------------------------------------------------------------------------
// Stream events (GStreamer threads)

bool Room::SignallingTarget(const std::string& streamId, const std::string& category,
                            std::shared_ptr<LicodeConnector>* licode,
                            media_elements::StreamParams* params) {
  *licode = Licode();
  // False without a Licode connector, silently, or when the stream is unknown, with a log line;
  // only on true are licode and params usable.
  if (!*licode) return false;
  long id = 0;
  StreamPtr stream;
  if (Utility::ParseStreamId(streamId, &id)) stream = stream_manager_->GetStream(id);
  if (!stream) {
    Logger::getInstance()->logError(category, "Stream with ID " + streamId + " was not found");
    return false;
  }
  *params = stream->GetParams();
  return true;
}

std::string Room::EditLocalOffer(std::string offer) {
  return SdpUtils::EditLocalOffer(std::move(offer));
}

// The prefix followed by milliseconds since the epoch, so two labels made in the same millisecond
// are equal.
std::string Room::CreateLabel() {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return std::string(kSdkMsidPrefix) + std::to_string(now);
}

void Room::OnOfferCreated(std::string streamId, std::string sdp) {
  static const std::string kCategory = "Room::OnOfferCreated";
  Logger::getInstance()->logInfo(kCategory,
                                 "streamId: " + streamId + "\noffer: " + RedactSignallingText(sdp));
  std::shared_ptr<LicodeConnector> licode;
  media_elements::StreamParams params;
  if (!SignallingTarget(streamId, kCategory, &licode, &params)) return;
  // The offer goes through SdpUtils::EditLocalOffer before it is sent; answers are sent as
  // created.
  licode->SendOffer(params.connection_id_, params.erizo_id_, EditLocalOffer(std::move(sdp)));
}

void Room::OnAnswerCreated(std::string streamId, std::string sdp) {
  static const std::string kCategory = "Room::OnAnswerCreated";
  Logger::getInstance()->logInfo(kCategory,
                                 "streamId: " + streamId + "\nanswer: " + RedactSignallingText(sdp));
  std::shared_ptr<LicodeConnector> licode;
  media_elements::StreamParams params;
  if (!SignallingTarget(streamId, kCategory, &licode, &params)) return;
  licode->SendAnswer(params.connection_id_, params.erizo_id_, sdp);
  stream_manager_->NotifyIceCandidatesSet(params.connection_id_);
  // Once an answer for any stream other than this room's camera is sent, local candidates are sent
  // from then on; nothing shown clears the flag again.
  if (streamId != std::to_string(my_webcam_stream_id_.load())) need_send_candidates_.store(true);
}

void Room::OnIceCandidateCreated(std::string streamId, int lineIndex, std::string msid,
                                 std::string candidate) {
  static const std::string kCategory = "Room::OnIceCandidateCreated";
  Logger::getInstance()->logInfo(kCategory, "streamId: " + streamId +
                                                "\nlineIndex: " + std::to_string(lineIndex) +
                                                "\nmsid: " + msid + "\ncandidate: " + candidate);
  // IPv6 candidates are never offered to the media server.
  if (!need_send_candidates_.load() || candidate.find("::") != std::string::npos) return;
  std::shared_ptr<LicodeConnector> licode;
  media_elements::StreamParams params;
  if (!SignallingTarget(streamId, kCategory, &licode, &params)) return;
  licode->SendIceCandidate(params.connection_id_, params.erizo_id_, lineIndex, msid, candidate);
}

void Room::OnIceGatheringStateChange(std::string streamId, IceGatheringState state) {
  static const std::string kCategory = "Room::OnIceGatheringStateChange";
  Logger::getInstance()->logInfo(
      kCategory, "state: " + std::to_string(static_cast<int>(state)) + " for stream " + streamId);
  // One value for the whole room: reports of several streams interleave here.
  const IceGatheringState previous = prevGatheringState_.exchange(state);
  if (!Licode() || state != kIceStateEnd) return;
  // The end marker is sent only after a gathering state; an end following anything else is logged
  // and dropped.
  if (previous != kIceStateGathering) {
    Logger::getInstance()->logWarning(kCategory, "Strange gathering state, ignore it");
    return;
  }
  std::shared_ptr<LicodeConnector> licode;
  media_elements::StreamParams params;
  if (!SignallingTarget(streamId, kCategory, &licode, &params)) return;
  licode->SendIceCandidate(params.connection_id_, params.erizo_id_, -1, "end", "end");
}

void Room::OnStreamCreated(long streamId, const std::string& participantId, StreamType type,
                           bool local) {
  static const std::string kCategory = "Room::OnStreamCreated";
  Logger::getInstance()->logInfo(kCategory, "streamId: " + std::to_string(streamId) +
                                                " partId:" + participantId);
  // For a remote stream, a subscriber parked for the same participant and kind is claimed first;
  // failing that, the one of the stream named as replaced is taken over.
  if (!local) {
    // A subscription that the recovery took off this participant's earlier
    // stream continues here, before the application hears of the stream.
    StreamPtr stream = stream_manager_->GetStream(streamId);
    SubscriptionCarryOver::Follow follow;
    if (stream && (carry_over_.Claim(OwnerOf(stream), &follow) ||
                   TakeOverFollow(ReplacedStreamOf(stream), &follow))) {
      Logger::getInstance()->logInfo(kCategory, "The subscriber of an earlier stream of " +
                                                    participantId + " continues on stream " +
                                                    std::to_string(streamId));
      stream->Follow(follow.settings, follow.subscriber);
    }
  }
  roster_.StreamCreated(streamId, participantId, type, local);
}

std::shared_ptr<RoomCredentials> Room::GetRoomCredentials() { return RoomSettings(); }

// ---------------------------------------------------------------------------
// Streams on behalf of the application

void Room::FixVideoSize(MediaSettings& settings) {
  // The given size is kept only when resizing is asked for and both sides are positive; otherwise
  // the room's size is used, and without room settings the settings stay unchanged.
  VideoSettings& video = settings.videoSettings;
  if (video.isResize && video.videoWidth > 0 && video.videoHeight > 0) return;
  std::shared_ptr<RoomCredentials> room = RoomSettings();
  if (!room) return;
  video.videoWidth = room->GetVideoWidth();
  video.videoHeight = room->GetVideoHeight();
}

bool Room::FollowStream(long streamId, MediaSettings& mediaSettings,
                        IStreamSubscriber* subscriber) {
  FixVideoSize(mediaSettings);
  return stream_manager_->FollowStream(streamId, mediaSettings, subscriber);
}

void Room::UnfollowStream(long streamId) {
  // Also ends a subscription that a recovery keeps for the stream's successor.
  carry_over_.Release(streamId);
  stream_manager_->UnfollowStream(streamId);
}

void Room::SetStreamMediaSettings(long streamId, MediaSettings& mediaSettings) {
  FixVideoSize(mediaSettings);
  stream_manager_->SetStreamMediaSettings(streamId, mediaSettings);
}

void Room::ApplyTransform(long streamId, MediaSettings& settings) {
  FixVideoSize(settings);
  stream_manager_->ApplyTransform(streamId, settings);
}

bool Room::PutVideoFrame(unsigned char* data, size_t size, size_t stride, StreamType type) {
  return FrameOutcome(stream_manager_->PutPublishVideoFrame(data, size, stride, type), type,
                      "Room::PutVideoFrame");
}

bool Room::PutAudioFrame(unsigned char* data, size_t size, StreamType type) {
  // The camera's sound is also what the local speaker's transcripts are made of.
  if (type == eWebCam) {
    if (auto recognizer = Recognizer()) recognizer->PushAudioFrame(data, size);
  }
  return FrameOutcome(stream_manager_->PutPublishAudioFrame(data, size, type), type,
                      "Room::PutAudioFrame");
}

// An accepted frame clears the republishing flag of its stream type. A refused frame during a
// recovery is logged once per recovery, since Reconnecting clears the flag on attempt 1.
bool Room::FrameOutcome(bool taken, StreamType type, const char* category) {
  if (taken) {
    // Read first: a store on every frame would keep the flag's cache line
    // bouncing between the application's and the room's threads.
    std::atomic<bool>& republishing = Republishing(type);
    if (republishing.load()) republishing.store(false);
  } else if (Recovering() && !frames_refusal_logged_.exchange(true)) {
    Logger::getInstance()->logInfo(category,
                                   "Frames are refused while the publication is replaced");
  }
  return taken;
}

bool Room::ChangeSource(SourceType type, int deviceId) {
  return stream_manager_->ChangeSource(type, deviceId);
}

// The screen stream is built with the screen settings given to Configure.
void Room::StartScreenSharing(const MediaSettings&) { StartScreenShare(nullptr); }

void Room::StartScreenSharing(const MediaSettings&, const DesktopShareOptions& options) {
  StartScreenShare(&options);
}

void Room::StartScreenShare(const DesktopShareOptions* options) {
  static const std::string kCategory = "Room::StartScreenSharing";
  // Needs a joined room that is not closing; Begin refuses a second share while one is active or
  // pending.
  auto licode = Licode();
  if (!licode || !licode_joined_.load() || disconnecting_.load()) {
    // Published now, the request would go before the join, and its
    // acknowledgement could not be told from the camera's.
    Logger::getInstance()->logError(kCategory, "Screen sharing needs a joined room");
    return;
  }
  const std::string label = CreateLabel();
  if (!screen_share_.Begin(label, options)) {
    Logger::getInstance()->logWarning(kCategory, "The screen is already shared");
    return;
  }
  int request = -1;
  try {
    // replaced_screen_ is read once and reset to 0. If PublishMedia throws, Requested(-1) clears
    // the share before the exception is passed on.
    request = licode->PublishMedia(label, true, true, replaced_screen_.exchange(0));
  } catch (...) {
    screen_share_.Requested(-1);
    throw;
  }
  screen_share_.Requested(request);
  WatchRequest(request, RequestKind::kScreenPublish);
  // A negative request id is not watched by WatchRequest; only this log line tells of it.
  if (request < 0) {
    Logger::getInstance()->logError(kCategory, "The screen publication could not be requested");
  }
}

void Room::StopScreenSharing() {
  static const std::string kCategory = "Room::StopScreenSharing";
  long screen = 0;
  // kWithdrawn: the publication has no id yet and is unpublished when its acknowledgement arrives.
  // kUnpublish: both servers are told now.
  switch (screen_share_.End(&screen)) {
    case ScreenShare::Stop::kWithdrawn:
      // Withdrawn when its id arrives; the moderation server has not been
      // told of it.
      Logger::getInstance()->logInfo(kCategory,
                                     "Screen share withdrawn before its acknowledgement");
      return;
    case ScreenShare::Stop::kNothing:
      Logger::getInstance()->logInfo(kCategory, "No screen share to stop");
      return;
    case ScreenShare::Stop::kUnpublish:
      if (auto middleware = Middleware()) middleware->StopDesktopSharing();
      if (auto licode = Licode()) licode->UnpublishMedia(screen);
      return;
  }
}

// ---------------------------------------------------------------------------
// Recovery from lost connections

void Room::OnConnectionFailed(std::string connectionId, std::string reason) {
  // A connection id without a stream, or a stream id that does not parse, is ignored.
  StreamPtr stream = stream_manager_->GetStreamByConnectionId(connectionId);
  long id = 0;
  if (!stream || !Utility::ParseStreamId(stream->GetStreamId(), &id)) return;
  MediaFailed(id, "the media server reports the media connection failed" +
                      (reason.empty() ? std::string() : ": " + reason));
}

void Room::OnIceConnectionStateChange(const std::string& streamId,
                                      media_elements::IceConnectionState state) {
  long id = 0;
  if (!Utility::ParseStreamId(streamId, &id)) return;
  using media_elements::IceConnectionState;
  // Any state other than disconnected ends a disconnected period of the stream; only failed is a
  // loss at once.
  if (state != IceConnectionState::kDisconnected) {
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      disconnected_media_.Ended(id);
    }
    if (state == IceConnectionState::kFailed) MediaFailed(id, "ICE failed");
    return;
  }
  // "disconnected" may pass on its own; only one that lasts is a loss.
  unsigned long check = 0;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Began returns a number for this disconnected period; the check later counts only if the same
    // period is still open. Example: limit 5000 ms, disconnected and then connected again 2 s
    // later: Ended closes the period and the check does nothing.
    check = disconnected_media_.Began(id);
  }
  std::weak_ptr<Room> weak_room = weak_from_this();
  if (weak_room.expired()) return;
  const auto limit = std::chrono::milliseconds(recovery_.Settings().mediaDisconnectedLimitMs);
  MainLoop::PostDelayed(limit, [weak_room, id, check]() {
    if (auto room = weak_room.lock()) room->CheckIceDisconnected(id, check);
  });
}

void Room::CheckIceDisconnected(long streamId, unsigned long check) {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!disconnected_media_.Lasted(streamId, check)) return;
  }
  MediaFailed(streamId, "ICE disconnected for " +
                            std::to_string(recovery_.Settings().mediaDisconnectedLimitMs) + " ms");
}

// Stream id 0 never matches the camera or screen, so it gives "subscription:0". Example: camera 17
// gives "camera", remote stream 42 gives "subscription:42".
std::string Room::MediaKey(long streamId) {
  if (streamId != 0 && streamId == my_webcam_stream_id_.load()) return "camera";
  if (streamId != 0 && streamId == screen_share_.StreamId()) return "screen";
  return kSubscriptionKeyPrefix + std::to_string(streamId);
}

void Room::MediaFailed(long streamId, const std::string& reason) {
  // Only when the first loss was taken by the recovery; every other stream that is disconnected at
  // that moment is then reported as lost too.
  if (!ReportMediaLoss(streamId, reason)) return;
  // Whatever else is disconnected now went with it (the network rather
  // than one connection): one recovery replaces them together.
  std::vector<long> others;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    others = disconnected_media_.TakeAll();
  }
  for (long other : others) {
    if (other == streamId) continue;
    ReportMediaLoss(other, "disconnected when stream " + std::to_string(streamId) + " was lost");
  }
}

bool Room::ReportMediaLoss(long streamId, const std::string& reason) {
  static const std::string kCategory = "Room::MediaFailed";
  // Only the streams of a joined room; a signalling loss is handled as such.
  if (disconnecting_.load() || !licode_joined_.load() || !stream_manager_->GetStream(streamId)) {
    return false;
  }
  const std::string key = MediaKey(streamId);
  const std::string text = "Media connection lost (" + key + ", stream " +
                           std::to_string(streamId) + "): " + reason;
  // A loss the recovery does not take is only logged as a warning.
  if (!recovery_.MediaLost(key, text)) {
    Logger::getInstance()->logWarning(kCategory, text + "; not recovered");
    return false;
  }
  return true;
}

// Reads attributes.replacesStream from the stream's JSON; text that is not JSON, no attributes
// object, or no such member gives 0.
long Room::ReplacedStreamOf(const StreamPtr& stream) {
  rapidjson::Document description;
  if (!Utility::TryParseJson(stream->GetJson(), description, nullptr) || !description.IsObject()) {
    return 0;
  }
  auto attributes = description.FindMember("attributes");
  if (attributes == description.MemberEnd() || !attributes->value.IsObject()) return 0;
  return Utility::GetLongValueFromJson(attributes->value, "replacesStream");
}

bool Room::TakeOverFollow(long replaced, SubscriptionCarryOver::Follow* follow) {
  if (replaced == 0) return false;
  // A subscriber parked for the replaced stream wins; failing that, a replaced stream the server
  // still lists hands its subscriber over and is unfollowed.
  if (carry_over_.ClaimSuccessor(replaced, follow)) return true;
  // The server still lists the replaced stream (its publisher's old
  // connection has not timed out there yet): the subscriber moves over.
  StreamPtr previous = stream_manager_->GetStream(replaced);
  if (!previous) return false;
  previous->GetFollowParams(&follow->settings, &follow->subscriber);
  if (follow->subscriber == nullptr) return false;
  stream_manager_->UnfollowStream(replaced);
  return true;
}

bool Room::IsFormerPublication(long streamId) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return former_publications_.count(streamId) > 0;
}

// The participant id comes from the stream; the kind is screen when the JSON's "screen" is true,
// otherwise webcam; the user name comes from attributes.username. JSON that does not parse leaves
// the defaults.
SubscriptionCarryOver::Owner Room::OwnerOf(const StreamPtr& stream) {
  SubscriptionCarryOver::Owner owner;
  owner.participant_id = stream->GetParticipantId();
  rapidjson::Document description;
  if (Utility::TryParseJson(stream->GetJson(), description, nullptr) && description.IsObject()) {
    owner.type = Utility::GetBoolValueFromJson(description, "screen") ? eScreen : eWebCam;
    auto attributes = description.FindMember("attributes");
    if (attributes != description.MemberEnd()) {
      owner.user_name = Utility::GetStringValueFromJson(attributes->value, "username");
    }
  }
  return owner;
}

// Only a stream that has a subscriber is parked, until now plus the recovery's total limit.
void Room::KeepFollow(long streamId, const StreamPtr& stream) {
  SubscriptionCarryOver::Follow follow;
  stream->GetFollowParams(&follow.settings, &follow.subscriber);
  if (follow.subscriber == nullptr) return;
  const auto until = SubscriptionCarryOver::Clock::now() +
                     std::chrono::milliseconds(recovery_.Settings().totalLimitMs);
  carry_over_.Park(streamId, OwnerOf(stream), follow, until);
}

// False when the stream is unknown or the stream manager does not remove it; the application hears
// of the removal only on true.
bool Room::DropStream(long streamId) {
  StreamPtr stream = stream_manager_->GetStream(streamId);
  if (!stream) return false;
  // Kept before the stream goes, so that no frame is lost to a gap in between.
  if (IsSubscriptionKey(MediaKey(streamId))) KeepFollow(streamId, stream);
  if (!stream_manager_->RemoveStream(streamId)) return false;
  if (IRoomObserver* observer = observer_.load()) observer->OnStreamRemoved(streamId);
  return true;
}

void Room::Reconnecting(const std::string& reason, int attempt) {
  Logger::getInstance()->logWarning("Room::Reconnecting",
                                    "Attempt " + std::to_string(attempt) + ": " + reason);
  // The first attempt of each recovery lets the refusal of frames be logged once again.
  if (attempt == 1) frames_refusal_logged_.store(false);
  if (IRoomObserver* observer = observer_.load()) observer->OnReconnecting(reason, attempt);
}

// Takes both connectors out of the room and records the camera as a former publication, to be
// replaced by the next publication. licode_joined_ is cleared so that media losses are ignored
// until the rejoin.
void Room::TearDown() {
  static const std::string kCategory = "Room::TearDown";
  std::shared_ptr<LicodeConnector> licode;
  IMWConnectorPtr middleware;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    licode.swap(licode_connector_);
    middleware.swap(middleware_connector_);
    pending_streams_.clear();
    disconnected_media_.Clear();
    const long webcam = my_webcam_stream_id_.load();
    if (webcam != 0) {
      former_publications_.insert(webcam);
      replaced_camera_.store(webcam);
      republishing_camera_.store(true);
    }
  }
  licode_joined_.store(false);
  // Detached first: nothing they report any more reaches the room, so their
  // ends cannot be taken for failures of the rejoin.
  if (licode) {
    // Detached before disconnecting: their end callbacks then never reach the room, so they cannot
    // be taken for failures of the rejoin.
    licode->DetachObserver();
    licode->Disconnect();
  }
  if (middleware) {
    middleware->DetachObserver();
    middleware->Disconnect();
  }
  has_licode_connection_.store(false);
  has_mw_connection_.store(false);
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Released once the recovery has ended: closing may take its time.
    if (licode) abandoned_connectors_.push_back(licode);
    if (middleware) abandoned_connectors_.push_back(middleware);
  }

  // Every stream depended on the signalling; the application hears each go.
  const long screen = screen_share_.StreamId();
  if (screen != 0) {
    replaced_screen_.store(screen);
    republishing_screen_.store(true);
  }
  // republish_screen_ stays set if an earlier teardown had already set it and no rejoin has
  // cleared it since.
  republish_screen_.store(screen_share_.Reset() || republish_screen_.load());
  for (auto& taken : stream_manager_->TakeStreams()) {
    // This room's own publications are remembered so the rejoin does not subscribe to them; each
    // remote stream's subscriber is parked for its successor. Every stream is stopped and reported
    // removed.
    if (taken.local || taken.id == screen) {
      std::lock_guard<std::mutex> lock(state_mutex_);
      former_publications_.insert(taken.id);
    } else {
      KeepFollow(taken.id, taken.stream);
    }
    taken.stream->Stop();
    if (IRoomObserver* observer = observer_.load()) observer->OnStreamRemoved(taken.id);
  }
  roster_.Clear();
  Logger::getInstance()->logInfo(kCategory, "Signalling and streams taken down for a rejoin");
}

// Uses the caller's original parameters, not connect_params_, so each rejoin starts again from the
// scheme the token request picks; any std::exception becomes the text in error.
bool Room::Rejoin(std::string* error) {
  RoomConnectParams params;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    params = app_params_;
  }
  try {
    StartSignalling(params, true);
    return true;
  } catch (const std::exception& failure) {
    *error = failure.what();
  }
  // A connection that did start is taken down by the next attempt.
  return false;
}

void Room::Replace(const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    // Keys are handled in order and stop at once when the room closes; an exception ends only its
    // own key. Unknown keys and subscription ids that do not parse are skipped.
    if (disconnecting_.load()) return;
    Logger::getInstance()->logInfo("Room::Replace", "Replacing the media connection " + key);
    try {
      if (key == "camera") {
        ReplaceCamera();
      } else if (key == "screen") {
        ReplaceScreen();
      } else if (IsSubscriptionKey(key)) {
        long id = 0;
        if (Utility::ParseStreamId(key.substr(kSubscriptionKeyPrefix.size()), &id)) {
          ReplaceSubscription(id);
        }
      }
    } catch (const std::exception& failure) {
      // The attempt's time limit brings the next one.
      Logger::getInstance()->logError("Room::Replace", key + ": " + failure.what());
    }
  }
}

void Room::ReplaceCamera() {
  auto licode = Licode();
  const long previous = my_webcam_stream_id_.load();
  if (!licode) return;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // The old camera is remembered first, so that a renewed announcement of it is not subscribed
    // to.
    former_publications_.insert(previous);
  }
  DropStream(previous);
  licode->UnpublishMedia(previous);
  const std::string label = CreateLabel();
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    webcam_stream_label_ = label;
  }
  republishing_camera_.store(true);
  // The previous id goes with the new publication, as on a rejoin; republishing_camera_ stays set
  // until a camera frame is accepted.
  licode->PublishMedia(label, true, false, previous);
}

void Room::ReplaceScreen() {
  long previous = 0;
  // Anything but kUnpublish means that no published share is left to replace, and the recovery is
  // told not to wait for the screen.
  if (screen_share_.End(&previous) != ScreenShare::Stop::kUnpublish) {
    // Stopped by the application meanwhile.
    recovery_.MediaGone("screen");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    former_publications_.insert(previous);
  }
  DropStream(previous);
  if (auto licode = Licode()) licode->UnpublishMedia(previous);
  if (auto middleware = Middleware()) middleware->StopDesktopSharing();
  replaced_screen_.store(previous);
  republishing_screen_.store(true);
  // replaced_screen_ is set before StartScreenShare, which reads it and resets it.
  StartScreenShare(nullptr);
}

void Room::ReplaceSubscription(long streamId) {
  StreamPtr stream = stream_manager_->GetStream(streamId);
  auto licode = Licode();
  // Without the stream or a connector there is nothing to resubscribe, and the recovery stops
  // waiting for this key.
  if (!stream || !licode) {
    recovery_.MediaGone(MediaKey(streamId));
    return;
  }
  // The JSON is copied before DropStream, because the new subscription is built from it.
  const std::string json = stream->GetJson();
  DropStream(streamId);
  // Its acknowledgement is not waited for: the new subscription does not
  // depend on it.
  licode->UnsubscribeFromStream(std::to_string(streamId));
  SubscribeToStream(json, RequestKind::kResubscribe);
}

void Room::Reconnected() {
  Logger::getInstance()->logInfo("Room::Reconnected", "Connection recovered");
  if (IRoomObserver* observer = observer_.load()) observer->OnReconnected();
}

void Room::GiveUp(const std::string& message) {
  // While closing, the recovery's final failure is not reported and Shutdown does not run a second
  // time.
  if (disconnecting_.load()) return;
  if (IRoomObserver* observer = observer_.load()) observer->OnError(message);
  Shutdown();
}

void Room::Settled() {
  std::vector<std::shared_ptr<void>> abandoned;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Moved out under the lock and released after it, so that waiting for their close does not
    // hold state_mutex_.
    abandoned.swap(abandoned_connectors_);
  }
  // Each waits a moment for its close; here, on the recovery's thread.
  abandoned.clear();
}

}  // namespace orvane_sdk
