#include "DisconnectedMedia.h"

namespace orvane_sdk {

unsigned long DisconnectedMedia::Began(long stream) {
  // A new number: a check of an earlier disconnection of this stream is void.
  checks_[stream] = ++next_check_;
  return next_check_;
}

void DisconnectedMedia::Ended(long stream) { checks_.erase(stream); }

bool DisconnectedMedia::Lasted(long stream, unsigned long check) {
  auto found = checks_.find(stream);
  if (found == checks_.end() || found->second != check) return false;
  checks_.erase(found);
  return true;
}

std::vector<long> DisconnectedMedia::TakeAll() {
  std::vector<long> streams;
  for (const auto& entry : checks_) streams.push_back(entry.first);
  checks_.clear();
  return streams;
}

void DisconnectedMedia::Clear() { checks_.clear(); }

}  // namespace orvane_sdk
