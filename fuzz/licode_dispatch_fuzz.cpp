// LicodeConnector::OnMessage, the Licode event dispatch and the handling of
// acknowledgements (HandleAcknowledgement), fed with a sequence of packets as
// the server would send them (one per line), with no network. Property: no
// crash, and once the join has been confirmed (the observer heard
// OnRoomConnected) no packet makes an exception leave OnMessage: a malformed
// packet after the join is dropped.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "ILicodeConnectorObserver.h"
#include "LicodeConnector.h"

namespace {

class Observer : public orvane_sdk::ILicodeConnectorObserver {
 public:
  void OnRoomConnected(std::string, std::string) override { joined = true; }
  void OnRoomDisconnected() override {}
  void OnMediaStreamPublished(int, long, std::string, std::string) override {}
  void OnStreamAdded(std::string) override {}
  void OnStreamRemoved(long) override {}
  void OnRemoteStreamSubscribed(int, std::string, std::string) override {}
  void OnRemoteStreamUnSubscribed(int) override {}
  void OnRemoteStreamStarted(long, std::string) override {}
  void OnRemoteStreamReady(std::string) override {}
  void OnAnswer(std::string, std::string) override {}
  void OnOffer(std::string, std::string, std::string) override {}
  void OnUpdateAttribureStream(std::string) override {}
  void OnDataStream(std::string) override {}
  void OnRoomConnectionFailed(std::string) override {}
  bool joined = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every packet is logged and echoed; keep the fuzzer's output readable.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Observer observer;
  auto connector = std::make_unique<orvane_sdk::LicodeConnector>(&observer);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    const std::string packet = input.substr(start, end - start);
    const bool joined = observer.joined;  // the confirming packet is still part of the join
    try {
      connector->OnMessage(packet);
    } catch (const std::exception&) {
      if (joined) __builtin_trap();  // a bad packet after the join ended the connection
      return 0;  // before the join it ends the connection: nothing follows
    }
    start = end + 1;
  }
  return 0;
}
