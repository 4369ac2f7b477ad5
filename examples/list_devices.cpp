// Creates a client, initialises it and prints the capture devices it finds.
#include <orvane_sdk/orvane_sdk.h>

#include <iostream>
#include <string>

namespace {

// Prints only published stream ids and errors; every other event is ignored, since this program
// never joins a room.
class PrintingObserver : public orvane_sdk::IOrvaneClientObserver {
 public:
  void OnPublishComplete(long streamId, const std::string&) override {
    std::cout << "published " << streamId << "\n";
  }
  void OnRoomConnected(const orvane_sdk::RoomParameters&) override {}
  void OnStreamCreated(long, const std::string&, const std::string&, orvane_sdk::StreamType, bool,
                       int, const orvane_sdk::Participant::Status&) override {}
  void OnStreamRemoved(long) override {}
  void OnRoomDisconnected() override {}
  void OnError(const std::string& error) override { std::cerr << "error: " << error << "\n"; }
  void OnStreamMute(long, bool, bool) override {}
  void OnOrderChanged(const std::map<long, int>&) override {}
  void OnTranscript(const std::string&, const std::string&, const std::string&) override {}
};

void PrintSources(orvane_sdk::IOrvaneClient& client, orvane_sdk::SourceType type,
                  const char* title) {
  // GetSources returns the devices of one kind; an empty list prints a count of 0 and no entries,
  // for example "Cameras (0):".
  auto sources = client.GetSources(type);
  std::cout << title << " (" << sources.size() << "):\n";
  for (const auto& source : sources) {
    std::cout << "  [" << source.deviceId << "] " << source.name << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument, when given, is the host passed to Initialize; with no argument the client
  // uses the local address 127.0.0.1.
  const std::string host = argc > 1 ? argv[1] : "127.0.0.1";
  PrintingObserver observer;
  orvane_sdk::IOrvaneClientPtr client = orvane_sdk::OrvaneFactory::CreateOrvaneClient();
  // Initialize runs before both GetSources calls, which query this client, with INFO logging so
  // the library reports more than warnings.
  client->Initialize(host, orvane_sdk::INFO, &observer, orvane_sdk::kInternalSourceMode);
  PrintSources(*client, orvane_sdk::eVideo, "Cameras");
  PrintSources(*client, orvane_sdk::eAudio, "Microphones");
  // Returns 0 once both lists are printed; the client is released as it goes out of scope.
  return 0;
}
