/*
 * Builds and drives the send-only side of a WebRTC stream: for audio and for video, Configure
 * creates an InternalPipeline in the shared GStreamer bin, gives it source, converter, encoder and
 * optional simulcast caps, and links it. For a camera, the largest raw mode is probed first and an
 * MJPG mode is taken when it is larger; the chosen size lands in settings_ and
 * video_width_/video_height_, which the simulcast lookup and bitrate helpers then read. Pushed
 * frames enter through PutVideoFrame and PutAudioFrame, and a new frame size reconfigures caps
 * through a pad probe. REMB estimates from the RTP session reach OnRembBitrate, which turns them
 * into an encoder bitrate. State sits behind the recursive state_mutex_ and REMB data behind
 * remb_mutex_; Configure must run first, because the other calls do nothing or fail while no local
 * pipeline exists.
 */
#include "media_elements/WebRtcSendOnlyPipeline.h"

#include <gst/video/video.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "Logger/Logger.h"
#include "Utility.h"
#include "media_elements/DeviceMonitor.h"
#include "media_elements/ElementProperties.h"
#include "media_elements/GstText.h"
#include "media_elements/HardwarePlatform.h"

namespace orvane_sdk {
namespace media_elements {

const std::string WebRtcSendOnlyPipeline::log_category = "WebRtcSendOnlyPipeline";

// Lookup table for GetSimulcastFormat, which scans it from the first row to the last. The last row
// is the fallback for any size that matches nothing else, so it must stay last.
const SimulcastFormat WebRtcSendOnlyPipeline::kSimulcastFormats[kSimulcastFormatCount] = {
    {3840, 2160, 1920, 1080, 10000, 7500, 1000},
    {1920, 1080, 1280, 720, 5000, 2300, 800},
    {1280, 720, 858, 480, 2500, 2000, 600},
    {858, 480, 0, 0, 1200, 1200, 350},
    {640, 480, 0, 0, 700, 500, 150},
    {480, 360, 0, 0, 450, 350, 150},
    {352, 240, 0, 0, 200, 150, 30},
    {0, 0, 0, 0, 200, 150, 30},
};

namespace {

// The camera is asked for its largest raw mode first.
constexpr int kLargestWidth = 3840;
// These two values also serve as the preferred size when a raw mode announces ranges, and as the
// exact size a raw mode must reach before MJPG is skipped.
constexpr int kLargestHeight = 2160;

using CapsHandle = GHandle<GstCaps>;

// The size of the first structure. A device may announce ranges instead of
// one size: the value nearest to the preferred one is taken then.
bool SizeOf(const GstCaps* caps, int preferred_width, int preferred_height, int* width,
            int* height) {
  // Empty or ANY caps carry no size, so the caller keeps its zero or default values.
  if (caps == nullptr || gst_caps_is_empty(caps) || gst_caps_is_any(caps)) return false;
  // Copied because fixating changes the structure, and the caps passed in are const and may be
  // shared. g_autoptr frees the copy on every return path.
  g_autoptr(GstStructure) structure = gst_structure_copy(gst_caps_get_structure(caps, 0));
  // Fixed values are left as they are.
  if (gst_structure_has_field(structure, "width")) {
    // For a range such as width [640, 3840] and a preferred width of 1920, this yields 1920. For a
    // list, it yields the entry nearest the preferred width.
    gst_structure_fixate_field_nearest_int(structure, "width", preferred_width);
  }
  if (gst_structure_has_field(structure, "height")) {
    gst_structure_fixate_field_nearest_int(structure, "height", preferred_height);
  }
  // False when either field is missing or still not an int after fixating, for example a list of
  // ranges that could not be collapsed.
  return gst_structure_get_int(structure, "width", width) &&
         gst_structure_get_int(structure, "height", height);
}

// Only the first structure is checked, which matches how SizeOf reads the same caps.
bool IsJpeg(const GstCaps* caps) {
  return caps != nullptr && !gst_caps_is_empty(caps) && !gst_caps_is_any(caps) &&
         gst_structure_has_name(gst_caps_get_structure(caps, 0), "image/jpeg");
}

// Waits on the app source's pad for the caps event that carries |caps| and
// only then gives them to the source caps filter: buffers of the previous size
// that are still on their way have passed the filter by then.
struct SourceCapsUpdate {
  // Not owned: the probe calls it later, so the InternalPipeline must outlive the probe on its app
  // source pad.
  InternalPipeline* pipeline;
  // The probe's own handle to the expected caps. It outlives the caller's handle, which is dropped
  // when ReconfigureVideoOnNewSize returns.
  CapsHandle caps;
};

// Registered as the probe's destroy notify, so the update is freed when the probe is removed or
// the pad goes away.
void FreeSourceCapsUpdate(gpointer data) { delete static_cast<SourceCapsUpdate*>(data); }

// Runs for each downstream event on the app source pad. It stays installed until it sees a
// matching caps event.
GstPadProbeReturn ApplySourceCapsProbe(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  // Buffers, other events, and caps events of an earlier size let the probe stay installed.
  if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  auto* update = static_cast<SourceCapsUpdate*>(data);
  // Compares against the caps that ReconfigureVideoOnNewSize set on the app source, so an older
  // caps event that is still in flight does not trigger the filter update early.
  if (caps == nullptr || !gst_caps_is_equal(caps, update->caps.get())) return GST_PAD_PROBE_OK;
  update->pipeline->SetSourceCaps(update->caps.get());
  // Removing the probe here also runs FreeSourceCapsUpdate. Returning OK above keeps it waiting.
  return GST_PAD_PROBE_REMOVE;
}

}  // namespace

// Members start empty; nothing is built until Configure is called for each media type.
WebRtcSendOnlyPipeline::WebRtcSendOnlyPipeline(const std::shared_ptr<MediaPipeline>& pipeline,
                                               IPipelineListener* listener)
    : BaseWebRtcPipeline(pipeline, listener) {}

WebRtcSendOnlyPipeline::~WebRtcSendOnlyPipeline() {
  // Cleared first, so that no listener callback runs on a half-destroyed object during the
  // teardown below.
  SetPipelineListener(nullptr);
  KmsRembRemote* remb = nullptr;
  {
    std::lock_guard<std::mutex> lock(remb_mutex_);
    remb = std::exchange(remb_data_.remb_manager_, nullptr);
    remb_data_.pipeline = nullptr;
  }
  // The callback is detached and the estimator destroyed outside remb_mutex_, so teardown does not
  // hold that lock while the estimator shuts down.
  if (remb != nullptr) {
    kms_remb_remote_set_callback(remb, nullptr, nullptr, nullptr);
    kms_remb_remote_destroy(remb);
  }
  // The local pipelines join their worker and stop their elements here, while
  // this object can still take their last callbacks.
  if (video_pipeline_) video_pipeline_->SetLocalStreamSubscriber(nullptr);
  // Video goes before audio. Each reset releases this object's share of that local pipeline.
  video_pipeline_.reset();
  audio_pipeline_.reset();
}

// ---------------------------------------------------------------------------
// Configuration

void WebRtcSendOnlyPipeline::Configure(MediaType type, const StreamMediaSettings& settings) {
  // Presumably rejects types other than audio and video; nothing below guards against them.
  CheckMediaType(type);
  SourceMode mode;
  {
    // Settings are stored before the codec check, so even a configuration that throws below leaves
    // them in settings_.
    std::lock_guard<std::recursive_mutex> lock(state_mutex_);
    settings_ = settings;
    source_mode_ = settings.media_settings_.sourceMode;
    mode = source_mode_;
    video_width_ = settings.media_settings_.videoSettings.videoWidth;
    video_height_ = settings.media_settings_.videoSettings.videoHeight;
    // A camera id of -1 is resolved to the monitor's default device here, so the later mode lookup
    // and SetSourceDevice work with a real id. The screen grabber and pushed frames keep the id as
    // given.
    if (type == kVIDEO && mode == kInternalSourceMode && settings.type_ != eScreen) {
      settings_.video_source_config.device_id_ =
          ResolveCameraDevice(settings.video_source_config.device_id_);
    }
  }

  // Example: video with a VP9 codec type checks videoCodecType_. audioCodecType_ is ignored for
  // video.
  const CodecType codec = type == kAUDIO ? settings.audioCodecType_ : settings.videoCodecType_;
  if (!IsSupportedCodec(type, codec)) {
    const std::string message = "Codec type " + std::to_string(codec) +
                                " is not compatible with media type " + std::to_string(type);
    Log()->logError(log_category, message);
    throw std::invalid_argument(message);
  }

  // Both local pipelines are built inside this one bin owned by the shared MediaPipeline.
  GstElement* bin = pipeline_->GetPipeline();
  InternalPipeline* local = nullptr;
  // Video setup order matters. FixSourceCaps commits the camera size into
  // video_width_/video_height_, and IsSimulcast, FindMinBitrate and the caps builders below all
  // read that size.
  if (type == kVIDEO) {
    // The source caps come first: the simulcast layer is decided on the size
    // the camera really delivers.
    bool is_mjpg = false;
    CapsHandle source_caps;
    if (settings.type_ == eScreen && mode == kInternalSourceMode) {
      // The screen grabber fixes the size and format itself.
      source_caps = Adopt(gst_caps_new_simple("video/x-raw", "framerate", GST_TYPE_FRACTION,
                                              settings.desktop_share_options_.fps, 1, nullptr));
    } else {
      // A camera gets the best mode it offers. Pushed frames, of a screen as
      // of a camera, are described in full (format, size, rate): the app
      // source has nothing else to negotiate with, and frames of another
      // size reconfigure these caps when they come.
      source_caps = Adopt(FixSourceCaps(kVIDEO, is_mjpg));
    }
    // Decided once here and stored in video_simulcast_. Later resizes only touch a simulcast
    // branch when this was true.
    const bool simulcast = IsSimulcast();

    // The previous video pipeline is released before the new one is built in the same bin.
    video_pipeline_.reset();
    video_pipeline_ =
        std::make_shared<InternalPipeline>(bin, mode, kVIDEO, codec, settings, simulcast);
    {
      std::lock_guard<std::recursive_mutex> lock(state_mutex_);
      video_simulcast_ = simulcast;
      video_is_mjpg_ = is_mjpg;
    }
    local = video_pipeline_.get();
    // The MJPG flag is set before the source caps, so the pipeline knows whether image/jpeg caps
    // will reach a decoder.
    local->SetIsMjpg(is_mjpg);
    local->SetSourceCaps(source_caps.get());
    local->SetLocalStreamSubscriber(this);
    local->SetSourceDevice(GetSettings().video_source_config.device_id_);
    // Main-layer encoder, with a negative minimum clamped to 0. Example: bitrate 2000 gives (2000
    // / 4) * 1000 = 500000.
    local->ConfigureEncoder(static_cast<guint>(std::max(0, FindMinBitrate(false))), false);
    // Both converter caps are built from the settings and size committed above.
    ConfigureConverterOutputCaps(local);
    if (is_mjpg) ConfigureJpegConverterCaps(local);
    if (simulcast) {
      // The second layer's minimum comes from the table row for its own, smaller size.
      local->ConfigureEncoder(static_cast<guint>(std::max(0, FindMinBitrate(true))), true);
      // Size-only caps for the scaled layer: the raw size of the second stream from GetScaledSize,
      // in NVMM memory on hardware video.
      CapsHandle simulcast_caps = Adopt(CreateRawCaps(kVIDEO, true));
      local->SetSimulcastCaps(simulcast_caps.get());
    }
  } else {
    audio_pipeline_.reset();
    audio_pipeline_ = std::make_shared<InternalPipeline>(bin, mode, kAUDIO, codec, settings, false);
    local = audio_pipeline_.get();
    local->SetSourceDevice(settings.audio_source_config.device_id_);
    // Audio takes its caps straight from the settings. No device probing or size logic applies.
    CapsHandle caps = Adopt(GetRawMediaCaps(kAUDIO, settings));
    local->SetSourceCaps(caps.get());
  }

  // A failed link throws, but the half-built pipeline stays in video_pipeline_ or audio_pipeline_
  // until the next Configure or destruction.
  if (!local->LinkPipelines()) {
    const std::string message =
        "Failed to link internal elements for media type " + std::to_string(type);
    Log()->logError(log_category, message);
    throw std::runtime_error(message);
  }
}

// Returns caps the caller owns, or nullptr for audio and for a camera with no usable mode; a null
// result leaves the source caps open. is_mjpg is true only when a JPEG mode was chosen.
GstCaps* WebRtcSendOnlyPipeline::FixSourceCaps(MediaType type, bool& is_mjpg) {
  is_mjpg = false;
  if (type == kAUDIO) return nullptr;

  CapsHandle result;
  {
    std::lock_guard<std::recursive_mutex> lock(state_mutex_);
    // Pushed frames get full raw caps built from the configured format, size and rate. The camera
    // probe, CommitCameraMode and the listener update are all skipped.
    if (source_mode_ == kExternalSourceMode) return CreateRawCaps(kVIDEO, false);
    CameraMode mode = ChooseCameraMode(settings_.video_source_config.device_id_);
    if (!mode.caps) {
      Log()->logWarning(log_category, "The camera offers no usable mode; its caps are left open");
      return nullptr;
    }
    is_mjpg = mode.is_mjpg;
    // Writes the camera's real size into the settings before simulcast and bitrate decisions read
    // it.
    CommitCameraMode(mode);
    result = std::move(mode.caps);
  }
  // Called after state_mutex_ is released. SendVideoCaps takes the lock again itself and then
  // calls the listener.
  SendVideoCaps(result.get());
  // Hands the owning reference to the caller. Configure adopts it again.
  return result.release();
}

int WebRtcSendOnlyPipeline::ResolveCameraDevice(int device_id) {
  // Only -1 means "default". Any other id, valid or not, is passed through unchanged.
  if (device_id != -1) return device_id;
  // The default camera is a real device of the monitor, so that its modes are
  // known like those of a chosen one.
  const int resolved = DeviceMonitor::GetInstance()->GetDefaultDeviceId(eVideo);
  if (resolved != -1) {
    Log()->logDebug(log_category, "Default camera: /dev/video" + std::to_string(resolved));
  }
  // Can still be -1 when the monitor knows no default camera.
  return resolved;
}

// Picks a mode for a device without changing any state, so ChangeSource can try it before
// committing. An empty mode.caps means nothing usable was found.
WebRtcSendOnlyPipeline::CameraMode WebRtcSendOnlyPipeline::ChooseCameraMode(int device) {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  CameraMode mode;
  std::shared_ptr<DeviceMonitor> monitor = DeviceMonitor::GetInstance();
  CapsHandle wanted = Adopt(gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, kLargestWidth,
                                                "height", G_TYPE_INT, kLargestHeight, nullptr));
  CapsHandle chosen = Adopt(monitor->IntersectSourceCaps(kVIDEO, wanted.get(), device));
  int raw_width = 0;
  int raw_height = 0;
  // A size is read only when the intersection gave caps. Otherwise raw_width and raw_height stay
  // 0.
  if (chosen) SizeOf(chosen.get(), kLargestWidth, kLargestHeight, &raw_width, &raw_height);

  // MJPG is tried only when raw capture falls short of the largest size, whether there is no raw
  // mode at all or, for example, the best raw mode is 1920x1080.
  if (!chosen || raw_width != kLargestWidth || raw_height != kLargestHeight) {
    // Null when allowMJPG is off, and then mjpg stays empty and the raw mode is kept. The JPEG
    // request uses the configured size, not the largest one.
    CapsHandle wanted_jpeg = Adopt(CreateMjpgSizeCaps(false));
    CapsHandle mjpg;
    if (wanted_jpeg) mjpg = Adopt(monitor->IntersectSourceCaps(kVIDEO, wanted_jpeg.get(), device));
    // The monitor falls back to any mode of the device when it has no JPEG
    // one; only a real JPEG mode may be decoded as such.
    int jpeg_width = 0;
    int jpeg_height = 0;
    if (IsJpeg(mjpg.get()) &&
        SizeOf(mjpg.get(), video_width_, video_height_, &jpeg_width, &jpeg_height) &&
        (!chosen || (jpeg_width > raw_width && jpeg_height > raw_height))) {
      chosen = std::move(mjpg);
      mode.is_mjpg = true;
    }
  }
  if (!chosen) return mode;

  // A JPEG mode is fixated toward the configured size and a raw mode toward the largest one. If no
  // size can be read, the configured size stands in.
  if (!SizeOf(chosen.get(), mode.is_mjpg ? video_width_ : kLargestWidth,
              mode.is_mjpg ? video_height_ : kLargestHeight, &mode.width, &mode.height)) {
    mode.width = video_width_;
    mode.height = video_height_;
  }
  // With the platform camera element, the capture caps are rewritten as NVMM memory at the chosen
  // size. The intersected caps are then dropped, apart from the UYVY or YUY2 format that the
  // settings name.
  if (HardwareCamera()) {
    std::string text = "video/x-raw(memory:NVMM), width=(int)" + std::to_string(mode.width) +
                       ", height=(int)" + std::to_string(mode.height);
    const VideoSettings& video = settings_.media_settings_.videoSettings;
    if (video.videoFormatType == kUYVY || video.videoFormatType == kYUY2) {
      text += ", format=(string)" + Utility::GetVideoFormatType(video);
    }
    mode.caps = Adopt(gst_caps_from_string(text.c_str()));
  } else {
    mode.caps = std::move(chosen);
  }
  return mode;
}

// Makes the mode's size the stream's size. The simulcast lookup, the bitrate helpers, the caps
// builders and SendVideoCaps all read it afterwards.
void WebRtcSendOnlyPipeline::CommitCameraMode(const CameraMode& mode) {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  settings_.media_settings_.videoSettings.videoWidth = mode.width;
  settings_.media_settings_.videoSettings.videoHeight = mode.height;
  video_width_ = mode.width;
  video_height_ = mode.height;
  Log()->logDebug(log_category, "Camera caps: " + CapsText(mode.caps.get()) +
                                    (mode.is_mjpg ? " (MJPG)" : ""));
}

// The caps for the converter behind the source carry the I420 format only, with no size.
void WebRtcSendOnlyPipeline::ConfigureConverterOutputCaps(InternalPipeline* pipeline) {
  if (pipeline == nullptr) return;
  CapsHandle caps = Adopt(CreateI420RawSizeCaps(kVIDEO));
  pipeline->SetSourceConvertCaps(caps.get());
}

// An open raw caps for the JPEG decoder's output, leaving its size and format to negotiation.
void WebRtcSendOnlyPipeline::ConfigureJpegConverterCaps(InternalPipeline* pipeline) {
  if (pipeline == nullptr) return;
  CapsHandle caps = Adopt(gst_caps_new_empty_simple("video/x-raw"));
  pipeline->SetSourceJpegCaps(caps.get());
}

// Reports the size and rate to the listener. Settings give the defaults, and any field that the
// caps' first structure fixes overrides them.
void WebRtcSendOnlyPipeline::SendVideoCaps(GstCaps* caps) {
  IPipelineListener* listener = GetPipelineListener();
  if (listener == nullptr) return;
  int width;
  int height;
  int fps;
  {
    std::lock_guard<std::recursive_mutex> lock(state_mutex_);
    const VideoSettings& video = settings_.media_settings_.videoSettings;
    width = video.videoWidth;
    height = video.videoHeight;
    fps = video.videoFps;
  }
  if (caps != nullptr && !gst_caps_is_empty(caps) && !gst_caps_is_any(caps)) {
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    gst_structure_get_int(structure, "width", &width);
    gst_structure_get_int(structure, "height", &height);
    const GValue* rate = gst_structure_get_value(structure, "framerate");
    // A rate list reports its first entry.
    if (rate != nullptr && GST_VALUE_HOLDS_LIST(rate) && gst_value_list_get_size(rate) > 0) {
      rate = gst_value_list_get_value(rate, 0);
    }
    if (rate != nullptr && GST_VALUE_HOLDS_FRACTION(rate)) {
      const int numerator = gst_value_get_fraction_numerator(rate);
      const int denominator = gst_value_get_fraction_denominator(rate);
      // The division truncates: 30000/1001 reports 29. A zero or negative denominator keeps the
      // configured fps.
      if (denominator >= 1) fps = numerator / denominator;
    }
  }
  listener->UpdateVideoCaps(width, height, fps);
}

// ---------------------------------------------------------------------------
// Simulcast and bitrates

const SimulcastFormat& WebRtcSendOnlyPipeline::GetSimulcastFormat(int width, int height) {
  // First pass: the first row matching either the width or the height wins, so 1920x800 matches
  // the row whose width is 1920 even if its height differs.
  for (const SimulcastFormat& row : kSimulcastFormats) {
    if (static_cast<int>(row.width) == width || static_cast<int>(row.height) == height) {
      return row;
    }
  }
  // Second pass: a size lying strictly between two neighbouring rows in either dimension takes the
  // larger row.
  for (size_t i = 0; i + 1 < kSimulcastFormatCount; ++i) {
    const SimulcastFormat& row = kSimulcastFormats[i];
    const SimulcastFormat& next = kSimulcastFormats[i + 1];
    if ((width > static_cast<int>(next.width) && width < static_cast<int>(row.width)) ||
        (height > static_cast<int>(next.height) && height < static_cast<int>(row.height))) {
      return row;
    }
  }
  // Sizes matching no row, such as ones above the first row or below the last, fall back to the
  // last row.
  return kSimulcastFormats[kSimulcastFormatCount - 1];
}

bool WebRtcSendOnlyPipeline::IsSimulcastLayerNeeded() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  // VP9 never gets a second layer, whatever the simulcast setting.
  if (settings_.videoCodecType_ == kVP9) return false;
  const SimulcastFormat& row = GetSimulcastFormat(video_width_, video_height_);
  // A row with a zero second-stream size has nothing to scale down to.
  return row.second_stream_width != 0 && row.second_stream_height != 0;
}

bool WebRtcSendOnlyPipeline::IsSimulcast() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  return settings_.simulcast_ && IsSimulcastLayerNeeded();
}

int WebRtcSendOnlyPipeline::FindMinBitrate(bool simulcast) {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  // Example: bitrate 2000 gives 500 * 1000 = 500000. Integer division makes any bitrate from 0 to
  // 3 give 0.
  if (!simulcast) return (settings_.bitrate / 4) * 1000;
  const SimulcastFormat& row = GetSimulcastFormat(video_width_, video_height_);
  // The row is looked up twice: once for the stream size, then for the second stream's size, and
  // that second row's minimum is scaled by 1000.
  return static_cast<int>(
      GetSimulcastFormat(row.second_stream_width, row.second_stream_height).min_bitrate * 1000);
}

int WebRtcSendOnlyPipeline::FindTargetBitrate(bool simulcast) {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  // Three times the minimum. Example: bitrate 2000 gives 500 * 3000 = 1500000.
  if (!simulcast) return (settings_.bitrate / 4) * 3000;
  const SimulcastFormat& row = GetSimulcastFormat(video_width_, video_height_);
  return static_cast<int>(
      GetSimulcastFormat(row.second_stream_width, row.second_stream_height).target_bitrate *
      1000);
}

int WebRtcSendOnlyPipeline::GetMinBitrateBits() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  // Example: bitrate 2000 gives 2048000 / 5 = 409600. Very large bitrates can overflow the int
  // product.
  return (settings_.bitrate * 1024) / 5;
}

// ---------------------------------------------------------------------------
// Caps builders

bool WebRtcSendOnlyPipeline::HardwareVideo() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  // Hardware means the platform does not require software elements for this codec.
  return !HardwarePlatform::NeedUseSoftwareElements(kVIDEO, settings_.videoCodecType_);
}

bool WebRtcSendOnlyPipeline::HardwareCamera() {
  // Without the platform's capture element the camera is read through V4L2
  // into system memory; the hardware converter behind it takes it from there.
  return HardwareVideo() && HardwarePlatform::HasElement(HardwarePlatform::kCameraSource);
}

// Caps that keep the running camera at the committed size. On the hardware camera path these are
// NVMM raw caps at that size.
GstCaps* WebRtcSendOnlyPipeline::CreateCameraSizeCaps() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  // A camera opened in its JPEG mode keeps it: raw caps would make it switch
  // modes under the JPEG decoder.
  if (video_is_mjpg_) {
    return gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, video_width_, "height",
                               G_TYPE_INT, video_height_, nullptr);
  }
  if (HardwareCamera()) return CreateRawSizeCaps(kVIDEO, false);
  return gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, video_width_, "height",
                             G_TYPE_INT, video_height_, nullptr);
}

// The stream size, or the second stream's size from the table row when simulcast is true.
void WebRtcSendOnlyPipeline::GetScaledSize(int* width, int* height, bool simulcast) {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  *width = video_width_;
  *height = video_height_;
  if (simulcast) {
    const SimulcastFormat& row = GetSimulcastFormat(video_width_, video_height_);
    *width = row.second_stream_width;
    *height = row.second_stream_height;
  }
}

// Size-only raw caps, in NVMM memory when the codec runs on hardware elements.
GstCaps* WebRtcSendOnlyPipeline::CreateRawSizeCaps(MediaType type, bool simulcast) {
  if (type != kVIDEO) return nullptr;
  int width = 0;
  int height = 0;
  GetScaledSize(&width, &height, simulcast);
  if (HardwareVideo()) {
    const std::string text = "video/x-raw(memory:NVMM), width=(int)" + std::to_string(width) +
                             ", height=(int)" + std::to_string(height);
    return gst_caps_from_string(text.c_str());
  }
  return gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, width, "height", G_TYPE_INT,
                             height, nullptr);
}

// Null when MJPG is not allowed. ChooseCameraMode relies on that to skip the JPEG probe.
GstCaps* WebRtcSendOnlyPipeline::CreateMjpgSizeCaps(bool simulcast) {
  {
    std::lock_guard<std::recursive_mutex> lock(state_mutex_);
    if (!settings_.media_settings_.videoSettings.allowMJPG) return nullptr;
  }
  int width = 0;
  int height = 0;
  GetScaledSize(&width, &height, simulcast);
  return gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, width, "height", G_TYPE_INT,
                             height, nullptr);
}

// NVMM only for an internal source on hardware. Pushed frames always live in system memory.
GstCaps* WebRtcSendOnlyPipeline::CreateI420RawSizeCaps(MediaType type) {
  if (type != kVIDEO) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  if (HardwareVideo() && source_mode_ == kInternalSourceMode) {
    return gst_caps_from_string("video/x-raw(memory:NVMM), format=(string)I420");
  }
  return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", nullptr);
}

// Non-simulcast caps carry format, size and rate, as the app source needs. The simulcast variant
// is size-only.
GstCaps* WebRtcSendOnlyPipeline::CreateRawCaps(MediaType type, bool simulcast) {
  if (type != kVIDEO) return nullptr;
  if (simulcast) return CreateRawSizeCaps(kVIDEO, true);
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  const VideoSettings& video = settings_.media_settings_.videoSettings;
  return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                             Utility::GetVideoFormatType(video).c_str(), "width", G_TYPE_INT,
                             video_width_, "height", G_TYPE_INT, video_height_, "framerate",
                             GST_TYPE_FRACTION, video.videoFps, 1, nullptr);
}

// ---------------------------------------------------------------------------
// Settings changes while running

void WebRtcSendOnlyPipeline::UpdateMediaSettings(const MediaSettings& mediaSettings) {
  // Does nothing before video is configured. Settings changes then stay unsaved.
  InternalPipeline* video = video_pipeline_.get();
  if (video == nullptr) return;
  CapsHandle caps;
  {
    std::lock_guard<std::recursive_mutex> lock(state_mutex_);
    settings_.media_settings_ = mediaSettings;
    // Pushed frames take the new size straight from mediaSettings. Only width and height are in
    // these caps.
    if (source_mode_ == kExternalSourceMode) {
      caps = Adopt(gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT,
                                       mediaSettings.videoSettings.videoWidth, "height", G_TYPE_INT,
                                       mediaSettings.videoSettings.videoHeight, nullptr));
    } else if (settings_.type_ != eScreen) {
      // A screen is captured at its own size; its caps only carry the rate.
      caps = Adopt(CreateCameraSizeCaps());
    }
  }
  // Called outside the lock. For an internal screen, caps is still empty here.
  video->SetSourceCaps(caps.get());
  video->SetLocalVideoTransform(mediaSettings);
  video->SetLocalPreviewWindowId(mediaSettings.previewWindowId);
}

// Unlike UpdateMediaSettings, only the local video branch is reconfigured. The source caps stay as
// they are.
void WebRtcSendOnlyPipeline::ApplyTransform(const MediaSettings& mediaSettings) {
  if (!video_pipeline_) return;
  {
    std::lock_guard<std::recursive_mutex> lock(state_mutex_);
    settings_.media_settings_ = mediaSettings;
  }
  ReconfigurePipeline(mediaSettings);
}

void WebRtcSendOnlyPipeline::ReconfigurePipeline(const MediaSettings& mediaSettings) {
  InternalPipeline* video = video_pipeline_.get();
  if (video == nullptr) return;
  // These caps follow mediaSettings, which can differ from the size the camera delivers.
  CapsHandle caps = Adopt(CreateLocalVideoCaps(mediaSettings));
  video->SetLocalVideoCaps(caps.get());
  video->SetLocalVideoTransform(mediaSettings);
  video->SetLocalPreviewWindowId(mediaSettings.previewWindowId);
}

// Caps for the local video branch. Format and size are added only when they apply.
GstCaps* WebRtcSendOnlyPipeline::CreateLocalVideoCaps(const MediaSettings& mediaSettings) {
  bool hardware;
  {
    std::lock_guard<std::recursive_mutex> lock(state_mutex_);
    hardware = HardwareVideo() && source_mode_ == kInternalSourceMode;
  }
  const VideoSettings& settings = mediaSettings.videoSettings;
  const std::string format = Utility::GetVideoFormatType(settings);
  // With a preview window set, the format is left to the window's sink.
  const bool with_format = mediaSettings.previewWindowId == 0;
  // A size the room has not fixed is left to negotiation rather than sent as 0.
  const bool with_size = settings.videoWidth > 0 && settings.videoHeight > 0;
  if (hardware) {
    std::string text = "video/x-raw(memory:NVMM)";
    if (with_format) text += ",format=" + format;
    if (with_size) {
      text += ",width=" + std::to_string(settings.videoWidth) +
              ",height=" + std::to_string(settings.videoHeight);
    }
    return gst_caps_from_string(text.c_str());
  }
  // System-memory variant, built field by field so that omitted fields stay open.
  GstCaps* caps = gst_caps_new_empty_simple("video/x-raw");
  if (with_format) gst_caps_set_simple(caps, "format", G_TYPE_STRING, format.c_str(), nullptr);
  if (with_size) {
    gst_caps_set_simple(caps, "width", G_TYPE_INT, settings.videoWidth, "height", G_TYPE_INT,
                        settings.videoHeight, nullptr);
  }
  return caps;
}

void WebRtcSendOnlyPipeline::SetStreamSubscriber(IStreamSubscriber* subscriber) {
  // The base class records the subscriber first. The local branch is then joined or cut, which
  // only applies once a video pipeline exists.
  BaseWebRtcPipeline::SetStreamSubscriber(subscriber);
  InternalPipeline* video = video_pipeline_.get();
  if (video == nullptr) return;
  if (subscriber != nullptr) {
    video->ConnectLocalStreamPipeline();
  } else {
    video->DisconnectLocalStreamPipeline();
  }
}

bool WebRtcSendOnlyPipeline::ChangeSource(SourceType type, int deviceId) {
  // Any type other than eVideo selects the audio pipeline.
  InternalPipeline* pipeline = type == eVideo ? video_pipeline_.get() : audio_pipeline_.get();
  if (pipeline == nullptr) return false;
  bool camera;
  {
    std::lock_guard<std::recursive_mutex> lock(state_mutex_);
    camera = type == eVideo && source_mode_ == kInternalSourceMode && settings_.type_ != eScreen;
  }
  if (camera) deviceId = ResolveCameraDevice(deviceId);
  // Example: a device change before the stream starts only stores the id. The device opens later,
  // with the mode chosen at Configure.
  if (!pipeline->IsSourceRunning()) {
    // Not opened yet: the source opens the new device when the stream starts.
    pipeline->SetSourceDevice(deviceId);
    if (camera) {
      std::lock_guard<std::recursive_mutex> lock(state_mutex_);
      settings_.video_source_config.device_id_ = deviceId;
    }
    return true;
  }
  // Audio, screen and pushed sources are replaced without caps and without MJPG.
  if (!camera) return pipeline->ReplaceSource(deviceId, nullptr, false);

  // A running camera does not reopen: a source for the new device takes its
  // place, in the best mode of that device, behind the same scaler, so that
  // the encoders and the negotiated connection stay as they are.
  CameraMode mode = ChooseCameraMode(deviceId);
  // On failure no setting changes, so the old device, size and MJPG flag stay in force.
  if (!pipeline->ReplaceSource(deviceId, mode.caps.get(), mode.is_mjpg)) {
    Log()->logError(log_category, "Failed to switch the camera to device " +
                                      std::to_string(deviceId) + "; the previous one goes on");
    return false;
  }
  CapsHandle simulcast_caps;
  {
    std::lock_guard<std::recursive_mutex> lock(state_mutex_);
    settings_.video_source_config.device_id_ = deviceId;
    video_is_mjpg_ = mode.is_mjpg;
    // Without caps, the size stays the old one, and so do the simulcast caps derived from it.
    if (mode.caps) CommitCameraMode(mode);
    // Only a pipeline built with a second layer is resized, and only if the new size still needs
    // one.
    if (video_simulcast_ && IsSimulcast()) simulcast_caps = Adopt(CreateRawCaps(kVIDEO, true));
  }
  if (simulcast_caps) pipeline->SetSimulcastCaps(simulcast_caps.get());
  if (mode.caps) SendVideoCaps(mode.caps.get());
  return true;
}

// ---------------------------------------------------------------------------
// webrtcbin and congestion feedback

void WebRtcSendOnlyPipeline::ConnectToWebRtcBin(gpointer webrtcbin, gpointer pad) {
  // Audio connects first. A throw from the audio call means video is not attempted.
  ConnectToWebRtcBin(kAUDIO, webrtcbin, pad);
  ConnectToWebRtcBin(kVIDEO, webrtcbin, pad);
}

// The pad argument is not used; only the element is passed on.
void WebRtcSendOnlyPipeline::ConnectToWebRtcBin(MediaType type, gpointer webrtcbin, gpointer) {
  CheckMediaType(type);
  if (webrtcbin == nullptr) {
    const std::string message = "webrtcbin is invalid";
    Log()->logError(log_category, message);
    throw std::invalid_argument(message);
  }
  InternalPipeline* pipeline = GetInternalPipeline(type);
  // A media type that was never configured is skipped without error.
  if (pipeline == nullptr) return;
  if (!pipeline->ConnectToWebRtcBin(webrtcbin)) {
    const std::string message = "Failed to connect to webrtcbin";
    Log()->logError(log_category, message);
    throw std::runtime_error(message);
  }
  // Only video is handed to the resend limiter, and only when the object really is a GstElement.
  if (type == kVIDEO && GST_IS_ELEMENT(webrtcbin)) resend_limiter_->Watch(GST_ELEMENT(webrtcbin));
}

void WebRtcSendOnlyPipeline::EnableKeyframeHandling(GObject* rtpsession) {
  if (video_pipeline_ && rtpsession != nullptr) video_pipeline_->EnableKeyframeHandling(rtpsession);
}

void WebRtcSendOnlyPipeline::CreateRembManager(gpointer rtpsession, unsigned localSsrc,
                                               gpointer pad, bool) {
  // Both null and a non-GObject pointer are rejected, and no estimator is made.
  if (rtpsession == nullptr || !G_IS_OBJECT(rtpsession)) {
    Log()->logError(log_category, "No RTP session: congestion feedback is not available");
    return;
  }
  // An unknown room bandwidth (not positive) leaves the estimator unbounded.
  int bandwidth;
  {
    std::lock_guard<std::recursive_mutex> lock(state_mutex_);
    bandwidth = std::max(0, settings_.bitrate);
  }
  const guint max_bw = static_cast<guint>(bandwidth);
  // Example: bitrate 2000 gives max 2000, min 400, and a target of 1500000 / 1000 = 1500. A
  // bitrate of 0 gives 0 for all three.
  const guint min_bw = max_bw / 5;
  const guint target_bw = static_cast<guint>(std::max(0, FindTargetBitrate(false)) / 1000);
  // Computed before remb_mutex_ is taken, because it locks state_mutex_ and reads the audio
  // encoder.
  const SendBudget budget = CurrentSendBudget();

  std::lock_guard<std::mutex> lock(remb_mutex_);
  // A second call keeps the first estimator and its settings.
  if (remb_data_.remb_manager_ != nullptr) {
    Log()->logWarning(log_category, "The REMB estimator already exists");
    return;
  }
  // The main layer only: the stream asks once, for local SSRC 112233.
  remb_data_.simulcast = false;
  // remb_data_ is passed to the callback as raw user data. The destructor clears its pipeline
  // under remb_mutex_, and OnRembBitrate tests it against null.
  remb_data_.self = this;
  remb_data_.pipeline = video_pipeline_.get();
  remb_data_.budget = budget;
  remb_data_.resend_limiter = resend_limiter_.get();
  remb_data_.remb_manager_ =
      kms_remb_remote_create(G_OBJECT(rtpsession), localSsrc, min_bw, target_bw, max_bw,
                             pad != nullptr && GST_IS_PAD(pad) ? GST_PAD(pad) : nullptr);
  kms_remb_remote_set_callback(remb_data_.remb_manager_, &WebRtcSendOnlyPipeline::OnRembBitrate,
                               &remb_data_, nullptr);
}

SendBudget WebRtcSendOnlyPipeline::CurrentSendBudget() {
  SendBudget budget;
  // GetMinBitrateBits can overflow to a negative value for a huge bitrate, and that is clamped to
  // 0.
  budget.floor = static_cast<uint32_t>(std::max(0, GetMinBitrateBits()));
  {
    std::lock_guard<std::recursive_mutex> lock(state_mutex_);
    budget.frame_rate =
        static_cast<uint32_t>(std::max(0, settings_.media_settings_.videoSettings.videoFps));
  }
  // The audio share stays at its default when there is no audio pipeline, when the encoder
  // property cannot be read, or when it is not positive.
  gint64 audio_bitrate = 0;
  if (audio_pipeline_ &&
      ElementProperties::GetInt(audio_pipeline_->GetPublishPipeline(false).encoder, "bitrate",
                                &audio_bitrate) &&
      audio_bitrate > 0) {
    budget.audio_bitrate = static_cast<uint32_t>(audio_bitrate);
  }
  return budget;
}

// Called by the estimator with each new bitrate, through the RembDataInternal registered in
// CreateRembManager.
void WebRtcSendOnlyPipeline::OnRembBitrate(KmsRembRemote*, guint bitrate, gpointer data) {
  auto* remb = static_cast<RembDataInternal*>(data);
  if (remb == nullptr || remb->pipeline == nullptr || remb->self == nullptr) return;
  try {
    // The limiter gets the raw estimate. The encoder gets a target derived from it and the send
    // budget captured when the estimator was made.
    if (remb->resend_limiter != nullptr) remb->resend_limiter->SetEstimate(bitrate);
    remb->pipeline->SetBitrate(VideoTargetPolicy::VideoTarget(bitrate, remb->budget),
                               remb->simulcast);
  } catch (const std::exception& e) {
    Log()->logError(log_category, std::string("Failed to apply the REMB bitrate: ") + e.what());
  } catch (...) {
    Log()->logError(log_category, "Failed to apply the REMB bitrate");
  }
}

// The transceiver only sends.
GstWebRTCRTPTransceiverDirection WebRtcSendOnlyPipeline::GetDirection() {
  return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
}

// ---------------------------------------------------------------------------
// Frames

bool WebRtcSendOnlyPipeline::PutVideoFrame(unsigned char* data, size_t size, size_t stride) {
  InternalPipeline* video = video_pipeline_.get();
  if (video == nullptr) {
    Log()->logError(log_category, "pipeline is null");
    return false;
  }
  // Null when the video source is a camera or screen grabber, not pushed frames.
  GstElement* appsrc = video->GetAppSource();
  if (appsrc == nullptr) {
    // A camera stream: its caps are not the application's to change.
    Log()->logError(log_category, "Error during putting an video frame");
    return false;
  }
  // A stride above INT_MAX is refused because it is cast to int below.
  if (data == nullptr || size == 0 || stride == 0 || stride > static_cast<size_t>(INT_MAX)) {
    Log()->logError(log_category, "Refused a video frame of " + std::to_string(size) +
                                      " bytes with a stride of " + std::to_string(stride));
    return false;
  }

  bool resized = false;
  {
    std::lock_guard<std::recursive_mutex> lock(state_mutex_);
    // The width is derived from the stride and the configured format. Rows come from size /
    // stride, so 921600 bytes at a stride of 1280 give 720 rows.
    const int width = GetWidthFromStride(settings_.media_settings_, static_cast<int>(stride));
    const size_t rows = size / stride;
    const int height = rows > static_cast<size_t>(INT_MAX) ? 0 : static_cast<int>(rows);
    // The frame must hold what GStreamer reads for that size and format, or
    // the converter behind the app source would fail and end the stream.
    GstVideoInfo info;
    const GstVideoFormat format = gst_video_format_from_string(
        Utility::GetVideoFormatType(settings_.media_settings_.videoSettings).c_str());
    // A frame shorter than GStreamer's size for that format and size is refused. Extra bytes
    // beyond it are accepted.
    if (width <= 0 || height <= 0 || format == GST_VIDEO_FORMAT_UNKNOWN ||
        !gst_video_info_set_format(&info, format, static_cast<guint>(width),
                                   static_cast<guint>(height)) ||
        size < GST_VIDEO_INFO_SIZE(&info)) {
      Log()->logError(log_category, "Refused a video frame of " + std::to_string(size) +
                                        " bytes with a stride of " + std::to_string(stride));
      return false;
    }
    // The size is committed under the lock, but the reconfiguration runs after the lock is
    // released.
    if (width != video_width_ || height != video_height_) {
      video_width_ = width;
      video_height_ = height;
      resized = true;
    }
  }
  // Runs before the frame is pushed, so the first frame of the new size already meets the new app
  // source caps.
  if (resized) ReconfigureVideoOnNewSize(video);

  // A frame pushed before the pipeline plays returns FLUSHING and is counted as a failure here.
  if (PutBuffer(appsrc, data, size) != GST_FLOW_OK) {
    Log()->logError(log_category, "Error during putting an video frame");
    return false;
  }
  return true;
}

bool WebRtcSendOnlyPipeline::PutAudioFrame(unsigned char* data, size_t size) {
  InternalPipeline* audio = audio_pipeline_.get();
  if (audio == nullptr) {
    Log()->logError(log_category, "pipeline is null");
    return false;
  }
  if (data == nullptr || size == 0) {
    Log()->logError(log_category, "Refused an empty audio frame");
    return false;
  }
  // No format or size check is made for audio; GetAppSource may return null, and PutBuffer then
  // returns an error.
  if (PutBuffer(audio->GetAppSource(), data, size) != GST_FLOW_OK) {
    Log()->logError(log_category, "Error during putting an audio frame");
    return false;
  }
  return true;
}

GstFlowReturn WebRtcSendOnlyPipeline::PutBuffer(GstElement* appsrc, unsigned char* data,
                                                size_t size) {
  // Checked again here because PutAudioFrame passes the app source unchecked.
  if (appsrc == nullptr) return GST_FLOW_ERROR;
  // The app source stamps a frame with the clock when it is pushed; before
  // the pipeline plays it has no base time, and a frame stamped then would
  // hold back every later one behind it for as long as the clock has run.
  GST_OBJECT_LOCK(appsrc);
  // The state is read under the object lock. It can still change right after.
  const GstState state = GST_STATE(appsrc);
  GST_OBJECT_UNLOCK(appsrc);
  if (state != GST_STATE_PLAYING) return GST_FLOW_FLUSHING;
  // Copied: the application may reuse its frame memory as soon as the call
  // returns, while the frame is still queued or being encoded.
  g_autoptr(GstBuffer) buffer = gst_buffer_new_memdup(data, size);
  GstFlowReturn result = GST_FLOW_ERROR;
  // push-buffer does not take the caller's reference, so g_autoptr drops this one when the
  // function returns.
  g_signal_emit_by_name(appsrc, "push-buffer", buffer, &result);
  return result;
}

// Called after a pushed frame's size has been committed into video_width_/video_height_.
void WebRtcSendOnlyPipeline::ReconfigureVideoOnNewSize(InternalPipeline* pipeline) {
  CapsHandle caps;
  CapsHandle simulcast_caps;
  int simulcast_bitrate = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(state_mutex_);
    // The new full caps are built from the size just committed.
    caps = Adopt(CreateRawCaps(kVIDEO, false));
    // Only a pipeline built with a simulcast layer has one to resize.
    if (video_simulcast_ && IsSimulcast()) {
      simulcast_caps = Adopt(CreateRawCaps(kVIDEO, true));
      simulcast_bitrate = FindTargetBitrate(true);
    }
  }

  GstElement* appsrc = pipeline->GetAppSource();
  g_autoptr(GstPad) pad = appsrc != nullptr ? gst_element_get_static_pad(appsrc, "src") : nullptr;
  if (pad != nullptr) {
    // The caps filter changes only when the matching caps event passes the pad, so buffers of the
    // old size still ahead of it pass the old filter. The probe must be installed before the caps
    // are set, or that event could be missed.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, ApplySourceCapsProbe,
                      new SourceCapsUpdate{pipeline, TakeReference(caps.get())},
                      FreeSourceCapsUpdate);
    g_object_set(appsrc, "caps", caps.get(), nullptr);
  } else {
    // Without a pad, the filter changes at once.
    pipeline->SetSourceCaps(caps.get());
  }
  Log()->logDebug(log_category, "ReconfigureVideoOnNewSize app caps: " + CapsText(caps.get()));

  // Rebuilt with the new size and memory type. The JPEG caps are set even though pushed frames are
  // never JPEG.
  ConfigureConverterOutputCaps(pipeline);
  ConfigureJpegConverterCaps(pipeline);

  if (simulcast_caps) {
    pipeline->SetSimulcastCaps(simulcast_caps.get());
    // The second layer's encoder gets the target from the table row for its new size, and the
    // listener hears the same value.
    pipeline->SetBitrate(static_cast<guint>(simulcast_bitrate), true);
    IPipelineListener* listener = GetPipelineListener();
    if (listener != nullptr) listener->UpdateVideoBitrate(static_cast<unsigned>(simulcast_bitrate));
  }
}

// ---------------------------------------------------------------------------
// Local frames and reports

void WebRtcSendOnlyPipeline::OnVideoFrame(unsigned char* data, size_t size, size_t stride,
                                          VideoOrientation orientation) {
  // Delivery picks the current subscriber, and holds whatever state it keeps, until this call
  // returns.
  Delivery delivery(*this);
  IStreamSubscriber* subscriber = delivery.subscriber();
  if (subscriber == nullptr) return;
  // Exceptions from the subscriber are logged and do not propagate into the pipeline thread that
  // delivered the frame.
  try {
    subscriber->OnVideoFrame(data, size, stride, orientation);
  } catch (const std::exception& e) {
    Log()->logError(log_category, std::string("Stream subscriber failed: ") + e.what());
  } catch (...) {
    Log()->logError(log_category, "Stream subscriber failed");
  }
}

void WebRtcSendOnlyPipeline::OnBitrateUpdated(unsigned long bitrate) {
  IPipelineListener* listener = GetPipelineListener();
  // unsigned long is narrowed to unsigned int, which can truncate on platforms where it is wider.
  if (listener != nullptr) listener->UpdateVideoBitrate(static_cast<unsigned int>(bitrate));
}

// ---------------------------------------------------------------------------
// Views

InternalPipeline* WebRtcSendOnlyPipeline::GetInternalPipeline(MediaType type) const {
  // Any type other than kVIDEO yields the audio pipeline.
  return type == kVIDEO ? video_pipeline_.get() : audio_pipeline_.get();
}

int WebRtcSendOnlyPipeline::GetVideoWidth() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  return video_width_;
}

int WebRtcSendOnlyPipeline::GetVideoHeight() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  return video_height_;
}

StreamMediaSettings WebRtcSendOnlyPipeline::GetSettings() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  // A copy, so the caller sees a snapshot that later changes do not touch.
  return settings_;
}

KmsRembRemote* WebRtcSendOnlyPipeline::GetRembManager() {
  std::lock_guard<std::mutex> lock(remb_mutex_);
  // The pointer can be destroyed by the destructor once the lock is released.
  return remb_data_.remb_manager_;
}

}  // namespace media_elements
}  // namespace orvane_sdk
