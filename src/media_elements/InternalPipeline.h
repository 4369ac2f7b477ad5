#ifndef ORVANE_SDK_MEDIA_ELEMENTS_INTERNAL_PIPELINE_H
#define ORVANE_SDK_MEDIA_ELEMENTS_INTERNAL_PIPELINE_H

// The local half of one media type of a published stream: capture (or the
// application's frames), local copy and publishing, all inside the stream's
// own GStreamer pipeline.
//
//   1. The constructor creates three chains of elements (nothing is added to
//      the bin yet):
//        source:  source → caps → [jpeg decoder] → scaler → frame modifier
//                 (application hook, watermark) → converter → tee
//        local:   tee → queue → converter/scaler → caps → crop/flip →
//                 frame modifier → sink (preview window or none)
//        publish: tee → queue → [converter] → encoder → queue → [parser] →
//                 payloader → RTP caps   (a second, smaller one for simulcast)
//   2. The send pipeline sets caps, device and encoder bitrates, then
//      LinkPipelines() adds, links and starts every element with the bin.
//   3. ConnectToWebRtcBin() links the RTP caps filter(s) to webrtcbin request
//      pads and asks for a key frame once the first packet arrives there; a
//      video pad's transceiver resends lost packets on request (NACK, RTX).
//   4. While running: congestion feedback retunes or restarts the encoder
//      (SetBitrate, RecreateEncoder); picture-loss feedback forces a key frame
//      on a hardware encoder; a worker thread reports the encoder output rate
//      every 5 s; local frames reach the ILocalStreamSubscriber; a device
//      switch (ReplaceSource) opens a new source element first and only then
//      puts it in place of the running one, whose device does not reopen.
//
// Local frames come from exactly one place at a time. The local chain runs
// when it has work: a crop, flip or resize, a preview window, or frames
// pushed by the application (no source-chain frame modifier); its frame
// modifier then hands them out. Otherwise its caps filter drops every buffer
// and the source chain's frame modifier hands out the captured frames.
//
// Stock GStreamer elements are used unless HardwarePlatform says the Jetson
// elements are there (HardwarePlatform::NeedUseSoftwareElements).
//
// Threads: setters run on the caller's (room's) thread while the pipeline
// plays; element signals and probes run on GStreamer streaming threads, so the
// application's frame modifier and OnVideoFrame run there; SetBitrate runs on
// the thread that delivers congestion feedback; OnBitrateUpdated runs on this
// object's worker thread. No callback into this object throws.
// Lock order: subscriber_mutex_ is held while the subscriber is called (it
// may take its own locks then); settings_mutex_ and bitrate_thread_mutex_ are
// never held while calling out.

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Utility.h"
#include "media_elements/GHandle.h"
#include "media_elements/MediaTypes.h"
#include "orvane_sdk/media_settings.h"
#include "orvane_sdk/orvane_client.h"
#include "orvane_sdk/source_mode.h"
#include "orvane_sdk/video_orientation.h"

namespace orvane_sdk {
namespace media_elements {

// What an InternalPipeline hands to its owner (the send pipeline).
class ILocalStreamSubscriber {
 public:
  // A local video frame, on a streaming thread; data is valid only during the
  // call. orientation is always kOrientationIdentity.
  virtual void OnVideoFrame(unsigned char* data, size_t size, size_t stride,
                            VideoOrientation orientation) = 0;
  // Measured encoder output in bit/s, on the pipeline's worker thread.
  virtual void OnBitrateUpdated(unsigned long bitrate) = 0;

  virtual ~ILocalStreamSubscriber() = default;
};

// Element records. The pointers are borrowed: the parent bin (and, until the
// InternalPipeline is destroyed, the InternalPipeline itself) holds them.
struct SourcePipeline {
  GstElement* source = nullptr;
  GstElement* source_videoscale = nullptr;
  GstElement* source_videoscale_capsfilter = nullptr;
  GstElement* tee = nullptr;
  GstElement* converter = nullptr;
  GstElement* convert_capsfilter = nullptr;
  GstElement* capsfilter = nullptr;
  GstElement* mjpg_decoder = nullptr;
  GstElement* mjpg_capsfilter = nullptr;
  GstElement* watermark = nullptr;
  GstElement* nvframemodifierfilter = nullptr;
  GstElement* nvframemodifierfilter_capsfilter = nullptr;
  GstElement* nvframemodifierfilter_converter = nullptr;
};

struct LocalPipeline {
  GstElement* queue = nullptr;
  GstElement* converter = nullptr;
  GstElement* videoscale = nullptr;
  GstElement* capsfilter = nullptr;
  GstElement* transformer = nullptr;
  GstElement* transform_capsfilter = nullptr;
  GstElement* videocrop = nullptr;
  GstElement* videoflip = nullptr;
  GstElement* spectrum = nullptr;
  GstElement* sink = nullptr;
  GstElement* nvframemodifierfilter = nullptr;
  GstElement* nvframemodifierfilter_capsfilter_after = nullptr;
  GstElement* nvframemodifierfilter_converter_after = nullptr;
};

struct PublishPipeline {
  GstElement* queue = nullptr;
  GstElement* converter = nullptr;
  GstElement* splitter = nullptr;
  GstElement* resampler = nullptr;
  GstElement* capsfilter = nullptr;
  GstElement* encoder = nullptr;
  GstElement* parser = nullptr;
  GstElement* payloader = nullptr;
  GstElement* rtp_capsfilter = nullptr;
  GstElement* rtp_queue = nullptr;
};

class InternalPipeline {
 public:
  // Period of the encoder output measurement.
  static constexpr int kBitrateCalculateTimerIntervalSec = 5;

  // bin: the parent GstBin (the stream's pipeline), borrowed. Creates every
  // element; throws std::runtime_error when no encoder or payloader fits the
  // codec. Nothing is added to the bin yet. For video the bitrate worker
  // starts here.
  InternalPipeline(gpointer bin, SourceMode mode, MediaType type, CodecType codec,
                   const StreamMediaSettings& settings, bool simulcast);
  // Stops and joins the worker, then stops and removes every element it added.
  virtual ~InternalPipeline();
  InternalPipeline(const InternalPipeline&) = delete;
  InternalPipeline& operator=(const InternalPipeline&) = delete;

  // The application's frame modifier of the settings, or null.
  virtual IFrameModifier* GetFrameModifier();

  // Adds every element to the bin, links all chains and the local chain, then
  // syncs their states with the bin. False is fatal for the stream.
  bool LinkPipelines();

  // Caps setters: the caps are borrowed (not consumed); null caps, or a
  // missing target element, change nothing. Safe while playing.
  void SetSourceCaps(GstCaps* caps);
  void SetSourceConvertCaps(GstCaps* caps);
  void SetSourceJpegCaps(GstCaps* caps);
  void SetSimulcastCaps(GstCaps* caps);
  void SetLocalVideoCaps(GstCaps* caps);

  // Must be called before LinkPipelines.
  void SetIsMjpg(bool is_mjpg);

  // Borrowed; may be replaced or cleared at any time. Returns after a call
  // into the previous subscriber that was in progress has ended.
  void SetLocalStreamSubscriber(ILocalStreamSubscriber* subscriber);
  ILocalStreamSubscriber* GetLocalStreamSubscriber() const;

  // Capture device: /dev/video<id> or ALSA hw:<id>. Internal sources only,
  // not screens; -1 keeps the element's default. Takes effect when the source
  // next opens its device.
  void SetSourceDevice(int device_id);
  // Whether the source element has left the NULL state (its device is open).
  bool IsSourceRunning() const;
  // Puts a new source element for the device in place of the running one:
  // the new one must open its device first (else false, logged, and the old
  // one goes on); then the old one stops and goes, and the new one joins the
  // chain with the given source caps (null: the current ones), decoding JPEG
  // when is_mjpg says so. Internal capture sources only, not screens.
  bool ReplaceSource(int device_id, GstCaps* caps, bool is_mjpg);

  void SetLocalVideoTransform(const MediaSettings& media_settings);
  void SetLocalPreviewWindowId(unsigned int window_id);

  // tee → local queue; true when linked (also when it already was).
  bool ConnectLocalStreamPipeline();
  void DisconnectLocalStreamPipeline();

  // The appsrc of an external source (borrowed), else null.
  GstElement* GetAppSource() const;
  bool GetFramesFromFrameModifier();
  // Any crop margin, a flip or a resize in the current media settings.
  bool IsTransformActivated();
  int GetCameraOutputWidth() const;
  int GetCameraOutputHeight() const;

  // Links the publish chain(s) to request pads of webrtcbin (the simulcast
  // chain first) and requests a key frame when the first packet gets there.
  bool ConnectToWebRtcBin(gpointer webrtcbin);
  // Feedback of the RTP session to the main encoder: picture loss forces an
  // IDR on a hardware encoder (software encoders hear of it from the session
  // itself), and receivers asking for more resent packets than a burst
  // (NackStorm.h) get a key frame from either. Video only.
  void EnableKeyframeHandling(GObject* rtp_session);
  // Encoder properties for the chain's encoder; bitrate in bit/s. Video only.
  void ConfigureEncoder(guint bitrate, bool simulcast);
  // A new target bitrate (bit/s) for the chain's encoder. Video only.
  void SetBitrate(guint bitrate, bool simulcast);
  // Restarts that encoder with the bitrate when data next reaches it.
  void RecreateEncoder(guint bitrate, bool simulcast);

  // Element records, for inspection.
  const SourcePipeline& GetSourcePipeline() const { return source_pipeline_; }
  const LocalPipeline& GetLocalPipeline() const { return local_pipeline_; }
  const PublishPipeline& GetPublishPipeline(bool simulcast) const {
    return simulcast ? simulcast_publish_pipeline_ : publish_pipeline_;
  }

  // Changes the measurement period (tests); the default is
  // kBitrateCalculateTimerIntervalSec. The current period restarts.
  void SetBitrateMeasurementInterval(std::chrono::milliseconds interval);

 private:
  struct RecreateEncoderData;

  // Chain construction (constructor).
  void CreatePipelines();
  void CreateSourcePipeline();
  void CreateFrameModifierElements();
  void CreateLocalPipeline();
  GstElement* CreatePreviewSink(SinkElement kind);
  void CreatePublishPipeline();
  void CreatePublishPipeline(PublishPipeline* record, bool simulcast);
  GstElement* MakeElement(const char* factory_name);
  GstElement* Own(GstElement* element);
  void AddProbe(GstPad* pad, GstPadProbeType mask, GstPadProbeCallback callback, gpointer data);
  std::vector<GstElement*> Elements() const;
  bool SoftwareElements() const;
  bool SoftPath() const;
  bool FrameModifierFits() const;
  StreamMediaSettings CopySettings() const;

  // Watermark.
  bool IsWatermarkEnabled() const;
  void CreateWatermarkElement();
  void LoadWatermarkImage();
  void SetWatermarkProperties();

  // Local frames.
  bool LocalChainDelivers();
  void DeliverLocalFrame(GstElement* modifier, guint size, guint8* data, bool adjust_stride);
  void LogSkippedFrame(bool source_chain);
  // "/dev/video<id>" for video, "hw:<id>" for audio.
  std::string DevicePath(int device_id) const;
  // A source element of the running one's factory for the device (sunk).
  GHandle<GstElement> NewSourceFor(int device_id);
  bool LinkSourceHead(GstElement* source, bool is_mjpg);
  void Disown(GstElement* element);
  static void OnSourceFrame(GstElement* element, guint size, guint8* data, gpointer self);
  static void OnSourceFramePreMarking(GstElement* element, guint size, guint8* data,
                                      gpointer self);
  static void OnLocalFrame(GstElement* element, guint size, guint8* data, gpointer self);
  static GstPadProbeReturn LocalCapsProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  static GstPadProbeReturn LocalIdleProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  void SetCapsOn(GstElement* required, GstElement* capsfilter, GstCaps* caps,
                 const std::string& prefix);

  // Encoders (per-family rules in EncoderSettings).
  GstElement* EncoderOf(bool simulcast) const;
  void ConfigureEncoder(GstElement* encoder, guint bitrate);
  void SetTargetBitrate(GstElement* encoder, guint bitrate);
  void RecreateEncoderInternal(guint bitrate, bool simulcast);
  static GstPadProbeReturn RecreateEncoderProbe(GstPad* pad, GstPadProbeInfo* info,
                                                gpointer data);
  static GstPadProbeReturn EncodedBytesProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  static void EnableRecoveryOf(GstPad* webrtcbin_sink);
  static GstPadProbeReturn FirstPacketProbe(GstPad* pad, GstPadProbeInfo* info, gpointer data);
  static void OnFeedbackRtcp(GObject* session, guint type, guint fbtype, guint sender_ssrc,
                             guint media_ssrc, GstBuffer* fci, gpointer encoder);
  bool LinkToWebRtcBin(GstElement* rtp_capsfilter, GstElement* webrtcbin);
  void StartBitrateWorker();
  void StopBitrateWorker();
  void BitrateWorker();

  SourcePipeline source_pipeline_;
  LocalPipeline local_pipeline_;
  PublishPipeline publish_pipeline_;
  PublishPipeline simulcast_publish_pipeline_;

  const SourceMode source_mode_;
  const MediaType type_;
  const CodecType codec_;
  const bool simulcast_;
  GstElement* pipeline_;  // parent bin, borrowed
  bool is_mjpg_ = false;
  bool added_to_gst_bin = false;
  static const std::string log_category;

  // Held while the subscriber is called (streaming and worker threads) and
  // while it is replaced; the subscriber must not call
  // SetLocalStreamSubscriber from inside its callbacks. Taken after no other
  // lock of this object.
  std::mutex subscriber_mutex_;
  std::atomic<ILocalStreamSubscriber*> local_stream_subscriber_{nullptr};  // written under it

  // Read on streaming threads, replaced by the transform and preview setters.
  mutable std::mutex settings_mutex_;
  StreamMediaSettings settings_;  // guarded by settings_mutex_

  // Encoder output measurement (one worker per video pipeline).
  std::thread bitrate_thread_;
  std::mutex bitrate_thread_mutex_;  // only for bitrate_thread_cond_
  std::condition_variable bitrate_thread_cond_;
  std::atomic<uint64_t> total_buffer_size_{0};
  std::atomic<bool> should_update_bitrate_{false};
  std::atomic<long long> bitrate_interval_ms_{kBitrateCalculateTimerIntervalSec * 1000LL};

  std::atomic<int> camera_output_width_{0};
  std::atomic<int> camera_output_height_{0};
  int capture_width_ = 0;  // size of the frames the source frame modifier sees
  int capture_height_ = 0;
  PngInfo watermark;  // hardware path only

  std::atomic<bool> closing_{false};
  std::atomic<bool> skipping_source_frames_{false};
  std::atomic<bool> skipping_local_frames_{false};

  // A reference to every element created here, held until destruction, so
  // that nothing leaks when construction fails or linking never happens.
  std::vector<GHandle<GstElement>> owned_elements_;
  // Probes that call into this object, removed before it goes.
  std::vector<std::pair<GHandle<GstPad>, gulong>> probes_;
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_INTERNAL_PIPELINE_H
