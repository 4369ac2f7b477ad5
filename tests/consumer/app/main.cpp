// An application built outside the tree against the installed library: it
// creates a client and checks that the argument checks throw their messages.
// Its log (INFO, in the working directory) carries the library's version.
#include <orvane_sdk/orvane_sdk.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

// Does nothing on any callback; it exists only so Initialize gets a non-null observer and the
// observer check can be told apart from the server-name check.
class Observer : public orvane_sdk::IOrvaneClientObserver {
 public:
  void OnPublishComplete(long, const std::string&) override {}
  void OnRoomConnected(const orvane_sdk::RoomParameters&) override {}
  void OnStreamCreated(long, const std::string&, const std::string&, orvane_sdk::StreamType, bool,
                       int, const orvane_sdk::Participant::Status&) override {}
  void OnStreamRemoved(long) override {}
  void OnRoomDisconnected() override {}
  void OnError(const std::string&) override {}
  void OnStreamMute(long, bool, bool) override {}
  void OnOrderChanged(const std::map<long, int>&) override {}
  void OnTranscript(const std::string&, const std::string&, const std::string&) override {}
};

// Counts every failed expectation; main turns it into the summary line and the exit code.
int failures = 0;

// Passes only when the call throws std::invalid_argument whose what() equals expected exactly; no
// exception or another message counts as a failure, and any other exception type leaves main
// uncaught.
void ExpectInvalidArgument(const char* expected, const std::function<void()>& call) {
  try {
    call();
    std::printf("FAIL: no exception, expected \"%s\"\n", expected);
    ++failures;
  } catch (const std::invalid_argument& error) {
    if (std::string(error.what()) != expected) {
      std::printf("FAIL: got \"%s\", expected \"%s\"\n", error.what(), expected);
      ++failures;
    }
  }
}

}  // namespace

int main() {
  Observer observer;
  orvane_sdk::IOrvaneClientPtr client = orvane_sdk::OrvaneFactory::CreateOrvaneClient();
  ExpectInvalidArgument("server name can't be empty", [&] {
    client->Initialize("", orvane_sdk::INFO, &observer, orvane_sdk::kInternalSourceMode);
  });
  ExpectInvalidArgument("client observer can't be null", [&] {
    client->Initialize("127.0.0.1", orvane_sdk::INFO, nullptr, orvane_sdk::kInternalSourceMode);
  });
  // A valid Initialize, so the ConnectTo checks below run on a set-up client and each expected
  // message can only come from ConnectTo's own argument checks.
  client->Initialize("127.0.0.1", orvane_sdk::INFO, &observer, orvane_sdk::kInternalSourceMode);
  // Both room and name are empty here, so the expected message also requires the room to be
  // checked before the name.
  ExpectInvalidArgument("roomId can't be empty",
                        [&] { client->ConnectTo("", "", "pw", 0, 0, true, true, nullptr); });
  ExpectInvalidArgument("name can't be empty",
                        [&] { client->ConnectTo("token", "", "", "pw", true, true, nullptr); });
  ExpectInvalidArgument("access pin can't be a negative number",
                        [&] { client->ConnectTo("room", "me", "pw", -1, 0, true, true, nullptr); });
  // With no room joined and null data, the frame must be refused with false; true counts as a
  // failure.
  if (client->PutVideoFrame(nullptr, 0, 0, orvane_sdk::eWebCam)) {
    std::printf("FAIL: PutVideoFrame without a room succeeded\n");
    ++failures;
  }
  // When every check passes, the chosen format has no conversion and the extra argument is
  // ignored.
  std::printf(failures == 0 ? "consumer: all checks passed\n" : "consumer: %d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
