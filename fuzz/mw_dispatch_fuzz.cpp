// MWConnector::OnMessage, the moderation server's message dispatch, fed with
// a sequence of messages as the server would send them (one per line), with
// no network. Property: no crash, and once the join has been accepted (the
// observer heard onMWJoinAccepted or OnMWConnected) no message makes an
// exception leave OnMessage: a malformed message after the join is dropped.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>

#include "middleware/IMWConnectorObserver.h"
#include "middleware/MWConnector.h"

namespace {

using orvane_sdk::Credentials;
using orvane_sdk::Participant;

class Observer : public orvane_sdk::middleware::IMWConnectorObserver {
 public:
  void OnMWConnected() override { accepted = true; }
  void OnMWConnectionError(const std::string&, const std::string&) override {}
  void OnMWDisconnected() override {}
  void OnMWReconnectionNeeded() override {}
  void onMWJoinAccepted(std::shared_ptr<Credentials>) override { accepted = true; }
  void Subscribed() override {}
  void UnSubscribed() override {}
  std::string ShowStatistic() override { return "{}"; }
  void OnMuteData(const std::string&, bool, bool) override {}
  void OnMuteUpdate(const std::string&, bool, bool) override {}
  void OnOrderChanged(const std::map<std::string, int>&) override {}
  void OnParticipantAdded(const Participant&) override {}
  void OnParticipantRemoved(const std::string&) override {}
  void OnTurnOnSubtitles(const std::string&) override {}
  void OnSendTranscriptMessage(const std::string&, const std::string&) override {}
  void OnShareTranscript(const std::string&, const std::string&, const std::string&) override {}
  void OnMWConnectionFailed(const std::string&) override {}
  bool accepted = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Observer observer;
  auto connector = std::make_unique<orvane_sdk::middleware::MWConnector>(&observer);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    const bool accepted = observer.accepted;  // the accepting message is still part of the join
    try {
      connector->OnMessage(input.substr(start, end - start));
    } catch (const std::exception&) {
      if (accepted) __builtin_trap();
      return 0;
    }
    start = end + 1;
  }
  return 0;
}
