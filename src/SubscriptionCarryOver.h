#ifndef ORVANE_SDK_SUBSCRIPTION_CARRY_OVER_H
#define ORVANE_SDK_SUBSCRIPTION_CARRY_OVER_H

// The application's subscriptions that the room's own recovery took off their
// streams, kept for the same participant's next stream of the same type, so
// that frames simply resume in the same subscriber.
//
//   1. Park: the recovery removes a followed remote stream; its settings and
//      subscriber are kept, with the stream's owner, until a deadline.
//      ParkForSuccessor: the server removed a followed stream (its publisher
//      may be recovering); kept only for a stream that announces that it
//      replaces this one.
//   2. Claim: a new remote stream is announced; a kept subscription of the
//      same participant id and type is its, else one of the same user name
//      and type (a participant that joined again has a new id).
//      ClaimSuccessor: the new stream replaces the removed one. A claimed or
//      expired subscription is gone.
//   3. Release: the application unsubscribes the removed stream's id.
//
// Threads: any; mutex_ is a leaf lock. The subscribers are the application's
// and never called here.

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "orvane_sdk/media_settings.h"
#include "orvane_sdk/orvane_client.h"
#include "orvane_sdk/stream_type.h"

namespace orvane_sdk {

class SubscriptionCarryOver {
 public:
  using Clock = std::chrono::steady_clock;

  struct Owner {
    std::string participant_id;
    std::string user_name;
    StreamType type = eWebCam;
  };
  struct Follow {
    MediaSettings settings;
    IStreamSubscriber* subscriber = nullptr;
  };

  void Park(long stream_id, const Owner& owner, const Follow& follow, Clock::time_point until);
  void ParkForSuccessor(long stream_id, const Follow& follow, Clock::time_point until);
  // The kept subscription for a new stream of this owner, if any.
  bool Claim(const Owner& owner, Follow* follow);
  // The subscription kept for the stream that a new one replaces, if any.
  bool ClaimSuccessor(long replaced_stream_id, Follow* follow);
  // Forgets the subscription kept for this removed stream; false when none.
  bool Release(long stream_id);
  void Clear();

 private:
  struct Parked {
    Owner owner;
    Follow follow;
    Clock::time_point until;
    bool by_owner = true;  // false: only for a stream that replaces it
  };
  void DropExpired(Clock::time_point now);

  std::mutex mutex_;
  std::map<long, Parked> parked_;  // by the removed stream's id; guarded by mutex_
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_SUBSCRIPTION_CARRY_OVER_H
