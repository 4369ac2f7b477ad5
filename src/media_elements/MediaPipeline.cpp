/*
 * Owns one stream's GStreamer pipeline and dispatches its bus messages on the library's main
 * context. The bus callback never holds a raw pointer to the pipeline object. It holds a shared
 * BusWatchGuard, whose owner field the destructor clears under the guard's mutex, so late messages
 * find no owner. Error messages are matched by substrings of their debug text to stop, recreate or
 * only log. Spectrum messages feed a rolling voice-activity history, and SendVoiceActivation fires
 * each time the active count crosses the threshold.
 */
#include "media_elements/MediaPipeline.h"

#include <algorithm>
#include <string>
#include <utility>

#include "Logger/Logger.h"
#include "MainLoop.h"
#include "frame_modifier/gstnvframemodifier.h"

namespace orvane_sdk {
namespace media_elements {

namespace {

const std::string kCategory = "MediaPipeline";
// The oldest entry is dropped once the history exceeds this many entries.
constexpr size_t kAudioHistorySize = 20;
constexpr int kActiveSpeakerThreshold = 3;  // active entries that make a speaker
// A spectrum reading above this level counts as an active entry.
constexpr double kActiveMagnitudeDb = -60.0;

const char kCaptureSourceErrors[2][8] = {"v4l2src", "alsasrc"};
const char kRecreateError[] = "Maybe be due to not enough memory or failing driver";
const char kWatermarkError[] = "gdkpixbufoverlay";

// Serialises the check and the gst_init call, so concurrent first constructions initialise
// GStreamer only once.
std::mutex g_init_mutex;

// Returns the first band of the first channel. For example, magnitude [-72.5, -40.0] yields -72.5,
// and [[-50.0, ...], [...]] yields -50.0. Any other value type fails.
bool ReadFirstMagnitude(const GstStructure* structure, double* magnitude) {
  const GValue* magnitudes = gst_structure_get_value(structure, "magnitude");
  if (magnitudes == nullptr) return false;
  const GValue* first = nullptr;
  if (GST_VALUE_HOLDS_LIST(magnitudes) && gst_value_list_get_size(magnitudes) > 0) {
    first = gst_value_list_get_value(magnitudes, 0);
  } else if (GST_VALUE_HOLDS_ARRAY(magnitudes) && gst_value_array_get_size(magnitudes) > 0) {
    first = gst_value_array_get_value(magnitudes, 0);
  }
  // With "multi-channel" the bands come per channel: take the first channel.
  if (first != nullptr && GST_VALUE_HOLDS_LIST(first) && gst_value_list_get_size(first) > 0) {
    first = gst_value_list_get_value(first, 0);
  } else if (first != nullptr && GST_VALUE_HOLDS_ARRAY(first) &&
             gst_value_array_get_size(first) > 0) {
    first = gst_value_array_get_value(first, 0);
  }
  if (first == nullptr) return false;
  if (G_VALUE_HOLDS_FLOAT(first)) {
    *magnitude = g_value_get_float(first);
    return true;
  }
  if (G_VALUE_HOLDS_DOUBLE(first)) {
    *magnitude = g_value_get_double(first);
    return true;
  }
  return false;
}

}  // namespace

// Lets the bus watch outlive the pipeline object: the watch holds a reference
// and finds owner cleared once the destructor has started.
struct MediaPipeline::BusWatchGuard {
  std::mutex mutex;
  MediaPipeline* owner = nullptr;  // guarded by mutex

  // The guard's mutex is taken before delegate_mutex_ here, and no code path takes them in the
  // opposite order.
  std::shared_ptr<IStream> Delegate() {
    std::lock_guard<std::mutex> lock(mutex);
    return owner != nullptr ? owner->GetStreamDelegate() : nullptr;
  }
};

void MediaPipeline::InitializeGStreamer() {
  std::lock_guard<std::mutex> lock(g_init_mutex);
  if (!gst_is_initialized()) {
    gst_init(nullptr, nullptr);
    Logger::getInstance()->logDebug(kCategory, "GStreamer was initialized");
  }
  // This is called on every construction, not just the first.
  orvane_frame_modifier_register();
}

MediaPipeline::MediaPipeline() : guard_(std::make_shared<BusWatchGuard>()) {
  InitializeGStreamer();
  pipeline_ = TakeReference(gst_pipeline_new(nullptr));
  bus_ = Adopt(gst_pipeline_get_bus(GST_PIPELINE(pipeline_.get())));
  // The owner is set before the watch is attached, so the very first dispatched message already
  // finds it.
  guard_->owner = this;

  bus_watch_ = Adopt(gst_bus_create_watch(bus_.get()));
  // The source keeps its own copy of the guard alive. The destroy notify deletes that copy when
  // the source is finalised.
  auto* watch_data = new std::shared_ptr<BusWatchGuard>(guard_);  // freed with the source
  g_source_set_callback(
      bus_watch_.get(), G_SOURCE_FUNC(&OnBusMessage), watch_data,
      [](gpointer data) { delete static_cast<std::shared_ptr<BusWatchGuard>*>(data); });
  // Without the library's loop (never the case once the library is loaded)
  // the watch falls back to the global default context.
  g_source_attach(bus_watch_.get(), MainLoop::GetContext());
}

// Disconnect (the bus watch and its guard), then NULL, then drop.
MediaPipeline::~MediaPipeline() {
  {
    // Taking the guard mutex waits out a HandleSpectrum that is using this object. Every later
    // callback then sees no owner.
    std::lock_guard<std::mutex> lock(guard_->mutex);
    guard_->owner = nullptr;
  }
  // Detaches the source so no more callbacks are dispatched. Its copy of the guard is freed when
  // the last source reference goes.
  g_source_destroy(bus_watch_.get());
  bus_watch_.reset();
  // The pipeline is moved to NULL before its references are dropped.
  gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  bus_.reset();
  pipeline_.reset();
  audio_history_.clear();
  std::lock_guard<std::mutex> lock(delegate_mutex_);
  delegate_.reset();
}

std::shared_ptr<IStream> MediaPipeline::GetStreamDelegate() {
  std::lock_guard<std::mutex> lock(delegate_mutex_);
  return delegate_;
}

void MediaPipeline::SetStreamDelegate(std::shared_ptr<IStream> delegate) {
  std::shared_ptr<IStream> previous;
  {
    std::lock_guard<std::mutex> lock(delegate_mutex_);
    // The new delegate is published under the lock, and the old one is held onto until the block
    // ends.
    previous = std::exchange(delegate_, std::move(delegate));
  }
  // previous is released here, outside the lock: it may be the last reference
  // to the stream, whose destruction releases this object.
}

void MediaPipeline::AddIsActiveSpeaker(bool active) {
  const int previous = GetActiveAudioCount();
  audio_history_.push_back(active);
  // Each call changes the active count by at most one, so a crossing always passes through exactly
  // the threshold.
  if (audio_history_.size() > kAudioHistorySize) audio_history_.pop_front();
  const int current = GetActiveAudioCount();
  // For example, going from 2 to 3 active, or from 3 to 2, clears the flag so that HandleSpectrum
  // reports the new state.
  if ((current == kActiveSpeakerThreshold && previous < kActiveSpeakerThreshold) ||
      (previous == kActiveSpeakerThreshold && current < kActiveSpeakerThreshold)) {
    voice_activation_sent_ = false;
  }
}

// Three entries are the fewest that could reach the threshold.
bool MediaPipeline::HasDataToDetectActiveSpeaker() const { return audio_history_.size() > 2; }

int MediaPipeline::GetActiveAudioCount() const {
  return static_cast<int>(std::count(audio_history_.begin(), audio_history_.end(), true));
}

void MediaPipeline::SetVoiceActivationSent(bool sent) { voice_activation_sent_ = sent; }

bool MediaPipeline::IsVoiceActivationSent() const { return voice_activation_sent_; }

gboolean MediaPipeline::OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
  // A copy: the source may be destroyed while this runs.
  const std::shared_ptr<BusWatchGuard> guard = *static_cast<std::shared_ptr<BusWatchGuard>*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_WARNING: {
      g_autoptr(GError) error = nullptr;
      g_autofree gchar* debug = nullptr;
      gst_message_parse_warning(message, &error, &debug);
      Logger::getInstance()->logWarning(
          kCategory, std::string("GST_MESSAGE_WARNING: ") + (debug != nullptr ? debug : ""));
      break;
    }
    case GST_MESSAGE_ERROR:
      HandleError(guard, message);
      break;
    case GST_MESSAGE_ELEMENT: {
      const GstStructure* structure = gst_message_get_structure(message);
      if (structure != nullptr && gst_structure_has_name(structure, "spectrum")) {
        HandleSpectrum(guard, message);
      }
      break;
    }
    default:
      break;
  }
  // Returning CONTINUE keeps the watch installed for every message type.
  return G_SOURCE_CONTINUE;
}

void MediaPipeline::HandleError(const std::shared_ptr<BusWatchGuard>& guard,
                                GstMessage* message) {
  g_autoptr(GError) error = nullptr;
  g_autofree gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  const std::string text = debug != nullptr ? debug : "";

  // Without a delegate, the error is not acted on or logged here.
  std::shared_ptr<IStream> stream = guard->Delegate();
  if (!stream) return;
  Logger* logger = Logger::getInstance();

  // The three checks are independent, so one message can trigger more than one of them.
  if (text.find(kCaptureSourceErrors[0]) != std::string::npos ||
      text.find(kCaptureSourceErrors[1]) != std::string::npos) {
    logger->logError(kCategory, "Pipeline will be stopped due to the error: " + text);
    stream->OnError(text);
    // The observer may have stopped the stream already.
    if (auto still_set = guard->Delegate()) still_set->Stop();
  }
  if (text.find(kRecreateError) != std::string::npos) {
    logger->logError(kCategory, "Stream will be recreated due to the error: " + text);
    // Recreation happens only when the stream has an observer. Otherwise the stream is neither
    // stopped nor recreated.
    if (IStreamObserver* observer = stream->GetStreamObserver()) {
      stream->Stop();
      observer->RecreateStream(stream);
    }
  }
  if (text.find(kWatermarkError) != std::string::npos) {
    logger->logError(kCategory, "Failed to add watermark due to the error: " + text);
  }
}

void MediaPipeline::HandleSpectrum(const std::shared_ptr<BusWatchGuard>& guard,
                                   GstMessage* message) {
  const gchar* source_name = GST_MESSAGE_SRC_NAME(message);
  // Only elements whose name starts with "spectrum" are counted, so other spectrum analysers
  // cannot affect voice activity.
  if (source_name == nullptr || !g_str_has_prefix(source_name, "spectrum")) return;
  double magnitude = 0.0;
  if (!ReadFirstMagnitude(gst_message_get_structure(message), &magnitude)) return;

  std::shared_ptr<IStream> stream;
  bool active = false;
  {
    std::lock_guard<std::mutex> lock(guard->mutex);
    MediaPipeline* self = guard->owner;
    if (self == nullptr) return;
    self->AddIsActiveSpeaker(magnitude > kActiveMagnitudeDb);
    stream = self->GetStreamDelegate();
    // Nothing is sent before three entries exist, or while the current state has already been
    // reported.
    if (!stream || !self->HasDataToDetectActiveSpeaker() || self->IsVoiceActivationSent()) return;
    active = self->GetActiveAudioCount() >= kActiveSpeakerThreshold;
    // In the same call where AddIsActiveSpeaker cleared the flag, the new state is sent. For
    // example, a count moving 2→3 sends true once, and 3→2 later sends false once.
    self->SetVoiceActivationSent(true);
  }
  // The stream is called after the guard lock is released.
  stream->SendVoiceActivation(active);
}

}  // namespace media_elements
}  // namespace orvane_sdk
