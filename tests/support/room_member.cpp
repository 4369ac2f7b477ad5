/*
 * Supplies the pieces that media tests combine: loopback-only media, a joined client, publish and
 * view settings, and two observers that tests poll from their own thread. StreamIdObserver and
 * FrameRecorder are written from library callbacks and read by the test, so every field they share
 * sits behind a mutex and is handed out as a copy. WaitUntil is the common polling loop.
 * FrameRecorder::WaitForFrame builds on it and only looks at frames counted after it starts.
 */
#include "support/room_member.h"

#include <thread>

#include "orvane_sdk/media_network.h"
#include "support/test_timing.h"

namespace orvane_test {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // The limit goes through ScaledTimeout so slow targets get more time. done() is checked before
  // the deadline, so a condition that already holds succeeds even with a zero timeout.
  const auto deadline = std::chrono::steady_clock::now() + ScaledTimeout(timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void UseLoopbackMedia() {
  orvane_sdk::MediaNetworkSettings network;
  network.iceLocalAddresses = {"127.0.0.1"};
  orvane_sdk::SetMediaNetworkSettings(network);
}

orvane_sdk::MediaSettings PushedMedia(int width, int height, int fps) {
  orvane_sdk::MediaSettings settings;
  settings.sourceMode = orvane_sdk::kExternalSourceMode;
  settings.videoSettings.videoFormatType = orvane_sdk::kRGBA;
  settings.videoSettings.videoWidth = width;
  settings.videoSettings.videoHeight = height;
  settings.videoSettings.videoFps = fps;
  settings.audioSettings.audioChannels = orvane_sdk::kMono;
  settings.audioSettings.audioSampleRate = 48000;
  settings.audioSettings.audioBpsType = orvane_sdk::kS16LE;
  return settings;
}

orvane_sdk::MediaSettings RgbaView(int width, int height) {
  orvane_sdk::MediaSettings settings;
  settings.videoSettings.videoFormatType = orvane_sdk::kRGBA;
  settings.videoSettings.videoWidth = width;
  settings.videoSettings.videoHeight = height;
  settings.videoSettings.isResize = true;
  return settings;
}

orvane_sdk::IOrvaneClientPtr JoinRoom(const std::string& host, const std::string& room,
                                      const std::string& user, const std::string& password,
                                      orvane_sdk::IOrvaneClientObserver* observer,
                                      orvane_sdk::SourceMode mode,
                                      const orvane_sdk::OrvaneSettings& settings,
                                      orvane_sdk::IConnectionObserver* connection) {
  orvane_sdk::IOrvaneClientPtr client = orvane_sdk::OrvaneFactory::CreateOrvaneClient();
  client->Initialize(host, orvane_sdk::DEBUG, observer, mode);
  // The connection observer is attached before ConnectTo, so it is already in place when the join
  // starts; Configure follows the join request.
  if (connection != nullptr) client->SetConnectionObserver(connection);
  client->ConnectTo(room, user, password, 0, 0, true, true, nullptr);
  client->Configure(settings);
  return client;
}

void StreamIdObserver::OnStreamCreated(long streamId, const std::string& name,
                                       const std::string& participantId,
                                       orvane_sdk::StreamType type, bool isLocal, int order,
                                       const orvane_sdk::Participant::Status& status) {
  {
    // A later announcement of the same kind overwrites the earlier id, which is why Remote and
    // Local give the latest one. The lock is released before the base observer runs, so that
    // callback never executes under mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    (isLocal ? local_ : remote_)[type] = streamId;
  }
  RecordingObserver::OnStreamCreated(streamId, name, participantId, type, isLocal, order, status);
}

long StreamIdObserver::Remote(orvane_sdk::StreamType type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = remote_.find(type);
  // 0 stands for no stream of that kind announced yet.
  return found == remote_.end() ? 0 : found->second;
}

long StreamIdObserver::Local(orvane_sdk::StreamType type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = local_.find(type);
  return found == local_.end() ? 0 : found->second;
}

uint32_t DecodedFrame::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  // Rows are stride bytes apart and pixels are 4 bytes wide: with stride 2560, pixel (2, 1) starts
  // at 2560 + 8 = 2568.
  const size_t at = static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
  // Guards against a buffer shorter than the width, height and stride imply.
  if (at + 4 > data.size()) return 0;
  return (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) |
         (uint32_t{data[at + 2]} << 8) | data[at + 3];
}

void FrameRecorder::OnVideoFrame(unsigned char* data, size_t size, size_t stride,
                                 orvane_sdk::VideoOrientation) {
  // A null buffer or a zero stride is dropped, which also keeps the divisions below from dividing
  // by zero; the orientation is ignored.
  if (data == nullptr || stride == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  last_.data.assign(data, data + size);
  last_.stride = stride;
  // Width and height are derived rather than reported: a 921600-byte frame with stride 2560
  // becomes 640 x 360 at 4 bytes per pixel.
  last_.width = static_cast<int>(stride / 4);
  last_.height = static_cast<int>(size / stride);
  ++video_;
}

void FrameRecorder::OnAudioFrame(unsigned char*, size_t size, int, int) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only non-empty audio buffers are counted.
  if (size > 0) ++audio_;
}

long FrameRecorder::VideoFrames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return video_;
}

long FrameRecorder::AudioFrames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return audio_;
}

DecodedFrame FrameRecorder::Last() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

bool FrameRecorder::WaitForFrame(const std::function<bool(const DecodedFrame&)>& pred,
                                 std::chrono::milliseconds timeout, DecodedFrame* seen) const {
  // Starting from the current count means frames that arrived before the call are never tested.
  long looked_at = VideoFrames();
  DecodedFrame frame;
  const bool found = WaitUntil(
      [&] {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // The check is polled every 20 ms, so when several frames arrive between polls only the
          // latest one is tested.
          if (video_ == looked_at) return false;
          looked_at = video_;
          frame = last_;
        }
        return pred(frame);
      },
      timeout);
  // When no new frame arrived before the timeout, *seen receives an empty DecodedFrame.
  if (seen != nullptr) *seen = frame;
  return found;
}

}  // namespace orvane_test
