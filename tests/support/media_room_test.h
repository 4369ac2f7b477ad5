#ifndef ORVANE_TESTS_SUPPORT_MEDIA_ROOM_TEST_H
#define ORVANE_TESTS_SUPPORT_MEDIA_ROOM_TEST_H

// The fixture of the media suites on the local conference service (see
// support/conference_service_test.h): media on loopback and the library log
// captured for the whole suite; library clients join a room with Join, may
// push frames with Push, and after each test stop pushing, leave, and are
// checked to have been told so.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/conference_service_test.h"
#include "support/frame_pusher.h"
#include "support/log_capture.h"
#include "support/room_member.h"

namespace orvane_test {

template <const char* kConfig>
class MediaRoomTest : public ConferenceServiceTest<kConfig> {
 protected:
  static void SetUpTestSuite() {
    LogCapture::Start();
    UseLoopbackMedia();
    ConferenceServiceTest<kConfig>::SetUpTestSuite();
  }

  void TearDown() override {
    pushers_.clear();
    for (auto& member : members_) member->client->Disconnect();
    for (auto& member : members_) {
      EXPECT_TRUE(member->observer.WaitFor("OnRoomDisconnected", 1, std::chrono::seconds(30)));
    }
    members_.clear();
  }

  RoomMember& Join(const std::string& room, const std::string& user, const std::string& password,
                   orvane_sdk::SourceMode mode, const orvane_sdk::OrvaneSettings& settings) {
    members_.push_back(std::make_unique<RoomMember>());
    RoomMember& member = *members_.back();
    member.client = JoinRoom(this->service_->Host(), room, user, password, &member.observer, mode,
                             settings);
    return member;
  }

  // Starts pushing frames into the member's publication until the test ends.
  template <typename... Args>
  FramePusher& Push(RoomMember& member, Args&&... args) {
    pushers_.push_back(std::make_unique<FramePusher>(member.client, std::forward<Args>(args)...));
    return *pushers_.back();
  }

  // Outlives the clients, whose subscriptions deliver to it until they
  // disconnect.
  FrameRecorder seen_;
  std::vector<std::unique_ptr<RoomMember>> members_;
  std::vector<std::unique_ptr<FramePusher>> pushers_;
};

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_MEDIA_ROOM_TEST_H
