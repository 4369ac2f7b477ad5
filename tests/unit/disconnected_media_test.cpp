// Which disconnected media connections a loss takes along, and when a
// disconnection's check still finds it lasting.

#include "DisconnectedMedia.h"

#include <gtest/gtest.h>

#include <vector>

using orvane_sdk::DisconnectedMedia;

TEST(DisconnectedMedia, OnlyTheLatestCheckOfADisconnectionThatLastsFindsIt) {
  DisconnectedMedia media;
  // Disconnected, connected again, disconnected again: the first check is void.
  const unsigned long first = media.Began(7);
  media.Ended(7);
  const unsigned long second = media.Began(7);
  EXPECT_FALSE(media.Lasted(7, first));
  EXPECT_TRUE(media.Lasted(7, second));
  // Once lost, it is no longer watched: a second report of it finds nothing.
  EXPECT_FALSE(media.Lasted(7, second));
  // A disconnection that ended before its check is no loss.
  const unsigned long third = media.Began(8);
  media.Ended(8);
  EXPECT_FALSE(media.Lasted(8, third));
}

TEST(DisconnectedMedia, ALossTakesAlongEveryConnectionStillDisconnected) {
  DisconnectedMedia media;
  const unsigned long camera = media.Began(1);
  const unsigned long subscription = media.Began(2);
  media.Began(3);
  media.Ended(3);  // came back on its own: not taken along
  ASSERT_TRUE(media.Lasted(1, camera));
  EXPECT_EQ(media.TakeAll(), std::vector<long>{2});
  // Taken along, its own check later finds nothing: it is not lost twice.
  EXPECT_FALSE(media.Lasted(2, subscription));
  EXPECT_TRUE(media.TakeAll().empty());
}

TEST(DisconnectedMedia, ClearedWhenTheConnectionsAreTakenDown) {
  DisconnectedMedia media;
  const unsigned long check = media.Began(4);
  media.Clear();
  EXPECT_FALSE(media.Lasted(4, check));
  EXPECT_TRUE(media.TakeAll().empty());
}
