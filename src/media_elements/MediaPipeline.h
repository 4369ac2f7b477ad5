#ifndef ORVANE_SDK_MEDIA_ELEMENTS_MEDIA_PIPELINE_H
#define ORVANE_SDK_MEDIA_ELEMENTS_MEDIA_PIPELINE_H

// The GStreamer pipeline of one stream and the handling of its bus.
//
//   1. Construction initialises GStreamer on first use (and registers the
//      library's own elements), creates the pipeline and watches its bus from
//      the library's main loop thread (MainLoop::GetContext()), so errors and
//      voice activity are handled without the application's help.
//   2. Errors of a capture device stop the stream after reporting them to it;
//      a failing driver or lack of memory makes the room recreate the stream;
//      a failing watermark overlay is only logged.
//   3. "spectrum" messages of the local audio feed a 20-entry history; the
//      stream is told once when at least 3 entries exceed -60 dB, and once
//      when fewer do again.
//
// The stream sets itself as delegate after construction and clears it in
// Stop(); the bus handler calls the delegate without holding any lock of this
// object. The voice-activity history is touched only by the bus handler (and
// by tests). Destruction may run on any thread, also inside the bus handler:
// it removes the bus watch, then sets the pipeline to NULL, then drops it.

#include <gst/gst.h>

#include <deque>
#include <memory>
#include <mutex>

#include "media_elements/GHandle.h"
#include "media_elements/IStream.h"

namespace orvane_sdk {
namespace media_elements {

class MediaPipeline {
 public:
  MediaPipeline();
  virtual ~MediaPipeline();
  MediaPipeline(const MediaPipeline&) = delete;
  MediaPipeline& operator=(const MediaPipeline&) = delete;

  // Initialises GStreamer when nobody has yet and registers the library's
  // own elements ("nvframemodifier" unless an installed plug-in provides it).
  // Idempotent and safe on any thread.
  static void InitializeGStreamer();

  GstElement* GetPipeline() const { return pipeline_.get(); }
  std::shared_ptr<IStream> GetStreamDelegate();
  void SetStreamDelegate(std::shared_ptr<IStream> delegate);

  // Voice-activity history (newest at the back, at most 20 entries).
  void AddIsActiveSpeaker(bool active);
  bool HasDataToDetectActiveSpeaker() const;
  int GetActiveAudioCount() const;
  void SetVoiceActivationSent(bool sent);
  bool IsVoiceActivationSent() const;

 private:
  struct BusWatchGuard;

  static gboolean OnBusMessage(GstBus* bus, GstMessage* message, gpointer data);
  static void HandleError(const std::shared_ptr<BusWatchGuard>& guard, GstMessage* message);
  static void HandleSpectrum(const std::shared_ptr<BusWatchGuard>& guard, GstMessage* message);

  GHandle<GstElement> pipeline_;
  GHandle<GstBus> bus_;
  GHandle<GSource> bus_watch_;  // dispatched on the main loop thread
  std::shared_ptr<BusWatchGuard> guard_;

  std::mutex delegate_mutex_;
  std::shared_ptr<IStream> delegate_;  // guarded by delegate_mutex_

  std::deque<bool> audio_history_;
  bool voice_activation_sent_ = false;
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_MEDIA_PIPELINE_H
