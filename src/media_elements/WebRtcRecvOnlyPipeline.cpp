#include "media_elements/WebRtcRecvOnlyPipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/sdp/sdp.h>
#include <gst/video/gstvideodecoder.h>
#include <gst/video/videooverlay.h>

#include <cinttypes>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Logger/Logger.h"
#include "Utility.h"
#include "media_elements/ElementProperties.h"
#include "media_elements/GstText.h"
#include "media_elements/HardwarePlatform.h"
#include "media_elements/KeyframeUtils.h"
#include "media_elements/SdpUtils.h"

GST_DEBUG_CATEGORY_STATIC(recv_pipeline_debug);
#define GST_CAT_DEFAULT recv_pipeline_debug

namespace orvane_sdk {
namespace media_elements {

const std::string WebRtcRecvOnlyPipeline::log_category = "WebRtcRecvOnlyPipeline";

namespace {

constexpr guint kRembMinBandwidth = 128;        // kbit/s
constexpr guint kRembMaxBandwidth = 10000000;   // kbit/s
constexpr int kPlaceholderCapsSize = 180;       // width and height of caps that are never decoded
constexpr guint kQueueMaxBuffers = 30;
constexpr int kQueueLeakDownstream = 2;         // drop the oldest buffer
constexpr guint kDecodedFramesQueued = 2;
constexpr long long kVpxFrameGapMs = 100;
constexpr long long kFrameGapMs = 200;
// Key frames asked for at once after a loss that cannot be repaired, or a
// decoder error, but not more often than this while the picture stays frozen.
constexpr long long kKeyframeRequestIntervalMs = 250;
// How long the video's jitter buffer waits for a lost packet to be resent:
// room for a few requests over a round trip of up to about 300 ms (a mobile
// link), and for packets that a sudden rise in delay holds back.
constexpr guint kVideoRepairLatencyMs = 400;
// A jitter buffer holds the first packet of a stream for its whole latency,
// in case earlier ones are still on their way; the video starts once this
// many follow each other instead.
constexpr gint64 kVideoFastStartPackets = 2;
// Packets that resume after more than this much missing media (a blackout)
// start the stream afresh rather than wait out the repair of the gap, which a
// key frame makes useless.
constexpr gint64 kVideoMaxDropoutMs = 1000;
// How soon the session is asked to send the RTCP packet that carries the request.
constexpr guint64 kKeyframeRequestDelayNs = 5 * GST_MSECOND;
// Regular RTCP of the receive session (and with it the REMB) at least about
// once a second: the session's 5 s default leaves the sender's estimate stale.
constexpr guint64 kRtcpMinIntervalNs = 500 * GST_MSECOND;
constexpr const char kFrameModifierFactory[] = "nvframemodifier";
constexpr const char kRgbaCaps[] = "video/x-raw,format=(string)RGBA";
constexpr const char kNvmmRgbaCaps[] = "video/x-raw(memory:NVMM),format=(string)RGBA";

void InitDebugCategory() {
  static gsize once = 0;
  if (g_once_init_enter(&once)) {
    GST_DEBUG_CATEGORY_INIT(recv_pipeline_debug, "orvane-recvpipeline", 0,
                            "Receive-only pipeline");
    g_once_init_leave(&once, 1);
  }
}

bool FactoryStartsWith(GstElement* element, const char* prefix) {
  return FactoryName(element).rfind(prefix, 0) == 0;
}

GstElement* MakeElement(const char* factory) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (element == nullptr) {
    const std::string message = std::string("Failed to create element ") + factory;
    Log()->logError("WebRtcRecvOnlyPipeline", message);
    throw std::runtime_error(message);
  }
  return element;
}

// Takes over the caller's reference to caps.
void SetCaps(GstElement* capsfilter, GstCaps* caps) {
  GHandle<GstCaps> owned = Adopt(caps);
  if (capsfilter != nullptr) g_object_set(capsfilter, "caps", owned.get(), nullptr);
}

// Whether the element's sink pad template takes hardware (NVMM) buffers: the
// library's own frame modifier handles system memory only.
bool TakesHardwareBuffers(GstElement* element) {
  GstPadTemplate* templ =
      gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(element), "sink");
  if (templ == nullptr) return false;
  g_autoptr(GstCaps) wanted = gst_caps_from_string(kNvmmRgbaCaps);
  g_autoptr(GstCaps) accepted = gst_pad_template_get_caps(templ);
  return gst_caps_can_intersect(wanted, accepted);
}

// The scale caps in front of the frame modifier: RGBA whatever the
// subscription's format, which the converter behind the modifier produces.
GstCaps* ScaleCapsForFrameModifier(const MediaSettings& settings) {
  GstCaps* caps = BaseWebRtcPipeline::GetScaleVideoCaps(settings, false);
  GstStructure* structure = gst_caps_get_structure(caps, 0);
  if (gst_structure_has_field(structure, "format")) {
    gst_structure_set(structure, "format", G_TYPE_STRING, "RGBA", nullptr);
  }
  return caps;
}

// Caps behind the hardware transform: RGBA hardware buffers for the frame
// modifier; without it, the subscription's format for the appsink (a window
// sink picks its own).
GstCaps* TransformCaps(bool modifier, const MediaSettings& settings) {
  if (modifier) return gst_caps_from_string(kNvmmRgbaCaps);
  if (settings.previewWindowId != 0) return gst_caps_new_empty_simple("video/x-raw");
  return BaseWebRtcPipeline::GetRawFormatCaps(kVIDEO, settings);
}

// Handed to the blocking probe in front of the decoder.
struct RecreateDecoderData {
  WebRtcRecvOnlyPipeline* pipeline = nullptr;
  GHandle<GstCaps> caps;
};

void FreeRecreateDecoderData(gpointer data) { delete static_cast<RecreateDecoderData*>(data); }

GstPadProbeReturn OnDecoderPadBlocked(GstPad* pad, GstPadProbeInfo*, gpointer user_data) {
  auto* data = static_cast<RecreateDecoderData*>(user_data);
  GST_DEBUG_OBJECT(pad, "pad is blocked, the decoder is re-created");
  data->pipeline->ReCreateDecoder(data->caps.get());
  return GST_PAD_PROBE_REMOVE;
}

void FreeFirPacketInfo(gpointer data, GClosure*) {
  delete static_cast<std::shared_ptr<FirPacketInfo>*>(data);
}

// Has |callback| see every buffer and buffer list that passes |pad|, if any.
void AddBufferProbe(GstPad* pad, GstPadProbeCallback callback, gpointer data) {
  if (pad == nullptr) return;
  gst_pad_add_probe(pad,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                 GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    callback, data, nullptr);
}

// Whether |holds| is true of the probed buffer, or of any buffer of the probed list.
template <typename Predicate>
bool AnyBuffer(GstPadProbeInfo* info, Predicate holds) {
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    return holds(GST_PAD_PROBE_INFO_BUFFER(info));
  }
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    const guint length = gst_buffer_list_length(list);
    for (guint i = 0; i < length; ++i) {
      if (holds(gst_buffer_list_get(list, i))) return true;
    }
  }
  return false;
}

}  // namespace

WebRtcRecvOnlyPipeline::WebRtcRecvOnlyPipeline(const std::shared_ptr<MediaPipeline>& pipeline)
    : BaseWebRtcPipeline(pipeline, nullptr),
      last_parser_caps_(Adopt(gst_caps_new_empty())),
      fir_packet_info_(std::make_shared<FirPacketInfo>()) {
  InitDebugCategory();
}

WebRtcRecvOnlyPipeline::~WebRtcRecvOnlyPipeline() {
  StopMediaFlowCheck();
  {
    std::lock_guard<std::mutex> lock(decoder_mutex_);
    closing_ = true;  // a rebuild in progress has finished; none starts any more
  }
  // Branches first: their pads go inactive, so no probe or handler of this
  // object runs afterwards.
  if (bus_) {
    g_signal_handlers_disconnect_by_data(bus_.get(), this);
    gst_bus_disable_sync_message_emission(bus_.get());
    bus_.reset();
  }
  TearDownBranch(&internal_video_pipeline_);
  TearDownBranch(&internal_audio_pipeline_);
  std::lock_guard<std::mutex> lock(rtcp_mutex_);
  if (rtp_session && keyframe_writer_id_ != 0) {
    g_signal_handler_disconnect(rtp_session.get(), keyframe_writer_id_);
    keyframe_writer_id_ = 0;
  }
  kms_remb_local_destroy(remb_manager_);
  remb_manager_ = nullptr;
  rtp_session.reset();
}

void WebRtcRecvOnlyPipeline::TearDownBranch(WebRtcPipeline* record) {
  // Disconnect by data, then NULL, then drop.
  for (GstElement* element : {record->app, record->nvframemodifierfilter}) {
    if (element != nullptr) g_signal_handlers_disconnect_by_data(element, this);
  }
  if (record->app != nullptr) gst_element_set_state(record->app, GST_STATE_NULL);
  GstElement* bin = pipeline_ ? pipeline_->GetPipeline() : nullptr;
  // Upstream first, so that nothing is pushed into an element that has gone.
  GstElement** elements[] = {&record->transcoding_pipeline.payloader,
                             &record->transcoding_pipeline.parser,
                             &record->transcoding_pipeline.payloader_queue,
                             &record->transcoding_pipeline.coder,
                             &record->converter,
                             &record->resampler,
                             &record->raw_capsfilter,
                             &record->videoscale,
                             &record->scale_capsfilter,
                             &record->videocrop,
                             &record->videoflip,
                             &record->transformer,
                             &record->transform_capsfilter,
                             &record->nvframemodifierfilter,
                             &record->nvframemodifierfilter_converter_after,
                             &record->nvframemodifierfilter_capsfilter_after,
                             &record->converter_queue,
                             &record->app};
  for (GstElement** slot : elements) {
    GstElement* element = *slot;
    *slot = nullptr;
    if (element == nullptr) continue;
    if (bin != nullptr && GST_OBJECT_PARENT(element) == GST_OBJECT(bin)) {
      RemoveFromGstBin(bin, element);
    } else if (GST_OBJECT_PARENT(element) == nullptr) {
      // Created but never added (configuration failed half-way).
      gst_element_set_state(element, GST_STATE_NULL);
      TakeReference(element);  // sunk, then dropped
    }
  }
}

void WebRtcRecvOnlyPipeline::ConfigurePipeline(WebRtcPipeline* record,
                                               const StreamMediaSettings& settings) {
  MediaPipeline::InitializeGStreamer();
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    settings_ = settings;
  }
  const MediaType type = record->type;
  record->codec = type == kAUDIO ? settings.audioCodecType_ : settings.videoCodecType_;
  if (!IsSupportedCodec(type, record->codec)) {
    const std::string message = "Codec type " + std::to_string(record->codec) +
                                " is not compatible with media type " + std::to_string(type);
    Log()->logError(log_category, message);
    throw std::invalid_argument(message);
  }
  const MediaSettings& media = settings.media_settings_;
  const bool window = type == kVIDEO && media.previewWindowId != 0;

  record->app = window ? CreateWindowSink(media) : MakeElement("appsink");
  record->raw_capsfilter = MakeElement("capsfilter");
  record->converter_queue = MakeElement("queue");
  record->transcoding_pipeline.payloader_queue = MakeElement("queue");
  if (type == kAUDIO) record->resampler = MakeElement("audioresample");

  const bool software = type == kAUDIO || IsSoftwareVideo();
  record->converter = CreateVideoConverter(type, software);

  {
    g_autoptr(GstCaps) rtp_caps = GetRtpCaps(record->codec, kMainVideoSsrc);
    record->transcoding_pipeline.payloader =
        CreateElementForCaps(GST_ELEMENT_FACTORY_TYPE_DEPAYLOADER, rtp_caps, GST_PAD_SINK);
  }

  if (type == kVIDEO) ConfigureVideoElements(record, settings);

  {
    g_autoptr(GstCaps) media_caps = GetMediaCaps(record->codec);
    record->transcoding_pipeline.coder = CreateDecoderForCaps(media_caps);
    if (record->codec == kH264 || record->codec == kH265) {
      try {
        record->transcoding_pipeline.parser =
            CreateElementForCaps(GST_ELEMENT_FACTORY_TYPE_PARSER, media_caps, GST_PAD_SINK);
      } catch (const std::exception&) {
        record->transcoding_pipeline.parser = nullptr;  // decoders take the depayloader's output
      }
    }
  }
  GstElement* parser = record->transcoding_pipeline.parser;
  if (parser != nullptr) {
    g_object_set(parser, "config-interval", 10, "disable-passthrough", TRUE, nullptr);
  }
  if (type == kVIDEO) {
    // The caps gate sits where the encoded caps are final: behind the parser,
    // or behind the depayloader where no parser is used.
    GstElement* gated = parser != nullptr ? parser : record->transcoding_pipeline.payloader;
    g_autoptr(GstPad) src = gst_element_get_static_pad(gated, "src");
    if (src != nullptr) {
      gst_pad_add_probe(src,
                        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                     GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                                     GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                        CapsGateProbe, this, nullptr);
    }
    set_drop_keyframe(parser != nullptr ? parser : record->transcoding_pipeline.coder);
    InstallRecovery(record, src);
  }

  if (type == kVIDEO && frame_modifier_in_chain_) {
    g_autoptr(GstCaps) caps = gst_caps_from_string(software ? kRgbaCaps : kNvmmRgbaCaps);
    g_object_set(record->raw_capsfilter, "caps", caps, nullptr);
  } else {
    SetCaps(record->raw_capsfilter, GetRawMediaCaps(type, settings));
  }

  for (GstElement* queue : {record->transcoding_pipeline.payloader_queue, record->converter_queue}) {
    g_object_set(queue, "leaky", kQueueLeakDownstream, "max-size-buffers", kQueueMaxBuffers,
                 "max-size-bytes", 0u, nullptr);
  }
  if (type == kVIDEO) {
    // Decoded frames waiting for conversion: two at most, so that a slow
    // moment drops old frames instead of delaying every later one.
    g_object_set(record->converter_queue, "max-size-buffers", kDecodedFramesQueued,
                 "max-size-time", static_cast<guint64>(0), nullptr);
  }

  if (!window) {
    // The application gets each frame as soon as it is decoded: the jitter
    // buffer has already put packets in order, and waiting for the frame's
    // clock time would add the whole receive latency to every frame.
    if (type == kVIDEO) g_object_set(record->app, "sync", FALSE, nullptr);
    g_object_set(record->app, "emit-signals", TRUE, nullptr);
    g_signal_connect(record->app, "new-sample", G_CALLBACK(OnNewSample), this);
  } else {
    // No appsink sees these frames: the media-flow watch learns of them here.
    g_autoptr(GstPad) sink = gst_element_get_static_pad(record->app, "sink");
    if (sink != nullptr) {
      gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, WindowFrameProbe, this, nullptr);
    }
  }

  if (type == kAUDIO) {
    is_configured_audio_pipeline_ = true;
  } else {
    is_configured_video_pipeline_ = true;
  }
}

// Keeps broken pictures away from the subscriber: a packet the jitter buffer
// gave up on (a gap in the sequence numbers reaching the depayloader) or a
// decoder error freezes the picture (the decoder gets nothing until a key
// frame) and asks for a key frame at once. The depayloaders that can also drop
// the frames a loss hit, whole, until the next key frame.
void WebRtcRecvOnlyPipeline::InstallRecovery(WebRtcPipeline* record, GstPad* frames) {
  GstElement* depayloader = record->transcoding_pipeline.payloader;
  ElementProperties::SetBool(depayloader, "wait-for-keyframe", true);
  g_autoptr(GstPad) packets = gst_element_get_static_pad(depayloader, "sink");
  AddBufferProbe(packets, SequenceProbe, this);
  AddBufferProbe(frames, FreezeProbe, this);
  // The decoder takes its frames from this queue, whichever decoder it is.
  g_autoptr(GstPad) decoder_input =
      gst_element_get_static_pad(record->transcoding_pipeline.payloader_queue, "src");
  AddBufferProbe(decoder_input, DecoderInputProbe, this);
  GstElement* bin = pipeline_ ? pipeline_->GetPipeline() : nullptr;
  if (bin != nullptr && !bus_) {
    bus_ = Adopt(gst_element_get_bus(bin));
    gst_bus_enable_sync_message_emission(bus_.get());
    g_signal_connect(bus_.get(), "sync-message::warning", G_CALLBACK(OnSyncMessage), this);
    g_signal_connect(bus_.get(), "sync-message::error", G_CALLBACK(OnSyncMessage), this);
  }
}

void WebRtcRecvOnlyPipeline::ConfigureVideoElements(WebRtcPipeline* record,
                                                    const StreamMediaSettings& settings) {
  const MediaSettings& media = settings.media_settings_;
  const bool software = IsSoftwareVideo();

  GstElement* modifier = gst_element_factory_make(kFrameModifierFactory, nullptr);
  if (modifier != nullptr && !software && !TakesHardwareBuffers(modifier)) {
    // This build's modifier handles system memory only; the hardware chain
    // goes without it.
    TakeReference(modifier);  // sunk and dropped at once
    modifier = nullptr;
  }
  frame_modifier_in_chain_ = modifier != nullptr;
  if (modifier != nullptr) {
    record->nvframemodifierfilter = modifier;
    record->nvframemodifierfilter_capsfilter_after = MakeElement("capsfilter");
    GstCaps* after = media.previewWindowId != 0 ? gst_caps_new_empty_simple("video/x-raw")
                                                : GetRawFormatCaps(kVIDEO, media);
    SetCaps(record->nvframemodifierfilter_capsfilter_after, after);
    const bool own_stream = settings.msid_.find(kSdkMsidPrefix) != std::string::npos;
    g_object_set(modifier, "sw-only",
                 HardwarePlatform::NeedUseSoftwareElements(kVIDEO, record->codec) ? TRUE : FALSE,
                 "handle-alpha", own_stream ? 2 : 0, nullptr);
    g_signal_connect(modifier, "on-buffer", G_CALLBACK(OnFrameModifierBuffer), this);
  }

  if (FactoryStartsWith(record->converter, "nvv")) {
    record->transformer = MakeElement(HardwarePlatform::kConverter);
    record->transform_capsfilter = MakeElement("capsfilter");
    SetCaps(record->transform_capsfilter, TransformCaps(modifier != nullptr, media));
  } else {
    record->videoscale = MakeElement("videoscale");
    record->scale_capsfilter = MakeElement("capsfilter");
    record->videocrop = MakeElement("videocrop");
    record->videoflip = MakeElement("videoflip");
  }
  if (modifier != nullptr) {
    record->nvframemodifierfilter_converter_after = CreateVideoConverter(kVIDEO, software);
  }

  g_autoptr(GstPad) depay_sink =
      gst_element_get_static_pad(record->transcoding_pipeline.payloader, "sink");
  AddBufferProbe(depay_sink, OrientationProbe, this);
  if (record->videoscale != nullptr) {
    g_object_set(record->videoscale, "add-borders", FALSE, nullptr);
    if (record->codec == kH265) {
      g_object_set(record->videoscale, "n-threads", 4u, "method", 7, nullptr);
    }
  }
}

GstElement* WebRtcRecvOnlyPipeline::CreateWindowSink(const MediaSettings& settings) {
  GstElement* sink = nullptr;
  if (settings.sinkElement == eNVidia) {
    if (HardwarePlatform::HasElement(HardwarePlatform::kWindowSink)) {
      sink = gst_element_factory_make(HardwarePlatform::kWindowSink, nullptr);
    } else {
      Log()->logWarning(log_category,
                        std::string(HardwarePlatform::kWindowSink) +
                            " is not installed; rendering with xvimagesink");
    }
  }
  if (sink == nullptr) sink = MakeElement("xvimagesink");
  g_object_set(sink, "force-aspect-ratio", FALSE, nullptr);
  if (GST_IS_VIDEO_OVERLAY(sink)) {
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink),
                                        static_cast<guintptr>(settings.previewWindowId));
  }
  return sink;
}

GstElement* WebRtcRecvOnlyPipeline::CreateDecoderForCaps(GstCaps* caps) {
  GstElement* decoder = CreateElementForCaps(GST_ELEMENT_FACTORY_TYPE_DECODER, caps, GST_PAD_SINK);
  if (FactoryName(decoder).find("vp8dec") != std::string::npos) {
    g_object_set(decoder, "threads", 8u, "deblocking-level", 2u, "noise-level", 4u, nullptr);
  }
  return decoder;
}

bool WebRtcRecvOnlyPipeline::LinkPipelineElements(WebRtcPipeline* record) {
  WebRtcTranscodingPipeline& coding = record->transcoding_pipeline;
  for (GstElement* element : {record->app, record->converter, record->raw_capsfilter,
                              record->converter_queue, coding.payloader, coding.payloader_queue}) {
    AddToGstBin(element);
  }
  for (GstElement* element :
       {coding.coder, coding.parser, record->resampler, record->videoscale,
        record->scale_capsfilter, record->videocrop, record->videoflip, record->transformer,
        record->transform_capsfilter, record->nvframemodifierfilter,
        record->nvframemodifierfilter_converter_after,
        record->nvframemodifierfilter_capsfilter_after}) {
    AddToGstBin(element);
  }

  bool linked = LinkElements(coding.payloader, coding.parser, coding.payloader_queue);
  linked = LinkElements(coding.payloader_queue, coding.coder) && linked;
  linked = LinkElements(coding.coder, record->converter) && linked;
  linked = LinkElements(record->converter, record->resampler, record->raw_capsfilter) && linked;

  GstElement* final_element = record->converter_queue;
  if (record->type == kVIDEO && record->nvframemodifierfilter != nullptr) {
    linked = LinkElements(record->nvframemodifierfilter,
                          record->nvframemodifierfilter_converter_after) && linked;
    linked = LinkElements(record->nvframemodifierfilter_converter_after,
                          record->nvframemodifierfilter_capsfilter_after) && linked;
    linked = LinkElements(record->nvframemodifierfilter_capsfilter_after,
                          record->converter_queue) && linked;
    final_element = record->nvframemodifierfilter;
  }
  if (record->type == kVIDEO && record->videoscale != nullptr) {
    linked = LinkElements(record->raw_capsfilter, record->videoscale) && linked;
    linked = LinkElements(record->videoscale, record->scale_capsfilter) && linked;
    if (record->videocrop != nullptr && record->videoflip != nullptr) {
      linked = LinkElements(record->scale_capsfilter, record->videocrop) && linked;
      linked = LinkElements(record->videocrop, record->videoflip) && linked;
      linked = LinkElements(record->videoflip, final_element) && linked;
    } else {
      linked = LinkElements(record->scale_capsfilter, final_element) && linked;
    }
  } else if (record->type == kVIDEO) {
    linked = LinkElements(record->raw_capsfilter, record->transformer) && linked;
    linked = LinkElements(record->transformer, record->transform_capsfilter) && linked;
    linked = LinkElements(record->transform_capsfilter, final_element) && linked;
  } else {
    linked = LinkElements(record->raw_capsfilter, final_element) && linked;
  }
  linked = LinkElements(record->converter_queue, record->app) && linked;
  if (!linked) return false;

  for (GstElement* element :
       {coding.payloader, coding.parser, coding.payloader_queue, coding.coder, record->converter,
        record->resampler, record->raw_capsfilter, record->videoscale, record->scale_capsfilter,
        record->videocrop, record->videoflip, record->transformer, record->transform_capsfilter,
        record->nvframemodifierfilter, record->nvframemodifierfilter_converter_after,
        record->nvframemodifierfilter_capsfilter_after, record->converter_queue, record->app}) {
    SynkStateWithParent(element);
  }
  return true;
}

void WebRtcRecvOnlyPipeline::ConnectToWebRtcBin(gpointer webrtcbin, gpointer pad) {
  ConnectToWebRtcBin(kAUDIO, webrtcbin, pad);
  ConnectToWebRtcBin(kVIDEO, webrtcbin, pad);
}

void WebRtcRecvOnlyPipeline::ConnectToWebRtcBin(MediaType type, gpointer webrtcbin,
                                                gpointer pad) {
  CheckMediaType(type);
  WebRtcPipeline* record = GetMediaPipeline(type);
  SetWebRtcBin(webrtcbin, record);
  if (pad == nullptr) {
    const std::string message = "Output webrtcbin pad can't be null";
    Log()->logError(log_category, message);
    throw std::invalid_argument(message);
  }
  GstElement* depayloader = record->transcoding_pipeline.payloader;
  if (depayloader == nullptr) {
    const std::string message =
        "Pipeline of media type " + std::to_string(type) + " is not configured";
    Log()->logError(log_category, message);
    throw std::invalid_argument(message);
  }
  g_autoptr(GstPad) sink = gst_element_get_static_pad(depayloader, "sink");
  if (sink == nullptr || GST_PAD_LINK_FAILED(gst_pad_link(GST_PAD(pad), sink))) {
    const std::string message = "Failed to link internal elements of media type " +
                                std::to_string(type) + " to webrtcbin";
    Log()->logError(log_category, message);
    throw std::runtime_error(message);
  }
  gst_element_set_state(record->app, GST_STATE_PLAYING);
  Log()->logDebug(log_category, "Successfully linked internal elements of media type " +
                                    std::to_string(type) + " to webrtcbin");
  if (type == kVIDEO && !media_flowing_checker_thread_.joinable()) {
    check_media_flowing_ = true;
    media_flowing_checker_thread_ = std::thread(&WebRtcRecvOnlyPipeline::MediaFlowingChecking, this);
  }
}

GstWebRTCRTPTransceiverDirection WebRtcRecvOnlyPipeline::GetDirection() {
  return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
}

void WebRtcRecvOnlyPipeline::ReconfigurePipeline(const MediaSettings& mediaSettings) {
  StreamMediaSettings settings;
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    settings_.media_settings_ = mediaSettings;
    settings = settings_;
  }
  WebRtcPipeline& video = internal_video_pipeline_;
  WebRtcPipeline& audio = internal_audio_pipeline_;
  const bool accelerated = FactoryStartsWith(video.converter, "nvv");
  const bool modifier = frame_modifier_in_chain_;

  if (video.raw_capsfilter != nullptr) {
    if (accelerated) {
      SetCaps(video.raw_capsfilter, GetScaleVideoCaps(mediaSettings, true));
    } else if (modifier) {
      // The frame modifier takes RGBA only; the converter behind it makes
      // the subscription's format.
      SetCaps(video.raw_capsfilter, gst_caps_from_string(kRgbaCaps));
    } else {
      SetCaps(video.raw_capsfilter, GetRawMediaCaps(kVIDEO, settings));
    }
  }
  if (video.nvframemodifierfilter_capsfilter_after != nullptr) {
    SetCaps(video.nvframemodifierfilter_capsfilter_after,
            mediaSettings.previewWindowId != 0 ? gst_caps_new_empty_simple("video/x-raw")
                                               : GetRawFormatCaps(kVIDEO, mediaSettings));
  }

  const int width = mediaSettings.videoSettings.videoWidth;
  const int height = mediaSettings.videoSettings.videoHeight;
  const CropSettings& crop = mediaSettings.videoSettings.cropSettings;
  if (accelerated && !modifier && video.transform_capsfilter != nullptr) {
    SetCaps(video.transform_capsfilter, TransformCaps(false, mediaSettings));
  }
  if (accelerated) {
    GstElement* transformer = video.transformer;
    if (width > 0 && height > 0 && ElementProperties::Has(transformer, "flip-method")) {
      g_object_set(transformer, "left", crop.left, "right", width - crop.right, "top", crop.top,
                   "bottom", height - crop.bottom, "flip-method",
                   static_cast<int>(mediaSettings.videoSettings.flipMethod), nullptr);
    }
  } else {
    if (video.videocrop != nullptr) {
      g_object_set(video.videocrop, "left", crop.left, "right", crop.right, "top", crop.top,
                   "bottom", crop.bottom, nullptr);
    }
    if (video.videoflip != nullptr) {
      g_object_set(video.videoflip, "video-direction",
                   VideoFlipMethodToSoftwareValue(mediaSettings.videoSettings.flipMethod),
                   nullptr);
    }
  }
  if (video.scale_capsfilter != nullptr) {
    SetCaps(video.scale_capsfilter, modifier ? ScaleCapsForFrameModifier(mediaSettings)
                                             : GetScaleVideoCaps(mediaSettings, false));
  }
  if (audio.raw_capsfilter != nullptr) {
    SetCaps(audio.raw_capsfilter, GetRawMediaCaps(kAUDIO, settings));
  }
  if (mediaSettings.previewWindowId != 0) {
    if (FactoryStartsWith(video.app, "xvimagesink") && GST_IS_VIDEO_OVERLAY(video.app)) {
      gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(video.app),
                                          static_cast<guintptr>(mediaSettings.previewWindowId));
    } else {
      Log()->logError(log_category, "Cannot update window ID for nVidia sink element");
    }
  }
}

void WebRtcRecvOnlyPipeline::UpdateMediaSettings(const MediaSettings& mediaSettings) {
  ReconfigurePipeline(mediaSettings);
}

void WebRtcRecvOnlyPipeline::ApplyTransform(const MediaSettings& mediaSettings) {
  ReconfigurePipeline(mediaSettings);
}

// ---- Frame delivery -------------------------------------------------------

GstFlowReturn WebRtcRecvOnlyPipeline::OnNewSample(GstElement* appsink, gpointer user_data) {
  auto* self = static_cast<WebRtcRecvOnlyPipeline*>(user_data);
  g_autoptr(GstSample) sample = gst_app_sink_pull_sample(GST_APP_SINK(appsink));
  if (sample == nullptr) return GST_FLOW_ERROR;

  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (caps == nullptr || gst_caps_get_size(caps) == 0 || buffer == nullptr) return GST_FLOW_OK;
  const GstStructure* structure = gst_caps_get_structure(caps, 0);
  const std::string name = gst_structure_get_name(structure);
  const bool video = name.find("video") != std::string::npos;
  if (self->GetStreamSubscriber() == nullptr || (video && self->GetFramesFromFrameModifier())) {
    return GST_FLOW_OK;
  }

  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_OK;
  if (name.find("audio") != std::string::npos) {
    gint channels = 0;
    gst_structure_get_int(structure, "channels", &channels);
    const int bits = ConvertAudioFormat(gst_structure_get_string(structure, "format"));
    self->PushAudioFrameSafe(map.data, map.size, channels, bits);
  } else if (video) {
    gint height = 0;
    gst_structure_get_int(structure, "height", &height);
    self->SetLastFrameTime(self->NowMs());
    self->PushVideoFrameSafe(map.data, map.size, height);
  }
  gst_buffer_unmap(buffer, &map);
  return GST_FLOW_OK;
}

void WebRtcRecvOnlyPipeline::OnFrameModifierBuffer(GstElement* element, guint size, guint8* data,
                                                   gpointer user_data) {
  auto* self = static_cast<WebRtcRecvOnlyPipeline*>(user_data);
  if (!self->GetFramesFromFrameModifier()) {
    Log()->logDebug(log_category, "pipeline or pipeline->GetFrameModifier() is null ");
    return;
  }
  self->SetLastFrameTime(self->NowMs());
  g_autoptr(GstPad) sink = gst_element_get_static_pad(element, "sink");
  g_autoptr(GstCaps) caps = sink != nullptr ? gst_pad_get_current_caps(sink) : nullptr;
  if (caps != nullptr && gst_caps_get_size(caps) > 0) {
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    if (std::string(gst_structure_get_name(structure)).find("video") != std::string::npos) {
      gint height = 0;
      gst_structure_get_int(structure, "height", &height);
      self->PushVideoFrameSafe(data, size, height);
    }
  }
  Log()->logDebug(log_category, "on_framemodifier_buffer sent ");
}

GstPadProbeReturn WebRtcRecvOnlyPipeline::WindowFrameProbe(GstPad*, GstPadProbeInfo*,
                                                           gpointer user_data) {
  auto* self = static_cast<WebRtcRecvOnlyPipeline*>(user_data);
  self->SetLastFrameTime(self->NowMs());
  return GST_PAD_PROBE_OK;
}

bool WebRtcRecvOnlyPipeline::GetFramesFromFrameModifier() const {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  // Without the modifier in the chain (this build's modifier cannot take
  // hardware buffers) the appsink delivers.
  return frame_modifier_in_chain_.load() && settings_.media_settings_.previewWindowId == 0 &&
         settings_.media_settings_.videoSettings.videoFormatType == kRGBA &&
         !HardwarePlatform::NeedUseSoftwareElements(kVIDEO, settings_.videoCodecType_);
}

void WebRtcRecvOnlyPipeline::PushVideoFrameSafe(guint8* data, gsize size, int height) {
  Delivery delivery(*this);
  IStreamSubscriber* subscriber = delivery.subscriber();
  if (subscriber == nullptr || height == 0) {
    Log()->logError(log_category, "Failed to push the video frame: height " + std::to_string(height));
    return;
  }
  Log()->logTrace(log_category,
                  "Push the video frame: height " + std::to_string(height) + ", pipeline: " +
                      std::to_string(reinterpret_cast<std::uintptr_t>(pipeline_.get())) +
                      ", pipeline->GetStreamSubscriber (): " +
                      std::to_string(reinterpret_cast<std::uintptr_t>(subscriber)));
  size_t stride = size / static_cast<size_t>(height > 0 ? height : -height);
  // Rows of hardware buffers are padded; frames decoded in software are not.
  if (!IsSoftwareVideo()) stride = Utility::AdjustStride(static_cast<unsigned int>(stride));
  // The low three bits are rotation and flip; the camera bit is not part of
  // the orientation handed out.
  const auto orientation = static_cast<VideoOrientation>(last_video_orientation.load() & 0x07);
  subscriber->OnVideoFrame(data, size, stride, orientation);
}

void WebRtcRecvOnlyPipeline::PushAudioFrameSafe(guint8* data, gsize size, int channels, int bits) {
  Delivery delivery(*this);
  IStreamSubscriber* subscriber = delivery.subscriber();
  if (subscriber == nullptr) {
    Log()->logError(log_category, "Failed to push the audio frame");
    return;
  }
  Log()->logTrace(log_category,
                  "Push the audio frame: pipeline: " +
                      std::to_string(reinterpret_cast<std::uintptr_t>(pipeline_.get())) +
                      ", pipeline->GetStreamSubscriber (): " +
                      std::to_string(reinterpret_cast<std::uintptr_t>(subscriber)));
  subscriber->OnAudioFrame(data, size, channels, bits);
}

// ---- Orientation ----------------------------------------------------------

GstPadProbeReturn WebRtcRecvOnlyPipeline::OrientationProbe(GstPad*, GstPadProbeInfo* info,
                                                           gpointer user_data) {
  auto* self = static_cast<WebRtcRecvOnlyPipeline*>(user_data);
  const int id = self->video_orientation_ext_id.load();
  if (id < 0 || id > 15) return GST_PAD_PROBE_OK;
  auto read = [self, id](GstBuffer* buffer) {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
    gpointer data = nullptr;
    guint size = 0;
    if (gst_rtp_buffer_get_extension_onebyte_header(&rtp, static_cast<guint8>(id), 0, &data,
                                                    &size) &&
        size > 0) {
      self->RotateVideo(*static_cast<guint8*>(data));
    }
    gst_rtp_buffer_unmap(&rtp);
  };
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    read(GST_PAD_PROBE_INFO_BUFFER(info));
  } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    const guint length = gst_buffer_list_length(list);
    for (guint i = 0; i < length; ++i) read(gst_buffer_list_get(list, i));
  }
  return GST_PAD_PROBE_OK;
}

void WebRtcRecvOnlyPipeline::RotateVideo(int orientation) {
  if (last_video_orientation.exchange(orientation) != orientation) {
    Log()->logDebug(log_category, "Rotated video: " + std::to_string(orientation));
  }
}

// ---- Remote description, REMB and key-frame requests ----------------------

void WebRtcRecvOnlyPipeline::ConfigureMediaConnection(gpointer sdp) {
  if (sdp == nullptr) return;
  auto* message = static_cast<GstSDPMessage*>(sdp);
  const guint count = gst_sdp_message_medias_len(message);
  std::vector<guint32> other_ssrcs;  // the audio and the video's retransmissions
  bool video = false;
  for (guint i = 0; i < count; ++i) {
    const GstSDPMedia* media = gst_sdp_message_get_media(message, i);
    std::string problem;
    const guint32 ssrc = SdpUtils::RemoteSsrc(media, &problem);
    if (!problem.empty()) GST_ERROR("%s", problem.c_str());
    const gchar* name = gst_sdp_media_get_media(media);
    const std::string kind = name != nullptr ? name : "";
    if (kind == "audio") {
      other_ssrcs.push_back(ssrc);
      continue;
    }
    if (kind != "video") continue;

    if (video_orientation_ext_id.load() == -1) {
      video_orientation_ext_id = SdpUtils::GetVideoOrientationExtensionId(media);
    }
    remote_video_ssrc_ = ssrc;
    video_nack_ = SdpUtils::OffersNack(media);
    other_ssrcs.push_back(SdpUtils::SsrcFromFidGroup(media, 1));
    video = true;
    Log()->logDebug(log_category, "Set remote video ssrc: " + std::to_string(ssrc));
  }
  std::lock_guard<std::mutex> lock(rtcp_mutex_);
  for (guint32 ssrc : other_ssrcs) {
    if (ssrc != 0) remote_other_ssrcs_.insert(ssrc);
  }
  if (video) HookUpRtcpLocked();
}

void WebRtcRecvOnlyPipeline::ConfigureJitterBuffer(GstElement* jitterbuffer, guint ssrc) {
  if (jitterbuffer == nullptr) return;
  // Lost packets are asked for on the video only, and only where the sender
  // offered NACK; webrtcbin alone would ask on every stream of the bundle.
  const bool nack = ssrc != 0 && ssrc == remote_video_ssrc_.load() && video_nack_.load();
  g_object_set(jitterbuffer, "do-retransmission", nack ? TRUE : FALSE, nullptr);
  if (nack) {
    // Packets in sequence leave the jitter buffer at once; its latency is how
    // long a gap may wait for the repair (asked again while it waits) before
    // it counts as lost and the picture freezes until a key frame. The decoded
    // video is not synchronised to the clock, so this holds back only frames
    // behind a gap, and not the audio.
    guint latency = 0;
    g_object_get(jitterbuffer, "latency", &latency, nullptr);
    if (latency < kVideoRepairLatencyMs) {
      g_object_set(jitterbuffer, "latency", kVideoRepairLatencyMs, nullptr);
    }
    ElementProperties::SetInt(jitterbuffer, "faststart-min-packets", kVideoFastStartPackets);
    ElementProperties::SetInt(jitterbuffer, "max-dropout-time", kVideoMaxDropoutMs);
  }
  Log()->logDebug(log_category, "Jitter buffer for SSRC " + std::to_string(ssrc) +
                                    (nack ? " asks for lost packets" : " does not ask for lost packets"));
}

void WebRtcRecvOnlyPipeline::CreateRembManager(gpointer rtpsession, unsigned, gpointer, bool) {
  if (rtpsession == nullptr || !G_IS_OBJECT(rtpsession)) {
    Log()->logError(log_category, "No RTP session: bandwidth estimation and key-frame requests "
                                  "are not available");
    return;
  }
  std::lock_guard<std::mutex> lock(rtcp_mutex_);
  if (remb_manager_ != nullptr) {
    Log()->logWarning(log_category, "The REMB estimator already exists");
    return;
  }
  remb_manager_ = kms_remb_local_create(G_OBJECT(rtpsession), kRembMinBandwidth,
                                        kRembMaxBandwidth);
  ElementProperties::SetInt(rtpsession, "rtcp-min-interval",
                            static_cast<gint64>(kRtcpMinIntervalNs));
  rtp_session = TakeReference(G_OBJECT(rtpsession));
  HookUpRtcpLocked();
}

void WebRtcRecvOnlyPipeline::HookUpRtcpLocked() {
  const guint32 ssrc = remote_video_ssrc_.load();
  if (remb_manager_ == nullptr || !rtp_session || ssrc == 0) return;
  fir_packet_info_->media_ssrc = ssrc;
  if (keyframe_writer_id_ == 0) {
    keyframe_writer_id_ = g_signal_connect_data(
        rtp_session.get(), "on-sending-rtcp", G_CALLBACK(OnSendingRtcp),
        new std::shared_ptr<FirPacketInfo>(fir_packet_info_), FreeFirPacketInfo,
        static_cast<GConnectFlags>(0));
  }
  // The estimator counts each stream once, however often it is named here.
  kms_remb_local_add_remote_session(remb_manager_, rtp_session.get(), ssrc);
  for (guint32 other : remote_other_ssrcs_) {
    kms_remb_local_add_measured_session(remb_manager_, rtp_session.get(), other);
  }
}

gboolean WebRtcRecvOnlyPipeline::OnSendingRtcp(GObject*, GstBuffer* buffer, gboolean,
                                               gpointer user_data) {
  FirPacketInfo& info = **static_cast<std::shared_ptr<FirPacketInfo>*>(user_data);
  if (!info.request_keyframe.load()) return FALSE;
  GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
  if (!gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp)) return FALSE;
  const guint sender_ssrc = get_sender_ssrc(&rtcp);
  const guint media_ssrc = static_cast<guint>(info.media_ssrc.load());
  // The packets already in the compound (reports, the estimator's REMB) stay:
  // the request is appended.
  gboolean added = FALSE;
  if (info.send_fir) {
    added = _add_fir_packet(&rtcp, sender_ssrc, media_ssrc,
                            static_cast<guint8>(info.fir_seq_number & 0xFF));
    if (added) ++info.fir_seq_number;
  } else {
    added = _add_pli_packet(&rtcp, sender_ssrc, media_ssrc);
  }
  if (added) {
    info.send_fir = !info.send_fir;
    info.request_keyframe = FALSE;
  }
  gst_rtcp_buffer_unmap(&rtcp);
  return FALSE;
}

void WebRtcRecvOnlyPipeline::RequestKeyframe() {
  gboolean expected = FALSE;
  if (fir_packet_info_->request_keyframe.compare_exchange_strong(expected, TRUE)) {
    Log()->logDebug(log_category, "The remote keyframe will be requested soon");
  }
}

void WebRtcRecvOnlyPipeline::RequestKeyframeNow() {
  const long long now = g_get_monotonic_time() / 1000;
  long long last = last_keyframe_request_ms_.load();
  if (last != 0 && now - last < kKeyframeRequestIntervalMs) return;
  if (!last_keyframe_request_ms_.compare_exchange_strong(last, now)) return;
  fir_packet_info_->request_keyframe = TRUE;
  ++keyframe_requests_;
  GHandle<GObject> session;
  {
    std::lock_guard<std::mutex> lock(rtcp_mutex_);
    if (rtp_session) session = TakeReference(rtp_session.get());
  }
  Log()->logDebug(log_category, "A key frame is requested now");
  // The request leaves with the next RTCP packet: ask for one soon instead of
  // at the next regular report.
  if (session) g_signal_emit_by_name(session.get(), "send-rtcp", kKeyframeRequestDelayNs);
}

void WebRtcRecvOnlyPipeline::FreezeUntilKeyframe(const char* reason) {
  if (!waiting_for_keyframe_.exchange(true)) {
    ++freezes_;
    Log()->logDebug(log_category, std::string("Video frozen until a key frame: ") + reason);
  }
  RequestKeyframeNow();
}

GstPadProbeReturn WebRtcRecvOnlyPipeline::SequenceProbe(GstPad*, GstPadProbeInfo* info,
                                                        gpointer user_data) {
  auto* self = static_cast<WebRtcRecvOnlyPipeline*>(user_data);
  auto check = [self](GstBuffer* buffer) {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
    const guint16 seq = gst_rtp_buffer_get_seq(&rtp);
    const bool marker = gst_rtp_buffer_get_marker(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    const int previous = self->last_video_seq_.exchange(seq);
    const bool after_frame_end = self->last_video_marker_.exchange(marker);
    // The jitter buffer hands packets on in order, repairs included: a
    // number skipped here is a packet that will never come.
    if (previous >= 0 && static_cast<guint16>(previous + 1) != seq) {
      // The frame in assembly lacks a part: even a key frame would be broken.
      self->frame_start_seen_ = false;
      ++self->unrecoverable_losses_;
      self->FreezeUntilKeyframe("a lost packet was not repaired");
      return;
    }
    if (after_frame_end) self->frame_start_seen_ = true;
    if (self->waiting_for_keyframe_.load()) {
      // Still frozen: ask again (the last answer may have been lost).
      self->RequestKeyframeNow();
    }
  };
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    check(GST_PAD_PROBE_INFO_BUFFER(info));
  } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    const guint length = gst_buffer_list_length(list);
    for (guint i = 0; i < length; ++i) check(gst_buffer_list_get(list, i));
  }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn WebRtcRecvOnlyPipeline::FreezeProbe(GstPad*, GstPadProbeInfo* info,
                                                      gpointer user_data) {
  auto* self = static_cast<WebRtcRecvOnlyPipeline*>(user_data);
  if (!self->waiting_for_keyframe_.load()) return GST_PAD_PROBE_OK;
  // A key frame ends the freeze only when all of it came after the loss: its
  // first packet followed the end of a whole frame.
  auto is_key = [self](GstBuffer* buffer) {
    return IsKeyframe(buffer) && self->frame_start_seen_.load();
  };
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    if (!is_key(GST_PAD_PROBE_INFO_BUFFER(info))) {
      ++self->frozen_frames_;
      return GST_PAD_PROBE_DROP;
    }
  } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    const guint length = gst_buffer_list_length(list);
    guint first_key = length;
    for (guint i = 0; i < length && first_key == length; ++i) {
      if (is_key(gst_buffer_list_get(list, i))) first_key = i;
    }
    self->frozen_frames_ += first_key;
    if (first_key == length) return GST_PAD_PROBE_DROP;
    if (first_key > 0) {
      list = gst_buffer_list_make_writable(list);
      gst_buffer_list_remove(list, 0, first_key);
      GST_PAD_PROBE_INFO_DATA(info) = list;
    }
  }
  self->waiting_for_keyframe_ = false;
  Log()->logDebug(log_category, "A key frame ends the freeze");
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn WebRtcRecvOnlyPipeline::DecoderInputProbe(GstPad*, GstPadProbeInfo* info,
                                                            gpointer user_data) {
  auto* self = static_cast<WebRtcRecvOnlyPipeline*>(user_data);
  FirPacketInfo& requests = *self->fir_packet_info_;
  // A request still waiting for the next report (a fresh decoder's, one after
  // a pause) is answered by a key frame reaching the decoder anyway: the
  // publisher need not send one more to every subscriber. A freeze keeps its
  // request: the key frames queued before the loss do not end it.
  if (!requests.request_keyframe.load() || self->waiting_for_keyframe_.load()) {
    return GST_PAD_PROBE_OK;
  }
  if (AnyBuffer(info, IsKeyframe)) {
    requests.request_keyframe = FALSE;
    Log()->logDebug(log_category,
                    "A key frame reached the decoder: the pending request is withdrawn");
  }
  return GST_PAD_PROBE_OK;
}

void WebRtcRecvOnlyPipeline::OnSyncMessage(GstBus*, GstMessage* message, gpointer user_data) {
  auto* self = static_cast<WebRtcRecvOnlyPipeline*>(user_data);
  // Video decoders of this stream report frames they could not decode as
  // warnings (errors when they give up): what follows would be built on a
  // broken picture.
  if (GST_MESSAGE_SRC(message) == nullptr || !GST_IS_VIDEO_DECODER(GST_MESSAGE_SRC(message))) {
    return;
  }
  ++self->decoder_errors_;
  self->FreezeUntilKeyframe("the decoder reported an error");
}

// ---- Caps gate and decoder rebuild ----------------------------------------

GstPadProbeReturn WebRtcRecvOnlyPipeline::CapsGateProbe(GstPad*, GstPadProbeInfo* info,
                                                        gpointer user_data) {
  auto* self = static_cast<WebRtcRecvOnlyPipeline*>(user_data);
  const auto type = GST_PAD_PROBE_INFO_TYPE(info);
  if (type & (GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST)) {
    if (self->AllowedToDecodeBuffers()) return GST_PAD_PROBE_OK;
    Log()->logDebug(log_category, "Dropped a buffer until proper caps");
    return GST_PAD_PROBE_DROP;
  }
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event != nullptr && GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    return self->ProcessDecoderSinkCaps(caps) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
  }
  if (self->AllowedToDecodeBuffers()) return GST_PAD_PROBE_OK;
  Log()->logDebug(log_category, "Dropped the event proper caps");
  return GST_PAD_PROBE_DROP;
}

bool WebRtcRecvOnlyPipeline::ProcessDecoderSinkCaps(gpointer caps_pointer) {
  auto* caps = static_cast<GstCaps*>(caps_pointer);
  if (caps == nullptr) return false;
  bool same = false;
  {
    std::lock_guard<std::mutex> lock(decoder_mutex_);
    Log()->logDebug(log_category, "GST_EVENT_CAPS " + CapsText(caps) + "\nlast_parser_caps_: " +
                                      CapsText(last_parser_caps_.get()));
    same = gst_caps_is_equal(caps, last_parser_caps_.get());
  }
  gint width = 0;
  gint height = 0;
  const bool sized = gst_caps_get_size(caps) > 0 &&
                     gst_structure_get_int(gst_caps_get_structure(caps, 0), "width", &width) &&
                     gst_structure_get_int(gst_caps_get_structure(caps, 0), "height", &height);
  if ((sized && width == kPlaceholderCapsSize && height == kPlaceholderCapsSize) || same) {
    Log()->logDebug(log_category, "GST_EVENT_CAPS were dropped");
    return false;
  }
  ReconnectPipeline(caps);
  AllowToDecodeBuffers(true);
  return true;
}

void WebRtcRecvOnlyPipeline::ReconnectPipeline(gpointer caps) {
  GstElement* queue = internal_video_pipeline_.transcoding_pipeline.payloader_queue;
  if (queue == nullptr || caps == nullptr) return;
  auto data = std::make_unique<RecreateDecoderData>();
  data->pipeline = this;
  data->caps = Adopt(gst_caps_copy(static_cast<GstCaps*>(caps)));
  Log()->logDebug(log_category, "add probe pad_probe_cb");
  g_autoptr(GstPad) src = gst_element_get_static_pad(queue, "src");
  if (src == nullptr) return;
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, OnDecoderPadBlocked,
                    data.release(), FreeRecreateDecoderData);
}

void WebRtcRecvOnlyPipeline::ScheduleDecoderRebuild() {
  GstElement* queue = internal_video_pipeline_.transcoding_pipeline.payloader_queue;
  if (queue == nullptr) return;
  auto data = std::make_unique<RecreateDecoderData>();
  data->pipeline = this;
  {
    std::lock_guard<std::mutex> lock(decoder_mutex_);
    data->caps = Adopt(gst_caps_copy(last_parser_caps_.get()));
  }
  g_autoptr(GstPad) src = gst_element_get_static_pad(queue, "src");
  if (src == nullptr) return;
  // Swapped while nothing passes the queue's source pad: at once when the
  // branch is idle, else as soon as the buffer being pushed has gone.
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_IDLE, OnDecoderPadBlocked, data.release(),
                    FreeRecreateDecoderData);
}

void WebRtcRecvOnlyPipeline::ReCreateDecoder(gpointer caps_pointer) {
  auto* caps = static_cast<GstCaps*>(caps_pointer);
  if (caps == nullptr) return;
  std::string failure;
  bool changed_in_stream = false;
  {
    std::lock_guard<std::mutex> lock(decoder_mutex_);
    if (closing_) return;
    if (caps != last_parser_caps_.get()) {
      changed_in_stream = !gst_caps_is_empty(last_parser_caps_.get()) &&
                          !gst_caps_is_equal(caps, last_parser_caps_.get());
      Log()->logDebug(log_category,
                      "last_parser_caps_ will be unreffed: " + CapsText(last_parser_caps_.get()));
      last_parser_caps_ = Adopt(gst_caps_copy(caps));
    }
    WebRtcPipeline& video = internal_video_pipeline_;
    GstElement* old_decoder = video.transcoding_pipeline.coder;
    video.transcoding_pipeline.coder = nullptr;
    if (old_decoder != nullptr) {
      gst_element_set_locked_state(old_decoder, TRUE);
      gst_element_set_state(old_decoder, GST_STATE_NULL);
      RemoveFromGstBin(old_decoder);
    }
    GstElement* decoder = nullptr;
    try {
      decoder = CreateDecoderForCaps(caps);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    if (decoder != nullptr) {
      if (video.transcoding_pipeline.parser != nullptr) {
        set_drop_keyframe(video.transcoding_pipeline.parser);
      } else {
        set_drop_keyframe(decoder);
      }
      AddToGstBin(decoder);
      video.transcoding_pipeline.coder = decoder;
      const bool linked = LinkElements(video.transcoding_pipeline.payloader_queue, decoder) &&
                          LinkElements(decoder, video.converter);
      SynkStateWithParent(decoder);
      if (!linked) failure = "Failed to link the new decoder " + ElementName(decoder);
      ++decoder_recreations_;
      Log()->logDebug(log_category, "Recreated decoder: " + ElementName(decoder));
    }
  }
  if (!failure.empty()) {
    // The video of this stream stops here: say so instead of going silent.
    ReportError("Video decoder for " + CapsText(caps) + " is not available: " + failure);
    return;
  }
  // New caps in the middle of the stream come with the frame that changed
  // them, a key frame (VP8 and H.264 change size only there; a codec that
  // does not makes the new decoder fail, which freezes the picture and asks
  // at once). The first decoder and one rebuilt after a pause need one.
  if (!changed_in_stream) RequestKeyframe();
}

void WebRtcRecvOnlyPipeline::ReportError(const std::string& message) {
  Log()->logError(log_category, message);
  try {
    if (std::shared_ptr<IStream> stream = GetParentStream()) stream->OnError(message);
  } catch (const std::exception& error) {
    Log()->logError(log_category, std::string("Failed to report an error: ") + error.what());
  }
}

void WebRtcRecvOnlyPipeline::AllowToDecodeBuffers(bool allowed) {
  allowed_to_decode_buffers_ = allowed;
}

bool WebRtcRecvOnlyPipeline::AllowedToDecodeBuffers() const {
  return allowed_to_decode_buffers_.load();
}

void WebRtcRecvOnlyPipeline::SetLastFrameTime(long long timeMs) { last_frame_time_ = timeMs; }

// ---- Media-flow watch -----------------------------------------------------

void WebRtcRecvOnlyPipeline::SetMediaFlowTiming(MediaFlowTiming timing) {
  std::lock_guard<std::mutex> lock(flow_mutex_);
  timing_ = std::move(timing);
}

void WebRtcRecvOnlyPipeline::WakeMediaFlowCheck() {
  {
    std::lock_guard<std::mutex> lock(flow_mutex_);
    flow_wake_ = true;
  }
  media_flowing_cond_.notify_all();
}

long long WebRtcRecvOnlyPipeline::NowMs() const {
  // timing_.now_ms is fixed before the watch starts.
  if (timing_.now_ms) return timing_.now_ms();
  return g_get_real_time() / 1000;
}

bool WebRtcRecvOnlyPipeline::IsSoftwareVideo() const {
  CodecType codec;
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    codec = settings_.videoCodecType_;
  }
  return HardwarePlatform::NeedUseSoftwareElements(kVIDEO, codec);
}

void WebRtcRecvOnlyPipeline::MediaFlowingChecking() {
  Log()->logDebug(log_category, "MediaFlowingChecking is started");
  std::chrono::milliseconds interval;
  long long decoder_timeout = 0;
  {
    std::lock_guard<std::mutex> lock(flow_mutex_);
    interval = timing_.check_interval;
    decoder_timeout = timing_.decoder_timeout_ms;
  }
  SetLastFrameTime(NowMs());
  CodecType codec;
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    codec = settings_.videoCodecType_;
  }
  const long long frame_gap = codec == kVP8 || codec == kVP9 ? kVpxFrameGapMs : kFrameGapMs;

  while (check_media_flowing_.load()) {
    if (GetStreamSubscriber() != nullptr) {
      const long long now = NowMs();
      const long long silence = now - last_frame_time_.load();
      if (silence > frame_gap) RequestKeyframe();
      bool caps_known = false;
      {
        std::lock_guard<std::mutex> lock(decoder_mutex_);
        caps_known = !gst_caps_is_empty(last_parser_caps_.get());
      }
      if (caps_known && silence > decoder_timeout) {
        Log()->logDebug(log_category,
                        "Decoder will be reconnected due to a missing video for 40 seconds");
        SetLastFrameTime(now);
        ScheduleDecoderRebuild();
      }
    }
    std::unique_lock<std::mutex> lock(flow_mutex_);
    media_flowing_cond_.wait_for(lock, interval, [this] {
      return !check_media_flowing_.load() || flow_wake_;
    });
    flow_wake_ = false;
  }
}

void WebRtcRecvOnlyPipeline::StopMediaFlowCheck() {
  {
    std::lock_guard<std::mutex> lock(flow_mutex_);
    check_media_flowing_ = false;
  }
  media_flowing_cond_.notify_all();
  if (media_flowing_checker_thread_.joinable()) media_flowing_checker_thread_.join();
}

// ---- Views ------------------------------------------------------------------

const WebRtcPipeline& WebRtcRecvOnlyPipeline::GetBranch(MediaType type) {
  return *GetMediaPipeline(type);
}

GstElement* WebRtcRecvOnlyPipeline::GetVideoDecoder() {
  std::lock_guard<std::mutex> lock(decoder_mutex_);
  return internal_video_pipeline_.transcoding_pipeline.coder;
}

}  // namespace media_elements
}  // namespace orvane_sdk
