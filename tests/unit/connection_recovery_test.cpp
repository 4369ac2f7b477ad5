// The timing and the course of a room's recovery from lost connections:
// back-off delays, the attempts the recovery asks the room for, completion,
// giving up and stopping. The room's side is a recording stand-in.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionRecovery.h"
#include "ReconnectBackoff.h"
#include "SubscriptionCarryOver.h"
#include "support/event_log.h"

namespace {

using namespace std::chrono_literals;
using orvane_sdk::ConnectionRecovery;
using orvane_sdk::ReconnectBackoff;
using orvane_sdk::ReconnectionSettings;
using orvane_test::EventLog;

// Joins the recorded events into indented lines, so a failing assertion prints the whole sequence
// the recovery produced.
std::string Dump(const EventLog& log) {
  std::string text;
  for (const auto& event : log.Events()) text += "\n  " + event;
  return text;
}

// Sets only the three back-off fields; every other field keeps the default of
// ReconnectionSettings.
ReconnectionSettings Timing(int first, int max, double jitter) {
  ReconnectionSettings settings;
  settings.firstRetryDelayMs = first;
  settings.maxRetryDelayMs = max;
  settings.retryJitter = jitter;
  return settings;
}

TEST(ReconnectBackoffTest, DoublesFromTheFirstDelayUpToTheCap) {
  struct Case {
    double random;
    std::vector<long long> expected;  // attempts 1, 2, 3, ...
  };
  // The expected values imply that attempt 1 has no delay and attempt n starts at first * 2^(n-2),
  // capped at the maximum. The random draw then scales it by between half and one and a half, and
  // the result is capped again and truncated. For 0.999999, attempt 2 gives 500 * 1.499999 =
  // 749.9995, so 749. Attempt 5 gives about 6000, which is cut to 5000.
  const Case cases[] = {
      {0.5, {0, 500, 1000, 2000, 4000, 5000, 5000}},  // no spread
      {0.0, {0, 250, 500, 1000, 2000, 2500, 2500}},   // the lowest: half
      {0.999999, {0, 749, 1499, 2999, 5000, 5000, 5000}},
  };
  for (const Case& c : cases) {
    // The lambda replaces the random source, so each case fixes the draw; it captures by reference
    // and reads c.random of the current case.
    ReconnectBackoff backoff(Timing(500, 5000, 0.5), [&] { return c.random; });
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(backoff.DelayBefore(static_cast<int>(i + 1)).count(), c.expected[i])
          << "random " << c.random << " attempt " << i + 1;
    }
  }
  // Attempt 1000 would mean 2^998 times the first delay; with no jitter the expected result is
  // just the cap.
  ReconnectBackoff far(Timing(500, 5000, 0.0));
  EXPECT_EQ(far.DelayBefore(1000).count(), 5000);
}

TEST(ReconnectBackoffTest, SettingsOutOfRangeAreClamped) {
  // A NaN jitter and negative delays and limits are all expected to clamp to zero.
  ReconnectionSettings wild = Timing(-5, -10, std::numeric_limits<double>::quiet_NaN());
  wild.totalLimitMs = -1;
  wild.attemptLimitMs = -1;
  wild.mediaDisconnectedLimitMs = -1;
  wild.moderationKeepAliveMs = -1;
  const ReconnectionSettings clamped = orvane_sdk::ClampReconnectionSettings(wild);
  EXPECT_EQ(clamped.firstRetryDelayMs, 0);
  EXPECT_EQ(clamped.maxRetryDelayMs, 0);
  EXPECT_EQ(clamped.retryJitter, 0.0);
  EXPECT_EQ(clamped.totalLimitMs, 0);
  EXPECT_EQ(clamped.attemptLimitMs, 0);
  EXPECT_EQ(clamped.mediaDisconnectedLimitMs, 0);
  EXPECT_EQ(clamped.moderationKeepAliveMs, 0);
  // A maximum below the first delay is raised to the first delay (100 becomes 800), and a jitter
  // above 1 is cut to 1.
  EXPECT_EQ(orvane_sdk::ClampReconnectionSettings(Timing(800, 100, 7.0)).maxRetryDelayMs, 800);
  EXPECT_EQ(orvane_sdk::ClampReconnectionSettings(Timing(800, 100, 7.0)).retryJitter, 1.0);

  // The process-wide settings are stored clamped.
  orvane_sdk::SetReconnectionSettings(wild);
  EXPECT_EQ(orvane_sdk::GetReconnectionSettings().maxRetryDelayMs, 0);
  // Restores the defaults so the process-wide value does not carry into later tests; the defaults
  // are switched on with a 60000 ms total limit.
  orvane_sdk::SetReconnectionSettings(ReconnectionSettings());
  EXPECT_TRUE(orvane_sdk::GetReconnectionSettings().enabled);
  EXPECT_EQ(orvane_sdk::GetReconnectionSettings().totalLimitMs, 60000);
}

// The room's side: records every call; Rejoin succeeds or fails as told.
class RecordingWork : public orvane_sdk::IRecoveryWork {
 public:
  // Each callback only appends a line to the log; the tests assert on those lines by prefix and
  // count.
  void Reconnecting(const std::string& reason, int attempt) override {
    log.Record("Reconnecting " + std::to_string(attempt) + " " + reason);
  }
  void TearDown() override { log.Record("TearDown"); }
  // When rejoin_starts is false, the attempt fails at once with the error "refused", which drives
  // the retry and give-up paths.
  bool Rejoin(std::string* error) override {
    log.Record("Rejoin");
    if (!rejoin_starts) *error = "refused";
    return rejoin_starts;
  }
  void Replace(const std::vector<std::string>& keys) override {
    std::string text = "Replace";
    for (const auto& key : keys) text += " " + key;
    log.Record(text);
  }
  void Reconnected() override { log.Record("Reconnected"); }
  void GiveUp(const std::string& message) override { log.Record("GiveUp " + message); }
  void Settled() override { log.Record("Settled"); }

  EventLog log;
  // Atomic because the test thread writes it while the recovery's own thread may be calling
  // Rejoin.
  std::atomic<bool> rejoin_starts{true};
};

class ConnectionRecoveryTest : public ::testing::Test {
 protected:
  // A first delay of 50 ms, a cap of 100 ms and no jitter make the retries 0, 50, 100, 100 ms
  // apart. The default limits of 10 s total and 5 s per attempt are only reached in tests that
  // lower them.
  void Configure(int total_limit_ms = 10000, int attempt_limit_ms = 5000) {
    ReconnectionSettings settings = Timing(50, 100, 0.0);
    settings.totalLimitMs = total_limit_ms;
    settings.attemptLimitMs = attempt_limit_ms;
    recovery_.Configure(settings);
  }
  // Blocks for up to 5 s until the log holds count events starting with prefix; false means the
  // recovery never got there.
  bool WaitFor(const std::string& prefix, size_t count = 1) {
    return work_.log.WaitFor(prefix, count, 5s);
  }

  RecordingWork work_;
  ConnectionRecovery recovery_{&work_};
};

TEST_F(ConnectionRecoveryTest, SignallingLossRejoinsOnceAndCompletesOnTheJoin) {
  Configure();
  // True means the loss was taken; the expected sequence opens with Reconnecting, TearDown and
  // Rejoin.
  ASSERT_TRUE(recovery_.SignallingLost("socket closed"));
  ASSERT_TRUE(WaitFor("Rejoin"));
  EXPECT_TRUE(recovery_.SignallingActive());
  // A loss while an attempt runs ends that attempt; the next one follows.
  EXPECT_TRUE(recovery_.SignallingLost("moderation closed"));
  ASSERT_TRUE(WaitFor("Rejoin", 2));
  recovery_.Rejoined();
  ASSERT_TRUE(WaitFor("Settled"));
  ASSERT_TRUE(WaitFor("Reconnected"));
  EXPECT_FALSE(recovery_.Active());
  // Reconnected (on the thread of the join) and Settled (on the recovery's) in either order.
  std::vector<std::string> events = work_.log.Events();
  // Eight events: the six fixed ones below plus Reconnected and Settled, whose order is not fixed,
  // so only the first six are compared.
  ASSERT_EQ(events.size(), 8u) << Dump(work_.log);
  events.resize(6);
  EXPECT_EQ(events, (std::vector<std::string>{"Reconnecting 1 socket closed", "TearDown",
                                              "Rejoin", "Reconnecting 2 moderation closed",
                                              "TearDown", "Rejoin"}));
  // A late confirmation is no second recovery.
  recovery_.Rejoined();
  EXPECT_EQ(work_.log.Count("Reconnected"), 1u);
}

TEST_F(ConnectionRecoveryTest, FailedAttemptsRetryUntilTheLimitThenGiveUpOnce) {
  // A total limit of 600 ms with every Rejoin refused; the give-up message gives the limit in
  // seconds, so 600 ms appears as "0.6 s".
  Configure(600);
  work_.rejoin_starts = false;
  ASSERT_TRUE(recovery_.SignallingLost("reset"));
  ASSERT_TRUE(WaitFor("GiveUp"));
  ASSERT_TRUE(WaitFor("Settled"));
  EXPECT_GE(work_.log.Count("Rejoin"), 3u);  // 0, 50, 100, 100, ... ms apart
  EXPECT_EQ(work_.log.Count("GiveUp Could not recover the connection within 0.6 s"), 1u)
      << Dump(work_.log);
  EXPECT_EQ(work_.log.Count("Reconnected"), 0u);
  EXPECT_FALSE(recovery_.Active());
}

TEST_F(ConnectionRecoveryTest, AnAttemptThatDoesNotCompleteMakesWayForTheNext) {
  // The limit is 300 ms per attempt. Rejoin succeeds but Rejoined is never called, so after 300 ms
  // the attempt ends and attempt 2 starts with that timeout as its reason.
  Configure(10000, 300);
  ASSERT_TRUE(recovery_.SignallingLost("silent"));
  ASSERT_TRUE(WaitFor("Reconnecting 2 the attempt did not complete within 300 ms"))
      << Dump(work_.log);
  ASSERT_TRUE(WaitFor("Rejoin", 2));
  recovery_.Rejoined();
  ASSERT_TRUE(WaitFor("Reconnected"));
}

TEST_F(ConnectionRecoveryTest, MediaLossReplacesOnlyThatMediumUntilItIsUp) {
  Configure();
  // A media loss asks the room only to Replace the named medium, with no TearDown or Rejoin, so
  // SignallingActive stays false.
  ASSERT_TRUE(recovery_.MediaLost("subscription:7", "ICE failed"));
  ASSERT_TRUE(WaitFor("Replace subscription:7"));
  EXPECT_FALSE(recovery_.SignallingActive());
  // Lost meanwhile: replaced within the same attempt.
  ASSERT_TRUE(recovery_.MediaLost("camera", "ICE failed"));
  ASSERT_TRUE(WaitFor("Replace camera"));
  // The recovery completes once each replaced medium has been reported either up or gone, giving
  // one Reconnecting and one Reconnected for both losses.
  recovery_.MediaUp("subscription:7");
  recovery_.MediaGone("camera");
  ASSERT_TRUE(WaitFor("Settled"));
  EXPECT_EQ(work_.log.Count("Reconnecting"), 1u);
  EXPECT_EQ(work_.log.Count("Reconnected"), 1u);
  EXPECT_EQ(work_.log.Count("TearDown"), 0u);
}

TEST_F(ConnectionRecoveryTest, SignallingLossDuringAMediaRecoveryRejoins) {
  Configure();
  ASSERT_TRUE(recovery_.MediaLost("camera", "ICE failed"));
  ASSERT_TRUE(WaitFor("Replace camera"));
  // A signalling loss while media is being replaced escalates to a full rejoin.
  ASSERT_TRUE(recovery_.SignallingLost("socket closed"));
  ASSERT_TRUE(WaitFor("Rejoin"));
  // The rejoin brings every medium back; a media report of the old one is no completion.
  recovery_.MediaUp("camera");
  EXPECT_EQ(work_.log.Count("Reconnected"), 0u);
  recovery_.Rejoined();
  ASSERT_TRUE(WaitFor("Reconnected"));
}

TEST_F(ConnectionRecoveryTest, StopEndsARecoveryAtOnce) {
  Configure();
  work_.rejoin_starts = false;
  ASSERT_TRUE(recovery_.SignallingLost("reset"));
  // Two refused Rejoins show that the retry loop is running when Stop is called.
  ASSERT_TRUE(WaitFor("Rejoin", 2));
  const auto start = std::chrono::steady_clock::now();
  // Stop followed by Join must return within 1 s even though a retry is pending.
  recovery_.Stop();
  recovery_.Join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  const size_t attempts = work_.log.Count("Reconnecting");
  // After Stop, new losses of either kind are refused.
  EXPECT_FALSE(recovery_.SignallingLost("again"));
  EXPECT_FALSE(recovery_.MediaLost("camera", "again"));
  // 200 ms is longer than the 100 ms cap, so any retry still scheduled would show up in the count.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(work_.log.Count("Reconnecting"), attempts);
  EXPECT_EQ(work_.log.Count("GiveUp"), 0u);
  EXPECT_EQ(work_.log.Count("Reconnected"), 0u);
}

TEST_F(ConnectionRecoveryTest, SwitchedOffTakesNoLoss) {
  ReconnectionSettings settings;
  settings.enabled = false;
  // Only enabled changes from the defaults; with it off, neither kind of loss starts a recovery.
  recovery_.Configure(settings);
  EXPECT_FALSE(recovery_.SignallingLost("reset"));
  EXPECT_FALSE(recovery_.MediaLost("camera", "ICE failed"));
  EXPECT_FALSE(recovery_.Active());
}

TEST(SubscriptionCarryOverTest, ASubscriptionGoesToTheSameOwnersNextStreamOfItsType) {
  using orvane_sdk::SubscriptionCarryOver;
  using Owner = SubscriptionCarryOver::Owner;
  struct Dummy : orvane_sdk::IStreamSubscriber {
    void OnVideoFrame(unsigned char*, size_t, size_t, orvane_sdk::VideoOrientation) override {}
    void OnAudioFrame(unsigned char*, size_t, int, int) override {}
  } camera_view, screen_view, expired_view;
  // Live entries expire 10 s from now; the third entry's deadline is already now, so it is expired
  // by the first claim.
  const auto later = SubscriptionCarryOver::Clock::now() + 10s;
  SubscriptionCarryOver carry;
  // Park takes an id, the owner (participant id, name, stream type) and the subscription. Claims
  // below match the owner's type and either its participant id or its name.
  carry.Park(1, Owner{"p1", "alice", orvane_sdk::eWebCam}, {{}, &camera_view}, later);
  carry.Park(2, Owner{"p1", "alice", orvane_sdk::eScreen}, {{}, &screen_view}, later);
  carry.Park(3, Owner{"p2", "carol", orvane_sdk::eWebCam}, {{}, &expired_view},
             SubscriptionCarryOver::Clock::now());

  SubscriptionCarryOver::Follow follow;
  EXPECT_FALSE(carry.Claim(Owner{"p9", "bob", orvane_sdk::eWebCam}, &follow));
  EXPECT_FALSE(carry.Claim(Owner{"p2", "carol", orvane_sdk::eWebCam}, &follow));  // expired
  // alice joined again with a new participant id: found by her name.
  ASSERT_TRUE(carry.Claim(Owner{"p7", "alice", orvane_sdk::eScreen}, &follow));
  EXPECT_EQ(follow.subscriber, &screen_view);
  // An empty name with the same participant id p1 is matched by id.
  ASSERT_TRUE(carry.Claim(Owner{"p1", "", orvane_sdk::eWebCam}, &follow));
  EXPECT_EQ(follow.subscriber, &camera_view);
  EXPECT_FALSE(carry.Claim(Owner{"p1", "alice", orvane_sdk::eWebCam}, &follow));  // claimed

  // Release removes a parked entry by id; the second Release finds nothing, and nothing is left to
  // claim.
  carry.Park(4, Owner{"p1", "alice", orvane_sdk::eWebCam}, {{}, &camera_view}, later);
  EXPECT_TRUE(carry.Release(4));
  EXPECT_FALSE(carry.Release(4));
  EXPECT_FALSE(carry.Claim(Owner{"p1", "alice", orvane_sdk::eWebCam}, &follow));

  // Removed by the server: only the stream that says it replaces it takes it.
  carry.ParkForSuccessor(5, {{}, &camera_view}, later);
  EXPECT_FALSE(carry.Claim(Owner{"p1", "alice", orvane_sdk::eWebCam}, &follow));
  EXPECT_FALSE(carry.ClaimSuccessor(6, &follow));
  ASSERT_TRUE(carry.ClaimSuccessor(5, &follow));
  EXPECT_EQ(follow.subscriber, &camera_view);
  EXPECT_FALSE(carry.ClaimSuccessor(5, &follow));
}

}  // namespace
