// Lets the library capture (internal source mode): lists the cameras and
// microphones, joins a room, which publishes the default camera and
// microphone, shares the screen once the camera is published, and after
// --seconds stops the share and leaves.
//
//   camera_and_screen --host HOST --room ROOM --user NAME --password PASSWORD
//                     [--camera DEVICE_ID] [--seconds N] [--ice-address ADDRESS]...
//
// The screen is the X display in DISPLAY.
#include "example_support.h"

namespace {

class Observer : public example::QuietObserver {
 public:
  void OnStreamCreated(long id, const std::string&, const std::string&, orvane_sdk::StreamType type,
                       bool isLocal, int, const orvane_sdk::Participant::Status&) override {
    if (isLocal) (type == orvane_sdk::eWebCam ? camera_stream : screen_stream).store(id);
  }
  void OnPublishComplete(long id, const std::string&) override {
    std::cout << (id == screen_stream.load() ? "screen" : "camera") << " published as stream " << id
              << std::endl;
    (id == screen_stream.load() ? screen_published : camera_published).store(true);
  }
  std::atomic<long> camera_stream{0};
  std::atomic<long> screen_stream{0};
  std::atomic<bool> camera_published{false};
  std::atomic<bool> screen_published{false};
};

void PrintSources(orvane_sdk::IOrvaneClient& client, orvane_sdk::SourceType type, const char* title) {
  const auto sources = client.GetSources(type);
  std::cout << title << ":" << (sources.empty() ? " none" : "") << std::endl;
  for (const auto& source : sources) {
    std::cout << "  [" << source.deviceId << "] " << source.name << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  example::Options options;
  if (!example::ParseOptions(argc, argv, {"camera"}, &options)) return 2;
  example::StopOnSignals();
  example::ApplyNetwork(options);

  Observer observer;
  orvane_sdk::IOrvaneClientPtr client = orvane_sdk::OrvaneFactory::CreateOrvaneClient();
  try {
    client->Initialize(options.host, orvane_sdk::WARNING, &observer,
                       orvane_sdk::kInternalSourceMode);
    PrintSources(*client, orvane_sdk::eVideo, "Cameras");
    PrintSources(*client, orvane_sdk::eAudio, "Microphones");
    client->ConnectTo(options.room, options.user, options.password, 0, 0, true, true, nullptr);
  } catch (const std::exception& error) {
    std::cerr << "could not join: " << error.what() << "\n";
    return 1;
  }
  // Both publications are captured by the library: the camera at VGA, the
  // screen scaled to 640x360 at 5 frames a second.
  orvane_sdk::OrvaneSettings settings;
  settings.webcam_media_settings.videoSettings.videoWidth = 640;
  settings.webcam_media_settings.videoSettings.videoHeight = 480;
  settings.webcam_media_settings.videoSettings.videoFps = 15;
  settings.screen_media_settings.videoSettings.videoWidth = 640;
  settings.screen_media_settings.videoSettings.videoHeight = 360;
  settings.screen_media_settings.videoSettings.videoFps = 5;
  client->Configure(settings);

  const auto limit = std::chrono::seconds(options.seconds);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ok = example::WaitFor(limit, [&] { return observer.camera_stream.load() != 0; });
  if (ok && options.extra.count("camera") != 0) {
    ok = client->ChangeSource(orvane_sdk::eVideo, std::atoi(options.Extra("camera", "0").c_str()));
  }
  ok = ok && example::WaitFor(deadline - std::chrono::steady_clock::now(),
                              [&] { return observer.camera_published.load(); });
  if (ok) {
    DesktopShareOptions share;  // the whole screen
    share.fps = 5;
    client->StartScreenSharing(settings.screen_media_settings, share);
    ok = example::WaitFor(deadline - std::chrono::steady_clock::now(),
                          [&] { return observer.screen_published.load(); });
  }
  // Both streams run until the time is up.
  example::WaitFor(deadline - std::chrono::steady_clock::now(), [] { return false; });
  if (observer.screen_stream.load() != 0) client->StopScreenSharing();
  example::Leave(*client, observer);
  std::cout << (ok ? "camera and screen were published" : "publishing failed") << std::endl;
  return ok ? 0 : 1;
}
