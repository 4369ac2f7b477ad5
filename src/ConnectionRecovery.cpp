/*
 * Drives one room's recovery from lost connections: the event methods, called from any thread,
 * update a shared phase, kind and key sets under mutex_, and one recovery thread running Run turns
 * that state into IRecoveryWork calls. An episode goes from kWaiting to kPreparing to kAttempting.
 * Each failure returns it to kWaiting with a backoff delay, and success, giving up or Stop return
 * it to kIdle. Every work callback runs with mutex_ released, so each step checks stopped_, phase_
 * and attempt_ again after relocking. A media episode moves keys from lost_ (still to hand to
 * Replace) to pending_ (handed over, awaiting MediaUp or MediaGone) and completes only when both
 * are empty.
 */
#include "ConnectionRecovery.h"

#include <algorithm>

#include "Logger/Logger.h"

namespace orvane_sdk {

namespace {

const char kCategory[] = "ConnectionRecovery";

// Truncates to whole milliseconds; used only for the log text, so a span of 1999.9 ms shows as
// 1999.
long long Milliseconds(ConnectionRecovery::Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

// settings_ is declared before backoff_, so the backoff is built from the default-constructed
// settings and exists even if Configure is never called.
ConnectionRecovery::ConnectionRecovery(IRecoveryWork* work)
    : work_(work), backoff_(std::make_unique<ReconnectBackoff>(settings_)) {}

// Stop must come first: it sets stopped_ and wakes changed_, so Run leaves its wait and returns;
// joining a thread blocked in changed_.wait would never return.
ConnectionRecovery::~ConnectionRecovery() {
  Stop();
  Join();
}

// The backoff is rebuilt from the clamped settings, never from the raw ones, and replacing it
// under the lock keeps FailAttempt from using a half-swapped pointer.
void ConnectionRecovery::Configure(const ReconnectionSettings& settings,
                                   std::function<double()> random01) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = ClampReconnectionSettings(settings);
  backoff_ = std::make_unique<ReconnectBackoff>(settings_, std::move(random01));
}

bool ConnectionRecovery::Enabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_.enabled;
}

ReconnectionSettings ConnectionRecovery::Settings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

// Returns true whenever recovery is on and not stopped, whatever the phase; the event is then
// absorbed into the running episode.
bool ConnectionRecovery::SignallingLost(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_ || !settings_.enabled) return false;
  switch (phase_) {
    case Phase::kIdle:
      BeginEpisode(Kind::kSignalling, reason);
      break;
    case Phase::kWaiting:
    case Phase::kPreparing:
      // The next attempt rejoins in any case; losses of the connections that
      // are being taken down are expected, and a media attempt being prepared
      // gives way to a rejoin.
      if (kind_ == Kind::kMedia) {
        kind_ = Kind::kSignalling;
        reason_ = reason;
      }
      break;
    // Switching kind_ before FailAttempt makes the next attempt a rejoin, even when the running
    // attempt was a media one.
    case Phase::kAttempting:
      kind_ = Kind::kSignalling;
      FailAttempt(reason);
      break;
  }
  return true;
}

bool ConnectionRecovery::MediaLost(const std::string& key, const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_ || !settings_.enabled) return false;
  // A loss while idle starts a media episode with just this key; BeginEpisode clears lost_, so the
  // insert must come after it.
  if (phase_ == Phase::kIdle) {
    BeginEpisode(Kind::kMedia, reason);
    lost_.insert(key);
    return true;
  }
  // A rejoin brings every medium back.
  if (kind_ == Kind::kSignalling) return true;
  // A key handed to Replace that is lost again goes back into lost_; when an attempt is running,
  // it fails so the next one waits for the backoff.
  if (pending_.erase(key) > 0) {
    // Its replacement failed as well.
    lost_.insert(key);
    if (phase_ == Phase::kAttempting) FailAttempt(reason);
    return true;
  }
  // Lost while the episode runs: replaced within the running attempt, or in
  // the next one.
  Logger::getInstance()->logWarning(kCategory, "Connection lost as well: " + reason);
  lost_.insert(key);
  // Wakes Run: during kAttempting its next pass hands the new key to Replace; during kWaiting it
  // goes back to waiting until next_attempt_at_.
  changed_.notify_all();
  return true;
}

void ConnectionRecovery::Rejoined() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a running signalling attempt can end through a rejoin; a confirmation in any other
    // phase or kind is ignored. Reconnected is called after the lock is released.
    if (phase_ != Phase::kAttempting || kind_ != Kind::kSignalling) return;
    EndEpisode("Joined again");
  }
  work_->Reconnected();
}

void ConnectionRecovery::MediaUp(const std::string& key) { MediaSettled(key, false); }

void ConnectionRecovery::MediaGone(const std::string& key) { MediaSettled(key, true); }

void ConnectionRecovery::MediaSettled(const std::string& key, bool gone) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (phase_ == Phase::kIdle || kind_ != Kind::kMedia) return;
    // A medium that is gone need not be replaced either.
    const size_t settled = pending_.erase(key) + (gone ? lost_.erase(key) : 0);
    // A key unknown to the episode, such as MediaUp for a medium that was never lost, changes
    // nothing.
    if (settled == 0) return;
    if (!CompleteMediaIfDone()) return;
  }
  work_->Reconnected();
}

// Caller holds mutex_.
bool ConnectionRecovery::CompleteMediaIfDone() {
  // While an attempt is prepared, the thread itself looks again.
  if (!pending_.empty() || !lost_.empty() || phase_ == Phase::kPreparing) return false;
  EndEpisode("Media connections replaced");
  return true;
}

void ConnectionRecovery::EndEpisode(const std::string& outcome) {
  Logger::getInstance()->logInfo(
      kCategory, outcome + " after " + std::to_string(Milliseconds(Clock::now() - started_)) +
                     " ms, attempt " + std::to_string(attempt_));
  phase_ = Phase::kIdle;
  // episode_ended_ makes Run call Settled on its next pass, outside the lock.
  episode_ended_ = true;
  changed_.notify_all();
}

bool ConnectionRecovery::Active() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return phase_ != Phase::kIdle;
}

bool ConnectionRecovery::SignallingActive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return phase_ != Phase::kIdle && kind_ == Kind::kSignalling;
}

// Does not wait for the thread; a callback already running finishes, and Run exits at its next
// check of stopped_. Later events return false.
void ConnectionRecovery::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  phase_ = Phase::kIdle;
  lost_.clear();
  pending_.clear();
  changed_.notify_all();
}

// The thread object is moved out under the lock and joined without it, because Run needs mutex_ to
// see stopped_ and return.
void ConnectionRecovery::Join() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
}

// Caller holds mutex_. attempt_ = 0 and next_attempt_at_ = started_ make Run start the first
// attempt at once.
void ConnectionRecovery::BeginEpisode(Kind kind, const std::string& reason) {
  Logger::getInstance()->logWarning(kCategory, "Connection lost: " + reason);
  kind_ = kind;
  reason_ = reason;
  attempt_ = 0;
  started_ = Clock::now();
  next_attempt_at_ = started_;
  phase_ = Phase::kWaiting;
  lost_.clear();
  pending_.clear();
  EnsureThread();
  changed_.notify_all();
}

void ConnectionRecovery::FailAttempt(const std::string& reason) {
  // The delay is the one before the next attempt: after attempt 2 fails, DelayBefore(3).
  const auto delay = backoff_->DelayBefore(attempt_ + 1);
  Logger::getInstance()->logWarning(kCategory, "Attempt " + std::to_string(attempt_) +
                                                   " failed: " + reason + "; next in " +
                                                   std::to_string(delay.count()) + " ms");
  reason_ = reason;
  phase_ = Phase::kWaiting;
  next_attempt_at_ = Clock::now() + delay;
  changed_.notify_all();
}

void ConnectionRecovery::EnsureThread() {
  // The thread started by the first episode stays for all later ones until Stop.
  if (thread_.joinable()) return;
  thread_ = std::thread(&ConnectionRecovery::Run, this);
}

// The checks run in a fixed order on each pass: Settled is due, then idle, then the total limit,
// then waiting, then the running attempt. A give-up therefore wins over a pending attempt start.
void ConnectionRecovery::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopped_) {
    if (episode_ended_) {
      episode_ended_ = false;
      lock.unlock();
      work_->Settled();
      lock.lock();
      continue;
    }
    if (phase_ == Phase::kIdle) {
      changed_.wait(lock);
      continue;
    }
    const auto now = Clock::now();
    // The total limit counts from the episode start, across all attempts and delays.
    const auto give_up_at = started_ + std::chrono::milliseconds(settings_.totalLimitMs);
    if (now >= give_up_at) {
      // For example, totalLimitMs 30500 with 1 attempt gives "within 30.5 s (1 attempt)"; with 0
      // attempts, "(0 attempts)".
      const std::string message =
          "Could not recover the connection within " +
          std::to_string(settings_.totalLimitMs / 1000) + "." +
          std::to_string(settings_.totalLimitMs % 1000 / 100) + " s (" +
          std::to_string(attempt_) + (attempt_ == 1 ? " attempt): " : " attempts): ") + reason_;
      Logger::getInstance()->logError(kCategory, message);
      phase_ = Phase::kIdle;
      lost_.clear();
      pending_.clear();
      // Setting episode_ended_ here makes Settled follow GiveUp on the next pass.
      episode_ended_ = true;
      lock.unlock();
      work_->GiveUp(message);
      lock.lock();
      continue;
    }
    if (phase_ == Phase::kWaiting) {
      if (now < next_attempt_at_) {
        // Sleeps until the attempt is due or the episode must give up, whichever comes first; any
        // event wakes it earlier.
        changed_.wait_until(lock, std::min(next_attempt_at_, give_up_at));
      } else {
        StartAttempt(lock);
      }
      continue;
    }
    // Attempting.
    if (kind_ == Kind::kMedia && !lost_.empty()) {
      // The keys are copied before unlocking because lost_ may change while Replace runs; moving
      // them to pending_ marks them as awaiting an outcome.
      std::vector<std::string> keys(lost_.begin(), lost_.end());
      pending_.insert(lost_.begin(), lost_.end());
      lost_.clear();
      lock.unlock();
      work_->Replace(keys);
      lock.lock();
      continue;
    }
    if (now >= attempt_deadline_) {
      if (kind_ == Kind::kMedia) {
        // Keys still pending when the attempt limit passes go back to lost_, so the next attempt
        // replaces them again.
        lost_.insert(pending_.begin(), pending_.end());
        pending_.clear();
      }
      FailAttempt("the attempt did not complete within " +
                  std::to_string(settings_.attemptLimitMs) + " ms");
      continue;
    }
    changed_.wait_until(lock, std::min(attempt_deadline_, give_up_at));
  }
}

void ConnectionRecovery::StartAttempt(std::unique_lock<std::mutex>& lock) {
  ++attempt_;
  const int attempt = attempt_;
  const Kind kind = kind_;
  const std::string reason = reason_;
  // kPreparing marks that the callbacks run without the lock; meanwhile events may only change
  // kind_, reason_ and lost_, and no media completion can end the episode.
  phase_ = Phase::kPreparing;
  lock.unlock();
  work_->Reconnecting(reason, attempt);
  if (kind == Kind::kSignalling) work_->TearDown();
  lock.lock();
  // Stop during Reconnecting or TearDown leaves nothing more to do.
  if (stopped_ || phase_ != Phase::kPreparing) return;
  if (kind_ != kind) {
    // A signalling loss came while a media attempt was prepared: rejoin now.
    phase_ = Phase::kWaiting;
    next_attempt_at_ = Clock::now();
    return;
  }
  phase_ = Phase::kAttempting;
  // The attempt limit counts from after Reconnecting and TearDown have returned.
  attempt_deadline_ = Clock::now() + std::chrono::milliseconds(settings_.attemptLimitMs);
  if (kind == Kind::kSignalling) {
    lock.unlock();
    std::string error;
    const bool started = work_->Rejoin(&error);
    lock.lock();
    // The attempt_ and phase checks skip the failure when Rejoined already ended this attempt, or
    // when a loss already failed it and a newer attempt began.
    if (!started && !stopped_ && phase_ == Phase::kAttempting && attempt_ == attempt) {
      FailAttempt(error);
    }
    return;
  }
  // Covers MediaGone arriving during kPreparing: MediaSettled erased the key but could not
  // complete while preparing, so the episode ends here.
  if (CompleteMediaIfDone()) {
    // What was lost is gone meanwhile: nothing to replace.
    lock.unlock();
    work_->Reconnected();
    lock.lock();
  }
  // The loop hands the lost keys to Replace.
}

}  // namespace orvane_sdk
