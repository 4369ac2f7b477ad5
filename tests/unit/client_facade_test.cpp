#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "MainLoop.h"
#include "OrvaneClient.h"
#include "orvane_sdk/orvane_sdk.h"
#include "support/recording_observer.h"

using orvane_sdk::IOrvaneClientPtr;
using orvane_sdk::OrvaneFactory;
using orvane_test::RecordingObserver;

namespace {

// Names of this process's threads.
std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* entry = readdir(tasks)) {
    // Skips the "." and ".." entries, which are not threads.
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    // getline drops the trailing newline that comm ends with, so names compare exactly.
    std::getline(comm, name);
    names.push_back(name);
  }
  closedir(tasks);
  return names;
}

// The loop thread names itself when it starts running; a task that has run
// on it proves that it has.
void WaitUntilTheLoopRuns() {
  // The promise is fulfilled on the loop thread. The wait gives up after 10 seconds, so a loop
  // that never runs fails the test and does not hang it.
  std::promise<void> ran;
  ASSERT_TRUE(orvane_sdk::MainLoop::Post([&ran]() { ran.set_value(); }));
  ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

size_t CountThreads(const std::string& name) {
  auto names = ThreadNames();
  return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

// Returns the message of an invalid_argument. Other exceptions propagate. The placeholder text
// makes a missing throw show up readably in the comparison.
std::string InvalidArgumentMessage(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "<no invalid_argument>";
}

class ClientFacade : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = OrvaneFactory::CreateOrvaneClient();
    ASSERT_TRUE(client_->Initialize("127.0.0.1:1", orvane_sdk::ERROR, &observer_,
                                    orvane_sdk::kInternalSourceMode));
  }
  RecordingObserver observer_;
  IOrvaneClientPtr client_;
};

// Two clients are created and destroyed, and only one is initialized; the loop thread count stays
// at one throughout. The first wait ensures the thread has named itself before counting.
TEST(LibraryLoad, StartsOneMainLoopThreadWhateverTheNumberOfClients) {
  WaitUntilTheLoopRuns();
  EXPECT_EQ(CountThreads("MainLoopThread"), 1u);
  {
    RecordingObserver observer;
    auto first = OrvaneFactory::CreateOrvaneClient();
    auto second = OrvaneFactory::CreateOrvaneClient();
    first->Initialize("h", orvane_sdk::ERROR, &observer, orvane_sdk::kInternalSourceMode);
  }
  EXPECT_EQ(CountThreads("MainLoopThread"), 1u);
}

TEST(LibraryLoad, PostedTasksRunOnTheMainLoopThread) {
  std::promise<std::string> ran_on;
  ASSERT_TRUE(orvane_sdk::MainLoop::Post([&ran_on]() {
    // /proc/thread-self gives the name of whichever thread runs the task.
    std::ifstream comm("/proc/thread-self/comm");
    std::string name;
    std::getline(comm, name);
    ran_on.set_value(name);
  }));
  auto future = ran_on.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), "MainLoopThread");
  // The loop runs on a context of its own, not the default GLib context.
  EXPECT_NE(orvane_sdk::MainLoop::GetContext(), g_main_context_default());
}

TEST(Initialize, ChecksServerThenObserver) {
  RecordingObserver observer;
  auto client = OrvaneFactory::CreateOrvaneClient();
  // The server name is checked before the observer, so an empty name is reported even when the
  // observer is also null.
  EXPECT_EQ(InvalidArgumentMessage([&] {
              client->Initialize("", orvane_sdk::ERROR, &observer, orvane_sdk::kInternalSourceMode);
            }),
            "server name can't be empty");
  EXPECT_EQ(InvalidArgumentMessage([&] {
              client->Initialize("", orvane_sdk::ERROR, nullptr, orvane_sdk::kInternalSourceMode);
            }),
            "server name can't be empty");
  EXPECT_EQ(InvalidArgumentMessage([&] {
              client->Initialize("h", orvane_sdk::ERROR, nullptr, orvane_sdk::kInternalSourceMode);
            }),
            "client observer can't be null");
  // External source mode is accepted just as internal mode is.
  EXPECT_TRUE(client->Initialize("h", orvane_sdk::ERROR, &observer, orvane_sdk::kExternalSourceMode));
}

// Each case fills one more argument, so each message names the next check in order. A pin of 0
// passes, and only negative pins are refused.
TEST_F(ClientFacade, ConnectByNameChecksArgumentsInOrder) {
  struct Case {
    std::string room, name, password;
    int access_pin, owner_pin;
    std::string message;
  } cases[] = {
      {"", "", "", -1, -1, "roomId can't be empty"},
      {"r", "", "", -1, -1, "name can't be empty"},
      {"r", "n", "", -1, -1, "password can't be empty"},
      {"r", "n", "p", -1, -1, "access pin can't be a negative number"},
      {"r", "n", "p", 0, -1, "owner pin can't be a negative number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InvalidArgumentMessage([&] {
                client_->ConnectTo(c.room, c.name, c.password, c.access_pin, c.owner_pin, true,
                                   true, nullptr);
              }),
              c.message);
  }
}

// The invitation form checks the name first, then the room, the password and finally the token.
TEST_F(ClientFacade, ConnectByInvitationChecksArgumentsInOrder) {
  struct Case {
    std::string token, room, name, password, message;
  } cases[] = {
      {"", "", "", "", "name can't be empty"},
      {"", "", "n", "", "roomId can't be empty"},
      {"", "r", "n", "", "password can't be empty"},
      {"", "r", "n", "p", "invitationToken can't be empty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InvalidArgumentMessage([&] {
                client_->ConnectTo(c.token, c.room, c.name, c.password, true, true, nullptr);
              }),
              c.message);
  }
}

// Without a room, the calls that return bool report false, except Disconnect, which reports true.
// The file list is empty. The void calls must neither throw nor reach the observer.
TEST_F(ClientFacade, OperationsWithoutARoomReportFailureAndDoNothing) {
  unsigned char frame[16] = {};
  orvane_sdk::MediaSettings settings;
  EXPECT_FALSE(client_->PutVideoFrame(frame, sizeof(frame), 4, orvane_sdk::eWebCam));
  EXPECT_FALSE(client_->PutAudioFrame(frame, sizeof(frame), orvane_sdk::eWebCam));
  EXPECT_FALSE(client_->ChangeSource(orvane_sdk::eVideo, 0));
  EXPECT_FALSE(client_->Subscribe(1, settings, nullptr));
  EXPECT_FALSE(client_->SendAudio(false));
  EXPECT_FALSE(client_->SendVideo(false));
  EXPECT_TRUE(client_->GetUserFileList().empty());
  EXPECT_TRUE(client_->Disconnect());
  EXPECT_FALSE(client_->RaiseHand(true));
  client_->Unsubscribe(1);
  client_->SetStreamMediaSettings(1, settings);
  client_->ApplyTransform(1, settings);
  client_->UpdateVideoCaps(640, 480, 30);
  client_->StartScreenSharing(settings);
  client_->StartScreenSharing(settings, DesktopShareOptions());
  client_->StopScreenSharing();
  client_->Configure(orvane_sdk::OrvaneSettings());
  EXPECT_TRUE(observer_.Events().empty());
}

TEST_F(ClientFacade, RoomNotificationsReachTheObserverInItsArgumentOrder) {
  // The client itself implements IRoomObserver, so notifications are delivered by calling it
  // directly.
  auto* room_observer = dynamic_cast<orvane_sdk::IRoomObserver*>(client_.get());
  ASSERT_NE(room_observer, nullptr);
  orvane_sdk::RoomParameters parameters;
  parameters.video_resolution_.width = 1280;
  parameters.video_resolution_.height = 720;
  orvane_sdk::Participant::Status status;
  status.devices.audio = 1;

  room_observer->OnRoomConnected(parameters);
  // eScreen appears as type=1 in the recorded text. The status set above gives audio=1 video=0.
  room_observer->OnStreamCreated(42, orvane_sdk::eScreen, false, 3, "Ann", "p1", status);
  room_observer->OnStreamRemoved(42);
  room_observer->OnPublishComplete(7, "invite");
  room_observer->OnStreamMute(7, true, false);
  room_observer->OnOrderChanged({{7, 1}, {42, 0}});
  room_observer->OnError("boom");
  // A room connect error reaches the observer as an ordinary OnError.
  room_observer->OnRoomConnectError("no connection");
  // Transcripts are recorded as participant, text and translation separated by "|". The
  // translation field stays empty when no translation is given.
  room_observer->OnSendTranscriptMessage("p1", "hello");
  room_observer->OnShareTranscript("p2", "hola", "hello");

  EXPECT_EQ(observer_.Events(),
            (std::vector<std::string>{
                "OnRoomConnected 1280x720",
                "OnStreamCreated 42 name=Ann participant=p1 type=1 local=0 order=3 audio=1 video=0",
                "OnStreamRemoved 42",
                "OnPublishComplete 7 invite",
                "OnStreamMute 7 1 0",
                "OnOrderChanged 7:1 42:0",
                "OnError boom",
                "OnError no connection",
                "OnTranscript p1|hello|",
                "OnTranscript p2|hola|hello",
            }));
}

// Without Initialize there is no observer. These notifications must be dropped without crashing.
TEST(ClientFacadeWithoutObserver, NotificationsBeforeInitializeAreDropped) {
  auto client = OrvaneFactory::CreateOrvaneClient();
  auto* room_observer = dynamic_cast<orvane_sdk::IRoomObserver*>(client.get());
  room_observer->OnError("nobody listens");
  room_observer->OnRoomDisconnected();
}

TEST_F(ClientFacade, ConnectWithUnreachableServiceReportsTheFailureAndKeepsTheClientUsable) {
  // Without an access token the room tries the moderation server alone; that
  // connection fails after ConnectTo has returned.
  EXPECT_NO_THROW(client_->ConnectTo("room", "me", "pw", 0, 0, true, true, nullptr));
  // What failed first, the access token request, leads the error.
  EXPECT_TRUE(observer_.WaitFor(
      "OnError The access token request failed (Connection refused), then: Moderation server "
      "connection failed: "));
  EXPECT_TRUE(observer_.WaitFor("OnRoomDisconnected"));
  // After the failed connection, Disconnect still reports true. RaiseHand fails because no room
  // remains.
  EXPECT_TRUE(client_->Disconnect());
  EXPECT_FALSE(client_->RaiseHand(false));
}

}  // namespace
