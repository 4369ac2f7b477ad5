// Watches another participant: joins a room, subscribes to the first remote
// stream that appears, saves --frames decoded frames (one every
// --interval-ms) as PNG files frame-1.png, frame-2.png, ... in --output, and
// leaves. Exits 0 once all frames are saved, 1 when --seconds run out first.
//
//   subscribe_to_png --host HOST --room ROOM --user NAME --password PASSWORD
//                    [--frames N] [--interval-ms MS] [--output DIR]
//                    [--seconds N] [--ice-address ADDRESS]...
#include <png.h>

#include <cstdint>
#include <mutex>

#include "example_support.h"

namespace {

// Remembers the first remote stream announced.
class Observer : public example::QuietObserver {
 public:
  void OnStreamCreated(long id, const std::string& name, const std::string&,
                       orvane_sdk::StreamType, bool isLocal, int,
                       const orvane_sdk::Participant::Status&) override {
    long none = 0;
    if (!isLocal && first_remote.compare_exchange_strong(none, id)) {
      std::cout << "stream " << id << " of " << (name.empty() ? "?" : name) << std::endl;
    }
  }
  std::atomic<long> first_remote{0};
};

// Keeps a copy of the latest frame; frames arrive on a streaming thread,
// where nothing slow may happen.
class LatestFrame : public orvane_sdk::IStreamSubscriber {
 public:
  void OnVideoFrame(unsigned char* data, size_t size, size_t stride,
                    orvane_sdk::VideoOrientation) override {
    std::lock_guard<std::mutex> lock(mutex_);
    pixels_.assign(data, data + size);
    stride_ = stride;
    ++count_;
  }
  void OnAudioFrame(unsigned char*, size_t, int, int) override {}

  // The frame if one arrived since `seen`; stride 0 otherwise.
  long Take(long seen, std::vector<uint8_t>* pixels, size_t* stride) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == seen) return seen;
    *pixels = pixels_;
    *stride = stride_;
    return count_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint8_t> pixels_;  // RGBA, guarded by mutex_
  size_t stride_ = 0;
  long count_ = 0;
};

bool WritePng(const std::string& path, const std::vector<uint8_t>& rgba, size_t stride) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.format = PNG_FORMAT_RGBA;
  image.width = static_cast<png_uint_32>(stride / 4);
  image.height = static_cast<png_uint_32>(rgba.size() / stride);
  return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(),
                                 static_cast<png_int_32>(stride), nullptr) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  example::Options options;
  if (!example::ParseOptions(argc, argv, {"frames", "interval-ms", "output"}, &options)) return 2;
  const int frames = std::atoi(options.Extra("frames", "5").c_str());
  const auto interval = std::chrono::milliseconds(std::atoi(options.Extra("interval-ms", "200").c_str()));
  const std::string output = options.Extra("output", ".");
  example::StopOnSignals();
  example::ApplyNetwork(options);

  Observer observer;
  LatestFrame latest;
  orvane_sdk::IOrvaneClientPtr client = orvane_sdk::OrvaneFactory::CreateOrvaneClient();
  try {
    client->Initialize(options.host, orvane_sdk::WARNING, &observer,
                       orvane_sdk::kExternalSourceMode);
    client->ConnectTo(options.room, options.user, options.password, 0, 0, false, false, nullptr);
  } catch (const std::exception& error) {
    std::cerr << "could not join: " << error.what() << "\n";
    return 1;
  }
  // Watching only: the room always publishes a camera stream; this one takes
  // pushed frames, and none are pushed, so no device is opened.
  orvane_sdk::OrvaneSettings settings;
  settings.webcam_media_settings.sourceMode = orvane_sdk::kExternalSourceMode;
  client->Configure(settings);

  const auto limit = std::chrono::seconds(options.seconds);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int saved = 0;
  if (example::WaitFor(limit, [&] { return observer.first_remote.load() != 0; })) {
    // RGBA (the default format) in the room's video size.
    orvane_sdk::MediaSettings media;
    const long stream = observer.first_remote.load();
    if (client->Subscribe(stream, media, &latest)) {
      long seen = 0;
      std::vector<uint8_t> pixels;
      size_t stride = 0;
      while (saved < frames && example::WaitFor(deadline - std::chrono::steady_clock::now(), [&] {
               return latest.Take(seen, &pixels, &stride) != seen;
             })) {
        seen = latest.Take(seen, &pixels, &stride);
        const std::string path = output + "/frame-" + std::to_string(saved + 1) + ".png";
        if (!WritePng(path, pixels, stride)) break;
        std::cout << "saved " << path << " (" << stride / 4 << "x" << pixels.size() / stride << ")"
                  << std::endl;
        ++saved;
        std::this_thread::sleep_for(interval);
      }
      // Afterwards the subscriber is never called again.
      client->Unsubscribe(stream);
    }
  }
  example::Leave(*client, observer);
  return saved == frames ? 0 : 1;
}
