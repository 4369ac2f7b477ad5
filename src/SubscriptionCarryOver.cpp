/*
 * Keeps subscriptions taken off removed streams in one map, keyed by the removed stream's id and
 * guarded by one mutex. Park and ParkForSuccessor store an entry and overwrite any earlier entry
 * under the same id. Claim and ClaimSuccessor first drop expired entries, then hand out one match
 * and erase it, so each kept subscription is handed out at most once. Release and Clear remove
 * entries without handing them out.
 */
#include "SubscriptionCarryOver.h"

namespace orvane_sdk {

void SubscriptionCarryOver::Park(long stream_id, const Owner& owner, const Follow& follow,
                                 Clock::time_point until) {
  std::lock_guard<std::mutex> lock(mutex_);
  parked_[stream_id] = Parked{owner, follow, until, true};
}

void SubscriptionCarryOver::ParkForSuccessor(long stream_id, const Follow& follow,
                                             Clock::time_point until) {
  std::lock_guard<std::mutex> lock(mutex_);
  parked_[stream_id] = Parked{Owner(), follow, until, false};
}

bool SubscriptionCarryOver::ClaimSuccessor(long replaced_stream_id, Follow* follow) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stale entries are purged before the lookup, so one is never returned; a deadline equal to now
  // already counts as expired.
  DropExpired(Clock::now());
  auto found = parked_.find(replaced_stream_id);
  if (found == parked_.end()) return false;
  *follow = found->second.follow;
  parked_.erase(found);
  return true;
}

bool SubscriptionCarryOver::Claim(const Owner& owner, Follow* follow) {
  std::lock_guard<std::mutex> lock(mutex_);
  DropExpired(Clock::now());
  auto chosen = parked_.end();
  // The map iterates in ascending stream id. The first participant-id match ends the search;
  // otherwise the lowest-id user-name match wins. Example: entry 5 has user "a", entry 9 has id
  // "p" and user "a"; the owner {"p","a"} gets entry 9.
  for (auto it = parked_.begin(); it != parked_.end(); ++it) {
    const Owner& parked = it->second.owner;
    if (!it->second.by_owner || parked.type != owner.type) continue;
    if (!owner.participant_id.empty() && parked.participant_id == owner.participant_id) {
      chosen = it;
      break;
    }
    if (chosen == parked_.end() && !owner.user_name.empty() &&
        parked.user_name == owner.user_name) {
      chosen = it;
    }
  }
  if (chosen == parked_.end()) return false;
  *follow = chosen->second.follow;
  parked_.erase(chosen);
  return true;
}

bool SubscriptionCarryOver::Release(long stream_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return parked_.erase(stream_id) > 0;
}

void SubscriptionCarryOver::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  parked_.clear();
}

void SubscriptionCarryOver::DropExpired(Clock::time_point now) {
  for (auto it = parked_.begin(); it != parked_.end();) {
    it = it->second.until <= now ? parked_.erase(it) : std::next(it);
  }
}

}  // namespace orvane_sdk
