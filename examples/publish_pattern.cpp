// Publishes frames that the application makes itself (external source mode):
// joins a room, pushes colour bars (red, green, blue, white; 320x240 RGBA,
// 15 frames a second) and a 440 Hz tone as its camera and microphone, and
// leaves after --seconds.
//
//   publish_pattern --host HOST --room ROOM --user NAME --password PASSWORD
//                   [--seconds N] [--ice-address ADDRESS]...
#include <cmath>
#include <cstdint>

#include "example_support.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 15;
constexpr int kSampleRate = 48000;

// Frames may be pushed once our camera stream exists.
class Observer : public example::QuietObserver {
 public:
  void OnStreamCreated(long id, const std::string&, const std::string&, orvane_sdk::StreamType type,
                       bool isLocal, int, const orvane_sdk::Participant::Status&) override {
    if (isLocal && type == orvane_sdk::eWebCam) camera_stream.store(id);
  }
  void OnPublishComplete(long id, const std::string&) override {
    std::cout << "published stream " << id << std::endl;
  }
  std::atomic<long> camera_stream{0};
};

std::vector<uint8_t> ColourBars() {
  const uint8_t bars[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  std::vector<uint8_t> frame(kWidth * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* pixel = &frame[(y * kWidth + x) * 4];
      const uint8_t* bar = bars[x * 4 / kWidth];
      pixel[0] = bar[0];
      pixel[1] = bar[1];
      pixel[2] = bar[2];
      pixel[3] = 255;
    }
  }
  return frame;
}

}  // namespace

int main(int argc, char** argv) {
  example::Options options;
  if (!example::ParseOptions(argc, argv, {}, &options)) return 2;
  example::StopOnSignals();
  example::ApplyNetwork(options);

  Observer observer;
  orvane_sdk::IOrvaneClientPtr client = orvane_sdk::OrvaneFactory::CreateOrvaneClient();
  try {
    client->Initialize(options.host, orvane_sdk::WARNING, &observer,
                       orvane_sdk::kExternalSourceMode);
    client->ConnectTo(options.room, options.user, options.password, 0, 0, true, true, nullptr);
  } catch (const std::exception& error) {
    std::cerr << "could not join: " << error.what() << "\n";
    return 1;
  }
  // The camera publication takes pushed frames in this format.
  orvane_sdk::OrvaneSettings settings;
  orvane_sdk::MediaSettings& camera = settings.webcam_media_settings;
  camera.sourceMode = orvane_sdk::kExternalSourceMode;
  camera.videoSettings.videoFormatType = orvane_sdk::kRGBA;
  camera.videoSettings.videoWidth = kWidth;
  camera.videoSettings.videoHeight = kHeight;
  camera.videoSettings.videoFps = kFps;
  camera.audioSettings.audioChannels = orvane_sdk::kMono;
  camera.audioSettings.audioBpsType = orvane_sdk::kS16LE;
  camera.audioSettings.audioSampleRate = kSampleRate;
  client->Configure(settings);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
  if (!example::WaitFor(deadline - std::chrono::steady_clock::now(),
                        [&] { return observer.camera_stream.load() != 0; })) {
    std::cerr << "no camera publication\n";
    example::Leave(*client, observer);
    return 1;
  }

  const std::vector<uint8_t> bars = ColourBars();
  std::vector<int16_t> tone(kSampleRate / kFps);
  long sample = 0;
  long pushed = 0;
  auto next = std::chrono::steady_clock::now();
  while (!example::Interrupted().load() && std::chrono::steady_clock::now() < deadline) {
    for (auto& value : tone) {
      value = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * sample++ / kSampleRate));
    }
    // Both copy the data; false until the stream's pipeline runs.
    if (client->PutVideoFrame(const_cast<uint8_t*>(bars.data()), bars.size(), kWidth * 4,
                              orvane_sdk::eWebCam)) {
      ++pushed;
    }
    client->PutAudioFrame(reinterpret_cast<unsigned char*>(tone.data()),
                          tone.size() * sizeof(int16_t), orvane_sdk::eWebCam);
    next += std::chrono::milliseconds(1000 / kFps);
    std::this_thread::sleep_until(next);
  }
  std::cout << "pushed " << pushed << " video frames" << std::endl;
  example::Leave(*client, observer);
  return pushed > 0 ? 0 : 1;
}
