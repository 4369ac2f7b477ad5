/*
 * Tests how MediaPipeline handles its bus messages on the library's main loop: errors are routed
 * to the attached stream by their debug text, and spectrum element messages drive voice activity
 * reports. StreamUnderTest pairs a pipeline with a recording receive-only stream that shares an
 * EventLog with its observer, and detaches the stream when it is stopped. Tests post messages by
 * hand or run real elements. They then call Settle, which posts a marker error and waits for its
 * OnError and Stop, to be sure every earlier message has been handled before the log is compared.
 */
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MainLoop.h"
#include "media_elements/MediaPipeline.h"
#include "support/console_capture.h"
#include "support/event_log.h"
#include "support/recording_stream_observer.h"
#include "support/test_stream.h"

using orvane_sdk::media_elements::MediaPipeline;
using orvane_test::EventLog;
using orvane_test::RecordingStreamObserver;
using orvane_test::TestStream;

namespace {

// Drops events that start with prefix; rfind at position 0 matches only at the beginning.
std::vector<std::string> Without(const std::vector<std::string>& events, const std::string& prefix) {
  std::vector<std::string> kept;
  for (const auto& event : events) {
    if (event.rfind(prefix, 0) != 0) kept.push_back(event);
  }
  return kept;
}

// A receiving stream "7" that records into the log it shares with its observer.
std::shared_ptr<TestStream> Stream(EventLog* log, RecordingStreamObserver* observer) {
  return std::make_shared<TestStream>("7", orvane_sdk::media_elements::kRECVONLY,
                                      orvane_sdk::media_elements::StreamMediaSettings(), observer,
                                      log);
}

// A stream that, like the real one, detaches from its pipeline when stopped.
struct StreamUnderTest {
  // Members are declared in dependency order: the observer takes the log's address and the stream
  // takes both, so the log is built first and destroyed last.
  EventLog log;
  RecordingStreamObserver observer{&log};
  std::shared_ptr<MediaPipeline> pipeline = std::make_shared<MediaPipeline>();
  std::shared_ptr<TestStream> stream = Stream(&log, &observer);

  // The stop action captures this, so the destructor detaches the stream before the members it
  // uses are destroyed.
  StreamUnderTest() {
    stream->SetStopAction([this] { pipeline->SetStreamDelegate(nullptr); });
    pipeline->SetStreamDelegate(stream);
  }
  ~StreamUnderTest() { pipeline->SetStreamDelegate(nullptr); }

  // After gst_bin_add the pipeline's bin owns the element; the returned pointer is borrowed.
  GstElement* Add(const char* factory) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    gst_bin_add(GST_BIN(pipeline->GetPipeline()), element);
    return element;
  }

  // Posts an error whose debug text is `debug`, as an element would.
  void PostError(GstElement* element, const std::string& debug) {
    // gst_message_new_error copies the error, so it is freed here after posting.
    GError* error = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "failed");
    gst_element_post_message(element,
                             gst_message_new_error(GST_OBJECT(element), error, debug.c_str()));
    g_error_free(error);
  }

  // Bus messages are handled in order: once the marker error has reached the
  // stream, every message posted before it has been handled.
  void Settle(GstElement* element) {
    PostError(element, "marker from v4l2src");
    // The marker is reported, then the stream is stopped.
    ASSERT_TRUE(log.WaitUntil([](const std::vector<std::string>& events) {
      return events.size() >= 2 && events[events.size() - 2] == "OnError marker from v4l2src" &&
             events.back() == "Stop";
    })) << "bus messages are not handled";
  }
};

// Builds an element message named "spectrum" whose magnitude list holds the given band followed by
// a -80 dB band. The take calls hand each value to the list, and the list to the structure.
void PostSpectrum(GstElement* spectrum, double magnitude_db) {
  GValue magnitudes = G_VALUE_INIT;
  g_value_init(&magnitudes, GST_TYPE_LIST);
  for (double value : {magnitude_db, -80.0}) {
    GValue band = G_VALUE_INIT;
    g_value_init(&band, G_TYPE_FLOAT);
    g_value_set_float(&band, static_cast<float>(value));
    gst_value_list_append_and_take_value(&magnitudes, &band);
  }
  GstStructure* structure = gst_structure_new_empty("spectrum");
  gst_structure_take_value(structure, "magnitude", &magnitudes);
  gst_element_post_message(spectrum, gst_message_new_element(GST_OBJECT(spectrum), structure));
}

// The stop action records the name of the thread it runs on, between the OnError and Stop events,
// and the loop thread's name is expected. pthread_getname_np needs a buffer of 16 bytes.
TEST(MediaPipelineBus, IsHandledOnTheLibraryMainLoopThread) {
  ASSERT_NE(orvane_sdk::MainLoop::GetContext(), nullptr);
  StreamUnderTest t;
  GstElement* source = t.Add("fakesrc");
  t.stream->SetStopAction([&] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    t.log.Record(std::string("thread ") + name);
    t.pipeline->SetStreamDelegate(nullptr);
  });
  // Debug text containing v4l2src is reported as an error, and the stream is then stopped.
  t.PostError(source, "v4l2src: failed");
  ASSERT_TRUE(t.log.WaitFor("Stop"));
  EXPECT_EQ(t.log.Events(), (std::vector<std::string>{"OnError v4l2src: failed",
                                                      "thread MainLoopThread", "Stop"}));
}

// A v4l2src given a device path that does not exist fails at startup. Its error should be reported
// and should stop the stream, whose stop action then clears the pipeline's delegate.
TEST(MediaPipelineBus, AFailingCaptureDeviceStopsTheStreamAfterReportingTheError) {
  StreamUnderTest t;
  GstElement* source = t.Add("v4l2src");
  g_object_set(source, "device", "/dev/orvane-no-such-camera", nullptr);
  GstElement* sink = t.Add("fakesink");
  ASSERT_TRUE(gst_element_link(source, sink));
  gst_element_set_state(t.pipeline->GetPipeline(), GST_STATE_PLAYING);

  ASSERT_TRUE(t.log.WaitFor("Stop"));
  const auto events = t.log.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].rfind("OnError ", 0), 0u);
  EXPECT_NE(events[0].find("v4l2src"), std::string::npos) << events[0];
  EXPECT_EQ(events[1], "Stop");
  EXPECT_EQ(t.pipeline->GetStreamDelegate(), nullptr);
  // Returns the pipeline to NULL so it can be released with no running elements.
  gst_element_set_state(t.pipeline->GetPipeline(), GST_STATE_NULL);
}

// Per the table, alsasrc text is reported and then stops the stream. The v4l2 buffer-pool memory
// text stops the stream and asks to recreate stream 7 without reporting, and overlay or unknown
// texts leave no event.
TEST(MediaPipelineBus, ErrorKindsAreToldApartByTheirDebugText) {
  struct Case {
    const char* debug;
    std::vector<std::string> events;
  } cases[] = {
      {"gstalsasrc.c: /GstPipeline:pipeline0/GstAlsaSrc:alsasrc0: open failed",
       {"OnError gstalsasrc.c: /GstPipeline:pipeline0/GstAlsaSrc:alsasrc0: open failed", "Stop"}},
      {"gstv4l2bufferpool.c: Maybe be due to not enough memory or failing driver",
       {"Stop", "RecreateStream 7"}},
      {"gstgdkpixbufoverlay.c: Could not load overlay image.", {}},
      {"some other element failed", {}},
  };
  for (const auto& c : cases) {
    StreamUnderTest t;
    t.stream->SetStopAction(nullptr);  // stays attached, so the marker reaches it too
    GstElement* element = t.Add("identity");
    t.PostError(element, c.debug);
    t.Settle(element);
    // The marker's own OnError and Stop always close the log.
    auto expected = c.events;
    expected.push_back("OnError marker from v4l2src");
    expected.push_back("Stop");
    EXPECT_EQ(t.log.Events(), expected) << c.debug;
  }
}

// The overlay cannot load its image, so the pipeline fails to start; the error is expected only on
// the console and never reaches the stream.
TEST(MediaPipelineBus, AFailingWatermarkOverlayIsOnlyLogged) {
  StreamUnderTest t;
  GstElement* source = t.Add("videotestsrc");
  GstElement* overlay = t.Add("gdkpixbufoverlay");
  g_object_set(overlay, "location", "/nonexistent/orvane/watermark.png", nullptr);
  GstElement* sink = t.Add("fakesink");
  ASSERT_TRUE(gst_element_link_many(source, overlay, sink, nullptr));

  orvane_test::ConsoleCapture console;
  gst_element_set_state(t.pipeline->GetPipeline(), GST_STATE_PLAYING);
  // The error is on the bus once the state change has failed.
  EXPECT_EQ(gst_element_get_state(t.pipeline->GetPipeline(), nullptr, nullptr, 5 * GST_SECOND),
            GST_STATE_CHANGE_FAILURE);
  // Settling through the source waits for the overlay error to be handled, since that error was
  // posted before the marker.
  t.Settle(source);
  const std::string output = console.Finish();
  EXPECT_NE(output.find("Failed to add watermark due to the error: "), std::string::npos)
      << output;
  EXPECT_EQ(t.log.Events(), (std::vector<std::string>{"OnError marker from v4l2src", "Stop"}));
  gst_element_set_state(t.pipeline->GetPipeline(), GST_STATE_NULL);
}

// An error that arrives while no stream is attached must not be handed to a stream attached later.
TEST(MediaPipelineBus, WithoutAStreamErrorsAreIgnored) {
  StreamUnderTest t;
  GstElement* element = t.Add("identity");
  t.pipeline->SetStreamDelegate(nullptr);
  t.PostError(element, "v4l2src: failed");
  // A task queued on the loop after the message runs after it is handled.
  std::promise<void> handled;
  ASSERT_TRUE(orvane_sdk::MainLoop::Post([&handled] { handled.set_value(); }));
  ASSERT_EQ(handled.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  t.pipeline->SetStreamDelegate(t.stream);
  t.Settle(element);
  EXPECT_EQ(t.log.Events(), (std::vector<std::string>{"OnError marker from v4l2src", "Stop"}));
}

TEST(MediaPipelineBus, SpectrumMeasurementsReportEachVoiceActivityChangeOnce) {
  StreamUnderTest t;
  GstElement* spectrum = t.Add("spectrum");
  GstElement* level = t.Add("level");
  const double kLoud = -20.0, kQuiet = -75.0;
  // 2 of 3 active at the third: the first report is "not speaking"; the
  // fourth makes 3 active; the count then stays >= 3 until the quiet tail
  // has pushed enough loud entries out of the 20-entry history: the fourth
  // entry dropped (#4, loud) leaves 2 active.
  std::vector<double> measurements = {kLoud, kLoud, kQuiet, kLoud, kLoud, kQuiet, kLoud};
  for (int i = 0; i < 13; ++i) measurements.push_back(kQuiet);  // 20 entries, 5 loud
  // After 20 entries, 5 are loud: #1, #2, #4, #5 and #7. Dropping #1 and #2 leaves 3, #3 is quiet,
  // and dropping #4 leaves 2 (#5 and #7), which is the count checked below.
  for (int i = 0; i < 4; ++i) measurements.push_back(kQuiet);   // drops #1 to #4
  for (double magnitude : measurements) PostSpectrum(spectrum, magnitude);
  // Messages of other elements and without magnitudes change nothing.
  PostSpectrum(level, kLoud);
  gst_element_post_message(
      spectrum, gst_message_new_element(GST_OBJECT(spectrum), gst_structure_new_empty("spectrum")));
  t.Settle(spectrum);

  EXPECT_EQ(Without(Without(t.log.Events(), "OnError marker"), "Stop"),
            (std::vector<std::string>{"SendVoiceActivation 0", "SendVoiceActivation 1",
                                      "SendVoiceActivation 0"}));
  EXPECT_TRUE(t.pipeline->HasDataToDetectActiveSpeaker());
  EXPECT_EQ(t.pipeline->GetActiveAudioCount(), 2);
}

// A 440 Hz tone at volume 0.8, fed through a 2-band spectrum with a -65 dB threshold, is expected
// to be reported as speaking exactly once.
TEST(MediaPipelineBus, RealSpectrumOfAToneReportsSpeakingOnce) {
  StreamUnderTest t;
  GstElement* source = t.Add("audiotestsrc");
  GstElement* spectrum = t.Add("spectrum");
  GstElement* sink = t.Add("fakesink");
  g_object_set(source, "num-buffers", 40, "samplesperbuffer", 4800, "freq", 440.0, "volume", 0.8,
               nullptr);
  g_object_set(spectrum, "bands", 2, "interval", G_GUINT64_CONSTANT(350000000), "threshold", -65,
               "post-messages", TRUE, nullptr);
  g_object_set(sink, "sync", FALSE, nullptr);
  ASSERT_TRUE(gst_element_link_many(source, spectrum, sink, nullptr));

  // Count what the bus carries before the library's watch handles it.
  struct Counts {
    std::mutex mutex;
    std::condition_variable changed;
    int spectrum = 0;
    bool eos = false;
  } counts;
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(t.pipeline->GetPipeline()));
  // The sync handler runs on the posting thread before the message is queued for the library's
  // watch; returning GST_BUS_PASS lets the watch still receive every message.
  gst_bus_set_sync_handler(
      bus,
      [](GstBus*, GstMessage* message, gpointer data) {
        auto* counts = static_cast<Counts*>(data);
        std::lock_guard<std::mutex> lock(counts->mutex);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) counts->eos = true;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT &&
            gst_message_has_name(message, "spectrum")) {
          ++counts->spectrum;
        }
        counts->changed.notify_all();
        return GST_BUS_PASS;
      },
      &counts, nullptr);

  gst_element_set_state(t.pipeline->GetPipeline(), GST_STATE_PLAYING);
  {
    std::unique_lock<std::mutex> lock(counts.mutex);
    // Waits up to 20 s for end of stream after the 40 buffers. The handler notifies on every
    // message, and the predicate guards against spurious wakeups.
    ASSERT_TRUE(counts.changed.wait_for(lock, std::chrono::seconds(20), [&] { return counts.eos; }));
    EXPECT_GE(counts.spectrum, 5);
  }
  t.Settle(spectrum);
  EXPECT_EQ(Without(Without(t.log.Events(), "OnError marker"), "Stop"),
            (std::vector<std::string>{"SendVoiceActivation 1"}));
  gst_element_set_state(t.pipeline->GetPipeline(), GST_STATE_NULL);
  // The handler holds a pointer to counts, so it is removed before counts goes out of scope.
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
}

TEST(MediaPipelineBus, TheStreamMayBeReleasedFromInsideTheBusHandler) {
  EventLog log;
  RecordingStreamObserver observer(&log);
  std::weak_ptr<MediaPipeline> watched;
  {
    // Stream and pipeline hold each other, as a running stream does; the
    // error stops the stream, which breaks the cycle on the loop thread.
    auto pipeline = std::make_shared<MediaPipeline>();
    auto stream = Stream(&log, &observer);
    watched = pipeline;
    std::shared_ptr<MediaPipeline> held = pipeline;
    // The action moves its reference into a local before detaching. If detaching releases the last
    // reference to the stream, the closure holding held is destroyed during the call, while keep
    // still holds the pipeline until the action returns.
    stream->SetStopAction([held]() mutable {
      auto keep = held;
      held.reset();
      keep->SetStreamDelegate(nullptr);
    });
    pipeline->SetStreamDelegate(stream);
    GstElement* element = gst_element_factory_make("identity", nullptr);
    gst_bin_add(GST_BIN(pipeline->GetPipeline()), element);
    GError* error = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "failed");
    gst_element_post_message(element,
                             gst_message_new_error(GST_OBJECT(element), error, "alsasrc0 gone"));
    g_error_free(error);
  }
  // Once the scope has ended, only the stream's closure holds the pipeline, so its release after
  // Stop is polled for up to 10 s at 5 ms intervals.
  ASSERT_TRUE(log.WaitFor("Stop"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!watched.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(watched.expired());
}

}  // namespace
