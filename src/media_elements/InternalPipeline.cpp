/*
 * Builds, inside a bin the caller hands in, the GStreamer chains of one local audio or video
 * stream: a source chain ending in a tee, a local chain feeding a preview window or the local
 * subscriber, and a publish chain (plus a simulcast one for video) that encodes and payloads for
 * webrtcbin. Elements are made and owned in the constructor; the caller then sets caps and the
 * JPEG mode, calls LinkPipelines to add, link and start them, and ConnectToWebRtcBin to attach the
 * RTP output. Streaming-thread callbacks share settings_ under settings_mutex_ and the subscriber
 * under subscriber_mutex_, and a worker thread reports the encoded bitrate.
 */
#include "media_elements/InternalPipeline.h"

#include <gst/video/videooverlay.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include "Logger/Logger.h"
#include "media_elements/AbsSendTime.h"
#include "media_elements/BaseWebRtcPipeline.h"
#include "media_elements/ElementProperties.h"
#include "media_elements/EncoderSettings.h"
#include "media_elements/GstText.h"
#include "media_elements/HardwarePlatform.h"
#include "media_elements/KeyframeUtils.h"
#include "media_elements/MediaPipeline.h"
#include "media_elements/NackStorm.h"
#include "media_elements/SdpUtils.h"

GST_DEBUG_CATEGORY_STATIC(internal_pipeline_debug);
#define GST_CAT_DEFAULT internal_pipeline_debug

namespace orvane_sdk {
namespace media_elements {

const std::string InternalPipeline::log_category = "InternalPipeline";

// Request handed to the blocking pad probe of an encoder restart; it is heap-allocated and freed
// by the probe's destroy notify, so it outlives RecreateEncoder and is released once the probe is
// removed.
struct InternalPipeline::RecreateEncoderData {
  InternalPipeline* pipeline;
  guint bitrate;
  bool simulcast;
};

namespace {

using P = ElementProperties;

// g_once_init_enter makes the category set-up run exactly once, even when several pipelines are
// constructed on different threads at the same time.
void InitDebugCategory() {
  static gsize once = 0;
  if (g_once_init_enter(&once)) {
    GST_DEBUG_CATEGORY_INIT(internal_pipeline_debug, "orvane-internalpipeline", 0,
                            "Local source, preview and publish chains");
    g_once_init_leave(&once, 1);
  }
}

// Caps text that does not parse leaves the filter's caps as they were; g_object_set takes its own
// reference, so the parsed caps are freed on return.
void SetCapsText(GstElement* capsfilter, const std::string& text) {
  if (capsfilter == nullptr) return;
  g_autoptr(GstCaps) caps = gst_caps_from_string(text.c_str());
  if (caps != nullptr) g_object_set(capsfilter, "caps", caps, nullptr);
}

// False both when the element has no pad of that name and when the pad has no peer.
bool PadIsLinked(GstElement* element, const char* pad_name) {
  if (element == nullptr) return false;
  g_autoptr(GstPad) pad = gst_element_get_static_pad(element, pad_name);
  return pad != nullptr && gst_pad_is_linked(pad);
}

// The frame height from the current caps of the element's sink pad; 0 when
// the caps are not video or carry no height.
bool FrameHeight(GstElement* element, int* height) {
  // Fails when there is no sink pad or no caps have been negotiated yet; only the first caps
  // structure is looked at.
  g_autoptr(GstPad) pad = gst_element_get_static_pad(element, "sink");
  if (pad == nullptr) return false;
  g_autoptr(GstCaps) caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr || gst_caps_is_empty(caps) || gst_caps_is_any(caps)) return false;
  const GstStructure* structure = gst_caps_get_structure(caps, 0);
  // Any structure name containing "video" passes, e.g. "video/x-raw".
  if (std::strstr(gst_structure_get_name(structure), "video") == nullptr) return false;
  return gst_structure_get_int(structure, "height", height) == TRUE;
}

// Whether the factory can take frames of these caps on its sink pad.
bool FactoryAccepts(const char* factory_name, const char* caps_text) {
  // False when the factory is not installed; otherwise the check goes by the factory's pad
  // templates, not by a built element.
  g_autoptr(GstElementFactory) factory = gst_element_factory_find(factory_name);
  if (factory == nullptr) return false;
  g_autoptr(GstCaps) caps = gst_caps_from_string(caps_text);
  return gst_element_factory_can_sink_any_caps(factory, caps) == TRUE;
}

constexpr const char kFrameModifierFactory[] = "nvframemodifier";
constexpr int kQueueDropOldest = 2;             // queue "leaky": downstream
constexpr int kAppSrcDropOldest = 2;            // appsrc "leaky-type": downstream
constexpr guint64 kPushedFramesQueued = 10;     // pushed video frames waiting at the source
constexpr guint kRawFramesQueued = 10;          // raw video frames waiting for the encoder,
constexpr guint64 kRawQueueTimeNs = 100 * GST_MSECOND;  // spanning at most this
// Half a second of encoded data may wait ahead of the payloader, with no count or byte limit.
constexpr guint64 kRtpQueueTimeNs = 500 * GST_MSECOND;
// Forced ahead of the software encoder of the main chain when frames are pushed.
constexpr const char kEncoderInputCaps[] = "video/x-raw,format=(string)I420";
// The frame modifier's input: RGBA in system memory on the soft path, RGBA in NVMM memory on the
// hardware path; FrameModifierFits checks the factory against the one that applies.
constexpr const char kRgbaCaps[] = "video/x-raw,format=(string)RGBA";
constexpr const char kNvmmRgbaCaps[] = "video/x-raw(memory:NVMM),format=(string)RGBA";

}  // namespace

InternalPipeline::InternalPipeline(gpointer bin, SourceMode mode, MediaType type,
                                   CodecType codec, const StreamMediaSettings& settings,
                                   bool simulcast)
    : source_mode_(mode),
      type_(type),
      codec_(codec),
      simulcast_(simulcast),
      pipeline_(nullptr),
      settings_(settings) {
  MediaPipeline::InitializeGStreamer();
  InitDebugCategory();
  // Only a real GstBin is accepted; pipeline_ just points at it and takes no reference, so the bin
  // must outlive this object.
  if (bin == nullptr || !GST_IS_BIN(bin)) {
    const std::string message = "bin can't be null";
    Logger::getInstance()->logError(log_category, message);
    throw std::invalid_argument(message);
  }
  pipeline_ = GST_ELEMENT(bin);
  // A failure while building propagates to the caller, but the destructor does not run for this
  // half-built object, so the watermark image loaded so far is released here first; handles
  // already in owned_elements_ are dropped by that member's own destructor.
  try {
    CreatePipelines();
  } catch (...) {
    Utility::ReleasePngInfo(watermark);
    throw;
  }
  // Started last, so the worker never sees a half-built object; audio gets no bitrate reports.
  if (type_ == kVIDEO) StartBitrateWorker();
}

InternalPipeline::~InternalPipeline() {
  closing_ = true;  // a pending encoder restart is dropped
  // Joined first: the worker thread reads the subscriber and the byte counter, which must stay
  // valid until it has returned.
  StopBitrateWorker();

  // No new callback into this object may start; then stopping the elements
  // waits for the streaming threads that may still be inside one.
  for (const GHandle<GstElement>& element : owned_elements_) {
    // Drops every handler on each owned element whose data is this object, such as the frame
    // modifier callbacks; handlers connected with other data stay.
    g_signal_handlers_disconnect_by_data(element.get(), this);
  }
  // Each probe was added with this object as data; removing them by id keeps a later buffer from
  // reaching a freed object.
  for (auto& probe : probes_) {
    gst_pad_remove_probe(probe.first.get(), probe.second);
  }
  probes_.clear();
  for (GstElement* element : Elements()) {
    // Only what is still in the parent bin is taken out of it; an element
    // without parent (never added, or its bin is gone) is only stopped.
    g_autoptr(GstObject) parent = gst_object_get_parent(GST_OBJECT(element));
    // added_to_gst_bin is false when LinkPipelines never ran, so nothing is taken out of a bin
    // this object never filled.
    if (added_to_gst_bin && parent != nullptr && parent == GST_OBJECT(pipeline_)) {
      BaseWebRtcPipeline::RemoveFromGstBin(pipeline_, element);
    } else {
      gst_element_set_state(element, GST_STATE_NULL);
    }
  }
  // Dropping the handles comes last, after callbacks are off and elements stopped, as GHandle's
  // teardown order asks.
  owned_elements_.clear();
  // The PNG data from LoadWatermarkImage is released only after the modifier that was given its
  // file descriptor has been stopped.
  Utility::ReleasePngInfo(watermark);
}

// Read on streaming threads by OnSourceFrame, so the pointer is taken under settings_mutex_; the
// modifier itself is not owned.
IFrameModifier* InternalPipeline::GetFrameModifier() {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return settings_.frame_modifier;
}

// ---------------------------------------------------------------------------
// Construction

GstElement* InternalPipeline::Own(GstElement* element) {
  // Owning takes a reference of its own and sinks the floating one a fresh element carries, so the
  // element survives whatever the bin does with it; null passes through for the caller's own
  // check.
  if (element == nullptr) return nullptr;
  owned_elements_.push_back(TakeReference(element));
  return element;
}

// On failure the error is logged and null returned; callers skip the settings of a null element.
GstElement* InternalPipeline::MakeElement(const char* factory_name) {
  GstElement* element = gst_element_factory_make(factory_name, nullptr);
  if (element == nullptr) {
    Logger::getInstance()->logError(log_category,
                                    "Failed to create element " + std::string(factory_name));
    return nullptr;
  }
  return Own(element);
}

// The builders only create and configure elements; nothing is linked or added to the bin until
// LinkPipelines.
void InternalPipeline::CreatePipelines() {
  CreateSourcePipeline();
  CreateLocalPipeline();
  CreatePublishPipeline();
}

// True for audio, VP8 and video whose platform converter, encoder and decoder are not all
// installed.
bool InternalPipeline::SoftwareElements() const {
  return HardwarePlatform::NeedUseSoftwareElements(type_, codec_);
}

// Pushed frames always take the software elements of the source and local chains, even when the
// encoder could run in hardware; the encoders' side follows SoftwareElements alone.
bool InternalPipeline::SoftPath() const {
  return source_mode_ == kExternalSourceMode || SoftwareElements();
}

void InternalPipeline::CreateSourcePipeline() {
  SourcePipeline& s = source_pipeline_;
  s.tee = MakeElement("tee");
  s.capsfilter = MakeElement("capsfilter");

  // Pushed frames: an appsrc replaces the capture source and the source chain ends here, with no
  // scaler, frame modifier or converter; the overlay watermark is the only optional stage.
  if (source_mode_ == kExternalSourceMode) {
    s.source = MakeElement("appsrc");
    if (s.source != nullptr) {
      // Live, with no added latency and no byte limit; video buffers are stamped on arrival, audio
      // buffers are not stamped by the appsrc.
      g_object_set(s.source, "is-live", TRUE, "min-latency", static_cast<gint64>(0),
                   "do-timestamp", type_ == kVIDEO ? TRUE : FALSE, "max-bytes",
                   static_cast<guint64>(0), "emit-signals", FALSE, "format", GST_FORMAT_TIME,
                   nullptr);
      if (type_ == kVIDEO) {
        // Pushed frames wait in a bounded queue: when it is full, the oldest
        // go, and PutVideoFrame never blocks.
        g_object_set(s.source, "max-buffers", static_cast<guint64>(kPushedFramesQueued),
                     "leaky-type", kAppSrcDropOldest, nullptr);
      }
    }
    if (type_ == kVIDEO && IsWatermarkEnabled()) CreateWatermarkElement();
    return;
  }

  // A copy, so settings_mutex_ is not held while elements are built.
  StreamMediaSettings settings = CopySettings();
  if (type_ == kAUDIO) {
    // Only a webcam-type audio setting gets an ALSA capture source; otherwise source stays null
    // while the resampler is still made.
    if (settings.type_ == eWebCam) {
      s.source = MakeElement("alsasrc");
      if (s.source != nullptr) g_object_set(s.source, "do-timestamp", TRUE, nullptr);
    }
    s.converter = MakeElement("audioresample");
    return;
  }

  const bool software = SoftwareElements();
  // Screen capture reads the area from the share options; a non-empty window name selects that
  // window through ximagesrc's "xname".
  if (settings.type_ == eScreen) {
    s.source = MakeElement("ximagesrc");
    if (s.source != nullptr) {
      const DesktopShareOptions& area = settings.desktop_share_options_;
      P::SetInt(s.source, "startx", area.start_x);
      P::SetInt(s.source, "starty", area.start_y);
      P::SetInt(s.source, "endx", area.end_x);
      P::SetInt(s.source, "endy", area.end_y);
      if (!area.window_name.empty()) P::SetString(s.source, "xname", area.window_name);
    }
  } else if (software) {
    // The software path overlays the watermark with an element; the hardware path below loads the
    // image for the frame modifier instead.
    s.source = MakeElement("v4l2src");
    if (IsWatermarkEnabled()) CreateWatermarkElement();
  } else {
    // A camera without the platform's capture element is read through V4L2;
    // the hardware converter takes its frames all the same.
    s.source = MakeElement(HardwarePlatform::HasElement(HardwarePlatform::kCameraSource)
                               ? HardwarePlatform::kCameraSource
                               : "v4l2src");
    if (IsWatermarkEnabled()) LoadWatermarkImage();
  }

  // a. Capture size.
  const VideoSettings& video = settings.media_settings_.videoSettings;
  // The source size overrides the output size when both its sides are positive: settings of
  // 1280x720 with a source of 1920x1080 capture at 1920x1080.
  capture_width_ = video.videoWidth;
  capture_height_ = video.videoHeight;
  if (video.sourceWidth > 0 && video.sourceHeight > 0) {
    capture_width_ = video.sourceWidth;
    capture_height_ = video.sourceHeight;
  }
  s.source_videoscale_capsfilter = MakeElement("capsfilter");
  // The scaler after the source brings frames to the capture size: videoscale with raw caps on the
  // soft path, the platform converter with NVMM caps otherwise.
  if (SoftPath()) {
    s.source_videoscale = MakeElement("videoscale");
    if (s.source_videoscale_capsfilter != nullptr) {
      g_autoptr(GstCaps) caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT,
                                                    capture_width_, "height", G_TYPE_INT,
                                                    capture_height_, nullptr);
      g_object_set(s.source_videoscale_capsfilter, "caps", caps, nullptr);
    }
  } else {
    s.source_videoscale = MakeElement(HardwarePlatform::kConverter);
    SetCapsText(s.source_videoscale_capsfilter,
                "video/x-raw(memory:NVMM),width=" + std::to_string(capture_width_) +
                    ",height=" + std::to_string(capture_height_));
  }

  // b. Frame-modifier stage.
  CreateFrameModifierElements();

  // c. Conversion for the encoders and the optional JPEG decoder.
  s.converter = Own(BaseWebRtcPipeline::CreateVideoConverter(kVIDEO, software));
  // The JPEG decoder and its filter are always made, even for cameras that never send JPEG;
  // LinkPipelines and LinkSourceHead put them into the chain only in JPEG mode.
  s.convert_capsfilter = MakeElement("capsfilter");
  // Stock GStreamer decodes the JPEG where the platform decoder is missing.
  s.mjpg_decoder = MakeElement(HardwarePlatform::HasElement(HardwarePlatform::kJpegDecoder)
                                   ? HardwarePlatform::kJpegDecoder
                                   : "jpegdec");
  s.mjpg_capsfilter = MakeElement("capsfilter");
}

// False as well when no nvframemodifier factory is installed, which leaves the modifier out of
// both the source and the local chain.
bool InternalPipeline::FrameModifierFits() const {
  // The library's own element handles frames in system memory only; on the
  // hardware path a platform build of the element is needed.
  return FactoryAccepts(kFrameModifierFactory, SoftPath() ? kRgbaCaps : kNvmmRgbaCaps);
}

void InternalPipeline::CreateFrameModifierElements() {
  SourcePipeline& s = source_pipeline_;
  // Without a fitting factory the source chain goes from the scaler straight on, and the hardware
  // path's watermark, drawn only by this element, is left out.
  if (!FrameModifierFits()) {
    Logger::getInstance()->logWarning(
        log_category, "No nvframemodifier element for these frames: the frame modifier and the "
                      "watermark of the hardware path are left out");
    return;
  }
  const bool software = SoftPath();
  s.nvframemodifierfilter = MakeElement(kFrameModifierFactory);
  if (s.nvframemodifierfilter == nullptr) return;
  s.nvframemodifierfilter_capsfilter = MakeElement("capsfilter");
  // The modifier sees RGBA frames made by the converter linked in front of it.
  SetCapsText(s.nvframemodifierfilter_capsfilter, software ? kRgbaCaps : kNvmmRgbaCaps);
  s.nvframemodifierfilter_converter =
      Own(BaseWebRtcPipeline::CreateVideoConverter(kVIDEO, software));

  P::SetBool(s.nvframemodifierfilter, "sw-only", software);
  P::SetInt(s.nvframemodifierfilter, "handle-alpha", 1);
  // Does nothing until camera_output_width_ is positive; SetSourceCaps calls it again once the
  // caps give the width.
  SetWatermarkProperties();
  // Both signals pass this object as data, which the destructor's disconnect by data relies on;
  // OnSourceFrame hands each frame to the frame modifier, OnSourceFramePreMarking may hand it to
  // the local subscriber.
  g_signal_connect(s.nvframemodifierfilter, "on-buffer", G_CALLBACK(OnSourceFrame), this);
  g_signal_connect(s.nvframemodifierfilter, "on-buffer-pre-marking",
                   G_CALLBACK(OnSourceFramePreMarking), this);
}

void InternalPipeline::CreateLocalPipeline() {
  LocalPipeline& l = local_pipeline_;
  l.queue = MakeElement("queue");
  if (l.queue != nullptr) {
    // At most 10 frames wait for the preview or the subscriber, the oldest dropped first, so a
    // slow viewer never holds back the tee and the publish chain.
    g_object_set(l.queue, "leaky", 2, "max-size-bytes", 0u, "max-size-buffers", 10u, nullptr);
    if (type_ == kVIDEO) {
      g_autoptr(GstPad) pad = gst_element_get_static_pad(l.queue, "src");
      // LocalIdleProbe drops frames at the queue's output while no one takes local frames.
      AddProbe(pad, GST_PAD_PROBE_TYPE_BUFFER, LocalIdleProbe, this);
    }
  }

  if (type_ == kAUDIO) {
    l.spectrum = MakeElement("spectrum");
    if (l.spectrum != nullptr) {
      // Two bands over 350 ms windows (350000000 ns), posted as bus messages; levels below -65 dB
      // are ignored.
      g_object_set(l.spectrum, "bands", 2u, "interval", static_cast<guint64>(350000000),
                   "threshold", -65, "post-messages", TRUE, nullptr);
    }
    // Audio has no local output; the fakesink just ends the spectrum chain.
    l.sink = MakeElement("fakesink");
    return;
  }

  const StreamMediaSettings settings = CopySettings();
  const bool soft = SoftPath();
  if (soft) {
    l.converter = MakeElement("videoconvert");
    l.videoscale = MakeElement("videoscale");
    if (l.videoscale != nullptr) {
      P::SetInt(l.videoscale, "n-threads", 4);
      P::SetInt(l.videoscale, "method", 7);
      P::SetBool(l.videoscale, "add-borders", false);
    }
  } else {
    // On the hardware path one platform converter does format and scaling; there is no separate
    // videoscale.
    l.converter = MakeElement(HardwarePlatform::kConverter);
  }

  // The local modifier exists only when the factory fits; without it the transform stage links
  // straight into the converter behind it.
  if (FrameModifierFits()) {
    l.nvframemodifierfilter = MakeElement(kFrameModifierFactory);
  }
  if (l.nvframemodifierfilter != nullptr) {
    // Unlike the source chain, sw-only here follows the stored codec, not SoftPath, so pushed
    // frames of a codec with installed hardware elements leave it false.
    P::SetBool(l.nvframemodifierfilter, "sw-only",
               HardwarePlatform::NeedUseSoftwareElements(kVIDEO, settings.videoCodecType_));
    P::SetInt(l.nvframemodifierfilter, "handle-alpha", 2);
    // OnLocalFrame hands the modified frames to the local subscriber when LocalChainDelivers picks
    // this chain.
    g_signal_connect(l.nvframemodifierfilter, "on-buffer", G_CALLBACK(OnLocalFrame), this);
  }
  l.nvframemodifierfilter_capsfilter_after = MakeElement("capsfilter");
  if (l.nvframemodifierfilter_capsfilter_after != nullptr) {
    // A window sink takes the format it can draw (as for the raw caps of a
    // stream with a window); otherwise the application's format.
    g_autoptr(GstCaps) caps =
        settings.media_settings_.previewWindowId != 0
            ? gst_caps_new_empty_simple("video/x-raw")
            : gst_caps_new_simple(
                  "video/x-raw", "format", G_TYPE_STRING,
                  Utility::GetVideoFormatType(settings.media_settings_.videoSettings).c_str(),
                  nullptr);
    g_object_set(l.nvframemodifierfilter_capsfilter_after, "caps", caps, nullptr);
  }
  // Crop and flip: videocrop and videoflip on the soft path; on the hardware path the platform
  // converter's crop and flip-method properties, set by SetLocalVideoTransform, do both.
  if (soft) {
    l.videocrop = MakeElement("videocrop");
    l.videoflip = MakeElement("videoflip");
    l.nvframemodifierfilter_converter_after = MakeElement("videoconvert");
  } else {
    l.transformer = MakeElement(HardwarePlatform::kConverter);
    l.transform_capsfilter = MakeElement("capsfilter");
    SetCapsText(l.transform_capsfilter, "video/x-raw(memory:NVMM)");
    l.nvframemodifierfilter_converter_after = MakeElement(HardwarePlatform::kConverter);
  }

  l.capsfilter = MakeElement("capsfilter");
  if (l.capsfilter != nullptr) {
    g_autoptr(GstPad) pad = gst_element_get_static_pad(l.capsfilter, "src");
    // LocalCapsProbe drops frames here when the source chain delivers local frames instead, so the
    // modifier, converter and sink behind it stay idle.
    AddProbe(pad, GST_PAD_PROBE_TYPE_BUFFER, LocalCapsProbe, this);
  }

  const MediaSettings& media = settings.media_settings_;
  if (media.previewWindowId != 0) {
    l.sink = CreatePreviewSink(media.sinkElement);
    if (l.sink != nullptr) {
      // With force-aspect-ratio off the frame is stretched to fill the window.
      P::SetBool(l.sink, "force-aspect-ratio", false);
      // A window that draws late must not make the chain in front of it
      // drop frames: they are the subscriber's local frames as well. The
      // leaky queue at the head of the chain bounds the work already.
      P::SetBool(l.sink, "qos", false);
      // Only a sink with the video overlay interface can draw into the given window; others are
      // left as they are.
      if (GST_IS_VIDEO_OVERLAY(l.sink)) {
        gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(l.sink), media.previewWindowId);
      }
    }
  } else {
    // Nothing pulls from this sink: it keeps at most the newest frame.
    l.sink = MakeElement("appsink");
    if (l.sink != nullptr) {
      // max-buffers 1 with drop keeps only the newest frame and no last sample is held, so this
      // sink never blocks the chain or keeps an old frame alive.
      g_object_set(l.sink, "max-buffers", 1u, "drop", TRUE, "enable-last-sample", FALSE,
                   nullptr);
    }
  }
}

GstElement* InternalPipeline::CreatePreviewSink(SinkElement kind) {
  // The platform window sink is used only when asked for and installed; otherwise an X sink.
  if (kind == eNVidia && HardwarePlatform::HasElement(HardwarePlatform::kWindowSink)) {
    return MakeElement(HardwarePlatform::kWindowSink);
  }
  // X servers without the XVideo extension (virtual displays, some remote
  // ones) get the plain X image sink, which can draw into a window as well.
  GHandle<GstElement> sink = TakeReference(gst_element_factory_make("xvimagesink", nullptr));
  if (sink) {
    // xvimagesink fails to reach READY when the X server lacks XVideo; the test element is set
    // back to NULL, and when unusable the handle drops it on return instead of it being owned.
    const bool usable =
        gst_element_set_state(sink.get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    gst_element_set_state(sink.get(), GST_STATE_NULL);
    // Own adds a reference next to the handle's, so the element stays after the handle goes out of
    // scope.
    if (usable) return Own(sink.get());
    Logger::getInstance()->logWarning(log_category,
                                      "XVideo output is not available, using ximagesink");
  }
  return MakeElement("ximagesink");
}

void InternalPipeline::CreatePublishPipeline() {
  CreatePublishPipeline(&publish_pipeline_, false);
  // The simulcast chain exists only for video with simulcast asked for; Elements and LinkPipelines
  // follow the same condition.
  if (type_ == kVIDEO && simulcast_) CreatePublishPipeline(&simulcast_publish_pipeline_, true);
}

void InternalPipeline::CreatePublishPipeline(PublishPipeline* record, bool simulcast) {
  record->queue = MakeElement("queue");
  record->rtp_queue = MakeElement("queue");
  if (record->queue != nullptr) {
    // Raw video ahead of the encoder: once the frames waiting span more than
    // 100 ms of capture time (the encoder is falling behind), the oldest go,
    // so that a slow moment never turns into lasting delay. A burst that the
    // application pushes at once spans no time and is kept.
    const guint frames = type_ == kVIDEO ? kRawFramesQueued : 10u;
    // For audio a span of 0 lifts the time limit, so only the count of 10 buffers bounds the
    // queue.
    const guint64 span = type_ == kVIDEO ? kRawQueueTimeNs : 0;
    g_object_set(record->queue, "leaky", kQueueDropOldest, "max-size-bytes", 0u,
                 "max-size-buffers", frames, "max-size-time", span, nullptr);
  }
  if (record->rtp_queue != nullptr) {
    // Encoded frames are never dropped here (the frames that follow a dropped
    // one could not be decoded); a full queue holds the encoder back instead,
    // and the raw queue ahead of it drops frames.
    g_object_set(record->rtp_queue, "max-size-bytes", 0u, "max-size-buffers", 0u,
                 "max-size-time", kRtpQueueTimeNs, nullptr);
  }
  record->capsfilter = MakeElement("capsfilter");
  record->rtp_capsfilter = MakeElement("capsfilter");

  if (type_ == kVIDEO) {
    const bool software = SoftwareElements();
    // A converter stands in front of the encoder for the simulcast layer and for pushed frames;
    // internal main chains get frames already converted by the source chain.
    if (simulcast || source_mode_ == kExternalSourceMode) {
      record->converter = Own(BaseWebRtcPipeline::CreateVideoConverter(kVIDEO, software));
    }
    if (!simulcast && source_mode_ == kExternalSourceMode && software) {
      // Pushed frames are usually RGBA, which a converter would turn into
      // 4:4:4 for the encoder: streams WebRTC peers cannot decode (and
      // x264 refuses for the baseline profile the payloader asks for).
      SetCapsText(record->capsfilter, kEncoderInputCaps);
    }
    // Only the software simulcast layer gets a videoscale; the layer's size comes from the caps
    // SetSimulcastCaps puts on its caps filter.
    if (simulcast && software) {
      record->resampler = MakeElement("videoscale");
      if (record->resampler != nullptr) {
        P::SetInt(record->resampler, "n-threads", 4);
        P::SetInt(record->resampler, "method", 7);
        P::SetBool(record->resampler, "add-borders", false);
      }
    }
  } else {
    // Audio passes convert, split into equal buffers, resample, then encode, in the order
    // LinkPipelines links them.
    record->converter = MakeElement("audioconvert");
    record->resampler = MakeElement("audioresample");
    record->splitter = MakeElement("audiobuffersplit");
  }

  // Audio, main video and simulcast video take their SSRC from three separate constants.
  const guint ssrc =
      type_ == kAUDIO ? kAudioSsrc : (simulcast ? kSimulcastVideoSsrc : kMainVideoSsrc);
  g_autoptr(GstCaps) rtp_caps =
      BaseWebRtcPipeline::GetRtpCaps(codec_, static_cast<int>(ssrc));
  // The payloader is a factory that produces these RTP caps on its source pad; the same caps are
  // then fixed on the RTP caps filter behind it.
  record->payloader = Own(BaseWebRtcPipeline::CreateElementForCaps(
      GST_ELEMENT_FACTORY_TYPE_PAYLOADER, rtp_caps, GST_PAD_SRC));
  if (record->rtp_capsfilter != nullptr && rtp_caps != nullptr) {
    g_object_set(record->rtp_capsfilter, "caps", rtp_caps, nullptr);
  }

  g_autoptr(GstCaps) media_caps = BaseWebRtcPipeline::GetMediaCaps(codec_);
  // The encoder is picked the same way, by the codec's media caps on its source pad.
  record->encoder = Own(BaseWebRtcPipeline::CreateElementForCaps(
      GST_ELEMENT_FACTORY_TYPE_ENCODER, media_caps, GST_PAD_SRC));

  if (codec_ == kH264 || codec_ == kH265) {
    // A missing parser is not fatal: when CreateElementForCaps throws, the chain is linked without
    // one.
    try {
      record->parser = Own(BaseWebRtcPipeline::CreateElementForCaps(
          GST_ELEMENT_FACTORY_TYPE_PARSER, media_caps, GST_PAD_SINK));
    } catch (const std::exception&) {
      record->parser = nullptr;  // linked without parser
    }
    if (record->parser != nullptr) {
      // config-interval 10 repeats the parameter sets every 10 seconds so a receiver joining late
      // can start decoding; disable-passthrough keeps the parser working on the stream even when
      // the caps already match.
      P::SetInt(record->parser, "config-interval", 10);
      P::SetBool(record->parser, "disable-passthrough", true);
    }
  }

  // The rest concerns video only: audio gets no key frame handling, picture IDs or byte counting.
  if (type_ != kVIDEO) return;
  if (codec_ == kH264 || codec_ == kH265) set_drop_keyframe(record->payloader);
  // VP8 picture IDs let a receiver tell a frame whose predecessor was lost
  // from one that follows on, so after a repaired loss it need not wait for a
  // key frame.
  constexpr gint64 kVp8PictureId15Bit = 2;  // rtpvp8pay's "15-bit"
  if (codec_ == kVP8 && record->payloader != nullptr) {
    P::SetInt(record->payloader, "picture-id-mode", kVp8PictureId15Bit);
  }
  should_update_bitrate_ = true;
  if (record->encoder != nullptr) {
    g_autoptr(GstPad) pad = gst_element_get_static_pad(record->encoder, "src");
    // Counts the encoder's output bytes for BitrateWorker; with simulcast both encoders add to the
    // same counter.
    AddProbe(pad,
             static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                          GST_PAD_PROBE_TYPE_BUFFER_LIST),
             EncodedBytesProbe, this);
  }
}

// The pad is kept with a reference of its own together with the id, so the destructor can remove
// the probe after the caller's pad handle is gone; an id of 0 means nothing was added and nothing
// is kept.
void InternalPipeline::AddProbe(GstPad* pad, GstPadProbeType mask,
                                GstPadProbeCallback callback, gpointer data) {
  if (pad == nullptr) return;
  const gulong id = gst_pad_add_probe(pad, mask, callback, data, nullptr);
  if (id != 0) probes_.emplace_back(TakeReference(pad), id);
}

// Every non-null element of the chains: source and local first, then the main and, for video with
// simulcast only, the simulcast publish chain; LinkPipelines adds and starts exactly these, the
// destructor stops exactly these.
std::vector<GstElement*> InternalPipeline::Elements() const {
  std::vector<GstElement*> elements;
  const bool with_simulcast = type_ == kVIDEO && simulcast_;
  const SourcePipeline& s = source_pipeline_;
  const LocalPipeline& l = local_pipeline_;
  for (GstElement* element :
       {s.source, s.source_videoscale, s.source_videoscale_capsfilter, s.tee, s.converter,
        s.convert_capsfilter, s.capsfilter, s.mjpg_decoder, s.mjpg_capsfilter, s.watermark,
        s.nvframemodifierfilter, s.nvframemodifierfilter_capsfilter,
        s.nvframemodifierfilter_converter, l.queue, l.converter, l.videoscale, l.capsfilter,
        l.transformer, l.transform_capsfilter, l.videocrop, l.videoflip, l.spectrum, l.sink,
        l.nvframemodifierfilter, l.nvframemodifierfilter_capsfilter_after,
        l.nvframemodifierfilter_converter_after}) {
    if (element != nullptr) elements.push_back(element);
  }
  for (const PublishPipeline* p : {&publish_pipeline_, &simulcast_publish_pipeline_}) {
    // break, not continue: the simulcast record is the last in the list.
    if (p == &simulcast_publish_pipeline_ && !with_simulcast) break;
    for (GstElement* element : {p->queue, p->converter, p->splitter, p->resampler, p->capsfilter,
                                p->encoder, p->parser, p->payloader, p->rtp_capsfilter,
                                p->rtp_queue}) {
      if (element != nullptr) elements.push_back(element);
    }
  }
  return elements;
}

// ---------------------------------------------------------------------------
// Watermark

bool InternalPipeline::IsWatermarkEnabled() const {
  if (type_ != kVIDEO) return false;
  const StreamMediaSettings settings = CopySettings();
  const VideoSettings& video = settings.media_settings_.videoSettings;
  const std::string& file = video.watermarkOptions.imageFileName;
  if (!video.useWatermark || file.empty()) return false;
  // A missing file is logged each time this is checked, and the watermark is left out.
  if (!Utility::CheckFileExists(file)) {
    Logger::getInstance()->logError(log_category,
                                    "Failed to create watermark because provided image file " +
                                        file + " does not exist");
    return false;
  }
  return true;
}

void InternalPipeline::CreateWatermarkElement() {
  const WatermarkOptions options =
      CopySettings().media_settings_.videoSettings.watermarkOptions;
  GstElement* overlay = MakeElement("gdkpixbufoverlay");
  if (overlay == nullptr) return;
  const bool from_right = options.position == TopRight || options.position == BottomRight;
  // Right and bottom positions pass the offsets negated; the other positions pass them as given.
  const bool from_bottom = options.position == BottomLeft || options.position == BottomRight;
  g_object_set(overlay, "location", options.imageFileName.c_str(), "overlay-width",
               options.width, "overlay-height", options.height, "alpha", options.alpha,
               "positioning-mode", 0, "offset-x", from_right ? -options.offset_x : options.offset_x,
               "offset-y", from_bottom ? -options.offset_y : options.offset_y, nullptr);
  source_pipeline_.watermark = overlay;
}

void InternalPipeline::LoadWatermarkImage() {
  const WatermarkOptions options =
      CopySettings().media_settings_.videoSettings.watermarkOptions;
  // An image from an earlier load is released before the new one is loaded.
  Utility::ReleasePngInfo(watermark);
  // The image keeps its own alpha; the opacity factor is applied once, by the
  // frame modifier's "watermark-alpha".
  watermark = Utility::LoadPngFileDataDecoded(options.imageFileName, 1.0);
}

void InternalPipeline::SetWatermarkProperties() {
  GstElement* modifier = source_pipeline_.nvframemodifierfilter;
  // Needs the source modifier, a loaded image with a positive file descriptor, a known camera
  // width and an enabled watermark; otherwise the modifier keeps its settings.
  if (modifier == nullptr || watermark.dmabuf_fd <= 0 || camera_output_width_ <= 0 ||
      !IsWatermarkEnabled()) {
    return;
  }
  const WatermarkOptions options =
      CopySettings().media_settings_.videoSettings.watermarkOptions;
  // Positions refer to the frames the modifier sees (the capture size) and
  // to the image as it is drawn.
  const int width = watermark.width > 0 ? watermark.width : options.width;
  // When the loaded image reports no size, the size from the options is used instead.
  const int height = watermark.height > 0 ? watermark.height : options.height;
  const bool from_right = options.position == TopRight || options.position == BottomRight;
  const bool from_bottom = options.position == BottomLeft || options.position == BottomRight;
  // Example: capture 1280x720, image 200x100, offsets 20 and 10, BottomRight: x = 1280 − 20 − 200
  // = 1060, y = 720 − 10 − 100 = 610.
  const int x = from_right ? capture_width_ - options.offset_x - width : options.offset_x;
  const int y = from_bottom ? capture_height_ - options.offset_y - height : options.offset_y;
  P::SetInt(modifier, "watermark-fd", watermark.dmabuf_fd);
  P::SetInt(modifier, "watermark-x", x);
  P::SetInt(modifier, "watermark-y", y);
  P::SetDouble(modifier, "watermark-alpha", options.alpha);
}

// ---------------------------------------------------------------------------
// Linking

bool InternalPipeline::LinkPipelines() {
  const std::vector<GstElement*> elements = Elements();
  for (GstElement* element : elements) {
    // Only elements without a parent are added, so a second call adds none of them twice.
    if (GST_OBJECT_PARENT(element) == nullptr) {
      BaseWebRtcPipeline::AddToGstBin(pipeline_, element);
    }
  }
  // Set before linking: even if a link fails, the destructor must take these elements back out of
  // the bin.
  added_to_gst_bin = true;

  auto link = [](GstElement* a, GstElement* b) { return BaseWebRtcPipeline::LinkElements(a, b); };
  auto link3 = [](GstElement* a, GstElement* b, GstElement* c) {
    return BaseWebRtcPipeline::LinkElements(a, b, c);
  };
  const SourcePipeline& s = source_pipeline_;
  const LocalPipeline& l = local_pipeline_;
  const PublishPipeline& p = publish_pipeline_;
  // Steps are chained with &&, so after the first failed link the later ones in that chain are
  // skipped and the result is false.
  bool ok = true;

  if (type_ == kVIDEO) {
    // Capture: source, caps filter, JPEG decoder in JPEG mode, scaler, the frame modifier stage
    // and the overlay watermark when they exist, converter, then the tee.
    if (source_mode_ == kInternalSourceMode) {
      ok = link(s.source, s.capsfilter);
      GstElement* last = s.capsfilter;
      // is_mjpg_ must already be set through SetIsMjpg; LinkSourceHead moves between the two forms
      // later.
      if (is_mjpg_) {
        ok = ok && link(last, s.mjpg_decoder) && link(s.mjpg_decoder, s.mjpg_capsfilter);
        last = s.mjpg_capsfilter;
      }
      ok = ok && link(last, s.source_videoscale) &&
           link(s.source_videoscale, s.source_videoscale_capsfilter);
      last = s.source_videoscale_capsfilter;
      if (s.nvframemodifierfilter != nullptr) {
        ok = ok && link(last, s.nvframemodifierfilter_converter) &&
             link(s.nvframemodifierfilter_converter, s.nvframemodifierfilter_capsfilter) &&
             link(s.nvframemodifierfilter_capsfilter, s.nvframemodifierfilter);
        last = s.nvframemodifierfilter;
      }
      if (s.watermark != nullptr) {
        ok = ok && link(last, s.watermark);
        last = s.watermark;
      }
      ok = ok && link(last, s.converter) && link(s.converter, s.convert_capsfilter) &&
           link(s.convert_capsfilter, s.tee);
    } else {
      // Pushed frames: appsrc, caps filter, watermark overlay if any, tee.
      ok = link(s.source, s.capsfilter) && link3(s.capsfilter, s.watermark, s.tee);
    }

    // Local video: queue, converter, videoscale on the soft path, caps filter, then either the
    // hardware transform or crop and flip.
    ok = ok && link(l.queue, l.converter) && link3(l.converter, l.videoscale, l.capsfilter);
    GstElement* last = l.capsfilter;
    if (l.transformer != nullptr) {
      ok = ok && link(last, l.transformer) && link(l.transformer, l.transform_capsfilter);
      last = l.transform_capsfilter;
    } else {
      ok = ok && link(last, l.videocrop) && link(l.videocrop, l.videoflip);
      last = l.videoflip;
    }
    if (ok) {
      // Here each link is attempted even after an earlier one failed, since the link call stands
      // before the && with the earlier result; ok is still false if any failed.
      bool stage = true;
      if (l.nvframemodifierfilter != nullptr) {
        stage = link(last, l.nvframemodifierfilter);
        stage = link(l.nvframemodifierfilter, l.nvframemodifierfilter_converter_after) && stage;
      } else {
        stage = link(last, l.nvframemodifierfilter_converter_after);
      }
      stage = link(l.nvframemodifierfilter_converter_after,
                   l.nvframemodifierfilter_capsfilter_after) &&
              stage;
      ok = stage && link(l.nvframemodifierfilter_capsfilter_after, l.sink);
    }

    // Pushed frames reach the encoder through converter and caps filter, which may force I420;
    // otherwise queue, converter if any, encoder.
    if (p.converter != nullptr && source_mode_ == kExternalSourceMode) {
      ok = ok && link(p.queue, p.converter) && link(p.converter, p.capsfilter) &&
           link(p.capsfilter, p.encoder);
    } else {
      ok = ok && link3(p.queue, p.converter, p.encoder);
    }
  } else {
    // Audio: source, resampler, caps filter, tee; the spectrum feeds the local sink; the publish
    // chain converts, splits and resamples before the encoder.
    ok = link3(s.source, s.converter, s.capsfilter) && link(s.capsfilter, s.tee);
    ok = ok && link(l.queue, l.spectrum) && link(l.spectrum, l.sink);
    ok = ok && link(p.queue, p.converter) && link(p.converter, p.splitter) &&
         link(p.splitter, p.resampler) && link(p.resampler, p.encoder);
  }

  // Common tail: encoder, RTP queue, parser (H.264 and H.265 only), payloader, RTP caps filter;
  // the tee is linked to the publish queue after the chain behind it.
  ok = ok && link(p.encoder, p.rtp_queue) && link3(p.rtp_queue, p.parser, p.payloader) &&
       link(p.payloader, p.rtp_capsfilter) && link(s.tee, p.queue);

  // The simulcast chain branches off the same tee and mirrors the main one with its own converter,
  // scaler and encoder.
  if (type_ == kVIDEO && simulcast_) {
    const PublishPipeline& sp = simulcast_publish_pipeline_;
    ok = ok && link(s.tee, sp.queue) && link(sp.queue, sp.converter) &&
         link3(sp.converter, sp.resampler, sp.capsfilter) && link(sp.capsfilter, sp.encoder) &&
         link(sp.encoder, sp.rtp_queue) && link3(sp.rtp_queue, sp.parser, sp.payloader) &&
         link(sp.payloader, sp.rtp_capsfilter);
  }

  // The local chain is hung on the tee last.
  ok = ok && ConnectLocalStreamPipeline();
  if (!ok) return false;
  // States are synced only after every link succeeded; on failure the elements stay in the bin,
  // unsynced, for the destructor to remove.
  for (GstElement* element : elements) BaseWebRtcPipeline::SynkStateWithParent(element);
  return true;
}

bool InternalPipeline::ConnectLocalStreamPipeline() {
  Logger::getInstance()->logDebug(log_category, "Connect the local stream pipeline");
  GstElement* tee = source_pipeline_.tee;
  GstElement* queue = local_pipeline_.queue;
  if (tee == nullptr || queue == nullptr) return false;
  // A queue already linked counts as success, so repeated calls add no second tee branch.
  if (PadIsLinked(queue, "sink")) return true;
  Logger::getInstance()->logDebug(log_category, "Link " + ElementName(tee) + " to " + ElementName(queue));
  return BaseWebRtcPipeline::LinkElements(tee, queue);
}

void InternalPipeline::DisconnectLocalStreamPipeline() {
  GstElement* tee = source_pipeline_.tee;
  GstElement* queue = local_pipeline_.queue;
  if (tee == nullptr || queue == nullptr) return;
  g_autoptr(GstPad) sink = gst_element_get_static_pad(queue, "sink");
  g_autoptr(GstPad) peer = sink != nullptr ? gst_pad_get_peer(sink) : nullptr;
  // Only a link coming from this tee is undone; a queue fed from anything else, or not at all, is
  // left alone.
  if (peer == nullptr || GST_OBJECT_PARENT(peer) != GST_OBJECT(tee)) return;
  Logger::getInstance()->logDebug(log_category, "Unlink " + ElementName(tee) + " from " + ElementName(queue));
  gst_pad_unlink(peer, sink);
  // The tee's request pad is released after unlinking, so the tee stops pushing into it and a
  // later connect gets a fresh pad.
  gst_element_release_request_pad(tee, peer);
}

// ---------------------------------------------------------------------------
// Setters

void InternalPipeline::SetCapsOn(GstElement* required, GstElement* capsfilter, GstCaps* caps,
                                 const std::string& prefix) {
  // required only has to exist: a caps filter whose element is missing is left unchanged, as for
  // JPEG caps without a JPEG decoder.
  if (caps == nullptr || required == nullptr || capsfilter == nullptr) return;
  Logger::getInstance()->logDebug(log_category, prefix + CapsText(caps));
  g_object_set(capsfilter, "caps", caps, nullptr);
}

void InternalPipeline::SetSourceCaps(GstCaps* caps) {
  GstElement* capsfilter = source_pipeline_.capsfilter;
  if (caps == nullptr || capsfilter == nullptr) return;
  SetCapsOn(capsfilter, capsfilter, caps, "source caps: ");
  // Records the camera's output size from the first caps structure for the getters and the
  // watermark; ANY or empty caps leave the stored size unchanged.
  if (!gst_caps_is_empty(caps) && !gst_caps_is_any(caps)) {
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    int value = 0;
    if (gst_structure_get_int(structure, "width", &value)) camera_output_width_ = value;
    if (gst_structure_get_int(structure, "height", &value)) camera_output_height_ = value;
  }
  // Now that the width may be known, the frame modifier's watermark can be placed.
  SetWatermarkProperties();
}

void InternalPipeline::SetSourceConvertCaps(GstCaps* caps) {
  SetCapsOn(source_pipeline_.convert_capsfilter, source_pipeline_.convert_capsfilter, caps,
            "source convert caps: ");
}

void InternalPipeline::SetSourceJpegCaps(GstCaps* caps) {
  SetCapsOn(source_pipeline_.mjpg_decoder, source_pipeline_.mjpg_capsfilter, caps,
            "local jpeg caps: ");
}

void InternalPipeline::SetSimulcastCaps(GstCaps* caps) {
  if (caps == nullptr) return;
  // Works on a copy, so the caller's caps stay unchanged; the caps filter takes its own reference
  // to the copy.
  g_autoptr(GstCaps) layer = gst_caps_copy(caps);
  if (SoftwareElements()) {
    // As for the main chain: 4:2:0 for the encoder unless a format is given.
    for (guint i = 0; i < gst_caps_get_size(layer); ++i) {
      GstStructure* structure = gst_caps_get_structure(layer, i);
      if (!gst_structure_has_field(structure, "format")) {
        gst_structure_set(structure, "format", G_TYPE_STRING, "I420", nullptr);
      }
    }
  }
  SetCapsOn(simulcast_publish_pipeline_.capsfilter, simulcast_publish_pipeline_.capsfilter, layer,
            "simulcast caps: ");
}

void InternalPipeline::SetLocalVideoCaps(GstCaps* caps) {
  if (caps == nullptr || local_pipeline_.converter == nullptr) return;
  g_autoptr(GstCaps) local = gst_caps_copy(caps);
  if (local_pipeline_.nvframemodifierfilter != nullptr && SoftPath()) {
    // Crop, flip and the frame modifier work on RGBA; the application's
    // format is made behind them (nvframemodifierfilter_capsfilter_after).
    for (guint i = 0; i < gst_caps_get_size(local); ++i) {
      gst_structure_remove_field(gst_caps_get_structure(local, i), "format");
    }
  }
  SetCapsOn(local_pipeline_.converter, local_pipeline_.capsfilter, local, "local video caps: ");
}

void InternalPipeline::SetIsMjpg(bool is_mjpg) { is_mjpg_ = is_mjpg; }

void InternalPipeline::SetLocalStreamSubscriber(ILocalStreamSubscriber* subscriber) {
  // Waits for a delivery in progress, so that a subscriber that was replaced
  // may go away at once.
  std::lock_guard<std::mutex> lock(subscriber_mutex_);
  // The subscriber is not owned; once this returns, the old one receives no further frames or
  // bitrate reports.
  local_stream_subscriber_ = subscriber;
}

ILocalStreamSubscriber* InternalPipeline::GetLocalStreamSubscriber() const {
  // Lock-free read for quick checks on streaming threads; delivery reads it again under
  // subscriber_mutex_.
  return local_stream_subscriber_.load();
}

void InternalPipeline::SetSourceDevice(int device_id) {
  // Only an internal camera or microphone source has a device; -1 leaves it unchanged, and screen
  // capture has none.
  if (source_mode_ != kInternalSourceMode || device_id == -1) return;
  if (CopySettings().type_ == eScreen || source_pipeline_.source == nullptr) return;
  const std::string device = DevicePath(device_id);
  Logger::getInstance()->logDebug(log_category, "Set source device: " + device);
  P::SetString(source_pipeline_.source, "device", device);
}

bool InternalPipeline::IsSourceRunning() const {
  GstElement* source = source_pipeline_.source;
  if (source == nullptr) return false;
  GstState state = GST_STATE_NULL;
  GstState pending = GST_STATE_VOID_PENDING;
  gst_element_get_state(source, &state, &pending, 0);
  // Non-blocking (timeout 0): a source counts as running when it is past NULL or on its way to a
  // state other than NULL.
  return state != GST_STATE_NULL || (pending != GST_STATE_VOID_PENDING && pending != GST_STATE_NULL);
}

std::string InternalPipeline::DevicePath(int device_id) const {
  // Video devices are V4L2 nodes, audio ones ALSA cards: 2 gives "/dev/video2" for video and
  // "hw:2" for audio.
  return (type_ == kVIDEO ? "/dev/video" : "hw:") + std::to_string(device_id);
}

GHandle<GstElement> InternalPipeline::NewSourceFor(int device_id) {
  GstElement* old = source_pipeline_.source;
  // The replacement comes from the running source's factory, so it is the same element type; with
  // no source or factory the handle is empty.
  GstElementFactory* factory = old != nullptr ? gst_element_get_factory(old) : nullptr;
  if (factory == nullptr) return nullptr;
  // TakeReference sinks the floating reference of the new element.
  GHandle<GstElement> source = TakeReference(gst_element_factory_create(factory, nullptr));
  if (!source) return nullptr;
  // The same configuration as the running one, another device.
  if (type_ == kAUDIO) g_object_set(source.get(), "do-timestamp", TRUE, nullptr);
  if (device_id != -1) P::SetString(source.get(), "device", DevicePath(device_id));
  return source;
}

bool InternalPipeline::LinkSourceHead(GstElement* source, bool is_mjpg) {
  const SourcePipeline& s = source_pipeline_;
  if (type_ == kAUDIO) return BaseWebRtcPipeline::LinkElements(source, s.converter);
  if (!BaseWebRtcPipeline::LinkElements(source, s.capsfilter)) return false;
  // Same mode as before: only the head link is new, the rest of the chain is untouched.
  if (is_mjpg == is_mjpg_) return true;
  // Into or out of the camera's JPEG mode: the decoder joins or leaves the
  // chain while no data flows through it.
  GstElement* first = is_mjpg_ ? s.mjpg_decoder : s.source_videoscale;
  // Switching from raw to JPEG unlinks capsfilter→videoscale and links capsfilter→decoder→JPEG
  // caps filter→videoscale; the way back also unlinks the JPEG caps filter from the scaler.
  gst_element_unlink(s.capsfilter, first);
  if (is_mjpg_) gst_element_unlink(s.mjpg_capsfilter, s.source_videoscale);
  bool ok;
  if (is_mjpg) {
    ok = BaseWebRtcPipeline::LinkElements(s.capsfilter, s.mjpg_decoder) &&
         BaseWebRtcPipeline::LinkElements(s.mjpg_decoder, s.mjpg_capsfilter) &&
         BaseWebRtcPipeline::LinkElements(s.mjpg_capsfilter, s.source_videoscale);
  } else {
    ok = BaseWebRtcPipeline::LinkElements(s.capsfilter, s.source_videoscale);
  }
  // is_mjpg_ changes only when every link succeeded.
  if (ok) is_mjpg_ = is_mjpg;
  return ok;
}

// Drops this object's reference to the element; only the first matching handle goes, and an
// element not owned is ignored.
void InternalPipeline::Disown(GstElement* element) {
  for (auto it = owned_elements_.begin(); it != owned_elements_.end(); ++it) {
    if (it->get() == element) {
      owned_elements_.erase(it);
      return;
    }
  }
}

bool InternalPipeline::ReplaceSource(int device_id, GstCaps* caps, bool is_mjpg) {
  GstElement* old = source_pipeline_.source;
  // Refused for pushed sources, screen capture, a missing source, and before LinkPipelines added
  // the chains to the bin.
  if (source_mode_ != kInternalSourceMode || old == nullptr || !added_to_gst_bin ||
      CopySettings().type_ == eScreen) {
    return false;
  }
  const std::string device = DevicePath(device_id);
  GHandle<GstElement> source = NewSourceFor(device_id);
  if (!source) {
    Logger::getInstance()->logError(log_category, "Failed to create a source for " + device);
    return false;
  }
  // Opening the device is the part that may fail; until it succeeded nothing
  // of the running chain is touched.
  if (gst_element_set_state(source.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    // Back to NULL before the handle drops the element, so the device is closed again.
    gst_element_set_state(source.get(), GST_STATE_NULL);
    Logger::getInstance()->logError(log_category, "Failed to open " + device +
                                                      "; the current source goes on");
    return false;
  }

  // The old source stops before it is unlinked, so that it never pushes into
  // an unlinked pad; the elements behind it just wait for the new one.
  gst_element_set_locked_state(old, TRUE);
  // Locked state keeps the bin from starting the old source again while it is taken out.
  gst_element_set_state(old, GST_STATE_NULL);
  BaseWebRtcPipeline::RemoveFromGstBin(pipeline_, old);
  // After removal and Disown the old element may be freed; old is not used again.
  Disown(old);

  // Own adds a second reference; the local handle drops its own on return, leaving owned_elements_
  // and the bin as holders.
  source_pipeline_.source = Own(source.get());
  BaseWebRtcPipeline::AddToGstBin(pipeline_, source.get());
  // New caps go on before the link so the new source negotiates against them; SetSourceCaps also
  // refreshes the camera size and the watermark.
  if (caps != nullptr) SetSourceCaps(caps);
  const bool linked = LinkSourceHead(source.get(), is_mjpg);
  // The new source starts with the bin's current state; on failure it stays in the bin and owned,
  // and false is returned.
  if (!linked || !gst_element_sync_state_with_parent(source.get())) {
    Logger::getInstance()->logError(log_category, "Failed to start the source of " + device);
    return false;
  }
  Logger::getInstance()->logInfo(log_category, "Source switched to " + device);
  return true;
}

void InternalPipeline::SetLocalVideoTransform(const MediaSettings& media_settings) {
  const CropSettings& crop = media_settings.videoSettings.cropSettings;
  const LocalPipeline& l = local_pipeline_;
  // Soft path: crop margins and a videoflip direction from the flip method. Hardware path: the
  // converter takes the right and bottom edges as coordinates, so a width of 1280 with crop.right
  // 80 gives "right" 1200.
  if (l.videocrop != nullptr || l.videoflip != nullptr) {
    P::SetInt(l.videocrop, "left", crop.left);
    P::SetInt(l.videocrop, "right", crop.right);
    P::SetInt(l.videocrop, "top", crop.top);
    P::SetInt(l.videocrop, "bottom", crop.bottom);
    P::SetInt(l.videoflip, "video-direction",
              BaseWebRtcPipeline::VideoFlipMethodToSoftwareValue(
                  media_settings.videoSettings.flipMethod));
  } else if (l.transformer != nullptr) {
    const VideoSettings& video = media_settings.videoSettings;
    P::SetInt(l.transformer, "left", crop.left);
    P::SetInt(l.transformer, "right", video.videoWidth - crop.right);
    P::SetInt(l.transformer, "top", crop.top);
    P::SetInt(l.transformer, "bottom", video.videoHeight - crop.bottom);
    P::SetInt(l.transformer, "flip-method", video.flipMethod);
  }
  // Stored after the elements are set, so IsTransformActivated on streaming threads sees the new
  // crop and flip only once the elements have them.
  std::lock_guard<std::mutex> lock(settings_mutex_);
  settings_.media_settings_ = media_settings;
}

void InternalPipeline::SetLocalPreviewWindowId(unsigned int window_id) {
  if (type_ != kVIDEO) return;
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    unsigned int& stored = settings_.media_settings_.previewWindowId;
    // Ignored when unchanged, when 0, or when no window was set at construction: without a window
    // the local sink is an appsink and cannot take one.
    if (window_id == stored || window_id == 0 || stored == 0) return;
    stored = window_id;
  }
  GstElement* sink = local_pipeline_.sink;
  const std::string kind = FactoryName(sink);
  // Only the two X sinks are switched; for any other sink an error is logged, though the new id
  // stays stored.
  const bool x_sink = kind == "xvimagesink" || kind == "ximagesink";
  if (x_sink && GST_IS_VIDEO_OVERLAY(sink)) {
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink), window_id);
  } else {
    Logger::getInstance()->logError(log_category, "Cannot update window ID for nVidia sink element");
  }
}

GstElement* InternalPipeline::GetAppSource() const {
  // Null for internal sources; frames are pushed only through an appsrc.
  return source_mode_ == kExternalSourceMode ? source_pipeline_.source : nullptr;
}

bool InternalPipeline::GetFramesFromFrameModifier() { return GetFrameModifier() != nullptr; }

// Any positive crop margin, a flip other than kNone, or resizing counts as a transform; this
// decides which chain delivers local frames.
bool InternalPipeline::IsTransformActivated() {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  const VideoSettings& video = settings_.media_settings_.videoSettings;
  const CropSettings& crop = video.cropSettings;
  return crop.left > 0 || crop.top > 0 || crop.right > 0 || crop.bottom > 0 ||
         video.flipMethod != kNone || video.isResize;
}

int InternalPipeline::GetCameraOutputWidth() const { return camera_output_width_; }

int InternalPipeline::GetCameraOutputHeight() const { return camera_output_height_; }

StreamMediaSettings InternalPipeline::CopySettings() const {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return settings_;
}

// ---------------------------------------------------------------------------
// Local frames

bool InternalPipeline::LocalChainDelivers() {
  // The local chain runs when it has work to do: a transform, a preview
  // window, or no other source of local frames (pushed frames have no
  // source-chain frame modifier). Otherwise the source chain's frames are
  // handed out and the local chain drops its buffers at its caps filter.
  if (IsTransformActivated() || source_pipeline_.nvframemodifierfilter == nullptr) return true;
  // Past that check there is no transform and a source chain modifier exists, so the local chain
  // delivers only for a preview window.
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return settings_.media_settings_.previewWindowId != 0;
}

void InternalPipeline::DeliverLocalFrame(GstElement* modifier, guint size, guint8* data,
                                         bool adjust_stride) {
  int height = 0;
  // Frames before caps are negotiated, or with caps that carry no height, are not delivered.
  if (!FrameHeight(modifier, &height)) return;
  // The stride comes from the buffer size: 3686400 bytes at a height of 720 give 5120 bytes per
  // row; with adjust_stride it is passed through AdjustStride.
  size_t stride = height > 0 ? size / static_cast<size_t>(height) : 0;
  if (adjust_stride) stride = Utility::AdjustStride(static_cast<unsigned int>(stride));
  // Held during the call so SetLocalStreamSubscriber waits for it; OnVideoFrame must not call
  // SetLocalStreamSubscriber on this pipeline.
  std::lock_guard<std::mutex> lock(subscriber_mutex_);
  ILocalStreamSubscriber* subscriber = local_stream_subscriber_.load();
  if (subscriber != nullptr) subscriber->OnVideoFrame(data, size, stride, kOrientationIdentity);
}

void InternalPipeline::LogSkippedFrame(bool source_chain) {
  // One line each time delivery on a path stops, not one per frame.
  std::atomic<bool>& skipping = source_chain ? skipping_source_frames_ : skipping_local_frames_;
  // exchange(true) logs only on the change from delivering to skipping; the delivering callbacks
  // reset the flag, so the next stop logs again.
  if (!skipping.exchange(true)) {
    Logger::getInstance()->logDebug(
        log_category, source_chain ? "Local frames are not taken from the source chain"
                                   : "Local frames are not taken from the local chain");
  }
}

void InternalPipeline::OnSourceFrame(GstElement* element, guint size, guint8* data,
                                     gpointer self) {
  auto* pipeline = static_cast<InternalPipeline*>(self);
  // Runs on the source chain's streaming thread; exceptions are caught so none crosses back into
  // GStreamer's C code.
  try {
    IFrameModifier* modifier = pipeline != nullptr ? pipeline->GetFrameModifier() : nullptr;
    if (modifier == nullptr) {
      Logger::getInstance()->logDebug(log_category,
                                      "pipeline or pipeline->GetFrameModifier() is null ");
      return;
    }
    int height = 0;
    if (!FrameHeight(element, &height) || height <= 0) return;
    // The frame is modified in place, with the stride taken as size divided by height.
    modifier->ModifyFrame(data, size, size / static_cast<size_t>(height));
  } catch (const std::exception& e) {
    Logger::getInstance()->logError(log_category, std::string("Frame modifier failed: ") + e.what());
  } catch (...) {
    Logger::getInstance()->logError(log_category, "Frame modifier failed");
  }
}

void InternalPipeline::OnSourceFramePreMarking(GstElement* element, guint size, guint8* data,
                                               gpointer self) {
  auto* pipeline = static_cast<InternalPipeline*>(self);
  try {
    // The source chain delivers only when the local chain does not, so a subscriber never gets the
    // same frame from both.
    if (pipeline->local_stream_subscriber_.load() == nullptr || pipeline->LocalChainDelivers()) {
      pipeline->LogSkippedFrame(true);
      return;
    }
    pipeline->skipping_source_frames_ = false;
    pipeline->DeliverLocalFrame(element, size, data, false);
  } catch (const std::exception& e) {
    Logger::getInstance()->logError(log_category, std::string("Local frame delivery failed: ") + e.what());
  } catch (...) {
    Logger::getInstance()->logError(log_category, "Local frame delivery failed");
  }
}

void InternalPipeline::OnLocalFrame(GstElement* element, guint size, guint8* data,
                                    gpointer self) {
  auto* pipeline = static_cast<InternalPipeline*>(self);
  try {
    if (pipeline->local_stream_subscriber_.load() == nullptr || !pipeline->LocalChainDelivers()) {
      pipeline->LogSkippedFrame(false);
      return;
    }
    pipeline->skipping_local_frames_ = false;
    // On the hardware path the stride derived from size and height is adjusted; on the soft path
    // it is passed as derived.
    pipeline->DeliverLocalFrame(element, size, data, !pipeline->SoftPath());
  } catch (const std::exception& e) {
    Logger::getInstance()->logError(log_category, std::string("Local frame delivery failed: ") + e.what());
  } catch (...) {
    Logger::getInstance()->logError(log_category, "Local frame delivery failed");
  }
}

// Called on the local chain's streaming thread. Local video frames that
// nobody takes (no local subscriber, no preview window) go before they are
// converted, scaled and modified: at 720p30 that work cost as much as encoding.
GstPadProbeReturn InternalPipeline::LocalIdleProbe(GstPad*, GstPadProbeInfo*, gpointer self) {
  auto* pipeline = static_cast<InternalPipeline*>(self);
  // The subscriber check needs no lock; the window id is read under settings_mutex_.
  if (pipeline->local_stream_subscriber_.load() != nullptr) return GST_PAD_PROBE_OK;
  std::lock_guard<std::mutex> lock(pipeline->settings_mutex_);
  return pipeline->settings_.media_settings_.previewWindowId != 0 ? GST_PAD_PROBE_OK
                                                                  : GST_PAD_PROBE_DROP;
}

GstPadProbeReturn InternalPipeline::LocalCapsProbe(GstPad*, GstPadProbeInfo*, gpointer self) {
  auto* pipeline = static_cast<InternalPipeline*>(self);
  // Dropping the buffer here spares everything behind the caps filter: modifier, converter and
  // sink.
  return pipeline->LocalChainDelivers() ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

// ---------------------------------------------------------------------------
// Publishing

GstElement* InternalPipeline::EncoderOf(bool simulcast) const {
  // Either may be null; the simulcast encoder is null when there is no simulcast chain.
  return simulcast ? simulcast_publish_pipeline_.encoder : publish_pipeline_.encoder;
}

void InternalPipeline::ConfigureEncoder(guint bitrate, bool simulcast) {
  // Audio encoders are never configured or retargeted here.
  if (type_ != kVIDEO) return;
  ConfigureEncoder(EncoderOf(simulcast), bitrate);
}

void InternalPipeline::ConfigureEncoder(GstElement* encoder, guint bitrate) {
  EncoderSettings::Configure(encoder, bitrate);
}

void InternalPipeline::SetBitrate(guint bitrate, bool simulcast) {
  if (type_ != kVIDEO) return;
  SetTargetBitrate(EncoderOf(simulcast), bitrate);
}

void InternalPipeline::SetTargetBitrate(GstElement* encoder, guint bitrate) {
  // A zero bitrate or a missing encoder is ignored.
  if (encoder == nullptr || bitrate == 0) return;
  // A true result from ApplyTargetBitrate leads to an encoder restart at that bitrate; which chain
  // is told by comparing with the simulcast encoder.
  if (EncoderSettings::ApplyTargetBitrate(encoder, bitrate)) {
    RecreateEncoder(bitrate, encoder == simulcast_publish_pipeline_.encoder);
  }
}

void InternalPipeline::RecreateEncoder(guint bitrate, bool simulcast) {
  const PublishPipeline& record = simulcast ? simulcast_publish_pipeline_ : publish_pipeline_;
  // The block goes upstream of the encoder: on the main chain's converter when it has one,
  // otherwise on the queue.
  GstElement* upstream =
      (!simulcast && record.converter != nullptr) ? record.converter : record.queue;
  if (upstream == nullptr || record.encoder == nullptr) return;
  g_autoptr(GstPad) pad = gst_element_get_static_pad(upstream, "src");
  if (pad == nullptr) return;
  Logger::getInstance()->logDebug(log_category, "Set probe for the encoder recreation on pad " +
                                                    ElementName(upstream) + ":" +
                                                    GST_OBJECT_NAME(pad));
  // Ownership passes to the probe: its destroy notify frees the request once the probe is removed.
  auto data = std::make_unique<RecreateEncoderData>(RecreateEncoderData{this, bitrate, simulcast});
  // Blocking probe: once a buffer, list or downstream event reaches the pad, the streaming thread
  // stops there and RecreateEncoderProbe reconfigures the encoder while no data is inside it.
  gst_pad_add_probe(
      pad,
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER |
                                   GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                   GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
      RecreateEncoderProbe, data.release(),
      [](gpointer p) { std::unique_ptr<RecreateEncoderData>(static_cast<RecreateEncoderData*>(p)); });
}

GstPadProbeReturn InternalPipeline::RecreateEncoderProbe(GstPad* pad, GstPadProbeInfo*,
                                                         gpointer data) {
  auto* request = static_cast<RecreateEncoderData*>(data);
  GST_DEBUG_OBJECT(pad, "%s:%s pad is blocked now", GST_DEBUG_PAD_NAME(pad));
  // A pipeline in teardown skips the restart; returning REMOVE unblocks the pad either way.
  if (request->pipeline->closing_) return GST_PAD_PROBE_REMOVE;
  try {
    request->pipeline->RecreateEncoderInternal(request->bitrate, request->simulcast);
  } catch (...) {
    GST_ERROR_OBJECT(pad, "encoder reconfiguration failed");
  }
  // Removing the probe unblocks the pad, data flows into the restarted encoder, and the request is
  // freed.
  return GST_PAD_PROBE_REMOVE;
}

void InternalPipeline::RecreateEncoderInternal(guint bitrate, bool simulcast) {
  GstElement* encoder = EncoderOf(simulcast);
  if (encoder == nullptr) return;
  // Locked state keeps the bin's own state changes off the encoder while it sits in NULL; settings
  // applied there take effect on restart, then it rejoins the bin's state.
  gst_element_set_locked_state(encoder, TRUE);
  gst_element_set_state(encoder, GST_STATE_NULL);
  ConfigureEncoder(encoder, bitrate);
  gst_element_set_locked_state(encoder, FALSE);
  gst_element_sync_state_with_parent(encoder);
  Logger::getInstance()->logDebug(log_category, "Reconfigured encoder: " + ElementName(encoder));
}

GstPadProbeReturn InternalPipeline::EncodedBytesProbe(GstPad*, GstPadProbeInfo* info,
                                                      gpointer self) {
  auto* pipeline = static_cast<InternalPipeline*>(self);
  guint64 bytes = 0;
  // Single buffers and buffer lists are both counted; other probe types add nothing.
  if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (buffer != nullptr) bytes = gst_buffer_get_size(buffer);
  } else if ((info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    if (list != nullptr) bytes = gst_buffer_list_calculate_size(list);
  }
  // Atomic: encoder streaming threads add, BitrateWorker takes and zeroes.
  pipeline->total_buffer_size_ += bytes;
  return GST_PAD_PROBE_OK;
}

bool InternalPipeline::LinkToWebRtcBin(GstElement* rtp_capsfilter, GstElement* webrtcbin) {
  if (rtp_capsfilter == nullptr) return false;
  // The RTP caps filter is linked to a new webrtcbin sink pad; false when the link fails.
  if (!BaseWebRtcPipeline::LinkElements(rtp_capsfilter, webrtcbin)) return false;
  // The key frame is asked for on the pad this chain really feeds, whatever
  // other chains were linked to webrtcbin before.
  g_autoptr(GstPad) src = gst_element_get_static_pad(rtp_capsfilter, "src");
  // Video also carries the abs-send-time header extension, with the id used in the offer.
  if (type_ == kVIDEO) AbsSendTime::Attach(src, SdpUtils::kOfferAbsSendTimeId);
  g_autoptr(GstPad) sink = src != nullptr ? gst_pad_get_peer(src) : nullptr;
  if (sink != nullptr) {
    Logger::getInstance()->logDebug(log_category, ElementName(rtp_capsfilter) + " feeds " +
                                                      ElementName(webrtcbin) + ":" +
                                                      GST_OBJECT_NAME(sink));
    // Added without data, so the destructor does not remove it; it removes itself after the first
    // buffer.
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, FirstPacketProbe, nullptr, nullptr);
    // Recovery is enabled per sending pad, for video only.
    if (type_ == kVIDEO) EnableRecoveryOf(sink);
  }
  return true;
}

// The sending pad's transceiver resends lost video on request and protects it
// with FEC where the media server accepts them; set before the first offer,
// which then offers both.
void InternalPipeline::EnableRecoveryOf(GstPad* webrtcbin_sink) {
  // A webrtcbin whose pads have no "transceiver" property leaves video without retransmission or
  // FEC.
  if (!P::Has(webrtcbin_sink, "transceiver")) {
    Logger::getInstance()->logWarning(log_category, "webrtcbin's pads name no transceiver: "
                                                    "lost video is not resent");
    return;
  }
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(webrtcbin_sink, "transceiver", &transceiver, nullptr);
  // g_object_get returns the transceiver with a reference of ours, which Adopt takes over and
  // drops on return.
  GHandle<GstWebRTCRTPTransceiver> held = Adopt(transceiver);
  BaseWebRtcPipeline::EnableVideoRecovery(held.get());
}

GstPadProbeReturn InternalPipeline::FirstPacketProbe(GstPad* pad, GstPadProbeInfo*, gpointer) {
  GST_DEBUG_OBJECT(pad, "first packet, requesting a key frame");
  // GstForceKeyUnit sent upstream from webrtcbin's sink asks the encoder for a key frame, so the
  // first packets a receiver gets can be decoded.
  gst_pad_push_event(pad, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM,
                                               gst_structure_new_empty("GstForceKeyUnit")));
  return GST_PAD_PROBE_REMOVE;
}

bool InternalPipeline::ConnectToWebRtcBin(gpointer webrtcbin) {
  if (webrtcbin == nullptr || !GST_IS_ELEMENT(webrtcbin)) return false;
  GstElement* bin = GST_ELEMENT(webrtcbin);
  bool ok = true;
  // The simulcast layer is linked first; the main layer is linked even if that failed, and the
  // result is false when either failed.
  if (type_ == kVIDEO && simulcast_) {
    ok = LinkToWebRtcBin(simulcast_publish_pipeline_.rtp_capsfilter, bin);
  }
  ok = LinkToWebRtcBin(publish_pipeline_.rtp_capsfilter, bin) && ok;
  return ok;
}

namespace {

// What the feedback handler keeps about its encoder; lives as long as it.
struct EncoderFeedback {
  // Decides how ForceKeyFrame reaches the encoder and whether PLI is handled here.
  bool hardware = false;
  NackStorm nack_storm;
};

const char kEncoderFeedback[] = "orvane-encoder-feedback";

// Counts the packets asked for in the NACK FCI; an FCI that cannot be mapped counts as none.
size_t NackedIn(GstBuffer* fci) {
  GstMapInfo map;
  if (fci == nullptr || !gst_buffer_map(fci, &map, GST_MAP_READ)) return 0;
  const size_t packets = NackStorm::CountNacked(map.data, map.size);
  gst_buffer_unmap(fci, &map);
  return packets;
}

void ForceKeyFrame(GstElement* encoder, bool hardware) {
  if (hardware) {
    // Hardware encoders get the "force-IDR" action signal when their type has it; otherwise
    // nothing is sent.
    if (g_signal_lookup("force-IDR", G_OBJECT_TYPE(encoder)) != 0) {
      g_signal_emit_by_name(encoder, "force-IDR");
    }
    return;
  }
  g_autoptr(GstPad) src = gst_element_get_static_pad(encoder, "src");
  // Software encoders get the request through their src pad.
  if (src != nullptr) send_force_key_unit_event(src, TRUE);
}

}  // namespace

void InternalPipeline::EnableKeyframeHandling(GObject* rtp_session) {
  // Only the main video encoder is wired up; the simulcast encoder gets no feedback handling.
  if (type_ != kVIDEO || rtp_session == nullptr) return;
  GstElement* encoder = publish_pipeline_.encoder;
  if (encoder == nullptr) return;
  if (g_signal_lookup("on-feedback-rtcp", G_OBJECT_TYPE(rtp_session)) == 0) {
    Logger::getInstance()->logError(log_category, "The RTP session reports no RTCP feedback");
    return;
  }
  auto* feedback = new EncoderFeedback();
  // The encoder counts as hardware when its kind starts with "nvv".
  feedback->hardware = EncoderSettings::KindOf(encoder).rfind("nvv", 0) == 0;
  // The state lives on the encoder and is freed with it, or when set again, which frees the old
  // one.
  g_object_set_data_full(G_OBJECT(encoder), kEncoderFeedback, feedback,
                         [](gpointer data) { delete static_cast<EncoderFeedback*>(data); });
  // Disconnected automatically when the encoder goes away.
  g_signal_connect_object(rtp_session, "on-feedback-rtcp", G_CALLBACK(OnFeedbackRtcp), encoder,
                          static_cast<GConnectFlags>(0));
}

void InternalPipeline::OnFeedbackRtcp(GObject*, guint type, guint fbtype, guint, guint,
                                      GstBuffer* fci, gpointer data) {
  auto* encoder = static_cast<GstElement*>(data);
  auto* feedback =
      static_cast<EncoderFeedback*>(g_object_get_data(G_OBJECT(encoder), kEncoderFeedback));
  // Encoders without attached state are ignored.
  if (feedback == nullptr) return;
  if (type == GST_RTCP_TYPE_PSFB && fbtype == GST_RTCP_PSFB_TYPE_PLI) {
    // A software encoder hears of picture loss from the RTP session itself.
    if (!feedback->hardware) return;
    GST_DEBUG_OBJECT(encoder, "PLI is requested");
    ForceKeyFrame(encoder, true);
  } else if (type == GST_RTCP_TYPE_RTPFB && fbtype == GST_RTCP_RTPFB_TYPE_NACK) {
    GST_DEBUG_OBJECT(encoder, "NACK is requested");
    // Single NACKs are left to retransmission; only when NackStorm judges the requests a storm is
    // a key frame forced instead.
    if (!feedback->nack_storm.Asked(NackedIn(fci), NackStorm::Clock::now())) return;
    GST_INFO_OBJECT(encoder, "more packets asked for than a burst: a key frame instead");
    ForceKeyFrame(encoder, feedback->hardware);
  }
}

// ---------------------------------------------------------------------------
// Encoder output measurement

void InternalPipeline::SetBitrateMeasurementInterval(std::chrono::milliseconds interval) {
  // Zero or negative intervals are ignored.
  if (interval.count() <= 0) return;
  {
    std::lock_guard<std::mutex> lock(bitrate_thread_mutex_);
    // Written under the worker's mutex, so the worker reads a whole value at the top of each wait.
    bitrate_interval_ms_ = interval.count();
  }
  // The running wait restarts with the new period; what was counted so far
  // goes into its first report.
  bitrate_thread_cond_.notify_all();
}

void InternalPipeline::StartBitrateWorker() {
  should_update_bitrate_ = true;
  // The thread uses this object; StopBitrateWorker in the destructor joins it before any member it
  // reads is destroyed.
  bitrate_thread_ = std::thread(&InternalPipeline::BitrateWorker, this);
}

void InternalPipeline::StopBitrateWorker() {
  {
    std::lock_guard<std::mutex> lock(bitrate_thread_mutex_);
    // Cleared under the mutex so the worker cannot check the flag and then miss the notification
    // before it waits.
    should_update_bitrate_ = false;
  }
  bitrate_thread_cond_.notify_all();
  if (bitrate_thread_.joinable()) bitrate_thread_.join();
}

void InternalPipeline::BitrateWorker() {
  std::unique_lock<std::mutex> lock(bitrate_thread_mutex_);
  while (should_update_bitrate_) {
    const long long interval_ms = bitrate_interval_ms_;
    // A wake that is not a timeout goes back to the loop head: the interval is re-read and the
    // flag checked again, without a report.
    if (bitrate_thread_cond_.wait_for(lock, std::chrono::milliseconds(interval_ms)) !=
        std::cv_status::timeout) {
      continue;  // a notification or a spurious wake-up
    }
    if (!should_update_bitrate_) break;
    const uint64_t bytes = total_buffer_size_.exchange(0);
    // bit/s = bytes × 8 × 1000 / interval in ms: 125000 bytes over 1000 ms give 1000000 bit/s.
    const auto bitrate = static_cast<unsigned long>(bytes * 8 * 1000 /
                                                    static_cast<uint64_t>(interval_ms));
    // The worker's mutex is released during the report, so a new interval or a stop request does
    // not wait behind the subscriber.
    lock.unlock();
    try {
      // subscriber_mutex_ keeps the subscriber from being replaced during the call.
      std::lock_guard<std::mutex> subscriber_lock(subscriber_mutex_);
      ILocalStreamSubscriber* subscriber = local_stream_subscriber_.load();
      if (subscriber != nullptr) subscriber->OnBitrateUpdated(bitrate);
    } catch (const std::exception& e) {
      Logger::getInstance()->logError(log_category, std::string("Bitrate report failed: ") + e.what());
    } catch (...) {
      Logger::getInstance()->logError(log_category, "Bitrate report failed");
    }
    lock.lock();
  }
}

}  // namespace media_elements
}  // namespace orvane_sdk
