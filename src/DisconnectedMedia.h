#ifndef ORVANE_SDK_DISCONNECTED_MEDIA_H
#define ORVANE_SDK_DISCONNECTED_MEDIA_H

// The room's media connections that are "disconnected" but not yet lost. A
// disconnection becomes a loss once it has lasted the limit; and a loss takes
// along every connection that is disconnected at that moment, so that a
// network that went away for all of them is recovered in one go instead of
// one connection after another.
//
//   1. Began(stream) when a connection turns "disconnected": the number of
//      the check that is due after the limit.
//   2. Ended(stream) when it is connected again, has failed or is gone.
//   3. Lasted(stream, check): true when that disconnection still lasts; the
//      connection is then lost and no longer watched.
//   4. TakeAll() when a connection is lost: the others still disconnected,
//      which are lost with it.
//   5. Clear() when the room's connections are taken down.
//
// Threads: none of its own; the room guards it with its state mutex.

#include <map>
#include <vector>

namespace orvane_sdk {

class DisconnectedMedia {
 public:
  unsigned long Began(long stream);
  void Ended(long stream);
  bool Lasted(long stream, unsigned long check);
  std::vector<long> TakeAll();
  void Clear();

 private:
  std::map<long, unsigned long> checks_;  // stream -> its pending check
  unsigned long next_check_ = 0;
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_DISCONNECTED_MEDIA_H
