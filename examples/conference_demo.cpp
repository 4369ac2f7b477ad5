// Joins a conference room, prints every room, stream, participant, mute,
// layout-order and transcript event it receives, watches every remote stream
// and reports the frames it decodes, and leaves after a given time or on
// Ctrl-C.
//
//   conference_demo --host HOST[:PORT] --room ROOM --user NAME --password PASSWORD
//                   [--pin PIN] [--invite TOKEN] [--seconds N] [--no-audio] [--no-video]
//                   [--push-frames] [--speech FILE] [--ice-address ADDRESS]...
//                   [--snapshot-dir DIR]
//
// With --invite the room is joined with an invitation token instead of the
// user's password (the password must still be given, as the interface asks).
// With --push-frames the camera publication carries frames that the demo
// generates (a moving pattern and a tone) instead of a capture device.
// --speech replaces the tone by a recording (raw 16 kHz 16-bit mono, such as
// pocketsphinx-testdata's goforward.raw), played in a loop with a pause; in a
// room with transcripts, the others read what it says (in English).
// --ice-address keeps media on the given local addresses (127.0.0.1 for a
// media server on this machine).
// With --snapshot-dir the demo writes the latest decoded frame of every
// subscribed stream to DIR/stream-<id>.png every 5 seconds, and a contact
// sheet of all of them, labelled with participant and stream id, to
// DIR/contact-sheet.png when it leaves (see snapshot_writer.h).
// The service's certificate is checked against the system trust store;
// SSL_CERT_FILE points elsewhere for a local service with its own CA.

#include <orvane_sdk/orvane_sdk.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "snapshot_writer.h"

namespace {

std::atomic<bool> g_interrupted{false};

void OnSignal(int) { g_interrupted.store(true); }

// Events arrive on library threads, several at once: one line at a time.
std::mutex g_print_mutex;

void Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_print_mutex);
  std::cout << line << std::endl;
}

const char* TypeName(orvane_sdk::StreamType type) {
  return type == orvane_sdk::eScreen ? "screen" : "camera";
}

// Counts the decoded frames of the streams it is subscribed to.
class FrameCounter : public orvane_sdk::IStreamSubscriber {
 public:
  void OnVideoFrame(unsigned char*, size_t size, size_t stride,
                    orvane_sdk::VideoOrientation) override {
    // RGBA: four bytes a pixel.
    if (stride > 0) {
      width.store(static_cast<int>(stride / 4));
      height.store(static_cast<int>(size / stride));
    }
    ++video_frames;
  }
  void OnAudioFrame(unsigned char*, size_t, int, int) override { ++audio_frames; }

  std::atomic<long> video_frames{0};
  std::atomic<long> audio_frames{0};
  std::atomic<int> width{0};
  std::atomic<int> height{0};
};

// A raw 16 kHz 16-bit mono recording at the publication's 48 kHz (linear
// interpolation), followed by two seconds of silence; empty when unreadable.
std::vector<int16_t> LoadSpeech(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> input(bytes.size() / 2);
  std::memcpy(input.data(), bytes.data(), input.size() * 2);
  std::vector<int16_t> output;
  for (size_t i = 0; i < input.size(); ++i) {
    const int next = i + 1 < input.size() ? input[i + 1] : input[i];
    for (int step = 0; step < 3; ++step) {
      output.push_back(static_cast<int16_t>(input[i] + (next - input[i]) * step / 3));
    }
  }
  if (!output.empty()) output.resize(output.size() + 2 * 48000, 0);
  return output;
}

// Pushes the camera publication's frames in external source mode: a moving
// gradient (RGBA) at 15 frames a second and a 440 Hz square wave (mono, 16 bit)
// or a recording of speech.
class FramePusher {
 public:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 240;
  static constexpr int kFps = 15;

  FramePusher(orvane_sdk::IOrvaneClientPtr client, std::vector<int16_t> speech)
      : client_(std::move(client)), speech_(std::move(speech)), thread_([this] { Run(); }) {}
  ~FramePusher() {
    running_.store(false);
    thread_.join();
  }
  long Accepted() const { return accepted_.load(); }

  static orvane_sdk::MediaSettings Settings() {
    orvane_sdk::MediaSettings settings;
    settings.sourceMode = orvane_sdk::kExternalSourceMode;
    settings.videoSettings.videoFormatType = orvane_sdk::kRGBA;
    settings.videoSettings.videoWidth = kWidth;
    settings.videoSettings.videoHeight = kHeight;
    settings.videoSettings.videoFps = kFps;
    settings.audioSettings.audioChannels = orvane_sdk::kMono;
    settings.audioSettings.audioBpsType = orvane_sdk::kS16LE;
    settings.audioSettings.audioSampleRate = 48000;
    return settings;
  }

 private:
  void Run() {
    std::vector<unsigned char> frame(kWidth * kHeight * 4);
    std::vector<int16_t> tone(48000 / kFps);
    long sample = 0;
    for (int n = 0; running_.load(); ++n) {
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          unsigned char* pixel = &frame[(y * kWidth + x) * 4];
          pixel[0] = static_cast<unsigned char>(x + n * 4);
          pixel[1] = static_cast<unsigned char>(y + n * 2);
          pixel[2] = static_cast<unsigned char>(128 + n);
          pixel[3] = 255;
        }
      }
      for (auto& value : tone) {
        // The recording, or a square wave: two half-periods of 440 Hz at 48 kHz.
        value = speech_.empty()
                    ? static_cast<int16_t>((sample / (48000 / 880)) % 2 == 0 ? 4000 : -4000)
                    : speech_[sample % speech_.size()];
        ++sample;
      }
      if (client_->PutVideoFrame(frame.data(), frame.size(), kWidth * 4, orvane_sdk::eWebCam)) {
        ++accepted_;
      }
      client_->PutAudioFrame(reinterpret_cast<unsigned char*>(tone.data()),
                             tone.size() * sizeof(int16_t), orvane_sdk::eWebCam);
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFps));
    }
  }

  orvane_sdk::IOrvaneClientPtr client_;
  const std::vector<int16_t> speech_;
  std::atomic<bool> running_{true};
  std::atomic<long> accepted_{0};
  std::thread thread_;
};

class DemoObserver : public orvane_sdk::IOrvaneClientObserver {
 public:
  void OnRoomConnected(const orvane_sdk::RoomParameters& parameters) override {
    std::ostringstream line;
    line << "[room] connected, video size " << parameters.video_resolution_.width << "x"
         << parameters.video_resolution_.height;
    Print(line.str());
    connected_.store(true);
  }

  void OnRoomDisconnected() override {
    Print("[room] disconnected");
    disconnected_.store(true);
  }

  void OnError(const std::string& error) override { Print("[error] " + error); }

  void OnStreamCreated(long streamId, const std::string& name, const std::string& participantId,
                       orvane_sdk::StreamType type, bool isLocal, int order,
                       const orvane_sdk::Participant::Status& status) override {
    std::ostringstream line;
    line << "[stream] created " << streamId << " (" << TypeName(type) << ", "
         << (isLocal ? "ours" : "remote") << ") of " << (name.empty() ? "?" : name) << " ["
         << participantId << "], order " << order << ", microphone "
         << (status.devices.audio != 0 ? "muted" : "on") << ", camera "
         << (status.devices.video != 0 ? "muted" : "on");
    Print(line.str());
    if (!isLocal) {
      std::lock_guard<std::mutex> lock(streams_mutex_);
      to_subscribe_.insert(streamId);
      names_[streamId] = name;
    } else if (type == orvane_sdk::eWebCam) {
      own_camera_.store(true);
    }
  }

  void OnStreamRemoved(long streamId) override {
    Print("[stream] removed " + std::to_string(streamId));
    std::lock_guard<std::mutex> lock(streams_mutex_);
    to_subscribe_.erase(streamId);
  }

  void OnPublishComplete(long streamId, const std::string& invitationToken) override {
    Print("[stream] published " + std::to_string(streamId) +
          (invitationToken.empty() ? "" : "; others may join with the room's invitation token"));
  }

  void OnStreamMute(long streamId, bool audio_muted, bool video_muted) override {
    Print("[mute] stream " + std::to_string(streamId) + ": microphone " +
          (audio_muted ? "muted" : "on") + ", camera " + (video_muted ? "muted" : "on"));
  }

  void OnOrderChanged(const std::map<long, int>& order) override {
    std::ostringstream line;
    line << "[order]";
    if (order.empty()) line << " (no streams placed)";
    for (const auto& entry : order) line << " stream " << entry.first << " -> " << entry.second;
    Print(line.str());
  }

  void OnTranscript(const std::string& participant_id, const std::string& original_text,
                    const std::string& translated_text) override {
    Print("[transcript] " + participant_id + ": \"" + original_text + "\"" +
          (translated_text.empty() ? "" : " / \"" + translated_text + "\""));
  }

  // Remote streams announced since the last call; subscribing happens on the
  // main thread, not inside the notification.
  std::set<long> TakeStreamsToSubscribe() {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    std::set<long> streams;
    streams.swap(to_subscribe_);
    return streams;
  }

  // The participant's name as OnStreamCreated gave it ("" when unknown then).
  std::string NameOf(long streamId) {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    auto found = names_.find(streamId);
    return found == names_.end() ? "" : found->second;
  }

  bool Connected() const { return connected_.load(); }
  // Our camera publication exists and takes pushed frames.
  bool OwnCamera() const { return own_camera_.load(); }
  bool Disconnected() const { return disconnected_.load(); }

 private:
  std::atomic<bool> connected_{false};
  std::atomic<bool> disconnected_{false};
  std::atomic<bool> own_camera_{false};
  std::mutex streams_mutex_;
  std::set<long> to_subscribe_;  // guarded by streams_mutex_
  std::map<long, std::string> names_;  // guarded by streams_mutex_
};

struct Options {
  std::string host;
  std::string room;
  std::string user;
  std::string password;
  std::string invite;
  int pin = 0;
  int seconds = 30;
  bool audio = true;
  bool video = true;
  bool push_frames = false;
  std::string speech;
  std::vector<std::string> ice_addresses;
  std::string snapshot_dir;
};

void Usage() {
  std::cerr << "usage: conference_demo --host HOST[:PORT] --room ROOM --user NAME --password PW\n"
               "                       [--pin PIN] [--invite TOKEN] [--seconds N]\n"
               "                       [--no-audio] [--no-video]\n"
               "                       [--push-frames] [--speech FILE] [--ice-address ADDRESS]...\n"
               "                       [--snapshot-dir DIR]\n";
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string number;
    if (arg == "--host" && value(&options->host)) continue;
    if (arg == "--room" && value(&options->room)) continue;
    if (arg == "--user" && value(&options->user)) continue;
    if (arg == "--password" && value(&options->password)) continue;
    if (arg == "--invite" && value(&options->invite)) continue;
    if (arg == "--speech" && value(&options->speech)) continue;
    if (arg == "--pin" && value(&number)) {
      options->pin = std::atoi(number.c_str());
      continue;
    }
    if (arg == "--seconds" && value(&number)) {
      options->seconds = std::atoi(number.c_str());
      continue;
    }
    if (arg == "--no-audio") {
      options->audio = false;
      continue;
    }
    if (arg == "--no-video") {
      options->video = false;
      continue;
    }
    if (arg == "--push-frames") {
      options->push_frames = true;
      continue;
    }
    if (arg == "--snapshot-dir" && value(&options->snapshot_dir)) continue;
    std::string address;
    if (arg == "--ice-address" && value(&address)) {
      options->ice_addresses.push_back(address);
      continue;
    }
    std::cerr << "unknown or incomplete option: " << arg << "\n";
    return false;
  }
  return !options->host.empty() && !options->room.empty() && !options->user.empty() &&
         !options->password.empty() && options->seconds >= 0;
}

// Sleeps in short steps until the deadline or until `done` holds.
template <typename Done>
void WaitUntil(std::chrono::steady_clock::time_point deadline, Done done) {
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    Usage();
    return 2;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  DemoObserver observer;
  FrameCounter frames;
  // Declared before the client, so that it outlives every subscription.
  std::unique_ptr<SnapshotWriter> snapshots;
  if (!options.snapshot_dir.empty()) snapshots = std::make_unique<SnapshotWriter>(options.snapshot_dir);
  orvane_sdk::IOrvaneClientPtr client = orvane_sdk::OrvaneFactory::CreateOrvaneClient();
  try {
    // Warnings and errors on the console; the library's own log goes to
    // ./orvane_client.log.
    client->Initialize(options.host, orvane_sdk::WARNING, &observer,
                       options.push_frames ? orvane_sdk::kExternalSourceMode
                                           : orvane_sdk::kInternalSourceMode);
    if (!options.ice_addresses.empty()) {
      orvane_sdk::MediaNetworkSettings network;
      network.iceLocalAddresses = options.ice_addresses;
      orvane_sdk::SetMediaNetworkSettings(network);
    }
    Print("[demo] joining room \"" + options.room + "\" on " + options.host + " as " +
          options.user);
    if (options.invite.empty()) {
      client->ConnectTo(options.room, options.user, options.password, options.pin, 0,
                        options.audio, options.video, nullptr);
    } else {
      client->ConnectTo(options.invite, options.room, options.user, options.password,
                        options.audio, options.video, nullptr);
    }
  } catch (const std::exception& error) {
    Print(std::string("[demo] could not join: ") + error.what());
    return 1;
  }

  // Settings for the new room: default camera and screen settings, or the
  // pushed frames' format.
  orvane_sdk::OrvaneSettings settings;
  std::unique_ptr<FramePusher> pusher;
  if (options.push_frames) {
    settings.webcam_media_settings = FramePusher::Settings();
    settings.screen_media_settings = FramePusher::Settings();
  }
  // The language our user speaks, for transcripts in rooms that have them.
  settings.speech_settings.speak_lang = "en-US";
  std::vector<int16_t> speech;
  if (!options.speech.empty()) {
    speech = LoadSpeech(options.speech);
    if (speech.empty()) Print("[demo] cannot read the recording " + options.speech);
  }
  client->Configure(settings);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
  WaitUntil(deadline, [&] {
    return g_interrupted.load() || observer.Connected() || observer.Disconnected();
  });
  if (observer.Connected()) {
    const auto files = client->GetUserFileList();
    Print("[files] " + std::to_string(files.size()) + " in the personal repository");
    for (const auto& file : files) {
      Print("[files]   " + file.title + " (" + file.fileName + ", " + std::to_string(file.size) +
            " bytes)");
    }
  }

  auto next_report = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  long reported = 0;
  while (!g_interrupted.load() && !observer.Disconnected() &&
         std::chrono::steady_clock::now() < deadline) {
    // Frames flow as soon as the publication exists: it is negotiated once
    // its first frames have been seen.
    if (options.push_frames && !pusher && observer.OwnCamera()) {
      pusher = std::make_unique<FramePusher>(client, speech);
    }
    for (long stream : observer.TakeStreamsToSubscribe()) {
      orvane_sdk::MediaSettings media;  // RGBA in the room's video size
      orvane_sdk::IStreamSubscriber* subscriber =
          snapshots ? snapshots->Watch(stream, observer.NameOf(stream), &frames) : &frames;
      if (client->Subscribe(stream, media, subscriber)) {
        Print("[demo] subscribed to stream " + std::to_string(stream));
      }
    }
    if (std::chrono::steady_clock::now() >= next_report) {
      next_report += std::chrono::seconds(5);
      const long video = frames.video_frames.load();
      if (video != reported) {
        Print("[media] " + std::to_string(video - reported) + " new video frames (" +
              std::to_string(frames.width.load()) + "x" + std::to_string(frames.height.load()) +
              "), " + std::to_string(frames.audio_frames.load()) + " audio frames so far");
        reported = video;
      }
      if (snapshots) {
        const size_t written = snapshots->WriteSnapshots().size();
        if (written > 0) {
          Print("[snapshots] " + std::to_string(written) + " stream pictures in " +
                snapshots->Directory());
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (pusher) {
    Print("[demo] pushed " + std::to_string(pusher->Accepted()) + " video frames");
    pusher.reset();
  }

  if (!observer.Disconnected()) {
    Print(g_interrupted.load() ? "[demo] interrupted, leaving" : "[demo] time is up, leaving");
    client->Disconnect();
    // The room reports its end once both connections are closed.
    WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10),
              [&] { return observer.Disconnected(); });
  }
  Print("[demo] decoded " + std::to_string(frames.video_frames.load()) + " video and " +
        std::to_string(frames.audio_frames.load()) + " audio frames");
  client.reset();
  if (snapshots) {
    const std::string sheet = snapshots->WriteContactSheet();
    Print(sheet.empty() ? "[snapshots] the contact sheet could not be written"
                        : "[snapshots] contact sheet: " + sheet);
  }
  return observer.Connected() && observer.Disconnected() ? 0 : 1;
}
