#ifndef ORVANE_SDK_MEDIA_ELEMENTS_WEB_RTC_SEND_ONLY_PIPELINE_H
#define ORVANE_SDK_MEDIA_ELEMENTS_WEB_RTC_SEND_ONLY_PIPELINE_H

// Internal pipeline of a publishing stream: one InternalPipeline per medium
// captures (or receives from the application), previews, encodes and
// packetises into the stream's webrtcbin. This class decides what those
// local pipelines are given.
//
//   1. The stream creates it (CreateWebRtcPipeline(kSENDONLY)) and calls
//      Configure: per medium a local pipeline is built with its source caps
//      (for a camera the best raw or MJPG mode the device monitor finds; no
//      device chosen means the monitor's default camera),
//      converter, scaler and simulcast caps and the start bitrate of each
//      encoder, then linked into the stream's GStreamer pipeline.
//   2. ConnectToWebRtcBin links the publish chains to webrtcbin.
//   3. Once webrtcbin's RTP session exists, the stream calls
//      EnableKeyframeHandling (picture loss forces a key frame) and
//      CreateRembManager: the media server's REMB, bounded by the sender-side
//      estimator, less what audio, packet overhead and retransmissions need of
//      it (VideoTargetPolicy), becomes the encoder's target bitrate, never
//      below a fifth of the room's bandwidth; it also sets how much may be
//      resent (ResendLimiter, watching webrtcbin from ConnectToWebRtcBin).
//   4. While running: pushed frames enter the appsrc (a new frame size
//      reconfigures the caps), the local preview follows the stream
//      subscriber, the source device may change (a running camera gets a new
//      source element in the new device's best mode; encoders and the
//      negotiated connection stay), and the sent size, frame
//      rate and measured bitrate are reported to the IPipelineListener.
//
// Threads: configuration, the setters and ChangeSource run on the room's
// threads; PutVideoFrame/PutAudioFrame on the application's; CreateRembManager
// and EnableKeyframeHandling on the stream's own threads; the REMB callback on
// the RTP session's RTCP thread or the streaming thread of the RTCP pad;
// OnVideoFrame on a streaming thread and OnBitrateUpdated on the video
// pipeline's worker thread. The stream stops the GStreamer pipeline before it
// releases this object. Nothing called from GStreamer throws.

#include <gst/gst.h>

#include <memory>
#include <mutex>

#include "media_elements/BaseWebRtcPipeline.h"
#include "media_elements/InternalPipeline.h"
#include "media_elements/ResendLimiter.h"
#include "media_elements/remb/KmsRembRemote.h"
#include "media_elements/remb/VideoTargetPolicy.h"

namespace orvane_sdk {
namespace media_elements {

class WebRtcSendOnlyPipeline;

// What the REMB callback needs. remb_manager_ is owned by the pipeline.
struct RembDataInternal {
  KmsRembRemote* remb_manager_ = nullptr;
  InternalPipeline* pipeline = nullptr;  // video, not owned
  WebRtcSendOnlyPipeline* self = nullptr;
  bool simulcast = false;
  SendBudget budget;  // what the REMB covers besides the video encoder's output
  ResendLimiter* resend_limiter = nullptr;  // owned by the pipeline
};

// One row of the simulcast table: a sent size, the size of its second
// (simulcast) layer (0 x 0: none) and the bitrates of a layer of that size
// in kbit/s.
struct SimulcastFormat {
  unsigned width;
  unsigned height;
  int second_stream_width;
  int second_stream_height;
  unsigned max_bitrate;
  unsigned target_bitrate;
  unsigned min_bitrate;
};

class WebRtcSendOnlyPipeline : public BaseWebRtcPipeline, public ILocalStreamSubscriber {
 public:
  static constexpr size_t kSimulcastFormatCount = 8;
  // Largest first; the last row takes every size that no other row does.
  static const SimulcastFormat kSimulcastFormats[kSimulcastFormatCount];

  // Throws std::invalid_argument "pipeline can't be null" for an empty pointer.
  WebRtcSendOnlyPipeline(const std::shared_ptr<MediaPipeline>& pipeline,
                         IPipelineListener* listener);
  ~WebRtcSendOnlyPipeline() override;

  // Audio then video (base); or one medium. Throws on an unsupported codec
  // (invalid_argument), a missing encoder or a failed link (runtime_error).
  using BaseWebRtcPipeline::Configure;
  void Configure(MediaType type, const StreamMediaSettings& settings) override;

  // Local preview: output caps, crop, flip and window.
  void ReconfigurePipeline(const MediaSettings& mediaSettings) override;
  void UpdateMediaSettings(const MediaSettings& mediaSettings) override;
  void ApplyTransform(const MediaSettings& mediaSettings) override;

  // Audio, then video; pad is unused. Throws invalid_argument "webrtcbin is
  // invalid" for a null element, runtime_error "Failed to connect to
  // webrtcbin" when a publish chain cannot be linked.
  void ConnectToWebRtcBin(gpointer webrtcbin, gpointer pad) override;
  void ConnectToWebRtcBin(MediaType type, gpointer webrtcbin, gpointer pad) override;

  void EnableKeyframeHandling(GObject* rtpsession) override;

  // External source mode: the frame is copied into the appsrc of that medium.
  // False (after logging) without a local pipeline or app source, for a frame
  // whose size does not fit its stride and format, while the stream's
  // pipeline is not playing, or when the push fails.
  bool PutVideoFrame(unsigned char* data, size_t size, size_t stride) override;
  bool PutAudioFrame(unsigned char* data, size_t size) override;

  // Local preview frames flow to the subscriber only while one is set.
  void SetStreamSubscriber(IStreamSubscriber* subscriber) override;

  // rtpsession: webrtcbin's RTPSession; pad: its incoming RTCP pad, whose
  // first caps event hands over the start bitrate. Once per pipeline.
  void CreateRembManager(gpointer rtpsession, unsigned localSsrc, gpointer pad,
                         bool simulcast) override;

  // eVideo: the camera, otherwise the microphone. -1 is the default camera.
  // While the stream runs, a source for the new device replaces the running
  // one (a camera in the best mode of the new device); when the new device
  // cannot be opened, the old one goes on and the result is false (logged).
  // False without that medium.
  bool ChangeSource(SourceType type, int deviceId) override;

  GstWebRTCRTPTransceiverDirection GetDirection() override;

  // ILocalStreamSubscriber.
  void OnVideoFrame(unsigned char* data, size_t size, size_t stride,
                    VideoOrientation orientation) override;
  void OnBitrateUpdated(unsigned long bitrate) override;

  // Simulcast decisions, for the current video size.
  static const SimulcastFormat& GetSimulcastFormat(int width, int height);
  bool IsSimulcastLayerNeeded();
  bool IsSimulcast();

  // Bitrates in bit/s from the room's bandwidth (kbit/s).
  int FindMinBitrate(bool simulcast);
  int FindTargetBitrate(bool simulcast);
  // Floor of the encoder bitrate under congestion feedback.
  int GetMinBitrateBits();

  // Caps builders (video only); the caller owns the result, which may be null.
  void GetScaledSize(int* width, int* height, bool simulcast);
  GstCaps* CreateRawSizeCaps(MediaType type, bool simulcast);
  GstCaps* CreateMjpgSizeCaps(bool simulcast);
  GstCaps* CreateI420RawSizeCaps(MediaType type);
  GstCaps* CreateRawCaps(MediaType type, bool simulcast);
  // Caps of the local preview chain for the settings of a follower.
  GstCaps* CreateLocalVideoCaps(const MediaSettings& mediaSettings);

  // Read-only views for diagnostics and tests. The local pipelines stay owned
  // by this object.
  InternalPipeline* GetInternalPipeline(MediaType type) const;
  int GetVideoWidth();
  int GetVideoHeight();
  StreamMediaSettings GetSettings();
  KmsRembRemote* GetRembManager();

 private:
  // A camera mode of one device: the caps it is opened with (null when it
  // offers nothing usable), whether that is its JPEG mode, and its size.
  struct CameraMode {
    GHandle<GstCaps> caps;
    bool is_mjpg = false;
    int width = 0;
    int height = 0;
  };
  // The caps the camera is opened with; null for audio or when the device
  // offers nothing usable. Sets is_mjpg when its JPEG mode was chosen.
  GstCaps* FixSourceCaps(MediaType type, bool& is_mjpg);
  // The device monitor's best mode of the device for the current settings.
  CameraMode ChooseCameraMode(int device);
  // The sent size becomes the mode's.
  void CommitCameraMode(const CameraMode& mode);
  // -1 becomes the monitor's default camera (still -1 when there is none).
  static int ResolveCameraDevice(int device_id);
  void ConfigureConverterOutputCaps(InternalPipeline* pipeline);
  void ConfigureJpegConverterCaps(InternalPipeline* pipeline);
  void ReconfigureVideoOnNewSize(InternalPipeline* pipeline);
  void SendVideoCaps(GstCaps* caps);
  bool HardwareVideo();
  bool HardwareCamera();
  // Source caps of the camera at the current size, in the mode it was opened.
  GstCaps* CreateCameraSizeCaps();
  static GstFlowReturn PutBuffer(GstElement* appsrc, unsigned char* data, size_t size);
  // The floor, frame rate and audio rate the video target is worked out with.
  SendBudget CurrentSendBudget();
  static void OnRembBitrate(KmsRembRemote* remb, guint bitrate, gpointer data);

  static const std::string log_category;

  // Guards settings_, the video size, source_mode_ and the two flags of the
  // video pipeline below. Recursive because the decisions above build on each
  // other. Never held while the listener or the subscriber is called.
  std::recursive_mutex state_mutex_;
  int video_width_ = 3840;
  int video_height_ = 2160;
  StreamMediaSettings settings_;
  SourceMode source_mode_ = kInternalSourceMode;

  // Set by Configure before any other thread uses them; released by the
  // destructor after the REMB estimator.
  std::shared_ptr<InternalPipeline> audio_pipeline_;
  std::shared_ptr<InternalPipeline> video_pipeline_;
  bool video_simulcast_ = false;  // the video pipeline has a simulcast layer (state_mutex_)
  bool video_is_mjpg_ = false;    // the camera was opened in its JPEG mode (state_mutex_)

  // remb_data_ is filled under remb_mutex_ before the estimator's callback is
  // installed; the callback only reads it.
  std::mutex remb_mutex_;
  RembDataInternal remb_data_;
  // Retransmissions of the video within a share of the REMB.
  const std::shared_ptr<ResendLimiter> resend_limiter_ = std::make_shared<ResendLimiter>();
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_WEB_RTC_SEND_ONLY_PIPELINE_H
