#ifndef ORVANE_TESTS_SUPPORT_ROOM_MEMBER_H
#define ORVANE_TESTS_SUPPORT_ROOM_MEMBER_H

// Library clients in a room of the local conference service, for the media
// tests: media on loopback, joining a room, the settings of pushed media and
// of an RGBA view, an observer that notes the announced stream ids, a
// subscriber that keeps the latest decoded frame, and a bounded wait.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "orvane_sdk/orvane_sdk.h"
#include "support/recording_observer.h"

namespace orvane_test {

// Waits (bounded, polling every 20 ms) until done() holds. The timeout
// stretches on slow targets (support/test_timing.h).
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Restricts the library's media connections to 127.0.0.1, for the rest of
// the process.
void UseLoopbackMedia();

// A publication of pushed media (external source mode): RGBA video of that
// size and rate, mono S16LE audio at 48 kHz.
orvane_sdk::MediaSettings PushedMedia(int width, int height, int fps);

// A subscription that delivers RGBA frames resized to width x height.
orvane_sdk::MediaSettings RgbaView(int width, int height);

// A new client of the service at host, initialised in that source mode,
// asked to join the room (with audio and video) and configured with the
// settings. The connection observer, when given, is set before the join.
orvane_sdk::IOrvaneClientPtr JoinRoom(const std::string& host, const std::string& room,
                                      const std::string& user, const std::string& password,
                                      orvane_sdk::IOrvaneClientObserver* observer,
                                      orvane_sdk::SourceMode mode,
                                      const orvane_sdk::OrvaneSettings& settings,
                                      orvane_sdk::IConnectionObserver* connection = nullptr);

// Notes the ids of the streams the room announces, by kind.
class StreamIdObserver : public RecordingObserver {
 public:
  void OnStreamCreated(long streamId, const std::string& name, const std::string& participantId,
                       orvane_sdk::StreamType type, bool isLocal, int order,
                       const orvane_sdk::Participant::Status& status) override;
  // The latest stream of that kind; 0 when none was announced.
  long Remote(orvane_sdk::StreamType type) const;
  long Local(orvane_sdk::StreamType type) const;

 private:
  mutable std::mutex mutex_;
  std::map<int, long> local_;   // guarded by mutex_
  std::map<int, long> remote_;  // guarded by mutex_
};

struct RoomMember {
  StreamIdObserver observer;
  orvane_sdk::IOrvaneClientPtr client;
};

// A decoded RGBA frame.
struct DecodedFrame {
  std::vector<uint8_t> data;
  size_t stride = 0;
  int width = 0;
  int height = 0;
  // 0xRRGGBBAA at (x, y); 0 outside the frame.
  uint32_t At(int x, int y) const;
};

// Keeps the latest decoded video frame of a subscription (RGBA) and counts
// the frames of both media.
class FrameRecorder : public orvane_sdk::IStreamSubscriber {
 public:
  void OnVideoFrame(unsigned char* data, size_t size, size_t stride,
                    orvane_sdk::VideoOrientation orientation) override;
  void OnAudioFrame(unsigned char* data, size_t size, int channels, int bps) override;

  long VideoFrames() const;
  long AudioFrames() const;
  DecodedFrame Last() const;
  // Waits until a frame that arrived after the call satisfies pred; the last
  // frame looked at is left in *seen.
  bool WaitForFrame(const std::function<bool(const DecodedFrame&)>& pred,
                    std::chrono::milliseconds timeout, DecodedFrame* seen = nullptr) const;

 private:
  mutable std::mutex mutex_;
  DecodedFrame last_;  // guarded by mutex_
  long video_ = 0;     // guarded by mutex_
  long audio_ = 0;     // guarded by mutex_
};

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_ROOM_MEMBER_H
