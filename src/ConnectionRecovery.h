#ifndef ORVANE_SDK_CONNECTION_RECOVERY_H
#define ORVANE_SDK_CONNECTION_RECOVERY_H

// One room's recovery from lost connections: when an attempt starts, how long
// it may run, when the room gives up. The room does the work (IRecoveryWork).
//
//   1. A loss starts an episode unless one runs. SignallingLost: the room must
//      join again; MediaLost(key): only that media connection is replaced,
//      over the live signalling. A signalling loss during a media episode
//      makes it a signalling one; a media loss during a signalling episode is
//      covered by the rejoin.
//   2. The recovery thread runs the attempts: the first at once, later ones
//      after ReconnectBackoff's delay. Before each it calls Reconnecting
//      (reason, number); a signalling attempt then calls TearDown and Rejoin,
//      a media attempt Replace with the lost keys (and, while it runs, with
//      keys lost meanwhile).
//   3. Outcomes come from the room's threads: Rejoined (the media server
//      confirmed the join), MediaUp(key), MediaGone(key) (nothing left to
//      replace). The one that completes the episode calls Reconnected on its
//      own thread. A loss while an attempt runs (of the attempt's connections,
//      or of a replaced medium again), a failed Rejoin and the attempt limit
//      end the attempt; the next one follows.
//   4. The total limit passing ends the episode with GiveUp(message).
//   5. After an episode the thread calls Settled (left-overs may go). Stop
//      (Disconnect, destruction) ends everything at once; Join waits for the
//      thread.
//
// Threads: the events come from any thread and return at once; the work runs
// on the recovery thread, and Reconnected on the thread of the completing
// event, without mutex_ held. mutex_ is a leaf lock. The thread is started by
// the first loss and owned (stopped, joined) by this object.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ReconnectBackoff.h"
#include "orvane_sdk/reconnection.h"

namespace orvane_sdk {

class IRecoveryWork {
 public:
  virtual ~IRecoveryWork() = default;
  virtual void Reconnecting(const std::string& reason, int attempt) = 0;
  // Closes the lost signalling and takes down what depended on it.
  virtual void TearDown() = 0;
  // Starts joining again; false, with the reason, when that failed at once.
  virtual bool Rejoin(std::string* error) = 0;
  // Replaces these lost media connections over the live signalling.
  virtual void Replace(const std::vector<std::string>& keys) = 0;
  virtual void Reconnected() = 0;
  virtual void GiveUp(const std::string& message) = 0;
  virtual void Settled() = 0;
};

class ConnectionRecovery {
 public:
  using Clock = std::chrono::steady_clock;

  // work: not owned; must outlive this object's thread (Join).
  explicit ConnectionRecovery(IRecoveryWork* work);
  ~ConnectionRecovery();

  ConnectionRecovery(const ConnectionRecovery&) = delete;
  ConnectionRecovery& operator=(const ConnectionRecovery&) = delete;

  // Before the first loss. random01: see ReconnectBackoff.
  void Configure(const ReconnectionSettings& settings, std::function<double()> random01 = nullptr);
  bool Enabled() const;
  ReconnectionSettings Settings() const;

  // False when the recovery does not take the loss (off, or stopped): the
  // caller ends the room as before.
  bool SignallingLost(const std::string& reason);
  bool MediaLost(const std::string& key, const std::string& reason);
  void Rejoined();
  void MediaUp(const std::string& key);
  void MediaGone(const std::string& key);

  // An episode runs; SignallingActive: one that rebuilds the signalling.
  bool Active() const;
  bool SignallingActive() const;

  void Stop();
  // Waits for the thread to end; not from the thread itself.
  void Join();

 private:
  enum class Phase { kIdle, kWaiting, kPreparing, kAttempting };
  enum class Kind { kMedia, kSignalling };

  void Run();
  // Each takes the lock held on mutex_ and may release it while the work runs.
  void StartAttempt(std::unique_lock<std::mutex>& lock);
  void BeginEpisode(Kind kind, const std::string& reason);
  void FailAttempt(const std::string& reason);
  // A medium replaced (gone: or no longer to be replaced); may end the episode.
  void MediaSettled(const std::string& key, bool gone);
  // Ends the episode when nothing is left to replace; true when it did.
  bool CompleteMediaIfDone();
  // The episode succeeded (logged with its duration); Settled is due.
  void EndEpisode(const std::string& outcome);
  void EnsureThread();

  IRecoveryWork* const work_;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  ReconnectionSettings settings_;
  std::unique_ptr<ReconnectBackoff> backoff_;
  std::thread thread_;
  bool stopped_ = false;
  bool episode_ended_ = false;  // Settled is due
  Phase phase_ = Phase::kIdle;
  Kind kind_ = Kind::kSignalling;
  std::string reason_;
  int attempt_ = 0;
  Clock::time_point started_;
  Clock::time_point next_attempt_at_;
  Clock::time_point attempt_deadline_;
  std::set<std::string> lost_;     // media to replace in the next (or running) attempt
  std::set<std::string> pending_;  // media being replaced
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_CONNECTION_RECOVERY_H
