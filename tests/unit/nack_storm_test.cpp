// When receivers' requests for resent video add up to a storm that a key
// frame serves better, and how many packets a NACK names.

#include "media_elements/NackStorm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

using orvane_sdk::media_elements::NackStorm;
using namespace std::chrono_literals;

TEST(NackStorm, CountsThePacketsEachEntryAndItsMaskName) {
  struct Case {
    std::vector<uint8_t> fci;
    size_t packets;
  };
  const Case cases[] = {
      {{}, 0},
      {{0x12, 0x34, 0x00, 0x00}, 1},                          // one packet
      {{0x12, 0x34, 0xFF, 0xFF}, 17},                         // and the 16 after it
      {{0x00, 0x01, 0x00, 0x05, 0x00, 0x40, 0x80, 0x00}, 5},  // 1 + 2, then 1 + 1
      {{0x00, 0x01, 0x00, 0x00, 0x00, 0x02}, 1},              // a cut-off entry counts nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NackStorm::CountNacked(c.fci.data(), c.fci.size()), c.packets) << c.fci.size();
  }
  EXPECT_EQ(NackStorm::CountNacked(nullptr, 8), 0u);
}

TEST(NackStorm, AKeyFrameOnceTheWindowHoldsTheLimitThenQuietForAWhile) {
  NackStorm storm(NackStorm::Limits{100, 1000ms, 1000ms});
  const auto t0 = NackStorm::Clock::time_point() + 10s;
  // Steady light loss never adds up: what left the window no longer counts.
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(storm.Asked(10, t0 + i * 200ms)) << i;
  const auto t1 = t0 + 20s;
  EXPECT_FALSE(storm.Asked(60, t1));
  EXPECT_TRUE(storm.Asked(40, t1 + 100ms));  // 100 within the window
  // The same storm's later requests do not force another at once.
  EXPECT_FALSE(storm.Asked(150, t1 + 300ms));
  // After the quiet time, a new storm does.
  EXPECT_TRUE(storm.Asked(150, t1 + 1200ms));
  EXPECT_FALSE(storm.Asked(0, t1 + 5s));
}
