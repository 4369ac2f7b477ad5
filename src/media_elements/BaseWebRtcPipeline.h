#ifndef ORVANE_SDK_MEDIA_ELEMENTS_BASE_WEBRTC_PIPELINE_H
#define ORVANE_SDK_MEDIA_ELEMENTS_BASE_WEBRTC_PIPELINE_H

// Common base of the send-only and receive-only internal pipelines of a
// stream, plus the caps, element, link and bin helpers that the local-media
// pipelines use as well.
//
//   1. The stream creates the pipeline with CreateWebRtcPipeline (by
//      direction) and hands it its MediaPipeline.
//   2. Configure builds and links the branch of each media
//      (ConfigurePipeline, LinkPipelineElements of the subclass).
//   3. A receiving stream adds its video transceiver (ConfigureTransceiver);
//      video transceivers use ULP FEC with RED and NACK. Each jitter buffer
//      that webrtcbin makes is handed to ConfigureJitterBuffer.
//   4. The branches are connected to webrtcbin (ConnectToWebRtcBin).
//
// Element creation consults HardwarePlatform: Jetson elements are chosen
// only where they are installed. Configuration errors are logged under
// "BaseWebRtcPipeline" and thrown. The stream configures the pipeline on its
// own thread; the subscriber is read on streaming threads through a Delivery
// and written under stream_subscriber_mutex_.

#include <gst/gst.h>
#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API  // webrtcbin's library has no stable API yet
#endif
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>

#include "media_elements/GHandle.h"
#include "media_elements/IPipelineListener.h"
#include "media_elements/IStream.h"
#include "media_elements/IStreamWatcher.h"
#include "media_elements/MediaPipeline.h"
#include "media_elements/MediaTypes.h"
#include "orvane_sdk/media_settings.h"
#include "orvane_sdk/orvane_client.h"
#include "orvane_sdk/source_type.h"

namespace orvane_sdk {
namespace media_elements {

// Elements between the network side and the raw media of one branch. The
// element pointers are borrowed: the stream's pipeline bin owns them.
struct WebRtcTranscodingPipeline {
  GstElement* coder = nullptr;
  GstElement* parser = nullptr;
  GstElement* payloader = nullptr;  // the depayloader on the receive side
  GstElement* payloader_queue = nullptr;
};

// One branch per media type. Element pointers are borrowed from the bin; the
// transceiver is held by the record.
struct WebRtcPipeline {
  MediaType type = kAUDIO;
  CodecType codec = kVP8;
  GstElement* app = nullptr;
  GstElement* converter = nullptr;
  GstElement* transformer = nullptr;
  GstElement* transform_capsfilter = nullptr;
  GstElement* resampler = nullptr;
  GstElement* converter_queue = nullptr;
  GstElement* raw_capsfilter = nullptr;
  GstElement* videoscale = nullptr;
  GstElement* videoflip = nullptr;
  GstElement* videocrop = nullptr;
  GstElement* scale_capsfilter = nullptr;
  WebRtcTranscodingPipeline transcoding_pipeline;
  GstElement* webrtcbin = nullptr;
  GHandle<GstWebRTCRTPTransceiver> transceiver;
  GstElement* nvframemodifierfilter = nullptr;
  GstElement* nvframemodifierfilter_converter_after = nullptr;
  GstElement* nvframemodifierfilter_capsfilter_after = nullptr;
};

class BaseWebRtcPipeline {
 public:
  // kSENDONLY: send-only pipeline with the listener; kRECVONLY: receive-only
  // pipeline (which reports nothing to a listener). Empty for any other value.
  // Both throw std::invalid_argument "pipeline can't be null" for an empty
  // pipeline.
  static std::shared_ptr<BaseWebRtcPipeline> CreateWebRtcPipeline(
      WebRtcEndpointType type, const std::shared_ptr<MediaPipeline>& pipeline,
      IPipelineListener* listener);

  virtual ~BaseWebRtcPipeline();
  BaseWebRtcPipeline(const BaseWebRtcPipeline&) = delete;
  BaseWebRtcPipeline& operator=(const BaseWebRtcPipeline&) = delete;

  virtual void Configure(const StreamMediaSettings& settings);
  virtual void Configure(MediaType type, const StreamMediaSettings& settings);
  virtual void ReconfigurePipeline(const MediaSettings& mediaSettings) = 0;
  virtual void UpdateMediaSettings(const MediaSettings& mediaSettings) = 0;
  virtual void ApplyTransform(const MediaSettings& mediaSettings) = 0;
  virtual void ConfigureTransceiver(gpointer webrtcbin);
  virtual void ConfigureTransceiver(MediaType type, gpointer webrtcbin);
  virtual void ConnectToWebRtcBin(gpointer webrtcbin, gpointer pad) = 0;
  virtual void ConnectToWebRtcBin(MediaType type, gpointer webrtcbin, gpointer pad) = 0;
  virtual void EnableKeyframeHandling(GObject* rtpsession);
  virtual bool PutVideoFrame(unsigned char* data, size_t size, size_t stride);
  virtual bool PutAudioFrame(unsigned char* data, size_t size);
  virtual void RequestKeyframe();
  virtual void SetStreamSubscriber(IStreamSubscriber* subscriber);
  virtual void SetPipelineListener(IPipelineListener* listener);
  virtual void SetStreamWatcher(IStreamWatcher* watcher);
  virtual void SetParentStream(std::shared_ptr<IStream> stream);
  virtual void ConfigureMediaConnection(gpointer sdp);
  // A jitter buffer of webrtcbin for the remote SSRC (rtpbin's
  // "new-jitterbuffer"); the base leaves it as webrtcbin made it.
  virtual void ConfigureJitterBuffer(GstElement* jitterbuffer, guint ssrc);
  virtual void CreateRembManager(gpointer rtpsession, unsigned localSsrc, gpointer pad,
                                 bool simulcast) = 0;
  virtual bool ChangeSource(SourceType type, int deviceId);
  virtual GstWebRTCRTPTransceiverDirection GetDirection() = 0;
  virtual void ConfigurePipeline(WebRtcPipeline* pipeline, const StreamMediaSettings& settings);
  virtual bool LinkPipelineElements(WebRtcPipeline* pipeline);

  IStreamSubscriber* GetStreamSubscriber() const { return stream_subscriber_.load(); }
  IPipelineListener* GetPipelineListener() const { return pipeline_listener_.load(); }
  IStreamWatcher* GetStreamWatcher() const { return stream_watcher_.load(); }
  std::shared_ptr<IStream> GetParentStream();
  const std::shared_ptr<MediaPipeline>& GetPipeline() const { return pipeline_; }

  // Caps helpers: each returns new caps owned by the caller, or null.
  static GstCaps* GetRtpCaps(CodecType codec, int ssrc);
  static GstCaps* GetMediaCaps(CodecType codec);
  static GstCaps* GetRawFormatCaps(MediaType type, const MediaSettings& settings);
  static GstCaps* GetRawMediaCaps(MediaType type, const StreamMediaSettings& settings);
  static GstCaps* GetScaleVideoCaps(const MediaSettings& settings, bool accelerated);

  // Element helpers. Created elements are floating until added to a bin.
  static GstElement* CreateVideoConverter(MediaType type, bool forceSoftware);
  // type: a GstElementFactoryListType; direction: a GstPadDirection.
  static GstElement* CreateElementForCaps(guint64 type, GstCaps* caps, guint64 direction);
  static bool IsAllowedCodec(const std::string& elementName, const std::string& media,
                             gint64 codecType);
  static bool LinkElements(GstElement* src, GstElement* sink);
  static bool LinkElements(GstElement* src, GstElement* optional, GstElement* sink);
  static void AddToGstBin(GstElement* bin, GstElement* element);
  static void RemoveFromGstBin(GstElement* bin, GstElement* element);
  void AddToGstBin(GstElement* element);
  void RemoveFromGstBin(GstElement* element);
  static void SynkStateWithParent(GstElement* element);
  // ULP FEC with RED and NACK (with RTX) for a video transceiver; others are
  // left alone. A transceiver whose kind is not known yet counts as video at
  // m-line 1. Also the handler of webrtcbin's "on-new-transceiver".
  static void AddFecToOffer(GstWebRTCRTPTransceiver* transceiver);
  // The same for a transceiver known to carry video, whatever its m-line (a
  // sending pad's transceiver has none before the first offer).
  static void EnableVideoRecovery(GstWebRTCRTPTransceiver* transceiver);

  static int VideoFlipMethodToSoftwareValue(FlipMethod method);
  static int ConvertAudioFormat(const char* format);
  static int GetChannelsCount(const MediaSettings& settings);
  static int GetWidthFromStride(const MediaSettings& settings, int stride);

 protected:
  BaseWebRtcPipeline(std::shared_ptr<MediaPipeline> pipeline, IPipelineListener* listener);

  static void CheckMediaType(MediaType type);
  static bool IsSupportedCodec(MediaType type, CodecType codec);
  WebRtcPipeline* GetMediaPipeline(MediaType type);
  static void SetWebRtcBin(gpointer webrtcbin, WebRtcPipeline* pipeline);

  static const std::string log_category;

  // One frame handed to the subscriber. While it exists the subscriber it
  // holds is not released: SetStreamSubscriber waits for deliveries on other
  // threads, but not for one the calling thread is itself inside (an
  // application that unsubscribes from its own OnVideoFrame), which ends as
  // soon as the application returns. No lock is held while the subscriber
  // runs.
  class Delivery {
   public:
    explicit Delivery(BaseWebRtcPipeline& pipeline);
    ~Delivery();
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    // Null when there is no subscriber (nothing is delivered).
    IStreamSubscriber* subscriber() const { return subscriber_; }

   private:
    BaseWebRtcPipeline& pipeline_;
    IStreamSubscriber* subscriber_;
  };

  // Lock order: stream_subscriber_mutex_ before parent_mutex_.
  std::mutex stream_subscriber_mutex_;
  std::condition_variable deliveries_ended_;
  int deliveries_ = 0;  // Delivery objects alive; guarded by stream_subscriber_mutex_
  std::atomic<IStreamSubscriber*> stream_subscriber_{nullptr};  // written under the mutex
  std::atomic<IStreamWatcher*> stream_watcher_{nullptr};
  std::atomic<IPipelineListener*> pipeline_listener_{nullptr};
  std::mutex parent_mutex_;
  std::shared_ptr<IStream> parent_stream_;  // guarded by parent_mutex_
  std::shared_ptr<MediaPipeline> pipeline_;
  WebRtcPipeline internal_audio_pipeline_;
  WebRtcPipeline internal_video_pipeline_;
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_BASE_WEBRTC_PIPELINE_H
