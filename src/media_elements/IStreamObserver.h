#ifndef ORVANE_SDK_MEDIA_ELEMENTS_I_STREAM_OBSERVER_H
#define ORVANE_SDK_MEDIA_ELEMENTS_I_STREAM_OBSERVER_H

// How a stream reports to the room. Negotiation results and ICE reports
// (candidates, gathering and connection state) come on the GStreamer thread
// that produced them; voice activity and pipeline
// errors on the library's main loop thread (bus handling); quality, size and
// bitrate reports on the pipeline's threads.

#include <memory>
#include <string>

#include "orvane_sdk/stream_type.h"

namespace orvane_sdk {

class RoomCredentials;

namespace media_elements {

class IStream;

enum IceGatheringState { kIceStateNew = 0, kIceStateGathering = 1, kIceStateEnd = 2 };

// webrtcbin's ICE connection state, in its order.
enum class IceConnectionState {
  kNew,
  kChecking,
  kConnected,
  kCompleted,
  kFailed,
  kDisconnected,
  kClosed
};

class IStreamObserver {
 public:
  virtual ~IStreamObserver() = default;

  virtual void OnOfferCreated(std::string streamId, std::string sdp) = 0;
  virtual void OnAnswerCreated(std::string streamId, std::string sdp) = 0;
  virtual void OnIceCandidateCreated(std::string streamId, int lineIndex, std::string msid,
                                     std::string candidate) = 0;
  virtual void OnIceGatheringStateChange(std::string streamId, IceGatheringState state) = 0;
  virtual void OnStreamCreated(long streamId, const std::string& name, StreamType type,
                               bool local) = 0;
  virtual std::shared_ptr<RoomCredentials> GetRoomCredentials() = 0;
  virtual int GetStreamOrder(std::string participantId) = 0;
  virtual bool GetAudioMuted(std::string streamId) = 0;
  virtual bool GetVideoMuted(std::string streamId) = 0;
  virtual void SendVoiceActivation(bool active) = 0;
  virtual void OnError(const std::string& error) = 0;
  virtual void UpdateQoE(long qoe) = 0;
  virtual void UpdateVideoCaps(int width, int height, int fps) = 0;
  virtual void UpdateVideoBitrate(unsigned int bitrate) = 0;
  virtual void RecreateStream(std::shared_ptr<IStream> stream) = 0;
  // The media connection's ICE state changed (webrtcbin's thread); used to
  // tell a lost media connection.
  virtual void OnIceConnectionStateChange(const std::string& streamId, IceConnectionState state) {}
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_I_STREAM_OBSERVER_H
