/*
 * Holds the direction-independent part of a stream's internal WebRTC pipeline, plus static caps,
 * element, link and bin helpers. CreateWebRtcPipeline picks the send-only or receive-only
 * subclass. Configure then runs that subclass's ConfigurePipeline and LinkPipelineElements for
 * each media, and ConfigureTransceiver gives video a webrtcbin transceiver with FEC and NACK.
 * Delivery and SetStreamSubscriber share stream_subscriber_mutex_, deliveries_ and a per-thread
 * list, so replacing the subscriber waits for frames still being handed to the old one on other
 * threads. CreateElementForCaps tries the platform's hardware codecs first, and it logs and throws
 * when nothing fits.
 */
#include "media_elements/BaseWebRtcPipeline.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Logger/Logger.h"
#include "Utility.h"
#include "media_elements/GstText.h"
#include "media_elements/HardwarePlatform.h"
#include "media_elements/WebRtcRecvOnlyPipeline.h"
#include "media_elements/WebRtcSendOnlyPipeline.h"

namespace orvane_sdk {
namespace media_elements {

const std::string BaseWebRtcPipeline::log_category = "BaseWebRtcPipeline";

namespace {

// Fixed payload types and RTP clock rates for GetRtpCaps: 90 kHz for video and 48 kHz for Opus
// audio.
constexpr int kVideoPayload = 105;
constexpr int kAudioPayload = 104;
constexpr int kVideoClockRate = 90000;
constexpr int kAudioClockRate = 48000;

// Only the four video codecs have a name; for any other codec the null result makes GetRtpCaps
// return null.
const char* VideoEncodingName(CodecType codec) {
  switch (codec) {
    case kVP8:
      return "VP8";
    case kVP9:
      return "VP9";
    case kH264:
      return "H264";
    case kH265:
      return "H265";
    default:
      return nullptr;
  }
}

// The codec whose encoded caps carry that structure name, or -1.
int CodecOfMediaName(const std::string& media) {
  // Matches the structure names that GetMediaCaps produces. CreateElementForCaps uses the result
  // to decide on hardware use and on the alpha filter.
  if (media == "video/x-vp8") return kVP8;
  if (media == "video/x-vp9") return kVP9;
  if (media == "video/x-h264") return kH264;
  if (media == "video/x-h265") return kH265;
  return -1;
}

// Shared by the runtime failures below, so each one is logged under the class's category before it
// propagates.
[[noreturn]] void LogAndThrowRuntime(const std::string& message) {
  Logger::getInstance()->logError("BaseWebRtcPipeline", message);
  throw std::runtime_error(message);
}

}  // namespace

std::shared_ptr<BaseWebRtcPipeline> BaseWebRtcPipeline::CreateWebRtcPipeline(
    WebRtcEndpointType type, const std::shared_ptr<MediaPipeline>& pipeline,
    IPipelineListener* listener) {
  // The receive-only pipeline gets no listener. Any other endpoint type yields an empty pointer
  // rather than an exception.
  switch (type) {
    case kSENDONLY:
      return std::make_shared<WebRtcSendOnlyPipeline>(pipeline, listener);
    case kRECVONLY:
      return std::make_shared<WebRtcRecvOnlyPipeline>(pipeline);
    default:
      return nullptr;
  }
}

BaseWebRtcPipeline::BaseWebRtcPipeline(std::shared_ptr<MediaPipeline> pipeline,
                                       IPipelineListener* listener)
    : pipeline_listener_(listener), pipeline_(std::move(pipeline)) {
  // The argument has already been moved into pipeline_ by this point, so the check reads the
  // member.
  if (!pipeline_) {
    const std::string message = "pipeline can't be null";
    Logger::getInstance()->logError(log_category, message);
    throw std::invalid_argument(message);
  }
  // Tags the two branch records, so code that is handed only a record can tell its media.
  internal_audio_pipeline_.type = kAUDIO;
  internal_video_pipeline_.type = kVIDEO;
}

BaseWebRtcPipeline::~BaseWebRtcPipeline() = default;

void BaseWebRtcPipeline::Configure(const StreamMediaSettings& settings) {
  // Audio is configured first; if it throws, video is left unconfigured.
  Configure(kAUDIO, settings);
  Configure(kVIDEO, settings);
}

void BaseWebRtcPipeline::Configure(MediaType type, const StreamMediaSettings& settings) {
  // Checked first because GetMediaPipeline maps any non-video type to the audio record.
  CheckMediaType(type);
  WebRtcPipeline* record = GetMediaPipeline(type);
  ConfigurePipeline(record, settings);
  // The base LinkPipelineElements returns false, so this throws unless a subclass overrides it.
  if (!LinkPipelineElements(record)) {
    LogAndThrowRuntime("Failed to link internal elements for media type " + std::to_string(type));
  }
}

void BaseWebRtcPipeline::ConfigureTransceiver(gpointer webrtcbin) {
  ConfigureTransceiver(kAUDIO, webrtcbin);
  ConfigureTransceiver(kVIDEO, webrtcbin);
}

void BaseWebRtcPipeline::ConfigureTransceiver(MediaType type, gpointer webrtcbin) {
  // Only video gets a transceiver here; for audio this method does nothing at all.
  if (type != kVIDEO) return;
  WebRtcPipeline* record = &internal_video_pipeline_;
  // Throws for a null webrtcbin before any signal is emitted.
  SetWebRtcBin(webrtcbin, record);

  g_autoptr(GArray) transceivers = nullptr;
  g_signal_emit_by_name(webrtcbin, "get-transceivers", &transceivers);
  // When webrtcbin already has transceivers, only the first one gets FEC and NACK. No new one is
  // added, and record->transceiver stays as it was.
  if (transceivers != nullptr && transceivers->len > 0) {
    AddFecToOffer(g_array_index(transceivers, GstWebRTCRTPTransceiver*, 0));
    return;
  }

  g_autoptr(GstCaps) caps = GetRtpCaps(record->codec, kMainVideoSsrc);
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  // A new transceiver is built from the branch codec's RTP caps, the main video SSRC and the
  // subclass's direction. Adopt then keeps the returned transceiver in the record.
  g_signal_emit_by_name(webrtcbin, "add-transceiver", GetDirection(), caps, &transceiver);
  record->transceiver = Adopt(transceiver);
  if (transceiver != nullptr) AddFecToOffer(transceiver);
}

// These defaults do nothing or refuse; subclasses override them as they need.
void BaseWebRtcPipeline::EnableKeyframeHandling(GObject*) {}

void BaseWebRtcPipeline::ConfigureJitterBuffer(GstElement*, guint) {}

bool BaseWebRtcPipeline::PutVideoFrame(unsigned char*, size_t, size_t) { return false; }

bool BaseWebRtcPipeline::PutAudioFrame(unsigned char*, size_t) { return false; }

void BaseWebRtcPipeline::RequestKeyframe() {}

namespace {
// The pipelines whose subscriber this thread is calling right now.
thread_local std::vector<const BaseWebRtcPipeline*> deliveries_on_this_thread;

// Counts this pipeline's entries in the calling thread's list of deliveries in progress.
int DeliveriesOnThisThread(const BaseWebRtcPipeline* pipeline) {
  return static_cast<int>(std::count(deliveries_on_this_thread.begin(),
                                     deliveries_on_this_thread.end(), pipeline));
}
}  // namespace

BaseWebRtcPipeline::Delivery::Delivery(BaseWebRtcPipeline& pipeline) : pipeline_(pipeline) {
  // The subscriber is read, and the delivery counted, under the same lock that SetStreamSubscriber
  // stores under. So a delivery either took the old subscriber and is already counted when the
  // waiter checks, or it sees the new one.
  std::lock_guard<std::mutex> lock(pipeline_.stream_subscriber_mutex_);
  subscriber_ = pipeline_.stream_subscriber_.load();
  // With no subscriber nothing is counted or recorded, and the destructor then does nothing.
  if (subscriber_ == nullptr) return;
  ++pipeline_.deliveries_;
  deliveries_on_this_thread.push_back(&pipeline_);
}

BaseWebRtcPipeline::Delivery::~Delivery() {
  if (subscriber_ == nullptr) return;
  // Removes the most recent entry for this pipeline. std::next(mine).base() turns the reverse
  // iterator into a forward one at the same element.
  auto mine = std::find(deliveries_on_this_thread.rbegin(), deliveries_on_this_thread.rend(),
                        &pipeline_);
  deliveries_on_this_thread.erase(std::next(mine).base());
  {
    // Decremented under the lock that the waiter's predicate is checked with. The notify follows
    // once the lock is released.
    std::lock_guard<std::mutex> lock(pipeline_.stream_subscriber_mutex_);
    --pipeline_.deliveries_;
  }
  pipeline_.deliveries_ended_.notify_all();
}

void BaseWebRtcPipeline::SetStreamSubscriber(IStreamSubscriber* subscriber) {
  // Storing under the mutex orders the swap against Delivery's constructor.
  std::unique_lock<std::mutex> lock(stream_subscriber_mutex_);
  stream_subscriber_.store(subscriber);
  // From here on no new delivery reaches the old subscriber; wait for those
  // under way elsewhere, never for the caller's own.
  const int own = DeliveriesOnThisThread(this);
  deliveries_ended_.wait(lock, [this, own] { return deliveries_ <= own; });
}

void BaseWebRtcPipeline::SetPipelineListener(IPipelineListener* listener) {
  // Listener and watcher are plain atomic stores, with no wait for callers still using the old
  // pointer.
  pipeline_listener_.store(listener);
}

void BaseWebRtcPipeline::SetStreamWatcher(IStreamWatcher* watcher) {
  stream_watcher_.store(watcher);
}

void BaseWebRtcPipeline::SetParentStream(std::shared_ptr<IStream> stream) {
  std::shared_ptr<IStream> previous;
  {
    std::lock_guard<std::mutex> lock(parent_mutex_);
    // The old stream is swapped out under the lock but released only when previous goes out of
    // scope. By then the lock is gone, so the stream's destruction never runs with parent_mutex_
    // held.
    previous = std::exchange(parent_stream_, std::move(stream));
  }
  // previous may be the last reference to the stream that owns this object.
}

std::shared_ptr<IStream> BaseWebRtcPipeline::GetParentStream() {
  // Returns a shared copy, which keeps the stream alive for the caller after the lock is released.
  std::lock_guard<std::mutex> lock(parent_mutex_);
  return parent_stream_;
}

void BaseWebRtcPipeline::ConfigureMediaConnection(gpointer) {}

bool BaseWebRtcPipeline::ChangeSource(SourceType, int) { return false; }

void BaseWebRtcPipeline::ConfigurePipeline(WebRtcPipeline*, const StreamMediaSettings&) {}

// Returns false, so Configure fails unless a subclass links the branch.
bool BaseWebRtcPipeline::LinkPipelineElements(WebRtcPipeline*) { return false; }

GstCaps* BaseWebRtcPipeline::GetRtpCaps(CodecType codec, int ssrc) {
  // Audio caps ignore the ssrc argument and always carry kAudioSsrc.
  if (codec == kOPUS) {
    return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio",
                               "encoding-name", G_TYPE_STRING, "OPUS", "payload", G_TYPE_INT,
                               kAudioPayload, "clock-rate", G_TYPE_INT, kAudioClockRate, "ssrc",
                               G_TYPE_UINT, kAudioSsrc, nullptr);
  }
  const char* encoding = VideoEncodingName(codec);
  if (encoding == nullptr) return nullptr;
  // Example: kH264 with ssrc 1234 gives application/x-rtp with media video, encoding-name H264,
  // payload 105, clock-rate 90000 and ssrc 1234.
  return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video",
                             "encoding-name", G_TYPE_STRING, encoding, "payload", G_TYPE_INT,
                             kVideoPayload, "clock-rate", G_TYPE_INT, kVideoClockRate, "ssrc",
                             G_TYPE_UINT, static_cast<guint>(ssrc), nullptr);
}

GstCaps* BaseWebRtcPipeline::GetMediaCaps(CodecType codec) {
  // Encoded-media caps with only a structure name, the same names that CodecOfMediaName maps back.
  switch (codec) {
    case kVP8:
      return gst_caps_new_empty_simple("video/x-vp8");
    case kVP9:
      return gst_caps_new_empty_simple("video/x-vp9");
    case kH264:
      return gst_caps_new_empty_simple("video/x-h264");
    case kH265:
      return gst_caps_new_empty_simple("video/x-h265");
    case kOPUS:
      return gst_caps_new_empty_simple("audio/x-opus");
    default:
      return nullptr;
  }
}

GstCaps* BaseWebRtcPipeline::GetRawFormatCaps(MediaType type, const MediaSettings& settings) {
  // Only the format is fixed; size, rate and channels stay open.
  if (type == kVIDEO) {
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                               Utility::GetVideoFormatType(settings.videoSettings).c_str(),
                               nullptr);
  }
  if (type == kAUDIO) {
    return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING,
                               Utility::GetAudioFormatType(settings.audioSettings).c_str(),
                               nullptr);
  }
  return nullptr;
}

GstCaps* BaseWebRtcPipeline::GetRawMediaCaps(MediaType type, const StreamMediaSettings& settings) {
  const MediaSettings& media = settings.media_settings_;
  if (type == kVIDEO) {
    // With a preview window the raw video is left unconstrained.
    if (media.previewWindowId != 0) return gst_caps_new_empty_simple("video/x-raw");
    // RGBA on a platform that uses hardware elements for this codec is kept in NVMM memory.
    if (media.videoSettings.videoFormatType == kRGBA &&
        !HardwarePlatform::NeedUseSoftwareElements(kVIDEO, settings.videoCodecType_)) {
      return gst_caps_from_string("video/x-raw(memory:NVMM),format=(string)RGBA");
    }
    return GetRawFormatCaps(kVIDEO, media);
  }
  if (type == kAUDIO) {
    // Audio caps fix the channel count (1 only for mono), sample rate, format and interleaved
    // layout.
    return gst_caps_new_simple(
        "audio/x-raw", "channels", G_TYPE_INT, GetChannelsCount(media), "rate", G_TYPE_INT,
        media.audioSettings.audioSampleRate, "format", G_TYPE_STRING,
        Utility::GetAudioFormatType(media.audioSettings).c_str(), "layout", G_TYPE_STRING,
        "interleaved", nullptr);
  }
  return nullptr;
}

GstCaps* BaseWebRtcPipeline::GetScaleVideoCaps(const MediaSettings& settings, bool accelerated) {
  const int width = settings.videoSettings.videoWidth;
  const int height = settings.videoSettings.videoHeight;
  const std::string format = Utility::GetVideoFormatType(settings.videoSettings);
  // The format is constrained only when there is no preview window.
  const bool with_format = settings.previewWindowId == 0;
  // Example: 1280x720 without acceleration or a preview window gives video/x-raw with width 1280,
  // height 720, pixel-aspect-ratio 1/1 and the configured format. Accelerated caps never carry a
  // format. A width or height of zero or less drops the size entirely.
  if (width > 0 && height > 0) {
    if (accelerated) {
      return gst_caps_from_string(("video/x-raw(memory:NVMM),width=" + std::to_string(width) +
                                   ",height=" + std::to_string(height) +
                                   ",pixel-aspect-ratio=1/1")
                                      .c_str());
    }
    GstCaps* caps =
        gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, width, "height", G_TYPE_INT,
                            height, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
    if (with_format) gst_caps_set_simple(caps, "format", G_TYPE_STRING, format.c_str(), nullptr);
    return caps;
  }
  if (accelerated) return gst_caps_from_string("video/x-raw(memory:NVMM),pixel-aspect-ratio=1/1");
  GstCaps* caps =
      gst_caps_new_simple("video/x-raw", "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  if (with_format) gst_caps_set_simple(caps, "format", G_TYPE_STRING, format.c_str(), nullptr);
  return caps;
}

GstElement* BaseWebRtcPipeline::CreateVideoConverter(MediaType type, bool forceSoftware) {
  // Makes sure GStreamer is initialised before any factory is looked up.
  MediaPipeline::InitializeGStreamer();
  GstElement* converter = nullptr;
  if (type == kAUDIO) {
    converter = gst_element_factory_make("audioconvert", nullptr);
  } else if (type == kVIDEO) {
    // Audio gets audioconvert despite the method's name. For video the platform converter is tried
    // unless software is forced, and videoconvert is the fallback when that one is absent or fails
    // to create.
    if (!forceSoftware && HardwarePlatform::HasElement(HardwarePlatform::kConverter)) {
      converter = gst_element_factory_make(HardwarePlatform::kConverter, nullptr);
    }
    if (converter == nullptr) converter = gst_element_factory_make("videoconvert", nullptr);
  }
  // Any other media type arrives here with no element and throws.
  if (converter == nullptr) {
    LogAndThrowRuntime("Failed to create a converter element for media type " +
                       std::to_string(type));
  }
  return converter;
}

GstElement* BaseWebRtcPipeline::CreateElementForCaps(guint64 type, GstCaps* caps,
                                                     guint64 direction) {
  MediaPipeline::InitializeGStreamer();
  // All factories of the requested kind, whatever their rank.
  GList* factories = gst_element_factory_list_get_elements(type, GST_RANK_NONE);
  // The Jetson V4L2 codecs are preferred wherever they may be used, whatever
  // their rank: all of them move to the head, in rank order, so that a
  // higher-ranked software codec cannot win for a codec the hardware has.
  GList* hardware = nullptr;
  for (GList* item = factories; item != nullptr;) {
    GList* next = item->next;
    if (g_str_has_prefix(GST_OBJECT_NAME(item->data), HardwarePlatform::kCodecPrefix)) {
      // next was saved before unlinking, so the walk stays valid. Hardware factories keep their
      // relative order at the head of the list.
      factories = g_list_remove_link(factories, item);
      hardware = g_list_concat(hardware, item);
    }
    item = next;
  }
  factories = g_list_concat(hardware, factories);

  std::string media;
  if (caps != nullptr && !gst_caps_is_any(caps) && !gst_caps_is_empty(caps)) {
    // The first caps structure's name decides the codec. Any, empty or null caps leave the name
    // empty, and an empty name counts as no codec.
    media = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  }
  const int codec = CodecOfMediaName(media);
  // Hardware codecs are allowed only for a recognised video codec that the platform says to run in
  // hardware.
  const bool hardware_allowed = codec >= 0 && HardwarePlatform::UseHardwareVideo(codec);

  // WebRTC carries no alpha side streams: without this, the alpha decode
  // bins (whose caps demand "codec-alpha") would win over the plain VP8/VP9
  // decoders by rank.
  g_autoptr(GstCaps) filter_caps = nullptr;
  if (codec == kVP8 || codec == kVP9) {
    // Works on a copy, so the caller's caps are not changed. The field is added only when absent,
    // so caps that already ask for alpha keep their value.
    filter_caps = gst_caps_copy(caps);
    GstStructure* structure = gst_caps_get_structure(filter_caps, 0);
    if (!gst_structure_has_field(structure, "codec-alpha")) {
      gst_structure_set(structure, "codec-alpha", G_TYPE_BOOLEAN, FALSE, nullptr);
    }
  } else if (caps != nullptr) {
    filter_caps = gst_caps_ref(caps);
  }
  // Null caps give no candidates at all, so the call ends in the exception below.
  GList* filtered = filter_caps != nullptr ? gst_element_factory_list_filter(
                                                 factories, filter_caps,
                                                 static_cast<GstPadDirection>(direction), FALSE)
                                           : nullptr;
  GstElement* element = nullptr;
  std::string chosen;
  for (GList* item = filtered; item != nullptr && element == nullptr; item = item->next) {
    auto* factory = static_cast<GstElementFactory*>(item->data);
    const std::string name = GST_OBJECT_NAME(factory);
    // Hardware factories stay at the head of the list but are skipped when they are not allowed,
    // which lets software ones win.
    if (!hardware_allowed && g_str_has_prefix(name.c_str(), HardwarePlatform::kCodecPrefix)) {
      continue;
    }
    // Only factories with exactly two pad templates are taken. If creation returns null the loop
    // goes on, so the first factory that passes and creates wins.
    if (!IsAllowedCodec(name, media, static_cast<gint64>(type)) ||
        gst_element_factory_get_num_pad_templates(factory) != 2) {
      continue;
    }
    element = gst_element_factory_create(factory, nullptr);
    chosen = name;
  }
  // The filtered list is a separate list with its own references, so both lists are freed.
  gst_plugin_feature_list_free(filtered);
  gst_plugin_feature_list_free(factories);

  if (element == nullptr) {
    LogAndThrowRuntime("Failed to create an element of factory type " + std::to_string(type));
  }
  Logger::getInstance()->logDebug(log_category, "Created an element of factory type " + chosen);
  return element;
}

bool BaseWebRtcPipeline::IsAllowedCodec(const std::string& elementName, const std::string& media,
                                        gint64 codecType) {
  // Never chosen: the Jetson VP8 encoder and every omx-prefixed element.
  if (elementName == "nvv4l2vp8enc") return false;
  if (elementName.compare(0, 3, "omx") == 0) return false;
  // The hardware decoder is never used for VP8; a list type that includes the
  // decoder kind counts as the decoder type.
  if (elementName == HardwarePlatform::kDecoder &&
      (codecType & GST_ELEMENT_FACTORY_TYPE_DECODER) != 0 && media == "video/x-vp8") {
    return false;
  }
  return true;
}

bool BaseWebRtcPipeline::LinkElements(GstElement* src, GstElement* sink) {
  // A null on either side counts as a failure and is logged as an error, like a refused link.
  const bool linked = src != nullptr && sink != nullptr && gst_element_link(src, sink);
  if (linked) {
    Logger::getInstance()->logDebug(log_category,
                                    "Linked " + ElementName(src) + " and " + ElementName(sink));
  } else {
    Logger::getInstance()->logError(log_category, "Can't link media elements: " +
                                                      ElementName(src) + " and " +
                                                      ElementName(sink));
  }
  return linked;
}

bool BaseWebRtcPipeline::LinkElements(GstElement* src, GstElement* optional, GstElement* sink) {
  if (optional == nullptr) return LinkElements(src, sink);
  // When present, the optional element goes between the two. The chain stops at the first failed
  // link, and any earlier link stays in place.
  return LinkElements(src, optional) && LinkElements(optional, sink);
}

void BaseWebRtcPipeline::AddToGstBin(GstElement* bin, GstElement* element) {
  // The bin takes the element's floating reference.
  if (bin == nullptr || element == nullptr) return;
  gst_bin_add(GST_BIN(bin), element);
}

void BaseWebRtcPipeline::RemoveFromGstBin(GstElement* bin, GstElement* element) {
  if (element == nullptr) return;
  // The removal is logged even when there is no bin, in which case nothing is removed.
  Logger::getInstance()->logDebug(log_category, "Element will be removed from " +
                                                    ElementName(bin) + ": " +
                                                    ElementName(element));
  if (bin == nullptr) return;
  // A removed element is released by the bin; it must not be disposed while
  // still running.
  gst_element_set_state(element, GST_STATE_NULL);
  gst_bin_remove(GST_BIN(bin), element);
}

void BaseWebRtcPipeline::AddToGstBin(GstElement* element) {
  // The instance forms use the stream's pipeline bin and do nothing if there is none.
  AddToGstBin(pipeline_ ? pipeline_->GetPipeline() : nullptr, element);
}

void BaseWebRtcPipeline::RemoveFromGstBin(GstElement* element) {
  RemoveFromGstBin(pipeline_ ? pipeline_->GetPipeline() : nullptr, element);
}

void BaseWebRtcPipeline::SynkStateWithParent(GstElement* element) {
  // Brings an element added to a running bin up to the bin's state.
  if (element != nullptr) gst_element_sync_state_with_parent(element);
}

void BaseWebRtcPipeline::AddFecToOffer(GstWebRTCRTPTransceiver* transceiver) {
  if (transceiver == nullptr) return;
  guint mline = 0;
  GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
  g_object_get(transceiver, "mlineindex", &mline, "kind", &kind, nullptr);
  // By kind where webrtcbin knows it: the video of a video-only stream is at
  // m-line 0, and a transceiver added before any description has no m-line.
  const bool video = kind == GST_WEBRTC_KIND_VIDEO || (kind == GST_WEBRTC_KIND_UNKNOWN && mline == 1);
  if (video) EnableVideoRecovery(transceiver);
}

void BaseWebRtcPipeline::EnableVideoRecovery(GstWebRTCRTPTransceiver* transceiver) {
  // Sets ULP FEC in RED with fec-percentage 100, together with NACK.
  if (transceiver == nullptr) return;
  // "do-nack" makes webrtcbin offer (and accept) plain NACK with an RTX
  // payload type, keep a history of sent packets to resend, and ask for what
  // its jitter buffer misses.
  g_object_set(transceiver, "fec-type", GST_WEBRTC_FEC_TYPE_ULP_RED, "fec-percentage", 100u,
               "do-nack", TRUE, nullptr);
}

int BaseWebRtcPipeline::VideoFlipMethodToSoftwareValue(FlipMethod method) {
  // These are the numbers of the software flip element's method property. kNone and any unlisted
  // value map to 0, which means no flip.
  switch (method) {
    case kCounterClockwise:
      return 3;
    case kRotate180:
      return 2;
    case kClockwise:
      return 1;
    case kHorizontalFlip:
      return 4;
    case kUpperRightDiagonal:
      return 7;
    case kVerticalFlip:
      return 5;
    case kUpperLeftDiagonal:
      return 6;
    case kNone:
    default:
      return 0;
  }
}

int BaseWebRtcPipeline::ConvertAudioFormat(const char* format) {
  // The bit depth is read from digits in the format name. S16LE gives 16, F32LE gives 32 and F64LE
  // gives 64, while null or a name with none of these gives 8. 16 is tested first, so a name
  // containing both 16 and 32 counts as 16.
  if (format == nullptr) return 8;
  const std::string text(format);
  if (text.find("16") != std::string::npos) return 16;
  if (text.find("32") != std::string::npos) return 32;
  if (text.find("64") != std::string::npos) return 64;
  return 8;
}

int BaseWebRtcPipeline::GetChannelsCount(const MediaSettings& settings) {
  // Only kMono gives one channel; every other value counts as two.
  return settings.audioSettings.audioChannels == kMono ? 1 : 2;
}

int BaseWebRtcPipeline::GetWidthFromStride(const MediaSettings& settings, int stride) {
  // Divides the stride by bytes per pixel, with integer division. I420 and NV12 count 1.5 bytes,
  // so stride 1920 gives 1920*2/3 = 1280. RGBA, BGRx and unknown formats count 4, so stride 5120
  // gives 1280.
  switch (settings.videoSettings.videoFormatType) {
    case kGRAY8:
      return stride;
    case kUYVY:
    case kYUY2:
    case kYVYU:
      return stride / 2;
    case kI420:
    case kI420_10LE:
    case kNV12:
      return (stride * 2) / 3;
    case kRGBA:
    case kBGRx:
    default:
      return stride / 4;
  }
}

void BaseWebRtcPipeline::CheckMediaType(MediaType type) {
  // Only audio and video pass. Anything else is logged and thrown as invalid_argument.
  if (type == kAUDIO || type == kVIDEO) return;
  const std::string message = "Media type " + std::to_string(type) + "is not supported";
  Logger::getInstance()->logError(log_category, message);
  throw std::invalid_argument(message);
}

bool BaseWebRtcPipeline::IsSupportedCodec(MediaType type, CodecType codec) {
  // Opus is the only audio codec, and VP8, VP9, H264 and H265 are the only video ones; any other
  // media type supports none.
  if (type == kAUDIO) return codec == kOPUS;
  if (type == kVIDEO) return codec == kVP8 || codec == kVP9 || codec == kH264 || codec == kH265;
  return false;
}

WebRtcPipeline* BaseWebRtcPipeline::GetMediaPipeline(MediaType type) {
  // Any non-video type gives the audio record, so callers check the type first.
  return type == kVIDEO ? &internal_video_pipeline_ : &internal_audio_pipeline_;
}

void BaseWebRtcPipeline::SetWebRtcBin(gpointer webrtcbin, WebRtcPipeline* pipeline) {
  // The pointer is stored as is, without taking a reference.
  if (webrtcbin == nullptr) {
    const std::string message = "webrtcbin element can't be NULL";
    Logger::getInstance()->logError(log_category, message);
    throw std::invalid_argument(message);
  }
  pipeline->webrtcbin = GST_ELEMENT(webrtcbin);
}

}  // namespace media_elements
}  // namespace orvane_sdk
