/*
 * Checks IceHolder, which keeps a stream's ICE candidates until AllowToSend(true) and then passes
 * them to the observer's OnIceCandidateCreated. DeliveryObserver records each delivery and fails
 * if two deliveries overlap. The tests use it to prove order, delivery of each candidate exactly
 * once, and calls that never overlap. This is checked first on one thread, then with producer
 * threads racing against the call that allows sending.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_elements/IceHolder.h"
#include "support/event_log.h"
#include "support/recording_stream_observer.h"

using orvane_sdk::IceCandidate;
using orvane_sdk::IceHolder;

namespace {

// Records deliveries with the thread state the holder must guarantee.
class DeliveryObserver : public orvane_test::RecordingStreamObserver {
 public:
  DeliveryObserver() : RecordingStreamObserver(&log_) {}

  // Checking the counter before taking mutex_ catches two deliveries running at the same time,
  // which the lock alone would hide by serialising them.
  void OnIceCandidateCreated(std::string streamId, int lineIndex, std::string msid,
                             std::string candidate) override {
    // Two deliveries never overlap: the holder delivers under its lock.
    EXPECT_EQ(in_delivery_.fetch_add(1), 0);
    std::lock_guard<std::mutex> lock(mutex_);
    delivered_.push_back({streamId, lineIndex, msid, candidate});
    in_delivery_.fetch_sub(1);
  }

  struct Delivery {
    std::string stream_id;
    int line_index;
    std::string msid;
    std::string candidate;
  };
  // Returns a copy taken under the lock, so the test can read it while producer threads are still
  // delivering.
  std::vector<Delivery> Delivered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
  }

 private:
  orvane_test::EventLog log_;
  std::atomic<int> in_delivery_{0};
  std::mutex mutex_;
  std::vector<Delivery> delivered_;  // guarded by mutex_
};

TEST(IceHolder, HoldsUntilAllowedThenDeliversOldestFirstAndAtOnce) {
  DeliveryObserver observer;
  IceHolder holder("42", &observer);
  holder.Add(0, "0", "candidate:1 1 udp 1 127.0.0.1 1000 typ host");
  holder.Add(IceCandidate(1, "1", "candidate:2 1 udp 1 127.0.0.1 1001 typ host"));
  // AllowToSend(false) keeps the queue held; nothing reaches the observer.
  holder.AllowToSend(false);
  EXPECT_TRUE(observer.Delivered().empty());

  holder.AllowToSend(true);
  auto delivered = observer.Delivered();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].stream_id, "42");
  EXPECT_EQ(delivered[0].line_index, 0);
  EXPECT_EQ(delivered[0].msid, "0");
  EXPECT_EQ(delivered[0].candidate, "candidate:1 1 udp 1 127.0.0.1 1000 typ host");
  EXPECT_EQ(delivered[1].line_index, 1);
  EXPECT_EQ(delivered[1].msid, "1");

  // Once sending, a candidate is delivered from within its own Add, and the
  // drained queue is not delivered again.
  holder.Add(1, "1", "candidate:3 1 udp 1 127.0.0.1 1002 typ host");
  delivered = observer.Delivered();
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[2].candidate, "candidate:3 1 udp 1 127.0.0.1 1002 typ host");
  // A second allow after the queue was drained delivers nothing new, so the count stays 3.
  holder.AllowToSend(true);
  EXPECT_EQ(observer.Delivered().size(), 3u);
}

TEST(IceHolder, DeliversEveryCandidateExactlyOnceInOrderAcrossThreads) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 300;
  // Over 20 rounds, round * 50 yields move the allow call from almost at once to later in the
  // gathering, so it lands at different points against the producers.
  for (int round = 0; round < 20; ++round) {
    DeliveryObserver observer;
    IceHolder holder("7", &observer);
    std::atomic<int> ready{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        // All five threads count themselves in and wait until the count is 5, so the producers and
        // the allower start together.
        ready.fetch_add(1);
        while (ready.load() < kProducers + 1) std::this_thread::yield();
        for (int i = 0; i < kPerProducer; ++i) {
          // Each candidate carries its producer as line index and msid, and its sequence number as
          // text, so the check below can rebuild each producer's order.
          holder.Add(p, std::to_string(p), std::to_string(i));
        }
      });
    }
    // The room allows sending while candidates are still being gathered.
    std::thread allower([&] {
      ready.fetch_add(1);
      while (ready.load() < kProducers + 1) std::this_thread::yield();
      for (int spin = 0; spin < round * 50; ++spin) std::this_thread::yield();
      holder.AllowToSend(true);
    });
    for (auto& producer : producers) producer.join();
    allower.join();

    const auto delivered = observer.Delivered();
    ASSERT_EQ(delivered.size(), static_cast<size_t>(kProducers * kPerProducer)) << round;
    // operator[] starts each producer at 0. Every delivery must carry exactly the next number, so
    // a duplicate, a gap or a reordering fails. For example, producer 2's candidates must read
    // "0", "1", "2" and so on. Together with the size check, this proves each candidate was
    // delivered exactly once.
    std::map<int, int> next;  // per producer: the sequence number expected next
    for (const auto& d : delivered) {
      ASSERT_EQ(d.msid, std::to_string(d.line_index));
      ASSERT_EQ(d.candidate, std::to_string(next[d.line_index])) << "producer " << d.line_index;
      ++next[d.line_index];
    }
  }
}

}  // namespace
