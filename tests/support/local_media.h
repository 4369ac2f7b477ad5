#ifndef ORVANE_TESTS_SUPPORT_LOCAL_MEDIA_H
#define ORVANE_TESTS_SUPPORT_LOCAL_MEDIA_H

// Helpers for tests of the local media chains (InternalPipeline): a pipeline
// owner, a recording ILocalStreamSubscriber, publication settings, caps
// filter text, frame and PNG makers, RTP packet capture on a pad and a camera
// stand-in. Element factory names: media_elements::FactoryName (GstText.h).

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media_elements/InternalPipeline.h"

namespace orvane_test {

struct GstObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) gst_object_unref(object);
  }
};

// A pipeline that is stopped before it is released.
class TestPipeline {
 public:
  TestPipeline();
  ~TestPipeline();
  TestPipeline(const TestPipeline&) = delete;
  TestPipeline& operator=(const TestPipeline&) = delete;

  GstElement* get() const { return pipeline_; }
  // Adds a new element of the factory (owned by the pipeline from then on).
  GstElement* Add(const char* factory);
  bool Play();
  void Stop();

 private:
  GstElement* pipeline_ = nullptr;
};

struct LocalFrame {
  size_t size = 0;
  size_t stride = 0;
  orvane_sdk::VideoOrientation orientation = orvane_sdk::kOrientationIdentity;
  std::vector<uint8_t> data;
};

class RecordingLocalSubscriber : public orvane_sdk::media_elements::ILocalStreamSubscriber {
 public:
  void OnVideoFrame(unsigned char* data, size_t size, size_t stride,
                    orvane_sdk::VideoOrientation orientation) override;
  void OnBitrateUpdated(unsigned long bitrate) override;

  // Waits (bounded) until at least count frames / reports arrived.
  bool WaitForFrames(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool WaitForBitrates(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until pred holds over the frames received so far.
  bool WaitUntil(const std::function<bool(const std::vector<LocalFrame>&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::vector<LocalFrame> Frames() const;
  std::vector<unsigned long> Bitrates() const;
  size_t FrameCount() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LocalFrame> frames_;        // guarded by mutex_ (the last 8 keep data)
  size_t frame_count_ = 0;                // guarded by mutex_
  std::vector<unsigned long> bitrates_;   // guarded by mutex_
};

// A video publication of the codec at that size (the rest as the settings
// record has it).
orvane_sdk::media_elements::StreamMediaSettings VideoPublication(
    orvane_sdk::media_elements::CodecType codec, int width, int height);

// The text of a caps filter's "caps"; "" when it has none.
std::string CapsOf(GstElement* capsfilter);

// RGBA frame of width x height filled by colour(x, y) -> 0xRRGGBBAA.
std::vector<uint8_t> RgbaFrame(int width, int height,
                               const std::function<uint32_t(int, int)>& colour);
// The RGBA pixel at (x, y) of a frame with the given stride, as 0xRRGGBBAA.
uint32_t PixelAt(const std::vector<uint8_t>& frame, size_t stride, int x, int y);

// Sets "caps" of the appsrc to RGBA of that size at 30/1 and pushes count
// copies of the frame (timestamps by the appsrc). True when all were taken.
bool PushRgbaFrames(GstElement* appsrc, int width, int height, const std::vector<uint8_t>& frame,
                    int count);

// Writes an RGBA PNG (colour as above) into a fresh temporary directory that
// is removed with the object.
class TempPng {
 public:
  TempPng(int width, int height, uint32_t colour);
  ~TempPng();
  const std::string& path() const { return path_; }

 private:
  std::string directory_;
  std::string path_;
};

// Records the payload type and SSRC of the RTP packets that pass a pad
// (buffer and buffer-list probe), until destroyed. May be destroyed while
// data flows: the probe keeps its own reference to what it records into.
class RtpCapture {
 public:
  explicit RtpCapture(GstPad* pad);
  ~RtpCapture();
  RtpCapture(const RtpCapture&) = delete;
  RtpCapture& operator=(const RtpCapture&) = delete;

  struct Packet {
    unsigned payload_type;
    uint32_t ssrc;
    bool abs_send_time;  // a one-byte header extension of 3 bytes under id 3
  };
  bool WaitForPackets(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::vector<Packet> Packets() const;

  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Packet> packets;  // guarded by mutex
  };

 private:
  GstPad* pad_;
  gulong probe_ = 0;
  std::shared_ptr<State> state_;
};

// Counts buffers (and key frames among them) passing a pad until destroyed;
// may be destroyed while data flows, as RtpCapture.
class BufferCounter {
 public:
  explicit BufferCounter(GstPad* pad);
  ~BufferCounter();
  BufferCounter(const BufferCounter&) = delete;
  BufferCounter& operator=(const BufferCounter&) = delete;

  bool WaitForBuffers(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  size_t Buffers() const;
  size_t KeyFrames() const;
  uint64_t Bytes() const;
  // Copy of the most recent buffer's bytes.
  std::vector<uint8_t> Last() const;

  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    size_t buffers = 0;           // guarded by mutex
    size_t key_frames = 0;        // guarded by mutex
    uint64_t bytes = 0;           // guarded by mutex
    std::vector<uint8_t> last;    // guarded by mutex
  };

 private:
  GstPad* pad_;
  gulong probe_ = 0;
  std::shared_ptr<State> state_;
};

// Puts a live videotestsrc with a "device" property in place of the camera
// source factory ("v4l2src", or the Jetson "nvv4l2camerasrc") for the rest of
// the process (no camera is needed to run the camera chains). It produces raw
// video but links for JPEG and hardware-buffer caps as well. Returns false
// when that was not possible.
bool InstallCameraStandin(const char* factory_name = "v4l2src");

// Puts a live audiotestsrc with a "device" property in place of "alsasrc" (the
// library's microphone) for the rest of the process. False when that was not
// possible.
bool InstallMicrophoneStandin();

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_LOCAL_MEDIA_H
