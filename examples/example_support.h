// What the short examples share: their common command-line options and an
// observer that ignores every event, for the examples to override the few
// they need. Header only; each example is one program.
//
//   --host HOST[:PORT] --room ROOM --user NAME --password PASSWORD
//   [--seconds N] [--ice-address ADDRESS]...  plus the example's own options.
//
// The service's certificate is checked against the system trust store;
// SSL_CERT_FILE points elsewhere for a local service with its own CA.
#ifndef ORVANE_EXAMPLES_EXAMPLE_SUPPORT_H
#define ORVANE_EXAMPLES_EXAMPLE_SUPPORT_H

#include <orvane_sdk/orvane_sdk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace example {

struct Options {
  std::string host;
  std::string room;
  std::string user;
  std::string password;
  int seconds = 20;
  std::vector<std::string> ice_addresses;
  std::map<std::string, std::string> extra;  // the example's own "--name value" options

  std::string Extra(const std::string& name, const std::string& fallback) const {
    auto found = extra.find(name);
    return found == extra.end() ? fallback : found->second;
  }
};

// Reads "--name value" pairs; false (after printing the usage) when a
// required option is missing or one is unknown.
inline bool ParseOptions(int argc, char** argv, const std::vector<std::string>& own,
                         Options* options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--host") options->host = value;
    else if (name == "--room") options->room = value;
    else if (name == "--user") options->user = value;
    else if (name == "--password") options->password = value;
    else if (name == "--seconds") options->seconds = std::atoi(value.c_str());
    else if (name == "--ice-address") options->ice_addresses.push_back(value);
    else if (name.size() > 2 && std::find(own.begin(), own.end(), name.substr(2)) != own.end())
      options->extra[name.substr(2)] = value;
    else argc = -1;
  }
  if (argc < 0 || argc % 2 == 0 || options->host.empty() || options->room.empty() ||
      options->user.empty() || options->password.empty()) {
    std::cerr << "usage: " << argv[0]
              << " --host HOST[:PORT] --room ROOM --user NAME --password PASSWORD"
                 " [--seconds N] [--ice-address ADDRESS]...";
    for (const auto& name : own) std::cerr << " [--" << name << " VALUE]";
    std::cerr << "\n";
    return false;
  }
  return true;
}

// Keeps media on the given local addresses (127.0.0.1 for a service on this machine).
inline void ApplyNetwork(const Options& options) {
  if (options.ice_addresses.empty()) return;
  orvane_sdk::MediaNetworkSettings network;
  network.iceLocalAddresses = options.ice_addresses;
  orvane_sdk::SetMediaNetworkSettings(network);
}

// Ctrl-C or SIGTERM ends an example early, as a timeout does.
inline std::atomic<bool>& Interrupted() {
  static std::atomic<bool> interrupted{false};
  return interrupted;
}
inline void StopOnSignals() {
  std::signal(SIGINT, [](int) { Interrupted().store(true); });
  std::signal(SIGTERM, [](int) { Interrupted().store(true); });
}

// Sleeps in short steps until `done` holds, the time is up or a signal came.
template <typename Done>
bool WaitFor(std::chrono::steady_clock::duration limit, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (Interrupted().load() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Every event ignored; callbacks run on library threads and must return quickly.
class QuietObserver : public orvane_sdk::IOrvaneClientObserver {
 public:
  void OnPublishComplete(long, const std::string&) override {}
  void OnRoomConnected(const orvane_sdk::RoomParameters&) override {}
  void OnStreamCreated(long, const std::string&, const std::string&, orvane_sdk::StreamType, bool,
                       int, const orvane_sdk::Participant::Status&) override {}
  void OnStreamRemoved(long) override {}
  void OnRoomDisconnected() override { disconnected.store(true); }
  void OnError(const std::string& error) override { std::cerr << "error: " << error << "\n"; }
  void OnStreamMute(long, bool, bool) override {}
  void OnOrderChanged(const std::map<long, int>&) override {}
  void OnTranscript(const std::string&, const std::string&, const std::string&) override {}

  std::atomic<bool> disconnected{false};
};

// Leaves the room and waits (bounded) for the room to report its end.
inline void Leave(orvane_sdk::IOrvaneClient& client, QuietObserver& observer) {
  client.Disconnect();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!observer.disconnected.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace example

#endif  // ORVANE_EXAMPLES_EXAMPLE_SUPPORT_H
