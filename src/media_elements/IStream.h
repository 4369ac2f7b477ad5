#ifndef ORVANE_SDK_MEDIA_ELEMENTS_I_STREAM_H
#define ORVANE_SDK_MEDIA_ELEMENTS_I_STREAM_H

// One WebRTC media connection (a publication or a subscription) as the room
// and the stream manager see it. Streams are created only by StreamFactory
// (StreamFactory.h) and
// always held through shared pointers; the observer, subscriber and watcher
// pointers handed in are never owned.

#include <cstddef>
#include <memory>
#include <string>

#include "media_elements/IStreamObserver.h"
#include "media_elements/IStreamWatcher.h"
#include "media_elements/MediaTypes.h"
#include "orvane_sdk/media_settings.h"
#include "orvane_sdk/orvane_client.h"
#include "orvane_sdk/source_type.h"

namespace orvane_sdk {
namespace media_elements {

struct StreamParams {
  std::string connection_id_;  // signalling connection id
  std::string erizo_id_;       // the media server's stream id
  std::string msid_;
  bool simulcast_ = false;
};

class IStream {
 public:
  virtual ~IStream() = default;

  virtual void SetIceCandidate(int lineIndex, const std::string& candidate) = 0;
  virtual void NotifyIceCandidatesSet() = 0;
  virtual void SetAnswer(const std::string& sdp) = 0;
  virtual void SetOffer(const std::string& sdp) = 0;
  virtual void SetParams(const StreamParams& params) = 0;
  virtual StreamParams GetParams() = 0;
  virtual void FillFromJson(const std::string& json) = 0;
  virtual bool Follow(const MediaSettings& mediaSettings, IStreamSubscriber* subscriber) = 0;
  virtual void GetFollowParams(MediaSettings* mediaSettings, IStreamSubscriber** subscriber) = 0;
  virtual void Unfollow() = 0;
  virtual void UpdateMediaSettings(const MediaSettings& mediaSettings) = 0;
  virtual void ApplyTransform(const MediaSettings& mediaSettings) = 0;
  virtual void RunIfReady() = 0;
  virtual std::string GetStreamId() = 0;
  virtual std::string GetParticipantId() = 0;
  virtual bool PutVideoFrame(unsigned char* data, size_t size, size_t stride) = 0;
  virtual bool PutAudioFrame(unsigned char* data, size_t size) = 0;
  virtual void SendVoiceActivation(bool active) = 0;
  virtual void Stop() = 0;
  virtual bool ChangeSource(SourceType type, int deviceId) = 0;
  virtual void OnError(const std::string& error) = 0;
  virtual void StartReceivingData() = 0;
  virtual void SetStreamWatcher(IStreamWatcher* watcher) = 0;
  virtual std::string GetJson() = 0;
  virtual IStreamObserver* GetStreamObserver() = 0;
  virtual void ShareStreamPointer() = 0;
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_I_STREAM_H
