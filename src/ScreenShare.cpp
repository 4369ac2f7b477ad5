/*
 * Every member locks mutex_. Acknowledged, End and Reset first wait on number_known_ until
 * Requested clears numbering_. As a result, they decide on the final request_ and never on a share
 * whose request number is still unknown.
 */
#include "ScreenShare.h"

#include <algorithm>

namespace orvane_sdk {

bool ScreenShare::Begin(const std::string& label, const DesktopShareOptions* options) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Refused while a number is pending, while a request is outstanding, or while a share runs that
  // is not being unpublished.
  if (numbering_ || request_ != -1 || (stream_id_ != 0 && !unpublishing_)) return false;
  numbering_ = true;
  label_ = label;
  if (options != nullptr) options_ = *options;
  return true;
}

void ScreenShare::Requested(int request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    numbering_ = false;
    // Any negative number counts as nothing sent, which leaves the share dropped and lets Begin
    // succeed again.
    request_ = request < 0 ? -1 : request;
  }
  // Wakes every waiter in Acknowledged, End or Reset once numbering_ is false.
  number_known_.notify_all();
}

ScreenShare::Publication ScreenShare::Acknowledged(int request, long stream_id) {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitForRequestNumber(lock);
  // Withdrawn numbers are checked first and erased, so each is reported once even when request_
  // already holds a newer share's number.
  auto withdrawn = std::find(withdrawn_requests_.begin(), withdrawn_requests_.end(), request);
  if (withdrawn != withdrawn_requests_.end()) {
    withdrawn_requests_.erase(withdrawn);
    return Publication::kWithdrawnScreen;
  }
  // Any number other than the pending screen request belongs to the camera.
  if (request_ == -1 || request != request_) return Publication::kCamera;
  request_ = -1;
  unpublishing_ = false;
  // Known before the room builds the stream, so that the share can be
  // stopped even when building it fails.
  stream_id_ = stream_id;
  return Publication::kScreen;
}

ScreenShare::Stop ScreenShare::End(long* stream_id) {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitForRequestNumber(lock);
  if (request_ != -1) {
    withdrawn_requests_.push_back(request_);
    request_ = -1;
    return Stop::kWithdrawn;
  }
  // With no share, or one already being unpublished, a repeated End does nothing.
  if (stream_id_ == 0 || unpublishing_) return Stop::kNothing;
  unpublishing_ = true;
  if (stream_id != nullptr) *stream_id = stream_id_;
  return Stop::kUnpublish;
}

void ScreenShare::Removed(long stream_id) {
  // 0 is the no-share value of stream_id_, so it is ignored.
  if (stream_id == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (stream_id_ != stream_id) return;
  // Stopped, or ended by the server: another share may start.
  stream_id_ = 0;
  unpublishing_ = false;
}

bool ScreenShare::Reset() {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitForRequestNumber(lock);
  // A share being unpublished does not count, matching the rule in Begin.
  const bool shared = request_ != -1 || (stream_id_ != 0 && !unpublishing_);
  request_ = -1;
  withdrawn_requests_.clear();
  stream_id_ = 0;
  unpublishing_ = false;
  return shared;
}

long ScreenShare::StreamId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stream_id_;
}

bool ScreenShare::Awaiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return numbering_ || request_ != -1;
}

std::string ScreenShare::Label() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return label_;
}

DesktopShareOptions ScreenShare::Options() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_;
}

void ScreenShare::WaitForRequestNumber(std::unique_lock<std::mutex>& lock) {
  number_known_.wait(lock, [this] { return !numbering_; });
}

}  // namespace orvane_sdk
