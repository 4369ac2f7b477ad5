/*
 * Runs one GStreamer webrtcbin element as either a send-only or a receive-only WebRTC stream. The
 * element lives in a MediaPipeline, an internal pipeline does the media wiring, and ICE,
 * offer/answer and state reports go to an IStreamObserver. GStreamer threads reach the stream only
 * through static trampolines holding a shared CallbackGuard; the stream's teardown clears the
 * guard's pointer first, then gathers GStreamer objects, threads and pads into a Remains and
 * finishes them there or on the loop thread. The pipeline plays only once RunIfReady finds the
 * stream, connection and erizo ids all set. A send stream offers when webrtcbin asks for
 * negotiation and takes the answer in SetAnswer; a receive stream takes an offer in SetOffer and
 * answers from webrtcbin's thread, holding its pads until StartReceivingData.
 */
#include "media_elements/Stream.h"

#include <gst/sdp/sdp.h>
#include <rapidjson/document.h>

#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Logger/Logger.h"
#include "Logger/Redact.h"
#include "MainLoop.h"
#include "Utility.h"
#include "media_elements/GstText.h"
#include "media_elements/MediaNetwork.h"
#include "media_elements/SdpUtils.h"

namespace orvane_sdk {
namespace media_elements {

// Category for member log lines; the free helpers below log under the same literal "Stream".
const std::string Stream::log_category = "Stream";

// What handlers and promise callbacks reach the stream through. The
// destructor clears `stream` under the mutex before it tears anything down, so
// a callback either finishes first or finds no stream. Recursive: webrtcbin
// may run one of our handlers from inside another on the same thread.
struct Stream::CallbackGuard {
  std::recursive_mutex mutex;
  Stream* stream = nullptr;  // guarded by mutex
};

namespace {

// With a 50 ms sleep after every failed attempt, CreateWebRtcBinElement blocks its caller for
// about 100 × 50 ms = 5 s before it gives up and throws.
constexpr int kWebRtcBinAttempts = 100;
constexpr auto kWebRtcBinRetryDelay = std::chrono::milliseconds(50);
// Passed to webrtcbin's "bundle-policy" as the integer value of that enumeration.
constexpr int kMaxBundlePolicy = 3;
// Set as webrtcbin's "latency" only for receive streams; send streams keep the element's default.
constexpr guint kReceiveLatencyMs = 50;
// A connected media connection on which nothing arrives for this long counts
// as "disconnected" (the media server sends RTCP at least once a second).
constexpr auto kReceivingLimit = std::chrono::milliseconds(2000);

// Prefixes of rtpbin pad names; HandleRtpBinPadAdded reads the session number that follows them.
// sizeof counts the terminating NUL, hence the "- 1" there.
const char kRecvRtcpSink[] = "recv_rtcp_sink_";
const char kSendRtcpSrc[] = "send_rtcp_src_";

using GuardPtr = std::shared_ptr<Stream::CallbackGuard>;

// Both helpers log before throwing; [[noreturn]] lets callers use them where a value or return
// would otherwise be required.
[[noreturn]] void LogAndThrowInvalid(const std::string& message) {
  Log()->logError("Stream", message);
  throw std::invalid_argument(message);
}

[[noreturn]] void LogAndThrowRuntime(const std::string& message) {
  Log()->logError("Stream", message);
  throw std::runtime_error(message);
}

// Every signal connection and promise gets its own heap copy of the shared pointer, so the
// CallbackGuard lives as long as GStreamer may still call with it, even after the stream is gone.
// GLib frees the copy through FreeGuardData when a handler is disconnected or its instance
// finalized, and through FreeGuardDataNotify when a promise is freed.
gpointer NewGuardData(const GuardPtr& guard) { return new GuardPtr(guard); }

void FreeGuardData(gpointer data, GClosure*) { delete static_cast<GuardPtr*>(data); }

void FreeGuardDataNotify(gpointer data) { delete static_cast<GuardPtr*>(data); }

// The states in which the transport carries media.
bool IceConnected(GstWebRTCICEConnectionState state) {
  // Used both to start the traffic watch and to decide when silence turns a connected state into
  // "disconnected".
  return state == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
         state == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

Stream::Stream(const std::string& streamId, WebRtcEndpointType type,
               const StreamMediaSettings& settings, IStreamObserver* observer,
               InternalPipelineCreator creator)
    : guard_(std::make_shared<CallbackGuard>()),
      stream_id_(streamId),
      signaling_connector_(observer),
      type_(type),
      iceHolder_(std::make_shared<IceHolder>(streamId, observer)) {
  // Checked before anything is wired, so a throw here leaves only guard_ and iceHolder_, which the
  // members free themselves.
  if (streamId.empty()) LogAndThrowInvalid("streamId can't be empty");
  if (type != kSENDONLY && type != kRECVONLY) {
    LogAndThrowInvalid("Stream type " + std::to_string(static_cast<int>(type)) +
                       "is not supported");
  }
  if (observer == nullptr) LogAndThrowInvalid("signaling_connector_ can't be null");

  // Made before Configure because CreateWebRtcBinElement adds webrtcbin to this pipeline.
  pipeline_ = std::make_shared<MediaPipeline>();
  // Set before any signal is connected: callbacks may already run during Configure. Until a
  // shared_ptr owns the stream, WithStream gets no extra reference for them.
  guard_->stream = this;
  try {
    // Without a creator, BaseWebRtcPipeline::CreateWebRtcPipeline builds the internal pipeline.
    Configure(settings, creator ? creator : InternalPipelineCreator(
                                                  &BaseWebRtcPipeline::CreateWebRtcPipeline));
  } catch (...) {
    // No destructor runs for a stream that failed to build: take down what
    // was wired so far before the members go.
    Teardown();
    // Teardown has already cleared the guard, so no callback that fires later reaches the
    // half-built stream.
    throw;
  }
  // Usually returns early here, since connection and erizo ids stay empty until SetParams.
  RunIfReady();
}

Stream::~Stream() {
  // Teardown runs in the destructor body, while every member it moves into Remains is still alive.
  Teardown();
  Log()->logDebug(log_category, "Stream " + stream_id_ + " was destroyed");
}

// What a stream leaves to take down: its GStreamer objects, its threads and
// its internal pipeline, in the order they must go. Built by the stream's
// teardown and finished there, or on the library's loop thread when the
// stream is released on one of webrtcbin's own threads, which cannot stop
// webrtcbin.
struct Stream::Remains {
  std::shared_ptr<MediaPipeline> pipeline;
  std::shared_ptr<BaseWebRtcPipeline> internal_pipeline;
  GstElement* webrtcbin = nullptr;  // owned by the pipeline bin
  // Each handler keeps a reference on its instance, so Finish can still check and disconnect it
  // after webrtcbin has left the bin.
  std::vector<std::pair<GHandle<GObject>, gulong>> handlers;
  std::thread remb_thread;
  std::thread keyframe_thread;
  // Slot 0 holds the stored audio pad and slot 1 the video pad, as Teardown swaps them in.
  StoredPad pads[2];

  // Disconnect, then NULL, then drop.
  void Finish() {
    // Disconnected first, so no new callback starts while the pipeline is being stopped; the
    // cleared guard already makes any late one return at once.
    for (const auto& handler : handlers) {
      if (g_signal_handler_is_connected(handler.first.get(), handler.second)) {
        g_signal_handler_disconnect(handler.first.get(), handler.second);
      }
    }
    handlers.clear();
    GstElement* bin = pipeline ? pipeline->GetPipeline() : nullptr;
    if (webrtcbin != nullptr && bin != nullptr) {
      Log()->logDebug("Stream", "Set NULL state for " + ElementName(webrtcbin));
      // The whole bin goes to NULL, stopping webrtcbin's streaming threads; skipped when webrtcbin
      // was never created.
      gst_element_set_state(bin, GST_STATE_NULL);
    }
    if (webrtcbin != nullptr) {
      Log()->logDebug("Stream", "Element will be removed from " +
                                    (bin != nullptr ? ElementName(bin) : "NULL") + ": " +
                                    ElementName(webrtcbin));
      // Removing it drops the bin's reference, after which the raw pointer may be gone, so it is
      // cleared.
      if (bin != nullptr) gst_bin_remove(GST_BIN(bin), webrtcbin);
      webrtcbin = nullptr;
    }
    // Joined only after the NULL state; each thread holds its own references to webrtcbin, the pad
    // and the internal pipeline, so they stay valid until the join.
    if (remb_thread.joinable()) remb_thread.join();
    if (keyframe_thread.joinable()) keyframe_thread.join();
    // Removes any drop probe still on a stored pad and releases its reference.
    for (StoredPad& pad : pads) ReleaseStoredPad(&pad);
    // The internal pipeline takes its elements out of the pipeline first.
    internal_pipeline.reset();
    pipeline.reset();
  }
};

namespace {
// Depth of webrtcbin callbacks on this thread (see Remains).
thread_local int callback_depth = 0;
}  // namespace

// Runs from the destructor and from the constructor's catch. Its order matters: observer first,
// traffic watch, guard, then everything GStreamer-side moved into a Remains.
void Stream::Teardown() {
  {
    std::lock_guard<std::mutex> lock(signaling_mutex_);
    // Every report method checks this pointer under the same mutex, so once it is cleared no
    // report can reach the observer.
    signaling_connector_ = nullptr;
  }
  std::shared_ptr<TrafficWatch> traffic_watch;
  {
    std::lock_guard<std::mutex> lock(ice_mutex_);
    // Taken out under ice_mutex_ but stopped outside it, since OnReceiving, which the watch calls,
    // takes that mutex.
    traffic_watch.swap(traffic_watch_);
  }
  if (traffic_watch) traffic_watch->Stop();
  {
    // Waits for any callback running on another thread; afterwards WithStream returns without
    // touching the stream. On the same thread the recursive mutex lets a running callback's nested
    // teardown through.
    std::lock_guard<std::recursive_mutex> lock(guard_->mutex);
    guard_->stream = nullptr;
  }
  auto remains = std::make_shared<Remains>();
  // Copied rather than moved: pipeline_ stays set, and Remains only drops this stream's share.
  remains->pipeline = pipeline_;
  remains->internal_pipeline = std::move(internal_pipeline_);
  remains->webrtcbin = webrtcbin_;
  webrtcbin_ = nullptr;
  remains->handlers.swap(handlers_);
  {
    // threads_mutex_ is the lock HandleRtpBinPadAdded holds while it starts these threads.
    std::lock_guard<std::mutex> lock(threads_mutex_);
    remains->remb_thread = std::move(create_remb_thread_);
    remains->keyframe_thread = std::move(enable_keyframe_thread_);
  }
  {
    std::lock_guard<std::mutex> lock(pads_mutex_);
    std::swap(remains->pads[0], audio_webrtc_pad);
    std::swap(remains->pads[1], video_webrtc_pad);
  }
  {
    std::lock_guard<std::mutex> lock(description_mutex_);
    attributes_.reset();
  }
  // Inside a webrtcbin callback on this thread, setting NULL here would wait on webrtcbin's own
  // thread, so Finish is posted to the loop thread. If posting fails it runs here anyway.
  if (callback_depth > 0 &&
      MainLoop::Post([remains] { remains->Finish(); })) {
    Log()->logDebug(log_category, "Stream " + stream_id_ +
                                      " released inside a webrtcbin callback; its pipeline stops "
                                      "on the loop thread");
    return;
  }
  remains->Finish();
}

// Order: webrtcbin first, because the creator and the receive transceivers need it; signals next;
// a send stream's branches link to webrtcbin only after on-negotiation-needed is connected.
void Stream::Configure(const StreamMediaSettings& settings,
                       const InternalPipelineCreator& creator) {
  CreateWebRtcBinElement();
  internal_pipeline_ = creator(type_, pipeline_, this);
  // The constructor's catch tears down what was built before this throw.
  if (!internal_pipeline_) {
    LogAndThrowInvalid("Failed to create internal pipeline of type " +
                       std::to_string(static_cast<int>(type_)));
  }
  // A send stream capturing the screen, without an external source, is configured for video only.
  if (settings.type_ == eScreen && type_ == kSENDONLY &&
      settings.media_settings_.sourceMode != kExternalSourceMode) {
    // A captured screen carries no sound.
    internal_pipeline_->Configure(kVIDEO, settings);
  } else {
    internal_pipeline_->Configure(settings);
  }
  if (type_ == kRECVONLY) internal_pipeline_->ConfigureTransceiver(webrtcbin_);
  ConfigureWebrtcbinElement();
  if (type_ == kSENDONLY) internal_pipeline_->ConnectToWebRtcBin(webrtcbin_, nullptr);
}

void Stream::CreateWebRtcBinElement() {
  GstElement* element = nullptr;
  for (int attempt = 0; attempt < kWebRtcBinAttempts && element == nullptr; ++attempt) {
    Log()->logDebug(log_category, "Creating webrtcbin...");
    element = gst_element_factory_make("webrtcbin", nullptr);
    if (element == nullptr) std::this_thread::sleep_for(kWebRtcBinRetryDelay);
  }
  if (element == nullptr) LogAndThrowRuntime("Failed to create webrtcbin element");
  // Set when the element is made, before it joins the pipeline; SetOffer relies on that instead of
  // setting properties later.
  g_object_set(element, "bundle-policy", kMaxBundlePolicy, nullptr);
  // The jitter buffers' wait for missing packets: enough for reordering and
  // a retransmission on a short path; webrtcbin's 200 ms default showed up
  // as delay in every window sink.
  if (type_ == kRECVONLY) g_object_set(element, "latency", kReceiveLatencyMs, nullptr);
  // STUN server and ICE addresses also come from MediaNetwork before the element runs.
  MediaNetwork::ApplyStunServer(element);
  MediaNetwork::ApplyIceAddresses(element);
  // The bin takes the floating reference.
  gst_bin_add(GST_BIN(pipeline_->GetPipeline()), element);
  // Borrowed pointer: the bin owns webrtcbin until Remains::Finish removes it.
  webrtcbin_ = element;
}

void Stream::Connect(gpointer instance, const char* signal, GCallback handler) {
  // No flags: the handler runs in the emitting thread before default handlers. The guard copy
  // belongs to the connection and is freed with it.
  const gulong id = g_signal_connect_data(instance, signal, handler, NewGuardData(guard_),
                                          &FreeGuardData, static_cast<GConnectFlags>(0));
  // Recorded with a reference on its instance so Remains::Finish can disconnect it later.
  handlers_.emplace_back(TakeReference(G_OBJECT(instance)), id);
}

void Stream::ConfigureWebrtcbinElement() {
  Connect(webrtcbin_, "on-ice-candidate", G_CALLBACK(&Stream::OnIceCandidate));
  Connect(webrtcbin_, "notify::ice-gathering-state", G_CALLBACK(&Stream::OnIceGatheringState));
  Connect(webrtcbin_, "notify::ice-connection-state", G_CALLBACK(&Stream::OnIceConnectionState));
  Connect(webrtcbin_, "on-new-transceiver", G_CALLBACK(&Stream::OnNewTransceiver));
  // Only receive streams take webrtcbin's output pads; see HandlePadAdded.
  if (type_ == kRECVONLY) Connect(webrtcbin_, "pad-added", G_CALLBACK(&Stream::OnPadAdded));

  // gst_bin_get_by_name returns a new reference, released by g_autoptr at scope end.
  g_autoptr(GstElement) rtpbin = gst_bin_get_by_name(GST_BIN(webrtcbin_), "rtpbin");
  if (rtpbin != nullptr) {
    // rtpbin_handler_ is read under this same mutex by HandleRtpBinPadAdded, which may run as soon
    // as the handler is connected.
    std::lock_guard<std::mutex> lock(threads_mutex_);
    Connect(rtpbin, "pad-added", G_CALLBACK(&Stream::OnRtpBinPadAdded));
    // Kept so HandleRtpBinPadAdded can disconnect this handler once the RTCP pads have been
    // handled.
    rtpbin_handler_ = handlers_.back().second;
    // After webrtcbin's own handler, so that the internal pipeline has the
    // last word on each jitter buffer.
    Connect(rtpbin, "new-jitterbuffer", G_CALLBACK(&Stream::OnNewJitterBuffer));
    // Retransmissions are asked for per transceiver (its "do-nack", set for
    // video only): rtpbin's own "do-retransmission" would make every jitter
    // buffer ask, audio included, where the media server never offered NACK.
  } else {
    Log()->logError(log_category, "webrtcbin has no rtpbin");
  }
  // Brings webrtcbin to the pipeline's current state; it was added to the bin after the pipeline
  // was made.
  gst_element_sync_state_with_parent(webrtcbin_);
  if (type_ == kSENDONLY) {
    Connect(webrtcbin_, "on-negotiation-needed", G_CALLBACK(&Stream::OnNegotiationNeeded));
    // The first statistics request of a send stream; SetAnswer sends another one.
    RequestStats();
  }
}

GstPromise* Stream::NewPromise(GstPromiseChangeFunc func) {
  // The guard copy is freed through the promise's destroy notify when the promise goes.
  return gst_promise_new_with_change_func(func, NewGuardData(guard_), &FreeGuardDataNotify);
}

void Stream::RequestStats() {
  GstPromise* promise = NewPromise(&Stream::OnStatsPromise);
  // No unref here: OnStatsPromise adopts the reference the promise was created with.
  g_signal_emit_by_name(webrtcbin_, "get-stats", nullptr, promise);
}

// ---------------------------------------------------------------------------
// Parameters and description

void Stream::RunIfReady() {
  std::string msid;
  {
    std::lock_guard<std::mutex> lock(params_mutex_);
    // The pipeline stays unstarted until all three ids are set. This runs from the constructor and
    // from SetParams, so it first succeeds in the SetParams call that supplies the missing ids;
    // later calls set PLAYING again.
    if (stream_id_.empty() || connection_id_.empty() || erizo_id_.empty()) {
      Log()->logDebug(log_category, "Stream is not ready to run");
      return;
    }
    // Copied under the lock so webrtcbin is touched without holding params_mutex_.
    msid = msid_;
  }
  // webrtcbin of this GStreamer has no "label"; setting it anyway would only
  // warn.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(webrtcbin_), "label") != nullptr) {
    g_object_set(webrtcbin_, "label", msid.c_str(), nullptr);
  }
  // Starts the whole pipeline, webrtcbin included.
  gst_element_set_state(pipeline_->GetPipeline(), GST_STATE_PLAYING);
  Log()->logDebug(log_category, "Stream " + stream_id_ + " was successfully run");
}

void Stream::SetParams(const StreamParams& params) {
  Log()->logDebug(log_category, "SetParams for stream " + stream_id_ + ": " +
                                    params.connection_id_ + ", " + params.erizo_id_ + ", " +
                                    params.msid_);
  {
    std::lock_guard<std::mutex> lock(params_mutex_);
    // Empty values are stored as given; RunIfReady then returns early, without stopping a pipeline
    // that already plays.
    connection_id_ = params.connection_id_;
    erizo_id_ = params.erizo_id_;
    // FillFromJson also writes msid_ (from "label"); whichever call comes last wins.
    msid_ = params.msid_;
  }
  RunIfReady();
}

StreamParams Stream::GetParams() {
  std::lock_guard<std::mutex> lock(params_mutex_);
  StreamParams params;
  params.connection_id_ = connection_id_;
  params.erizo_id_ = erizo_id_;
  params.msid_ = msid_;
  return params;
}

void Stream::FillFromJson(const std::string& json) {
  // Thrown without logging, unlike the LogAndThrow helpers.
  if (json.empty()) throw std::invalid_argument("json can't be empty");
  {
    std::lock_guard<std::mutex> lock(description_mutex_);
    // The raw text is stored before it is parsed; GetJson returns it as given.
    json_ = json;
  }
  rapidjson::Document document;
  Utility::ParseJson(json, document, log_category);
  std::unique_ptr<StreamAttributes> attributes;
  // Only replaces the attributes when the text has them; otherwise earlier attributes are kept.
  if (document.IsObject() && document.HasMember("attributes")) {
    attributes =
        std::make_unique<StreamAttributes>(Utility::ToCompactJson(document["attributes"]));
  }
  const std::string label = Utility::GetStringValueFromJson(document, "label");
  {
    std::lock_guard<std::mutex> lock(description_mutex_);
    // Overwritten on every call with whatever the new text holds.
    audio_ = Utility::GetBoolValueFromJson(document, "audio");
    video_ = Utility::GetBoolValueFromJson(document, "video");
    data_ = Utility::GetBoolValueFromJson(document, "data");
    if (attributes) attributes_ = std::move(attributes);
  }
  // Taken after description_mutex_ is released; the two locks are never held together here.
  std::lock_guard<std::mutex> lock(params_mutex_);
  msid_ = label;
}

std::string Stream::GetJson() {
  std::lock_guard<std::mutex> lock(description_mutex_);
  return json_;
}

std::string Stream::GetParticipantId() {
  std::lock_guard<std::mutex> lock(description_mutex_);
  // Empty until some FillFromJson text carries "attributes", and again after Teardown resets them.
  return attributes_ ? attributes_->participant_id_ : std::string();
}

std::string Stream::GetStreamId() { return stream_id_; }

IStreamObserver* Stream::GetStreamObserver() { return GetSignalingConnector(); }

IStreamObserver* Stream::GetSignalingConnector() {
  std::lock_guard<std::mutex> lock(signaling_mutex_);
  return signaling_connector_;
}

// ---------------------------------------------------------------------------
// Application side

bool Stream::Follow(const MediaSettings& mediaSettings, IStreamSubscriber* subscriber) {
  {
    std::lock_guard<std::mutex> lock(follow_mutex_);
    // Checks the settings kept from the previous Follow: once a window id was set with the nVidia
    // sink, every later Follow returns false and changes nothing.
    if (media_settings_.previewWindowId != 0 && media_settings_.sinkElement == eNVidia) {
      Log()->logError(log_category, "Cannot update window ID for nVidia sink element");
      return false;
    }
    stream_subscriber_ = subscriber;
    media_settings_ = mediaSettings;
  }
  // The internal pipeline is called outside follow_mutex_.
  if (internal_pipeline_) {
    internal_pipeline_->SetStreamSubscriber(subscriber);
    internal_pipeline_->ReconfigurePipeline(mediaSettings);
  }
  return true;
}

void Stream::GetFollowParams(MediaSettings* mediaSettings, IStreamSubscriber** subscriber) {
  std::lock_guard<std::mutex> lock(follow_mutex_);
  // Either output may be null; only the others are filled.
  if (subscriber != nullptr) *subscriber = stream_subscriber_;
  if (mediaSettings != nullptr) *mediaSettings = media_settings_;
}

void Stream::Unfollow() {
  {
    std::lock_guard<std::mutex> lock(follow_mutex_);
    stream_subscriber_ = nullptr;
  }
  // The stored settings stay; only the subscriber is dropped.
  if (internal_pipeline_) internal_pipeline_->SetStreamSubscriber(nullptr);
}

void Stream::UpdateMediaSettings(const MediaSettings& mediaSettings) {
  if (internal_pipeline_) internal_pipeline_->UpdateMediaSettings(mediaSettings);
}

void Stream::ApplyTransform(const MediaSettings& mediaSettings) {
  if (internal_pipeline_) internal_pipeline_->ApplyTransform(mediaSettings);
}

bool Stream::ChangeSource(SourceType type, int deviceId) {
  return internal_pipeline_ ? internal_pipeline_->ChangeSource(type, deviceId) : false;
}

void Stream::SetStreamWatcher(IStreamWatcher* watcher) {
  if (internal_pipeline_) internal_pipeline_->SetStreamWatcher(watcher);
}

bool Stream::PutVideoFrame(unsigned char* data, size_t size, size_t stride) {
  // Both frame calls throw instead of returning false when there is no internal pipeline.
  if (!internal_pipeline_) throw std::invalid_argument("internal_pipeline_ can't be empty!");
  return internal_pipeline_->PutVideoFrame(data, size, stride);
}

bool Stream::PutAudioFrame(unsigned char* data, size_t size) {
  if (!internal_pipeline_) throw std::invalid_argument("internal_pipeline_ can't be empty!");
  return internal_pipeline_->PutAudioFrame(data, size);
}

void Stream::Stop() {
  // From here on OnError drops errors instead of reporting them.
  stopping_.store(true);
  std::shared_ptr<TrafficWatch> traffic_watch;
  {
    std::lock_guard<std::mutex> lock(ice_mutex_);
    // Copied, not taken: Teardown later finds the watch still set and stops it again.
    traffic_watch = traffic_watch_;
  }
  if (traffic_watch) traffic_watch->Stop();
  // Undoes ShareStreamPointer, releasing the references that the internal pipeline and the
  // pipeline held to this stream.
  if (internal_pipeline_) internal_pipeline_->SetParentStream(nullptr);
  pipeline_->SetStreamDelegate(nullptr);
  gst_element_set_state(pipeline_->GetPipeline(), GST_STATE_NULL);
}

void Stream::ShareStreamPointer() {
  // Needs an existing shared owner; without one, shared_from_this throws std::bad_weak_ptr. The
  // pipeline and internal pipeline then keep the stream alive until Stop clears them.
  std::shared_ptr<Stream> self = shared_from_this();
  if (internal_pipeline_) internal_pipeline_->SetParentStream(self);
  pipeline_->SetStreamDelegate(self);
}

// ---------------------------------------------------------------------------
// Reports to the observer

void Stream::SendVoiceActivation(bool active) {
  // Each report is made under signaling_mutex_, so Teardown's clearing of the observer waits for a
  // report in progress.
  std::lock_guard<std::mutex> lock(signaling_mutex_);
  if (signaling_connector_ != nullptr) signaling_connector_->SendVoiceActivation(active);
}

void Stream::OnError(const std::string& error) {
  if (stopping_.load()) {
    Log()->logDebug(log_category, "Stream error after its stop, not reported: " + error);
    return;
  }
  Log()->logDebug(log_category, "Stream error: " + error);
  std::lock_guard<std::mutex> lock(signaling_mutex_);
  if (signaling_connector_ != nullptr) signaling_connector_->OnError(error);
}

void Stream::UpdateQoE(long qoe) {
  std::lock_guard<std::mutex> lock(signaling_mutex_);
  if (signaling_connector_ != nullptr) signaling_connector_->UpdateQoE(qoe);
}

void Stream::UpdateVideoCaps(int width, int height, int fps) {
  std::lock_guard<std::mutex> lock(signaling_mutex_);
  if (signaling_connector_ != nullptr) signaling_connector_->UpdateVideoCaps(width, height, fps);
}

void Stream::UpdateVideoBitrate(unsigned int bitrate) {
  std::lock_guard<std::mutex> lock(signaling_mutex_);
  if (signaling_connector_ != nullptr) signaling_connector_->UpdateVideoBitrate(bitrate);
}

// ---------------------------------------------------------------------------
// ICE

void Stream::SetIceCandidate(int lineIndex, const std::string& candidate) {
  if (lineIndex < 0) LogAndThrowInvalid("lineIndex can't be less than 0");
  if (candidate.empty()) LogAndThrowInvalid("ICE candidate is empty");
  // Emitted on the caller's thread; the m-line index is checked for sign only.
  g_signal_emit_by_name(webrtcbin_, "add-ice-candidate", static_cast<guint>(lineIndex),
                        candidate.c_str());
  Log()->logDebug(log_category, "Remote ICE candidate (m-line " + std::to_string(lineIndex) +
                                    "): " + candidate);
}

// Every local candidate goes into iceHolder_ (HandleIceCandidate); this switches it to sending.
void Stream::NotifyIceCandidatesSet() { iceHolder_->AllowToSend(true); }

void Stream::HandleIceCandidate(guint mlineIndex, const std::string& candidate) {
  try {
    // The m-line index goes in as a number and as its decimal text, e.g. 1 and "1". Errors are
    // logged instead of thrown, because this runs on webrtcbin's thread.
    iceHolder_->Add(static_cast<int>(mlineIndex), std::to_string(mlineIndex), candidate);
  } catch (const std::exception& error) {
    Log()->logError("webrtcbin", "Failed to get msid line");
    Log()->logError("webrtcbin", error.what());
  }
}

void Stream::HandleIceGatheringState() {
  GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  g_object_get(webrtcbin_, "ice-gathering-state", &state, nullptr);
  std::string word = "unknown";
  bool known = true;
  IceGatheringState reported = kIceStateNew;
  // GStreamer's "complete" is reported as kIceStateEnd; any other value is logged as "unknown" and
  // not reported.
  switch (state) {
    case GST_WEBRTC_ICE_GATHERING_STATE_NEW:
      reported = kIceStateNew;
      word = "new";
      break;
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING:
      reported = kIceStateGathering;
      word = "gathering";
      break;
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE:
      reported = kIceStateEnd;
      word = "complete";
      break;
    default:
      known = false;
      break;
  }
  if (known) {
    if (IStreamObserver* observer = GetSignalingConnector()) {
      observer->OnIceGatheringStateChange(stream_id_, reported);
    }
  }
  Log()->logInfo("webrtcbin", "ICE gathering state changed to " + word);
}

void Stream::HandleIceConnectionState() {
  GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
  g_object_get(webrtcbin_, "ice-connection-state", &state, nullptr);
  bool watch = false;
  {
    std::lock_guard<std::mutex> lock(ice_mutex_);
    ice_state_ = state;
    // A watch is wanted only for connected or completed while none exists yet; several
    // notifications may each post a task, and StartTrafficWatch drops the extras.
    watch = IceConnected(state) && !traffic_watch_;
  }
  if (watch) {
    // Not from webrtcbin's own thread: asking it for its transceivers here
    // could wait for the lock that this notification holds.
    std::weak_ptr<Stream> weak = weak_from_this();
    // A weak pointer, so the posted task keeps no stream alive; for a stream no shared_ptr owns,
    // it is empty and the task does nothing.
    MainLoop::Post([weak]() {
      if (auto stream = weak.lock()) stream->StartTrafficWatch();
    });
  }
  // The state is reported now, whether or not a watch was posted.
  ReportIceConnectionState();
}

void Stream::StartTrafficWatch() {
  {
    std::lock_guard<std::mutex> lock(ice_mutex_);
    // Also returns after Teardown has cleared webrtcbin_.
    if (traffic_watch_ || webrtcbin_ == nullptr) return;
  }
  // Without ice_mutex_: webrtcbin takes its own lock here, and holds it while
  // it notifies a state change (HandleIceConnectionState takes ice_mutex_).
  g_autoptr(GArray) transceivers = nullptr;
  g_signal_emit_by_name(webrtcbin_, "get-transceivers", &transceivers);
  GstElement* source = nullptr;
  // Stops at the first transceiver that yields an ICE transport, trying the receiver's transport
  // before the sender's.
  for (guint i = 0; transceivers != nullptr && i < transceivers->len && source == nullptr; ++i) {
    GstWebRTCRTPTransceiver* transceiver = g_array_index(transceivers, GstWebRTCRTPTransceiver*, i);
    g_autoptr(GstWebRTCRTPReceiver) receiver = nullptr;
    g_autoptr(GstWebRTCRTPSender) sender = nullptr;
    g_object_get(transceiver, "receiver", &receiver, "sender", &sender, nullptr);
    g_autoptr(GstWebRTCDTLSTransport) dtls = nullptr;
    if (receiver != nullptr) g_object_get(receiver, "transport", &dtls, nullptr);
    if (dtls == nullptr && sender != nullptr) g_object_get(sender, "transport", &dtls, nullptr);
    if (dtls == nullptr) continue;
    g_autoptr(GstWebRTCICETransport) ice = nullptr;
    g_object_get(dtls, "transport", &ice, nullptr);
    // Borrowed element pointer; gst_element_get_static_pad below returns a new reference on its
    // src pad.
    if (ice != nullptr) source = ice->src;
  }
  g_autoptr(GstPad) pad = source != nullptr ? gst_element_get_static_pad(source, "src") : nullptr;
  if (pad == nullptr) {
    Log()->logWarning(log_category, "Stream " + stream_id_ + ": no ICE transport to watch");
    return;
  }
  std::weak_ptr<Stream> weak = weak_from_this();
  // The watch calls OnReceiving with false after kReceivingLimit without data on the pad and with
  // true when data comes back.
  auto watch = TrafficWatch::Start(pad, kReceivingLimit, [weak](bool receiving) {
    if (auto stream = weak.lock()) stream->OnReceiving(receiving);
  });
  std::lock_guard<std::mutex> lock(ice_mutex_);
  // Checked again under the lock, since the watch was started without it.
  if (traffic_watch_) {
    watch->Stop();  // started twice meanwhile
    return;
  }
  traffic_watch_ = std::move(watch);
}

void Stream::OnReceiving(bool receiving) {
  Log()->logInfo("webrtcbin", "Media connection of stream " + stream_id_ +
                                  (receiving ? " receives again" : " receives nothing"));
  {
    std::lock_guard<std::mutex> lock(ice_mutex_);
    // ReportIceConnectionState combines this flag with ice_state_ under the same mutex.
    receiving_ = receiving;
  }
  ReportIceConnectionState();
}

void Stream::ReportIceConnectionState() {
  static const char* const kWords[] = {"new",    "checking",     "connected", "completed",
                                       "failed", "disconnected", "closed"};
  int state = 0;
  {
    std::lock_guard<std::mutex> lock(ice_mutex_);
    state = static_cast<int>(ice_state_);
    // Example: ICE says completed (3) but nothing arrived for 2 s, so disconnected (5) is
    // reported; when data returns, 3 is reported again.
    if (IceConnected(ice_state_) && !receiving_) {
      state = static_cast<int>(GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED);
    }
    // Out-of-range values would index past kWords. A state equal to the last one reported is
    // dropped, so a change of receiving_ outside a connected state reports nothing.
    if (state < 0 || state > static_cast<int>(GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED) ||
        state == reported_ice_state_) {
      return;
    }
    reported_ice_state_ = state;
  }
  Log()->logInfo("webrtcbin", "ICE connection state of stream " + stream_id_ + " changed to " +
                                  kWords[state]);
  // The two enumerations list the states in the same order.
  if (IStreamObserver* observer = GetSignalingConnector()) {
    observer->OnIceConnectionStateChange(stream_id_, static_cast<IceConnectionState>(state));
  }
}

// ---------------------------------------------------------------------------
// Receiving pads

void Stream::HandlePadAdded(GstPad* pad) {
  Log()->logDebug(log_category, "on_pad_added");
  // Only output pads carry received media; sink pads are ignored.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  // The negotiated caps name the media; before they are set, the queried
  // caps may still be the template's.
  g_autoptr(GstCaps) caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
  int media = -1;
  if (caps != nullptr && gst_caps_get_size(caps) > 0) {
    const gchar* name = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
    if (g_strcmp0(name, "audio") == 0) media = kAUDIO;
    if (g_strcmp0(name, "video") == 0) media = kVIDEO;
  }
  // A pad whose caps name neither audio nor video is left alone.
  if (media < 0) return;
  const MediaType type = static_cast<MediaType>(media);

  bool connect_now = false;
  {
    std::lock_guard<std::mutex> lock(pads_mutex_);
    // Decided under pads_mutex_, so a pad is either taken by StartReceivingData or connected by
    // this call, never both.
    connect_now = start_receiving_data_;
    if (!connect_now) {
      StoredPad& slot = type == kAUDIO ? audio_webrtc_pad : video_webrtc_pad;
      // A second pad of the same media replaces the first, whose probe is removed and whose
      // reference is dropped.
      ReleaseStoredPad(&slot);
      slot.pad = TakeReference(pad);
      // Data that reaches an unlinked pad makes webrtcbin's jitter buffer stop
      // for good; until the branch is connected it is dropped here instead.
      slot.probe = gst_pad_add_probe(
          pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
          [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
      Log()->logDebug(log_category, type == kAUDIO ? "Stored an audio pad of the webrtcbin"
                                                   : "Stored a video pad of the webrtcbin");
    }
  }
  if (connect_now) {
    // Probe 0: a pad connected at once never had a drop probe.
    ConnectReceivePad(type, pad,
                      type == kAUDIO ? "Connecting an audio pad of the webrtcbin..."
                                     : "Connecting a video pad of the webrtcbin...",
                      0);
  }
}

void Stream::ConnectReceivePad(MediaType type, GstPad* pad, const std::string& message,
                               gulong dropProbe) {
  Log()->logDebug(log_category, message);
  try {
    // Receive pads are linked to the internal pipeline one media at a time.
    internal_pipeline_->ConnectToWebRtcBin(type, webrtcbin_, pad);
  } catch (const std::exception& error) {
    // Runs on webrtcbin's thread, which must not see exceptions. The pad
    // stays unlinked, so its data keeps being dropped.
    Log()->logError(log_category, error.what());
    OnError(error.what());
    return;
  }
  // Only now that the branch is linked: a buffer pushed in between would
  // find the pad unlinked and stop webrtcbin's jitter buffer for good.
  if (dropProbe != 0) gst_pad_remove_probe(pad, dropProbe);
}

void Stream::ReleaseStoredPad(StoredPad* slot) {
  // An empty slot is left as it is; otherwise the slot is reset to no pad and probe 0.
  if (!slot->pad) return;
  if (slot->probe != 0) gst_pad_remove_probe(slot->pad.get(), slot->probe);
  *slot = StoredPad();
}

void Stream::StartReceivingData() {
  StoredPad video;
  StoredPad audio;
  {
    std::lock_guard<std::mutex> lock(pads_mutex_);
    // Flag and pads change under one lock, so a pad arriving afterwards is connected directly by
    // HandlePadAdded.
    start_receiving_data_ = true;
    std::swap(video, video_webrtc_pad);
    std::swap(audio, audio_webrtc_pad);
  }
  // Connected outside pads_mutex_, video before audio.
  if (video.pad) {
    ConnectReceivePad(kVIDEO, video.pad.get(),
                      "StartReceivingData: Connecting a video pad of the webrtcbin...",
                      video.probe);
  }
  if (audio.pad) {
    ConnectReceivePad(kAUDIO, audio.pad.get(),
                      "StartReceivingData: Connecting an audio pad of the webrtcbin...",
                      audio.probe);
  }
}

bool Stream::StartedReceivingData() {
  std::lock_guard<std::mutex> lock(pads_mutex_);
  return start_receiving_data_;
}

// ---------------------------------------------------------------------------
// RTP sessions: REMB and key frames

void Stream::HandleRtpBinPadAdded(GstElement* rtpbin, GstPad* pad) {
  g_autofree gchar* raw_name = gst_pad_get_name(pad);
  const std::string name = raw_name != nullptr ? raw_name : "";

  bool incoming = false;
  std::string session;
  // Example: "recv_rtcp_sink_1" is incoming with session "1"; "send_rtcp_src_0" is outgoing with
  // session "0"; every other pad is ignored.
  size_t at = name.find(kRecvRtcpSink);
  if (at != std::string::npos) {
    incoming = true;
    session = name.substr(at + sizeof(kRecvRtcpSink) - 1);
  } else if ((at = name.find(kSendRtcpSrc)) != std::string::npos) {
    session = name.substr(at + sizeof(kSendRtcpSrc) - 1);
  } else {
    return;
  }
  unsigned int session_id = 0;
  try {
    // Text that std::stoul rejects (no leading digits) throws here and only gets logged.
    session_id = static_cast<unsigned int>(std::stoul(session));
  } catch (const std::exception&) {
    Log()->logError(log_category, "Unexpected RTP session pad " + name);
    return;
  }

  std::lock_guard<std::mutex> lock(threads_mutex_);
  // Once the REMB task has been started, later RTCP pads are ignored.
  if (rtcp_pads_handled_) return;
  // One key-frame task per stream, even when the outgoing RTCP pad comes first.
  // The tasks hold what they use, not the stream, so that they may outlive it
  // until they are joined.
  std::shared_ptr<BaseWebRtcPipeline> internal = internal_pipeline_;
  // Only send streams handle key frames; the first RTCP pad of either direction starts the task.
  if (type_ == kSENDONLY && !enable_keyframe_thread_.joinable()) {
    enable_keyframe_thread_ = std::thread([internal, bin = TakeReference(webrtcbin_), session_id] {
      EnableKeyframeHandling(internal, bin.get(), session_id);
    });
  }
  // The REMB task binds to the incoming RTCP sink on a send stream and to the outgoing RTCP source
  // on a receive stream; the pad is held for the task's whole run.
  if ((type_ == kSENDONLY && incoming) || (type_ == kRECVONLY && !incoming)) {
    create_remb_thread_ = std::thread(
        [internal, bin = TakeReference(webrtcbin_), session_id, held = TakeReference(pad)] {
          CreateRembManager(internal, bin.get(), session_id, kMainVideoSsrc, held.get(), false);
        });
    rtcp_pads_handled_ = true;
    // handlers_ keeps the id, but Remains::Finish checks whether it is still connected, so it is
    // never disconnected twice.
    if (rtpbin_handler_ != 0 && g_signal_handler_is_connected(rtpbin, rtpbin_handler_)) {
      g_signal_handler_disconnect(rtpbin, rtpbin_handler_);
    }
  }
}

GHandle<GObject> Stream::GetRtpSession(GstElement* webrtcbin, unsigned int sessionId) {
  GObject* session = nullptr;
  g_autoptr(GstElement) rtpbin = gst_bin_get_by_name(GST_BIN(webrtcbin), "rtpbin");
  if (rtpbin != nullptr) {
    // get-internal-session returns a new reference, which Adopt takes over.
    g_signal_emit_by_name(rtpbin, "get-internal-session", sessionId, &session);
  }
  if (session == nullptr) {
    Log()->logWarning(log_category, "GstRtpBin: No RTP session, id: " + std::to_string(sessionId));
  }
  // Empty when there is no rtpbin or no session; callers pass the null session on to the internal
  // pipeline.
  return Adopt(session);
}

void Stream::CreateRembManager(const std::shared_ptr<BaseWebRtcPipeline>& internal,
                               GstElement* webrtcbin, unsigned int sessionId,
                               unsigned int localSsrc, GstPad* pad, bool simulcast) {
  GHandle<GObject> session = GetRtpSession(webrtcbin, sessionId);
  Log()->logDebug(log_category,
                  "RTP session " + std::to_string(sessionId) + (session ? " found" : " not found"));
  // Runs on its own thread, outside every lock of the stream.
  internal->CreateRembManager(session.get(), localSsrc, pad, simulcast);
}

void Stream::EnableKeyframeHandling(const std::shared_ptr<BaseWebRtcPipeline>& internal,
                                    GstElement* webrtcbin, unsigned int sessionId) {
  GHandle<GObject> session = GetRtpSession(webrtcbin, sessionId);
  internal->EnableKeyframeHandling(session.get());
}

// ---------------------------------------------------------------------------
// Negotiation

void Stream::HandleNegotiationNeeded() {
  // The offer is created asynchronously; OnOfferCreatedPromise adopts the promise's reference.
  g_signal_emit_by_name(webrtcbin_, "create-offer", nullptr,
                        NewPromise(&Stream::OnOfferCreatedPromise));
}

namespace {

// The description in a create-offer or create-answer reply (field "offer" or
// "answer"), or empty.
GHandle<GstWebRTCSessionDescription> ReplyDescription(GstPromise* promise, const char* field) {
  GstWebRTCSessionDescription* description = nullptr;
  // Called from a promise's change function, so the promise has already replied and the wait
  // returns at once.
  if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply != nullptr && gst_structure_has_field(reply, field)) {
      // gst_structure_get hands out a copy owned by the caller, adopted below.
      gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
    }
  }
  return Adopt(description);
}

}  // namespace

void Stream::SetLocalDescription(GstWebRTCSessionDescription* description) {
  GHandle<GstPromise> applied = Adopt(gst_promise_new());
  // Not waited on: the promise is interrupted right after the emit, and its handle drops the last
  // reference here.
  g_signal_emit_by_name(webrtcbin_, "set-local-description", description, applied.get());
  gst_promise_interrupt(applied.get());
}

GHandle<GstWebRTCSessionDescription> Stream::CreatedDescription(GstPromise* promise,
                                                                const char* kind) {
  GHandle<GstWebRTCSessionDescription> description = ReplyDescription(promise, kind);
  if (!description) {
    // Without it the stream never connects; say so instead of waiting
    // silently.
    Log()->logError(log_category,
                    std::string("webrtcbin created no ") + kind + " for stream " + stream_id_);
    // Reported as a stream error, which Stop silences; callers still get the empty handle back.
    OnError(std::string("Failed to create an ") + kind + " for stream " + stream_id_);
  }
  return description;
}

void Stream::HandleOffer(GstPromise* promise) {
  GHandle<GstWebRTCSessionDescription> offer = CreatedDescription(promise, "offer");
  if (!offer) return;
  GstSDPMessage* sdp = offer->sdp;
  // Edits the offer in place, before it becomes the local description.
  SdpUtils::PrepareLocalOffer(sdp);
  SetLocalDescription(offer.get());

  std::string text;
  try {
    // The observer gets FixWebRtcOffer's text, built from the stream type and the msid current at
    // this moment.
    text = SdpUtils::FixWebRtcOffer(sdp, type_, GetParams().msid_);
  } catch (const std::exception& error) {
    Log()->logError(log_category, std::string("The offer was not prepared: ") + error.what());
    OnError(std::string("Failed to prepare the offer: ") + error.what());
    return;
  }
  if (IStreamObserver* observer = GetSignalingConnector()) {
    observer->OnOfferCreated(stream_id_, text);
  }
}

GHandle<GstWebRTCSessionDescription> Stream::ParseDescription(const std::string& sdp,
                                                              GstWebRTCSDPType type,
                                                              const char* emptyMessage,
                                                              const char* wrapFailureMessage) {
  // Empty text throws invalid_argument with the caller's message; parse failures below throw
  // runtime_error.
  if (sdp.empty()) LogAndThrowInvalid(emptyMessage);
  GstSDPMessage* created = nullptr;
  if (gst_sdp_message_new(&created) != GST_SDP_OK || created == nullptr) {
    LogAndThrowRuntime("Failed to create sdp message object");
  }
  GHandle<GstSDPMessage> message = Adopt(created);
  // GStreamer's parser skips lines it does not know: text without a "v="
  // line is not a session description either.
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()),
                                   static_cast<guint>(sdp.size()), message.get()) != GST_SDP_OK ||
      gst_sdp_message_get_version(message.get()) == nullptr) {
    // The log shows only the redacted SDP, and the exception carries none of it.
    Log()->logError(log_category, "Failed to parse sdp message: " + RedactSignallingText(sdp));
    throw std::runtime_error("Failed to parse sdp message");
  }
  GstWebRTCSessionDescription* description =
      gst_webrtc_session_description_new(type, message.get());
  if (description == nullptr) LogAndThrowRuntime(wrapFailureMessage);
  // Released only after the wrap succeeded; on a failed wrap the handle still owns the message and
  // frees it while the exception propagates.
  message.release();  // the description owns it now
  return Adopt(description);
}

void Stream::SetAnswer(const std::string& sdp) {
  GHandle<GstWebRTCSessionDescription> answer =
      ParseDescription(sdp, GST_WEBRTC_SDP_TYPE_ANSWER, "Answer SDP can't be empty",
                       "Failed to create an answer object");
  // The media connection is set from the answer before webrtcbin receives it.
  if (internal_pipeline_) internal_pipeline_->ConfigureMediaConnection(answer->sdp);
  GHandle<GstPromise> promise = Adopt(gst_promise_new());
  // Like the local description, not waited on.
  g_signal_emit_by_name(webrtcbin_, "set-remote-description", answer.get(), promise.get());
  gst_promise_interrupt(promise.get());
  if (type_ == kSENDONLY) RequestStats();
}

void Stream::SetOffer(const std::string& sdp) {
  // Parsed and checked on the calling thread, so a bad offer throws to the caller.
  GHandle<GstWebRTCSessionDescription> offer =
      ParseDescription(sdp, GST_WEBRTC_SDP_TYPE_OFFER, "Offer SDP can't be empty",
                       "Failed to create an offer object");
  // The server's offer names the SSRCs and extension ids it sends with; the
  // receive pipeline needs them for key-frame requests and REMB.
  if (internal_pipeline_) internal_pipeline_->ConfigureMediaConnection(offer->sdp);
  // Applied on webrtcbin's own thread, which then creates the answer: the
  // caller (a signalling thread) never waits for GStreamer. (Nor does it set
  // webrtcbin's properties here: they wait for the thread's current work;
  // bundle policy and STUN server were set when webrtcbin was made.)
  g_signal_emit_by_name(webrtcbin_, "set-remote-description", offer.get(),
                        NewPromise(&Stream::OnRemoteOfferSetPromise));
}

void Stream::HandleRemoteOfferSet(GstPromise* promise) {
  // A refusal shows up as an "error" field; a missing reply counts as success.
  const GstStructure* reply = gst_promise_get_reply(promise);
  g_autoptr(GError) error = nullptr;
  if (reply != nullptr && gst_structure_has_field(reply, "error")) {
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
  }
  if (error != nullptr) {
    const std::string message = error->message != nullptr ? error->message : "unknown error";
    Log()->logError(log_category, "webrtcbin refused the remote offer: " + message);
    OnError("Failed to apply the offer for stream " + stream_id_ + ": " + message);
    return;
  }
  // Runs on the thread that completed the previous promise, so the caller of SetOffer never waits
  // for the answer.
  g_signal_emit_by_name(webrtcbin_, "create-answer", nullptr,
                        NewPromise(&Stream::OnAnswerCreatedPromise));
}

void Stream::HandleAnswer(GstPromise* promise) {
  GHandle<GstWebRTCSessionDescription> answer = CreatedDescription(promise, "answer");
  if (!answer) return;
  GstSDPMessage* sdp = answer->sdp;
  // Edited in place, so the text sent to the observer is the same SDP that becomes the local
  // description.
  SdpUtils::PrepareLocalAnswer(sdp);
  SetLocalDescription(answer.get());

  g_autofree gchar* text = gst_sdp_message_as_text(sdp);
  // Becomes an empty string when the SDP cannot be printed.
  const std::string answer_text = text != nullptr ? text : "";
  if (IStreamObserver* observer = GetSignalingConnector()) {
    observer->OnAnswerCreated(stream_id_, answer_text);
  }
}

// ---------------------------------------------------------------------------
// Trampolines: GStreamer threads enter here. Nothing below throws.

namespace {

// Runs body with the stream, unless the stream is being taken down. The
// stream is held for the call, so that the observer may drop its last
// reference from inside; the stream then goes when the call is over, and its
// pipeline stops on the loop thread (callback_depth).
template <typename Body>
void WithStream(gpointer data, Body body) {
  // Copied so the guard stays alive for the whole call, even if the connection's own copy is freed
  // meanwhile.
  const GuardPtr guard = *static_cast<GuardPtr*>(data);
  // Counted before the lock: a Teardown that starts inside the body sees callback_depth above
  // zero.
  struct Depth {
    Depth() { ++callback_depth; }
    ~Depth() { --callback_depth; }
  } depth;
  // Declared before the lock, so it is destroyed after the lock is released but before depth: if
  // the observer dropped its last reference inside the body, the destructor runs here with
  // callback_depth still above zero and posts Finish to the loop thread.
  std::shared_ptr<Stream> keep;
  std::lock_guard<std::recursive_mutex> lock(guard->mutex);
  if (guard->stream == nullptr) return;
  // Empty while the stream is still being built (no shared owner yet).
  keep = guard->stream->weak_from_this().lock();
  try {
    body(guard->stream);
  } catch (const std::exception& error) {
    Log()->logError("Stream", std::string("Unexpected error in a webrtcbin callback: ") +
                                  error.what());
  }
}

}  // namespace

void Stream::OnIceCandidate(GstElement*, guint mlineIndex, gchar* candidate, gpointer data) {
  // Copied before the guard is taken; a null candidate becomes empty text.
  const std::string text = candidate != nullptr ? candidate : "";
  WithStream(data, [&](Stream* stream) { stream->HandleIceCandidate(mlineIndex, text); });
}

void Stream::OnIceGatheringState(GstElement*, GParamSpec*, gpointer data) {
  WithStream(data, [](Stream* stream) { stream->HandleIceGatheringState(); });
}

void Stream::OnIceConnectionState(GstElement*, GParamSpec*, gpointer data) {
  WithStream(data, [](Stream* stream) { stream->HandleIceConnectionState(); });
}

void Stream::OnNewTransceiver(GstElement*, GstWebRTCRTPTransceiver* transceiver, gpointer data) {
  // The stream only gates the call; the transceiver is changed by a static helper.
  WithStream(data, [&](Stream*) { BaseWebRtcPipeline::AddFecToOffer(transceiver); });
}

void Stream::OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
  WithStream(data, [&](Stream* stream) { stream->HandlePadAdded(pad); });
}

void Stream::OnRtpBinPadAdded(GstElement* rtpbin, GstPad* pad, gpointer data) {
  WithStream(data, [&](Stream* stream) { stream->HandleRtpBinPadAdded(rtpbin, pad); });
}

void Stream::OnNewJitterBuffer(GstElement*, GstElement* jitterbuffer, guint, guint ssrc,
                               gpointer data) {
  WithStream(data, [&](Stream* stream) {
    // Each new jitter buffer goes to the internal pipeline with its SSRC.
    if (stream->internal_pipeline_) {
      stream->internal_pipeline_->ConfigureJitterBuffer(jitterbuffer, ssrc);
    }
  });
}

void Stream::OnNegotiationNeeded(GstElement*, gpointer data) {
  WithStream(data, [](Stream* stream) { stream->HandleNegotiationNeeded(); });
}

// The promise callbacks own the reference that NewPromise created.
void Stream::OnOfferCreatedPromise(GstPromise* promise, gpointer data) {
  // Adopted before WithStream, so the promise is released even when the stream is already gone.
  GHandle<GstPromise> reply = Adopt(promise);
  WithStream(data, [&](Stream* stream) { stream->HandleOffer(reply.get()); });
}

void Stream::OnRemoteOfferSetPromise(GstPromise* promise, gpointer data) {
  GHandle<GstPromise> reply = Adopt(promise);
  WithStream(data, [&](Stream* stream) { stream->HandleRemoteOfferSet(reply.get()); });
}

void Stream::OnAnswerCreatedPromise(GstPromise* promise, gpointer data) {
  GHandle<GstPromise> reply = Adopt(promise);
  WithStream(data, [&](Stream* stream) { stream->HandleAnswer(reply.get()); });
}

void Stream::OnStatsPromise(GstPromise* promise, gpointer data) {
  // Adopted first, like the other promises; the reply itself is never opened.
  GHandle<GstPromise> reply = Adopt(promise);
  // The statistics themselves are not read: a reply only says the
  // connection is alive and reports full quality.
  WithStream(data, [](Stream* stream) { stream->UpdateQoE(100); });
}

}  // namespace media_elements
}  // namespace orvane_sdk
