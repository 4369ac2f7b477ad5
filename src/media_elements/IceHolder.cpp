#include "media_elements/IceHolder.h"

#include <utility>

namespace orvane_sdk {

IceHolder::IceHolder(std::string streamId, media_elements::IStreamObserver* connector)
    : streamId_(std::move(streamId)), connector_(connector) {}

void IceHolder::AllowToSend(bool allow) {
  allowToSend_.store(allow);
  SendIfPossible();
}

void IceHolder::Add(const IceCandidate& candidate) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    candidates_.push(candidate);
  }
  SendIfPossible();
}

void IceHolder::Add(int lineIndex, const std::string& msid, const std::string& candidate) {
  Add(IceCandidate(lineIndex, msid, candidate));
}

void IceHolder::SendIfPossible() {
  // A candidate queued by a concurrent Add that still saw the flag false is
  // drained here: the flag is stored before this lock is taken.
  if (!allowToSend_.load()) return;
  std::lock_guard<std::mutex> lock(queue_mutex_);
  while (!candidates_.empty()) {
    // Taken off before the call: an observer that throws must not get the
    // same candidate again with the next delivery.
    const IceCandidate front = std::move(candidates_.front());
    candidates_.pop();
    if (connector_ != nullptr) {
      connector_->OnIceCandidateCreated(streamId_, front.lineIndex, front.msid, front.candidate);
    }
  }
}

}  // namespace orvane_sdk
