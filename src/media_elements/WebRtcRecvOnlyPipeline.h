#ifndef ORVANE_SDK_MEDIA_ELEMENTS_WEB_RTC_RECV_ONLY_PIPELINE_H
#define ORVANE_SDK_MEDIA_ELEMENTS_WEB_RTC_RECV_ONLY_PIPELINE_H

// Internal pipeline of a subscribing stream: decodes what webrtcbin receives
// and hands it to the application's subscriber, or renders it into a window.
//
//   1. The stream creates it (CreateWebRtcPipeline(kRECVONLY)), adds the
//      receive transceiver and calls Configure: per media one branch
//        depayloader → [parser] → queue → decoder → converter → [resampler]
//        → caps → scale/crop/flip (or the hardware transform) → [frame
//        modifier] → queue → appsink or window sink.
//   2. ConfigureMediaConnection (with the remote description, offer or
//      answer) learns the remote video SSRC, the audio and retransmission
//      SSRCs (measured by the estimator beside the video) and the
//      video-orientation extension id; CreateRembManager (with the RTP
//      session, once its outgoing RTCP pad exists) starts the REMB estimator.
//      Whichever comes second hooks the estimator and the key-frame request
//      writer (FIR and PLI, alternating) to the session.
//   3. ConnectToWebRtcBin links a source pad of webrtcbin to the branch; for
//      video it also starts the media-flow watch.
//   4. Nothing reaches the decoder before the first caps: each new caps
//      rebuilds the decoder behind a blocking probe, re-arms the key-frame
//      gate and asks the sender for a key frame.
//   5. The media-flow watch asks for a key frame while video pauses and
//      rebuilds the decoder after 40 s without video.
//
// Threads: the stream configures, connects and reconfigures on its own
// threads; probes, the sample and frame-modifier handlers and the decoder
// rebuild run on GStreamer streaming threads; the key-frame request writer
// runs on the RTP session's RTCP thread; the media-flow watch has its own
// thread, owned by this object and joined by its destructor. Frames are handed
// to the subscriber through a Delivery (no lock held), so the subscriber may
// be replaced or cleared (Unfollow) while frames flow, also from inside its
// own frame callback; once SetStreamSubscriber returns (elsewhere than in a
// frame callback of this pipeline) the old subscriber is not called again.
// No GStreamer
// callback of this class throws. The destructor joins the watch, then per
// branch disconnects this object's handlers, sets the elements to NULL and
// removes them, then disconnects the key-frame writer and drops the session.

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "media_elements/BaseWebRtcPipeline.h"
#include "media_elements/remb/KmsRembLocal.h"

namespace orvane_sdk {
namespace media_elements {

// State of the key-frame requests: written by RequestKeyframe on any thread
// and read by the writer on the RTCP thread, which alone advances the
// sequence number and alternates the packet kind.
struct FirPacketInfo {
  std::atomic<unsigned long> media_ssrc{0};  // remote video SSRC, target of the requests
  unsigned long fir_seq_number = 0;          // low 8 bits go on the wire; RTCP thread only
  gboolean send_fir = TRUE;                  // next request is a FIR, else a PLI; RTCP thread only
  std::atomic<gboolean> request_keyframe{TRUE};  // a request is pending
};

class WebRtcRecvOnlyPipeline : public BaseWebRtcPipeline {
 public:
  // Timing of the media-flow watch. Defaults: wall clock, a check every
  // 1000 ms, decoder rebuilt after 40000 ms without video.
  struct MediaFlowTiming {
    std::function<long long()> now_ms;  // milliseconds; empty = wall clock
    std::chrono::milliseconds check_interval{1000};
    long long decoder_timeout_ms = 40000;
  };

  // Throws std::invalid_argument "pipeline can't be null" for an empty pointer.
  explicit WebRtcRecvOnlyPipeline(const std::shared_ptr<MediaPipeline>& pipeline);
  ~WebRtcRecvOnlyPipeline() override;

  // New output size, crop, flip, format and window.
  void ReconfigurePipeline(const MediaSettings& mediaSettings) override;
  void UpdateMediaSettings(const MediaSettings& mediaSettings) override;
  void ApplyTransform(const MediaSettings& mediaSettings) override;

  // Audio, then video. pad: a source pad of webrtcbin (GstPad*).
  void ConnectToWebRtcBin(gpointer webrtcbin, gpointer pad) override;
  void ConnectToWebRtcBin(MediaType type, gpointer webrtcbin, gpointer pad) override;

  // Marks a key-frame request as pending; the next outgoing RTCP carries it,
  // unless a key frame reaches the decoder first.
  void RequestKeyframe() override;
  // The same, and has the session send it at once; at most one request
  // every 250 ms.
  void RequestKeyframeNow();
  // Drops every frame in front of the decoder until a key frame, and asks for
  // one now: the last good picture stays.
  void FreezeUntilKeyframe(const char* reason);
  // sdp: a GstSDPMessage* of the remote description (offer or answer).
  void ConfigureMediaConnection(gpointer sdp) override;
  // Retransmission requests for the remote video alone, where it offered NACK.
  void ConfigureJitterBuffer(GstElement* jitterbuffer, guint ssrc) override;
  // rtpsession: the RTPSession of webrtcbin; the other arguments are unused.
  void CreateRembManager(gpointer rtpsession, unsigned localSsrc, gpointer pad,
                         bool simulcast) override;
  GstWebRTCRTPTransceiverDirection GetDirection() override;
  void ConfigurePipeline(WebRtcPipeline* pipeline, const StreamMediaSettings& settings) override;
  bool LinkPipelineElements(WebRtcPipeline* pipeline) override;

  // Decoder rebuild and decoding gate (streaming threads and the media-flow
  // thread). caps: GstCaps*, borrowed. A decoder that cannot be made for new
  // caps is reported to the parent stream's OnError; the video stops there.
  bool ProcessDecoderSinkCaps(gpointer caps);
  void ReconnectPipeline(gpointer caps);
  void ReCreateDecoder(gpointer caps);
  void AllowToDecodeBuffers(bool allowed);
  bool AllowedToDecodeBuffers() const;
  void SetLastFrameTime(long long timeMs);

  // Frame delivery, through a Delivery.
  void PushVideoFrameSafe(guint8* data, gsize size, int height);
  void PushAudioFrameSafe(guint8* data, gsize size, int channels, int bits);
  // Video frames come from the frame modifier instead of the appsink.
  bool GetFramesFromFrameModifier() const;
  void RotateVideo(int orientation);

  // Call before the video branch is connected: the frame handlers read the
  // clock without a lock once media flows.
  void SetMediaFlowTiming(MediaFlowTiming timing);
  // Runs the media-flow check now instead of at the end of its wait.
  void WakeMediaFlowCheck();

  // Read-only views for diagnostics and tests.
  const WebRtcPipeline& GetBranch(MediaType type);
  GstElement* GetVideoDecoder();
  guint32 GetRemoteVideoSsrc() const { return remote_video_ssrc_.load(); }
  int GetVideoOrientationExtensionId() const { return video_orientation_ext_id.load(); }
  int GetVideoOrientation() const { return last_video_orientation.load(); }
  unsigned GetDecoderRecreations() const { return decoder_recreations_.load(); }
  // Recovery: packets never repaired, decoder errors, freezes begun, frames
  // dropped while frozen, key frames asked for at once.
  unsigned GetUnrecoverableLosses() const { return unrecoverable_losses_.load(); }
  unsigned GetDecoderErrors() const { return decoder_errors_.load(); }
  unsigned GetFreezes() const { return freezes_.load(); }
  unsigned GetFrozenFrames() const { return frozen_frames_.load(); }
  unsigned GetKeyframeRequests() const { return keyframe_requests_.load(); }
  bool IsFrozen() const { return waiting_for_keyframe_.load(); }

 private:
  void ConfigureVideoElements(WebRtcPipeline* pipeline, const StreamMediaSettings& settings);
  void InstallRecovery(WebRtcPipeline* pipeline, GstPad* frames);
  GstElement* CreateDecoderForCaps(GstCaps* caps);
  GstElement* CreateWindowSink(const MediaSettings& settings);
  void HookUpRtcpLocked();  // rtcp_mutex_ held
  void MediaFlowingChecking();
  void StopMediaFlowCheck();
  void TearDownBranch(WebRtcPipeline* pipeline);
  void ReportError(const std::string& message);
  long long NowMs() const;
  void ScheduleDecoderRebuild();
  bool IsSoftwareVideo() const;

  static GstFlowReturn OnNewSample(GstElement* appsink, gpointer self);
  static void OnFrameModifierBuffer(GstElement* element, guint size, guint8* data, gpointer self);
  static GstPadProbeReturn OrientationProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  static GstPadProbeReturn CapsGateProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  static GstPadProbeReturn WindowFrameProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  static gboolean OnSendingRtcp(GObject* session, GstBuffer* buffer, gboolean early,
                                gpointer fir_packet_info);
  static GstPadProbeReturn SequenceProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  static GstPadProbeReturn FreezeProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  static GstPadProbeReturn DecoderInputProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  static void OnSyncMessage(GstBus* bus, GstMessage* message, gpointer self);

  static const std::string log_category;

  std::atomic<bool> is_configured_audio_pipeline_{false};
  std::atomic<bool> is_configured_video_pipeline_{false};

  // Lock order: decoder_mutex_ is taken alone, on streaming threads and the
  // media-flow thread; rtcp_mutex_ is taken alone on control threads.
  std::mutex decoder_mutex_;
  GHandle<GstCaps> last_parser_caps_;  // guarded by decoder_mutex_; never null
  bool closing_ = false;      // guarded by decoder_mutex_; no rebuild once set
  std::atomic<bool> frame_modifier_in_chain_{false};  // fixed by ConfigurePipeline

  std::mutex rtcp_mutex_;
  KmsRembLocal* remb_manager_ = nullptr;  // owned; guarded by rtcp_mutex_
  GHandle<GObject> rtp_session;           // guarded by rtcp_mutex_
  gulong keyframe_writer_id_ = 0;         // handler on rtp_session; guarded by rtcp_mutex_
  // The audio and the video's retransmission SSRCs of the descriptions, for
  // the estimator; guarded by rtcp_mutex_.
  std::set<guint32> remote_other_ssrcs_;

  std::atomic<guint32> remote_video_ssrc_{0};
  std::atomic<bool> video_nack_{false};  // the remote video offered plain NACK
  std::atomic<int> video_orientation_ext_id{-1};
  std::atomic<int> last_video_orientation{0};

  // settings_.media_settings_ changes on ReconfigurePipeline while streaming
  // threads read it: guarded by settings_mutex_ after configuration.
  mutable std::mutex settings_mutex_;
  StreamMediaSettings settings_;

  // Shared with the key-frame request writer's closure, so that a writer
  // still running on the RTCP thread when it is disconnected finds it alive.
  std::shared_ptr<FirPacketInfo> fir_packet_info_;

  std::mutex flow_mutex_;  // guards the wait of the media-flow thread and timing_
  std::atomic<bool> check_media_flowing_{true};
  std::atomic<long long> last_frame_time_{0};
  std::atomic<bool> allowed_to_decode_buffers_{false};
  std::atomic<unsigned> decoder_recreations_{0};

  // Recovery from losses and decoder errors (streaming threads).
  std::atomic<bool> waiting_for_keyframe_{false};
  std::atomic<int> last_video_seq_{-1};  // last RTP sequence number into the depayloader
  std::atomic<bool> last_video_marker_{true};  // that packet ended a frame
  std::atomic<bool> frame_start_seen_{true};   // a frame began cleanly since the last loss
  std::atomic<long long> last_keyframe_request_ms_{0};  // monotonic
  std::atomic<unsigned> unrecoverable_losses_{0};
  std::atomic<unsigned> decoder_errors_{0};
  std::atomic<unsigned> freezes_{0};
  std::atomic<unsigned> frozen_frames_{0};
  std::atomic<unsigned> keyframe_requests_{0};
  GHandle<GstBus> bus_;  // the stream pipeline's bus, for the decoders' sync messages
  MediaFlowTiming timing_;
  std::thread media_flowing_checker_thread_;  // started once, joined by the destructor
  std::condition_variable media_flowing_cond_;
  bool flow_wake_ = false;  // guarded by flow_mutex_
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_WEB_RTC_RECV_ONLY_PIPELINE_H
