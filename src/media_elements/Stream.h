#ifndef ORVANE_SDK_MEDIA_ELEMENTS_STREAM_H
#define ORVANE_SDK_MEDIA_ELEMENTS_STREAM_H

// One WebRTC media connection with the media server: a publication
// (kSENDONLY) or a subscription (kRECVONLY) around one webrtcbin.
//
//   1. Construction builds the GStreamer pipeline, the webrtcbin (ICE kept to
//      the process-wide MediaNetworkSettings) and the internal pipeline of the
//      direction, and links them; StreamFactory then hands the stream a shared
//      pointer of itself (ShareStreamPointer).
//   2. SetParams brings the connection and media-server ids; with all ids
//      known the pipeline plays (RunIfReady).
//   3. A publication's webrtcbin asks for negotiation: the offer is created,
//      edited for the media server and handed to the observer
//      (OnOfferCreated); SetAnswer applies the server's answer. A subscription
//      waits for the server's offer (SetOffer) and answers it
//      (OnAnswerCreated). SetOffer and SetAnswer return at once: webrtcbin
//      applies the description on its own thread, where the answer is then
//      created, so that no signalling thread waits for GStreamer.
//   4. Remote candidates come through SetIceCandidate; local ones wait in the
//      IceHolder until NotifyIceCandidatesSet.
//   5. Once the RTCP pads of the RTP session appear, one-shot threads start
//      the REMB estimator and (publications) key-frame handling.
//   6. A subscription connects the decoding branches when the room calls
//      StartReceivingData (pads that webrtcbin added earlier wait until then).
//
// Threads: the room calls the IStream operations on its signalling and
// application threads; webrtcbin's threads run the signal handlers and promise
// callbacks, which reach the observer without any lock of this class, except
// the IPipelineListener reports, SendVoiceActivation and OnError, which hold
// signaling_mutex_. Handlers and callbacks reach the stream through a guard
// that the destructor clears first, so none runs into a destroyed stream; they
// hold the stream for their call, and a stream whose last owner lets go inside
// one of them stops its pipeline on the library's loop thread (webrtcbin
// cannot be stopped from its own threads). Teardown disconnects the handlers,
// then sets the pipeline to NULL, then drops the elements, threads and the
// internal pipeline. The SDP edits are SdpUtils'.

#include <gst/gst.h>
#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API  // webrtcbin's library has no stable API yet
#endif
#include <gst/webrtc/webrtc.h>

#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media_elements/BaseWebRtcPipeline.h"
#include "media_elements/GHandle.h"
#include "media_elements/IPipelineListener.h"
#include "media_elements/IStream.h"
#include "media_elements/IceHolder.h"
#include "media_elements/MediaPipeline.h"
#include "media_elements/MediaTypes.h"
#include "media_elements/StreamAttributes.h"
#include "media_elements/TrafficWatch.h"

namespace orvane_sdk {
namespace media_elements {

class Stream : public IStream,
               public IPipelineListener,
               public std::enable_shared_from_this<Stream> {
 public:
  // Builds the internal pipeline of a direction; BaseWebRtcPipeline's
  // CreateWebRtcPipeline unless a test supplies another.
  using InternalPipelineCreator = std::function<std::shared_ptr<BaseWebRtcPipeline>(
      WebRtcEndpointType, const std::shared_ptr<MediaPipeline>&, IPipelineListener*)>;

  Stream(const std::string& streamId, WebRtcEndpointType type,
         const StreamMediaSettings& settings, IStreamObserver* observer,
         InternalPipelineCreator creator = nullptr);
  ~Stream() override;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // IStream
  void SetIceCandidate(int lineIndex, const std::string& candidate) override;
  void NotifyIceCandidatesSet() override;
  void SetAnswer(const std::string& sdp) override;
  void SetOffer(const std::string& sdp) override;
  void SetParams(const StreamParams& params) override;
  StreamParams GetParams() override;
  void FillFromJson(const std::string& json) override;
  bool Follow(const MediaSettings& mediaSettings, IStreamSubscriber* subscriber) override;
  void GetFollowParams(MediaSettings* mediaSettings, IStreamSubscriber** subscriber) override;
  void Unfollow() override;
  void UpdateMediaSettings(const MediaSettings& mediaSettings) override;
  void ApplyTransform(const MediaSettings& mediaSettings) override;
  void RunIfReady() override;
  std::string GetStreamId() override;
  std::string GetParticipantId() override;
  bool PutVideoFrame(unsigned char* data, size_t size, size_t stride) override;
  bool PutAudioFrame(unsigned char* data, size_t size) override;
  void SendVoiceActivation(bool active) override;
  void Stop() override;
  bool ChangeSource(SourceType type, int deviceId) override;
  void OnError(const std::string& error) override;
  void StartReceivingData() override;
  void SetStreamWatcher(IStreamWatcher* watcher) override;
  std::string GetJson() override;
  IStreamObserver* GetStreamObserver() override;
  void ShareStreamPointer() override;

  // IPipelineListener, forwarded to the observer under signaling_mutex_.
  virtual void UpdateQoE(long qoe) override;
  virtual void UpdateVideoCaps(int width, int height, int fps) override;
  virtual void UpdateVideoBitrate(unsigned int bitrate) override;

  GstElement* GetWebRtcBin() const { return webrtcbin_; }
  IStreamObserver* GetSignalingConnector();
  WebRtcEndpointType GetType() const { return type_; }
  std::shared_ptr<BaseWebRtcPipeline> GetInternalPipeline() const { return internal_pipeline_; }
  std::shared_ptr<IceHolder> GetIceHolder() const { return iceHolder_; }
  bool StartedReceivingData();
  std::shared_ptr<MediaPipeline> GetMediaPipeline() const { return pipeline_; }

  // What webrtcbin's handlers and promise callbacks hold (defined in the
  // source file).
  struct CallbackGuard;

 private:
  struct Remains;
  void Teardown();
  // Connects a handler whose user data is a reference to guard_.
  void Connect(gpointer instance, const char* signal, GCallback handler);

  void Configure(const StreamMediaSettings& settings, const InternalPipelineCreator& creator);
  void CreateWebRtcBinElement();
  void ConfigureWebrtcbinElement();
  void RequestStats();
  static GHandle<GObject> GetRtpSession(GstElement* webrtcbin, unsigned int sessionId);
  static void CreateRembManager(const std::shared_ptr<BaseWebRtcPipeline>& internal,
                                GstElement* webrtcbin, unsigned int sessionId,
                                unsigned int localSsrc, GstPad* pad, bool simulcast);
  static void EnableKeyframeHandling(const std::shared_ptr<BaseWebRtcPipeline>& internal,
                                     GstElement* webrtcbin, unsigned int sessionId);
  // A pad of webrtcbin kept until StartReceivingData, with the probe that
  // drops its data meanwhile.
  struct StoredPad {
    GHandle<GstPad> pad;
    gulong probe = 0;
  };
  static void ReleaseStoredPad(StoredPad* slot);
  void ConnectReceivePad(MediaType type, GstPad* pad, const std::string& message,
                         gulong dropProbe);

  // Signal handlers and promise callbacks; data is a CallbackGuard.
  static void OnIceCandidate(GstElement* webrtcbin, guint mlineIndex, gchar* candidate,
                             gpointer data);
  static void OnIceGatheringState(GstElement* webrtcbin, GParamSpec* pspec, gpointer data);
  static void OnIceConnectionState(GstElement* webrtcbin, GParamSpec* pspec, gpointer data);
  static void OnNewTransceiver(GstElement* webrtcbin, GstWebRTCRTPTransceiver* transceiver,
                               gpointer data);
  static void OnPadAdded(GstElement* webrtcbin, GstPad* pad, gpointer data);
  static void OnRtpBinPadAdded(GstElement* rtpbin, GstPad* pad, gpointer data);
  static void OnNewJitterBuffer(GstElement* rtpbin, GstElement* jitterbuffer, guint session,
                                guint ssrc, gpointer data);
  static void OnNegotiationNeeded(GstElement* webrtcbin, gpointer data);
  static void OnOfferCreatedPromise(GstPromise* promise, gpointer data);
  static void OnRemoteOfferSetPromise(GstPromise* promise, gpointer data);
  static void OnAnswerCreatedPromise(GstPromise* promise, gpointer data);
  static void OnStatsPromise(GstPromise* promise, gpointer data);

  void HandleIceCandidate(guint mlineIndex, const std::string& candidate);
  void HandleIceGatheringState();
  void HandleIceConnectionState();
  // The traffic watch of the ICE transport (loop thread), and what it tells.
  void StartTrafficWatch();
  void OnReceiving(bool receiving);
  // Tells the observer the ICE connection state, "disconnected" while a
  // connected transport receives nothing.
  void ReportIceConnectionState();
  void HandlePadAdded(GstPad* pad);
  void HandleRtpBinPadAdded(GstElement* rtpbin, GstPad* pad);
  void HandleNegotiationNeeded();
  void HandleOffer(GstPromise* promise);
  void HandleRemoteOfferSet(GstPromise* promise);
  void HandleAnswer(GstPromise* promise);

  // A promise whose callback runs through the guard and owns the promise.
  GstPromise* NewPromise(GstPromiseChangeFunc func);
  GHandle<GstWebRTCSessionDescription> ParseDescription(const std::string& sdp,
                                                        GstWebRTCSDPType type,
                                                        const char* emptyMessage,
                                                        const char* wrapFailureMessage);
  // The offer or answer (kind) of a webrtcbin reply; empty, and reported to
  // the observer, when webrtcbin made none.
  GHandle<GstWebRTCSessionDescription> CreatedDescription(GstPromise* promise, const char* kind);
  void SetLocalDescription(GstWebRTCSessionDescription* description);

  static const std::string log_category;

  std::shared_ptr<CallbackGuard> guard_;
  // Every handler connected by this stream (instance, handler id); written
  // during construction only.
  std::vector<std::pair<GHandle<GObject>, gulong>> handlers_;

  // Lock order: threads_mutex_ and pads_mutex_ are leaves; signaling_mutex_
  // is held while the observer runs and nothing else of this class is taken
  // under it.
  std::mutex threads_mutex_;
  std::thread create_remb_thread_;      // guarded by threads_mutex_
  std::thread enable_keyframe_thread_;  // guarded by threads_mutex_
  bool rtcp_pads_handled_ = false;      // guarded by threads_mutex_
  gulong rtpbin_handler_ = 0;           // guarded by threads_mutex_

  const std::string stream_id_;
  std::mutex params_mutex_;
  std::string connection_id_;  // guarded by params_mutex_
  std::string erizo_id_;       // guarded by params_mutex_
  std::string msid_;           // guarded by params_mutex_

  std::mutex signaling_mutex_;
  IStreamObserver* signaling_connector_;  // guarded by signaling_mutex_; not owned
  // Set by Stop: what webrtcbin refuses from then on (its pending operations
  // end with "closed") is the stop's doing, not an error to report.
  std::atomic<bool> stopping_{false};

  std::shared_ptr<MediaPipeline> pipeline_;
  const WebRtcEndpointType type_;
  std::shared_ptr<BaseWebRtcPipeline> internal_pipeline_;
  GstElement* webrtcbin_ = nullptr;  // owned by the pipeline bin
  std::shared_ptr<IceHolder> iceHolder_;

  std::mutex description_mutex_;
  std::string json_;                             // guarded by description_mutex_
  bool audio_ = false;                           // guarded by description_mutex_
  bool video_ = false;                           // guarded by description_mutex_
  bool data_ = false;                            // guarded by description_mutex_
  std::unique_ptr<StreamAttributes> attributes_;  // guarded by description_mutex_

  std::mutex follow_mutex_;
  IStreamSubscriber* stream_subscriber_ = nullptr;  // guarded by follow_mutex_; not owned
  MediaSettings media_settings_;                    // guarded by follow_mutex_

  std::mutex ice_mutex_;  // guards the four members below
  GstWebRTCICEConnectionState ice_state_ = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
  bool receiving_ = true;
  int reported_ice_state_ = -1;
  std::shared_ptr<TrafficWatch> traffic_watch_;  // once connected

  // Pads of webrtcbin that wait for StartReceivingData; each is connected
  // exactly once, either there or by the pad handler.
  std::mutex pads_mutex_;
  bool start_receiving_data_ = false;  // guarded by pads_mutex_
  StoredPad audio_webrtc_pad;  // guarded by pads_mutex_
  StoredPad video_webrtc_pad;  // guarded by pads_mutex_
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_STREAM_H
