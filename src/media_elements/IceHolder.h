#ifndef ORVANE_SDK_MEDIA_ELEMENTS_ICE_HOLDER_H
#define ORVANE_SDK_MEDIA_ELEMENTS_ICE_HOLDER_H

// Holds back the locally gathered ICE candidates of one stream until the room
// may send them.
//
//   1. webrtcbin reports each candidate (on a GStreamer thread): Add queues it.
//   2. The room has applied the remote candidates: AllowToSend(true) delivers
//      the queue, oldest first.
//   3. From then on every Add delivers at once.
//
// Every candidate reaches IStreamObserver::OnIceCandidateCreated exactly once
// and in the order of the Add calls. Delivery runs with queue_mutex_ held, so
// the observer must not call back into the same holder.

#include <atomic>
#include <mutex>
#include <queue>
#include <string>

#include "media_elements/IStreamObserver.h"
#include "media_elements/IceCandidate.h"

namespace orvane_sdk {

class IceHolder {
 public:
  IceHolder(std::string streamId, media_elements::IStreamObserver* connector);
  IceHolder(const IceHolder&) = delete;
  IceHolder& operator=(const IceHolder&) = delete;

  void AllowToSend(bool allow);
  void Add(const IceCandidate& candidate);
  void Add(int lineIndex, const std::string& msid, const std::string& candidate);

 private:
  void SendIfPossible();

  std::atomic<bool> allowToSend_{false};
  std::mutex queue_mutex_;
  std::queue<IceCandidate> candidates_;  // guarded by queue_mutex_
  const std::string streamId_;
  media_elements::IStreamObserver* const connector_;  // not owned
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_ICE_HOLDER_H
