// One library participant of the media benchmark, on the public interface only,
// driven by bench/media/run.js: one JSON command per line on stdin, one JSON
// event per line on the events channel (the process's original stdout; the
// library's own output is sent to stderr).
//
//   {"cmd":"init","host"}  -> {"event":"initialized"}   the client and its Initialize, as an
//                                                        application does at start
//   {"cmd":"join","host","room","user","password","publish":{"width","height","fps"}|null}
//        -> {"event":"joined","streamId","connectMs"}   ConnectTo -> OnPublishComplete
//                                                        (-> OnRoomConnected without publishing)
//        -> {"event":"stream","streamId","local"}        every stream the room announces
//   {"cmd":"subscribe","streamId","width","height"}
//        -> {"event":"subscribed","streamId","callMs"}   how long Subscribe() held the caller
//        -> {"event":"first_frame","streamId","ms"}      Subscribe() -> first frame with a code
//        -> {"event":"frames","streamId","list":[[counter, sentMs, receivedMs], ...],"unread":N}
//                                                        twice a second
//   {"cmd":"unsubscribe","streamId"}                   -> {"event":"unsubscribed","streamId"}
//   {"cmd":"stats"}       -> {"event":"stats","cpuMs","rssKb","pushed","accepted"}
//   {"cmd":"leave"}       -> {"event":"left"}
// Errors reported by the library come as {"event":"error","message"}. End of
// stdin leaves the room and exits.
//
// Threads: the main thread reads commands; the pusher thread pushes frames at
// the publication's rate (absolute deadlines; a late frame is pushed at once);
// the reporter thread writes frame records; library threads call the observer
// and the subscribers. One mutex guards the events channel.

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame_code.h"
#include "orvane_sdk/media_network.h"
#include "orvane_sdk/orvane_sdk.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvane_bench::FrameCode;

// Uses the steady clock, so the connectMs, callMs and first_frame durations are not affected by
// wall-clock adjustments; the result keeps fractions of a millisecond.
double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The events channel: one line per event, written whole.
class Events {
 public:
  explicit Events(FILE* out) : out_(out) {}
  // The lock is held across the text, the newline and the flush, so lines from the main thread,
  // the reporter thread and library threads never interleave, and run.js sees each event as soon
  // as it is written.
  void Write(const std::string& json) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fputs(json.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

 private:
  std::mutex mutex_;
  FILE* out_;
};

// Uses rapidjson's writer to make a complete JSON string literal with quotes and escapes, so a
// library message such as a"b becomes "a\"b" and the event line stays valid JSON.
std::string Quote(const std::string& text) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
  return buffer.GetString();
}

// Reads the code of every decoded frame of one subscription.
class CodeReader : public orvane_sdk::IStreamSubscriber {
 public:
  // width and height are the size requested from the library for this subscription; every frame is
  // checked against them and read at that size.
  CodeReader(long stream_id, int width, int height, Events& events)
      : stream_id_(stream_id), width_(width), height_(height), events_(events) {}

  // Resets started_ just before Subscribe() is called, so the first_frame time runs from that call
  // rather than from construction.
  void Start() { started_ = Clock::now(); }

  void OnVideoFrame(unsigned char* data, size_t size, size_t stride,
                    orvane_sdk::VideoOrientation) override {
    // Taken before the code is read; the send time is rebuilt relative to this receive time.
    const int64_t received = orvane_bench::WallClockMs();
    // The buffer must hold height rows of at least width RGBA pixels each; a smaller frame is
    // counted as unread instead of being read past its end.
    if (stride < static_cast<size_t>(width_) * 4 || size < stride * height_) {
      ++unread_;
      return;
    }
    // Empty when the CRC does not check, e.g. a frame garbled by coding; such frames are counted
    // as unread too.
    auto code = orvane_bench::ReadFrameCode(data, width_, height_, stride);
    if (!code) {
      ++unread_;
      return;
    }
    // exchange returns the old value, so only the first frame with a valid code reports
    // first_frame, even if two threads decode frames at the same moment.
    if (!first_reported_.exchange(true)) {
      events_.Write(R"({"event":"first_frame","streamId":)" + std::to_string(stream_id_) +
                    R"(,"ms":)" + std::to_string(MsSince(started_)) + "}");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // SendTimeMs picks the latest time at or before received with the same low 32 bits: if the low
    // bits of received are 100 and sent_low is 4294967200, behind wraps to 196, and sent is
    // received minus 196.
    records_.push_back({code->counter, orvane_bench::SendTimeMs(code->sent_low, received),
                        received});
  }
  void OnAudioFrame(unsigned char*, size_t, int, int) override {}

  // Writes the records gathered since the last call.
  void Flush() {
    // Only the swap happens under the lock, so OnVideoFrame can keep adding to a fresh vector
    // while the JSON is built and written.
    std::vector<Record> records;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      records.swap(records_);
    }
    // Reads and resets in one step, so a frame counted between the read and the reset is not lost.
    const long unread = unread_.exchange(0);
    // Writes no event when nothing happened since the last call, e.g. before the first frame or
    // after unsubscribing.
    if (records.empty() && unread == 0) return;
    std::string json = R"({"event":"frames","streamId":)" + std::to_string(stream_id_) +
                       R"(,"unread":)" + std::to_string(unread) + R"(,"list":[)";
    for (size_t i = 0; i < records.size(); ++i) {
      if (i) json += ',';
      json += '[' + std::to_string(records[i].counter) + ',' + std::to_string(records[i].sent) +
              ',' + std::to_string(records[i].received) + ']';
    }
    events_.Write(json + "]}");
  }

 private:
  // sent and received are wall-clock milliseconds; counter is the 24-bit frame counter.
  struct Record {
    uint32_t counter;
    int64_t sent;
    int64_t received;
  };
  const long stream_id_;
  const int width_;
  const int height_;
  Events& events_;
  Clock::time_point started_ = Clock::now();
  std::atomic<bool> first_reported_{false};
  // Frames rejected by the size check or the CRC since the last Flush.
  std::atomic<long> unread_{0};
  std::mutex mutex_;
  std::vector<Record> records_;  // guarded by mutex_
};

class Observer : public orvane_sdk::IOrvaneClientObserver {
 public:
  explicit Observer(Events& events) : events_(events) {}
  void Start() { started_ = Clock::now(); }
  // Join calls this before ConnectTo, so the callbacks see the right mode: OnPublishComplete
  // reports the join when publishing, OnRoomConnected otherwise.
  void ExpectPublication(bool publishing) { publishing_ = publishing; }

  // joined_ makes the joined event one-shot, so a repeated callback reports nothing.
  void OnPublishComplete(long streamId, const std::string&) override {
    if (publishing_ && !joined_.exchange(true)) Joined(streamId);
  }
  void OnRoomConnected(const orvane_sdk::RoomParameters&) override {
    // Without publishing there is no stream of its own, so 0 is reported as the streamId.
    if (!publishing_ && !joined_.exchange(true)) Joined(0);
  }
  void OnStreamCreated(long streamId, const std::string&, const std::string&,
                       orvane_sdk::StreamType, bool isLocal, int,
                       const orvane_sdk::Participant::Status&) override {
    // Local streams are reported too, with local set, so run.js can tell its own publication
    // apart.
    events_.Write(R"({"event":"stream","streamId":)" + std::to_string(streamId) +
                  R"(,"local":)" + (isLocal ? "true" : "false") + "}");
  }
  void OnStreamRemoved(long) override {}
  void OnRoomDisconnected() override {
    // The flag is set under the mutex, so WaitDisconnected cannot miss the notification between
    // testing the predicate and starting to wait.
    std::lock_guard<std::mutex> lock(mutex_);
    disconnected_ = true;
    changed_.notify_all();
  }
  void OnError(const std::string& error) override {
    events_.Write(R"({"event":"error","message":)" + Quote(error) + "}");
  }
  void OnStreamMute(long, bool, bool) override {}
  void OnOrderChanged(const std::map<long, int>&) override {}
  void OnTranscript(const std::string&, const std::string&, const std::string&) override {}

  // Returns false after the timeout; the predicate also catches a disconnection that happened
  // before the call.
  bool WaitDisconnected(std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return disconnected_; });
  }

 private:
  // connectMs runs from Start(), which Join calls just before ConnectTo.
  void Joined(long stream_id) {
    events_.Write(R"({"event":"joined","streamId":)" + std::to_string(stream_id) +
                  R"(,"connectMs":)" + std::to_string(MsSince(started_)) + "}");
  }

  Events& events_;
  Clock::time_point started_ = Clock::now();
  std::atomic<bool> publishing_{true};
  std::atomic<bool> joined_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool disconnected_ = false;  // guarded by mutex_
};

// Pushes coded frames into the camera publication at a fixed rate, with the
// matching span of quiet audio (48 kHz mono S16) after each.
class Pusher {
 public:
  Pusher(orvane_sdk::IOrvaneClientPtr client, int width, int height, int fps)
      : client_(std::move(client)), width_(width), height_(height), fps_(fps) {
    // thread_ is declared last, so every member Run() uses is initialized before the thread
    // starts.
    thread_ = std::thread([this] { Run(); });
  }
  // The loop tests running_ once per frame, so this waits for the current push and at most one
  // period of sleep.
  ~Pusher() {
    running_ = false;
    thread_.join();
  }
  long Pushed() const { return pushed_; }
  long Accepted() const { return accepted_; }

 private:
  void Run() {
    std::vector<uint8_t> frame(static_cast<size_t>(width_) * height_ * 4);
    // One frame period of audio: 48000 / 30 = 1600 samples at 30 fps; the division truncates at
    // rates that do not divide 48000.
    std::vector<int16_t> audio(48000 / fps_);
    // A small sawtooth with a period of 96 samples, from -384 at i % 96 == 0 to 376 at 95.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<int16_t>((i % 96) * 8 - 384);
    orvane_bench::Noise noise(0x2545F491u);
    // 1000000 / 30 = 33333 µs at 30 fps; the truncation makes the rate slightly higher than fps.
    const auto period = std::chrono::microseconds(1000000 / fps_);
    auto next = Clock::now();
    for (uint32_t counter = 1; running_; ++counter) {
      FrameCode code;
      // The counter is masked to the code's 24 bits, so after 16777215 it wraps to 0.
      code.counter = counter & 0xFFFFFF;
      code.sent_low = static_cast<uint32_t>(orvane_bench::WallClockMs());
      orvane_bench::DrawFrameCode(code, frame.data(), width_, height_, width_ * 4, noise);
      // pushed counts every frame offered; accepted only those for which PutVideoFrame returned
      // true.
      ++pushed_;
      if (client_->PutVideoFrame(frame.data(), frame.size(), width_ * 4, orvane_sdk::eWebCam)) {
        ++accepted_;
      }
      client_->PutAudioFrame(reinterpret_cast<unsigned char*>(audio.data()),
                             audio.size() * sizeof(int16_t), orvane_sdk::eWebCam);
      // Deadlines are absolute: next advances by exactly one period, so oversleeping does not
      // accumulate, and a late frame is followed at once by the next.
      next += period;
      const auto now = Clock::now();
      if (next > now) {
        std::this_thread::sleep_until(next);
      } else if (now - next > 4 * period) {
        next = now;  // far behind: do not burst to catch up
      }
    }
  }

  orvane_sdk::IOrvaneClientPtr client_;
  const int width_;
  const int height_;
  const int fps_;
  std::atomic<bool> running_{true};
  std::atomic<long> pushed_{0};
  std::atomic<long> accepted_{0};
  std::thread thread_;
};

struct ProcessStats {
  double cpu_ms;
  long rss_kb;
};

// CPU time is user plus system time of the whole process, all threads included; rss_kb stays 0 if
// /proc/self/status has no VmRSS line.
ProcessStats ReadProcessStats() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu_ms = usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0 +
                        usage.ru_stime.tv_sec * 1000.0 + usage.ru_stime.tv_usec / 1000.0;
  long rss_kb = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // rfind at position 0 is a prefix test; stol skips the spaces after the label and stops at "
    // kB".
    if (line.rfind("VmRSS:", 0) == 0) rss_kb = std::stol(line.substr(6));
  }
  return {cpu_ms, rss_kb};
}

class Agent {
 public:
  explicit Agent(Events& events) : events_(events), observer_(events) {
    // reporter_ is declared last, so mutex_, wake_ and readers_ exist before Report() runs.
    reporter_ = std::thread([this] { Report(); });
  }
  ~Agent() {
    // Leave() stops the pusher and disconnects before the reporter is stopped, so records still
    // arriving are flushed.
    Leave();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      wake_.notify_all();
    }
    reporter_.join();
  }

  // Every command except join is answered here; join's events come from the observer.
  void Handle(const rapidjson::Document& command) {
    const std::string cmd = command["cmd"].GetString();
    if (cmd == "init") {
      Init(command["host"].GetString());
      events_.Write(R"({"event":"initialized"})");
    } else if (cmd == "join") {
      Join(command);
    } else if (cmd == "subscribe") {
      Subscribe(command["streamId"].GetInt64(), command["width"].GetInt(),
                command["height"].GetInt());
    } else if (cmd == "unsubscribe") {
      const long id = command["streamId"].GetInt64();
      // The reader stays in readers_, so records it gathered before unsubscribing are still
      // flushed.
      client_->Unsubscribe(id);
      events_.Write(R"({"event":"unsubscribed","streamId":)" + std::to_string(id) + "}");
    } else if (cmd == "stats") {
      // pushed and accepted are 0 while nothing is published.
      const ProcessStats stats = ReadProcessStats();
      events_.Write(R"({"event":"stats","cpuMs":)" + std::to_string(stats.cpu_ms) +
                    R"(,"rssKb":)" + std::to_string(stats.rss_kb) + R"(,"pushed":)" +
                    std::to_string(pusher_ ? pusher_->Pushed() : 0) + R"(,"accepted":)" +
                    std::to_string(pusher_ ? pusher_->Accepted() : 0) + "}");
    } else if (cmd == "leave") {
      Leave();
      events_.Write(R"({"event":"left"})");
    } else {
      events_.Write(R"({"event":"error","message":)" + Quote("unknown command " + cmd) + "}");
    }
  }

 private:
  void Init(const std::string& host) {
    // A repeated init, or a join after init, reuses the client; Leave() resets client_, so a later
    // init or join creates a fresh one.
    if (client_) return;
    client_ = orvane_sdk::OrvaneFactory::CreateOrvaneClient();
    // ORVANE_BENCH_DEBUG=1 gives the library's debug log, =2 its trace log
    // (on stderr and in orvane_client.log of the working directory).
    const char* setting = std::getenv("ORVANE_BENCH_DEBUG");
    const std::string debug = setting != nullptr ? setting : "";
    // Any other value, or none, leaves the library at warning level.
    const auto level = debug == "2" ? orvane_sdk::TRACE : debug == "1" ? orvane_sdk::DEBUG : orvane_sdk::WARNING;
    // observer_ is a member of the Agent and outlives client_, which Leave() resets in the
    // destructor.
    client_->Initialize(host, level, &observer_, orvane_sdk::kExternalSourceMode);
  }

  void Join(const rapidjson::Document& command) {
    // publish missing or null means joining only to subscribe.
    const bool publishing = command.HasMember("publish") && command["publish"].IsObject();
    Init(command["host"].GetString());
    observer_.ExpectPublication(publishing);
    // These defaults still go into the configuration when not publishing.
    int width = 640, height = 480, fps = 30;
    if (publishing) {
      const auto& publish = command["publish"];
      width = publish["width"].GetInt();
      height = publish["height"].GetInt();
      fps = publish["fps"].GetInt();
    }
    // Started just before ConnectTo, so connectMs covers the whole connection.
    observer_.Start();
    client_->ConnectTo(command["room"].GetString(), command["user"].GetString(),
                       command["password"].GetString(), 0, 0, true, publishing, nullptr);
    orvane_sdk::OrvaneSettings settings;
    auto& video = settings.webcam_media_settings.videoSettings;
    settings.webcam_media_settings.sourceMode = orvane_sdk::kExternalSourceMode;
    video.videoFormatType = orvane_sdk::kRGBA;
    video.videoWidth = width;
    video.videoHeight = height;
    video.videoFps = fps;
    auto& audio = settings.webcam_media_settings.audioSettings;
    audio.audioChannels = orvane_sdk::kMono;
    audio.audioSampleRate = 48000;
    audio.audioBpsType = orvane_sdk::kS16LE;
    // The screen publication gets the same external RGBA and audio settings as the camera.
    settings.screen_media_settings = settings.webcam_media_settings;
    client_->Configure(settings);
    // Frames flow from the start, as a camera's do.
    if (publishing) pusher_ = std::make_unique<Pusher>(client_, width, height, fps);
  }

  void Subscribe(long stream_id, int width, int height) {
    // The shared_ptr in readers_ keeps the reader, whose raw pointer goes to the library, alive
    // until the Agent is destroyed, even after unsubscribing.
    auto reader = std::make_shared<CodeReader>(stream_id, width, height, events_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Registered before Subscribe(), so the reporter flushes it from the first frame on.
      readers_.push_back(reader);
    }
    orvane_sdk::MediaSettings settings;
    settings.videoSettings.videoFormatType = orvane_sdk::kRGBA;
    settings.videoSettings.videoWidth = width;
    settings.videoSettings.videoHeight = height;
    // Asks for frames scaled to the requested size, which CodeReader's size check relies on.
    settings.videoSettings.isResize = true;
    const auto start = Clock::now();
    reader->Start();
    // The subscribed event is written whether or not the call succeeded, with ok telling which.
    const bool ok = client_->Subscribe(stream_id, settings, reader.get());
    events_.Write(R"({"event":"subscribed","streamId":)" + std::to_string(stream_id) +
                  R"(,"ok":)" + (ok ? "true" : "false") + R"(,"callMs":)" +
                  std::to_string(MsSince(start)) + "}");
  }

  void Leave() {
    // The pusher is stopped first, so no frames are pushed during or after the disconnection.
    pusher_.reset();
    if (client_) {
      client_->Disconnect();
      // client_ is reset even when no OnRoomDisconnected arrives within 20 s; a second Leave()
      // does nothing.
      observer_.WaitDisconnected(std::chrono::seconds(20));
      client_.reset();
    }
  }

  // Wakes every 500 ms; the list is copied so the flushes run without the lock and never hold up
  // Subscribe(). After stopping_ is set, one last round of flushes still runs before the loop
  // ends.
  void Report() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      wake_.wait_for(lock, std::chrono::milliseconds(500));
      auto readers = readers_;
      lock.unlock();
      for (auto& reader : readers) reader->Flush();
      lock.lock();
    }
  }

  Events& events_;
  Observer observer_;
  orvane_sdk::IOrvaneClientPtr client_;
  std::unique_ptr<Pusher> pusher_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;                            // guarded by mutex_
  std::vector<std::shared_ptr<CodeReader>> readers_;  // guarded by mutex_; kept to the end
  std::thread reporter_;
};

}  // namespace

int main() {
  // Events go to the original stdout; everything else printed goes to stderr.
  FILE* events_out = fdopen(dup(STDOUT_FILENO), "w");
  // Runs after the dup, so events_out keeps the original stdout while anything else written to fd
  // 1 goes to stderr.
  dup2(STDERR_FILENO, STDOUT_FILENO);
  Events events(events_out);

  orvane_sdk::MediaNetworkSettings network;
  // Restricts the library's ICE candidates to the loopback address; set before any client is
  // created.
  network.iceLocalAddresses = {"127.0.0.1"};
  orvane_sdk::SetMediaNetworkSettings(network);

  {
    // The Agent's scope ends before the exit event, so leaving the room and stopping the reporter
    // come first.
    Agent agent(events);
    events.Write(R"({"event":"ready"})");
    for (std::string line; std::getline(std::cin, line);) {
      if (line.empty()) continue;
      rapidjson::Document command;
      command.Parse(line.c_str());
      // Only the JSON shape and the presence of cmd are checked here.
      if (command.HasParseError() || !command.IsObject() || !command.HasMember("cmd")) {
        events.Write(R"({"event":"error","message":"unparsable command"})");
        continue;
      }
      try {
        agent.Handle(command);
      } catch (const std::exception& error) {
        // An exception while handling one command becomes an error event, and the loop goes on
        // with the next line.
        events.Write(R"({"event":"error","message":)" + Quote(error.what()) + "}");
      }
    }
  }
  events.Write(R"({"event":"exit"})");
  return 0;
}
