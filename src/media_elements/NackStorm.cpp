/*
 * Counts the packets that generic NACKs name and, over a sliding window of those counts kept under
 * mutex_, decides when one key frame should replace the resends.
 */
#include "media_elements/NackStorm.h"

#include <bitset>

namespace orvane_sdk {
namespace media_elements {

size_t NackStorm::CountNacked(const uint8_t* fci, size_t size) {
  if (fci == nullptr) return 0;
  size_t packets = 0;
  for (size_t at = 0; at + 4 <= size; at += 4) {
    // Bytes 2-3 of an entry are the big-endian mask; a mask of 0x0005 gives 1 + 2 = 3 packets.
    const unsigned mask = static_cast<unsigned>(fci[at + 2]) << 8 | fci[at + 3];
    packets += 1 + std::bitset<16>(mask).count();
  }
  return packets;
}

bool NackStorm::Asked(size_t packets, Clock::time_point now) {
  if (packets == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  recent_.emplace_back(now, packets);
  in_window_ += packets;
  while (!recent_.empty() && now - recent_.front().first > limits_.window) {
    in_window_ -= recent_.front().second;
    recent_.pop_front();
  }
  if (in_window_ < limits_.packets) return false;
  if (forced_ && now - last_key_frame_ < limits_.quiet) return false;
  forced_ = true;
  last_key_frame_ = now;
  // Clearing the window means the next key frame needs a full limit's worth of new requests.
  recent_.clear();
  in_window_ = 0;
  return true;
}

}  // namespace media_elements
}  // namespace orvane_sdk
