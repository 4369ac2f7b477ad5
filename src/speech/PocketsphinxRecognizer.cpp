/*
 * Runs one offline recognition session on a GStreamer pipeline that is built, played and torn down
 * only on the library's main loop. The public methods record the wanted state under the session
 * mutex and post Apply, which builds and plays the pipeline or tears it down to match the latest
 * wish. Pushed audio passes through the same mutex into the appsrc, stamped by sample count. A bus
 * watch that holds only a weak reference turns final hypotheses, errors and end of stream into the
 * application's events. Errors and end of stream tear the pipeline down.
 */
#include "speech/PocketsphinxRecognizer.h"

#include <dlfcn.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "MainLoop.h"
#include "media_elements/MediaPipeline.h"

GST_DEBUG_CATEGORY_STATIC(orvane_speech_debug);
#define GST_CAT_DEFAULT orvane_speech_debug

namespace orvane_sdk {
namespace speech {

namespace {

// What the recognizer's models were trained on.
const char kRecognizerCaps[] = "audio/x-raw,format=S16LE,rate=16000,channels=1";
// Audio kept while recognition lags behind a live source (a busy machine);
// beyond it the oldest audio is dropped, which garbles what it held.
constexpr guint64 kBacklogNanoseconds = 30 * GST_SECOND;
// The cloud SDK's code for errors of the recognizer itself.
constexpr int kRuntimeErrorCode = 9;

// g_once_init_enter makes concurrent first calls wait until the one that registers the category
// has finished.
void InitDebugCategory() {
  static gsize once = 0;
  if (g_once_init_enter(&once)) {
    GST_DEBUG_CATEGORY_INIT(orvane_speech_debug, "orvane-speech", 0, "Offline speech recognition");
    g_once_init_leave(&once, 1);
  }
}

// The element passes the recognizer library's messages to its own debug
// category, but the library also prints its whole configuration to stderr
// whenever a model loads. err_set_logfp(NULL) is the library's documented way
// to stop that; the library is already loaded with the element's plug-in.
void QuietenRecognizerLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // RTLD_NOLOAD only finds a copy already in the process, so nothing happens if the plug-in has
    // not loaded it; dlclose then drops just the reference taken here.
    void* library = dlopen("libsphinxbase.so.3", RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) return;
    using SetLogFile = void (*)(FILE*);
    if (auto set_log_file = reinterpret_cast<SetLogFile>(dlsym(library, "err_set_logfp"))) {
      set_log_file(nullptr);
    }
    dlclose(library);
  });
}

// Runs `task` on the library's main loop; with `wait`, returns once it has
// run. On the loop thread itself (or without a loop) it runs at once.
void RunOnMainLoop(std::function<void()> task, bool wait) {
  GMainContext* context = MainLoop::GetContext();
  // Running inline on the owning thread avoids waiting on a task that this same thread would have
  // to dispatch.
  if (context == nullptr || g_main_context_is_owner(context)) {
    task();
    return;
  }
  if (!wait) {
    // If posting fails, the task runs on the caller's thread instead of being lost.
    if (!MainLoop::Post(task)) task();
    return;
  }
  // The promise is shared so the posted lambda keeps it alive; the caller blocks on the future
  // until the loop has run the task.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  if (!MainLoop::Post([task, done] {
        task();
        done->set_value();
      })) {
    task();
    return;
  }
  finished.wait();
}

GstElement* MakeElement(const char* factory, std::string* error) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (element == nullptr) *error = std::string("The GStreamer element ") + factory + " is missing";
  return element;
}

}  // namespace

// Main-loop tasks and the bus watch can keep this alive after the recognizer object is gone.
// Members touched only on the loop thread are unguarded, and those shared with Push sit behind
// mutex_.
class PocketsphinxRecognizer::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(PocketsphinxModel model, AudioInput input, RecognizerEvents events)
      : model_(std::move(model)), input_(std::move(input)), events_(std::move(events)) {}

  ~Session() { Teardown(); }

  // Any thread.
  void Want(bool running) {
    std::lock_guard<std::mutex> lock(mutex_);
    wanted_ = running;
  }

  bool Push(const unsigned char* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    // appsrc_ is set by a successful Play of a pushed-frames pipeline and cleared by Teardown,
    // both under this lock, so frames are taken only in between.
    if (appsrc_ == nullptr || bytes_per_frame_ <= 0) return false;
    // Only whole frames are sent: with S16LE mono (2 bytes per frame), 961 bytes give 480 frames
    // and the last byte is dropped.
    const size_t frames = size / static_cast<size_t>(bytes_per_frame_);
    if (frames == 0) return false;
    GstBuffer* buffer = gst_buffer_new_memdup(data, frames * bytes_per_frame_);
    // Stamped by sample count: the recognizer hears the frames gap-free,
    // however unevenly the application hands them over.
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(pushed_frames_, GST_SECOND, sample_rate_);
    // At 48000 Hz, after 48000 frames the next buffer starts at 1 s, and a 480-frame buffer lasts
    // 10 ms.
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(frames, GST_SECOND, sample_rate_);
    pushed_frames_ += frames;
    // appsrc takes the buffer; it is set not to block, so the push returns without waiting for
    // room while the lock is held.
    return gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer) == GST_FLOW_OK;
  }

  // Main loop thread: brings the pipeline to what was asked for last.
  void Apply() {
    // Only the latest wish counts, so a start followed at once by a stop leaves both posted Apply
    // calls with nothing to build.
    bool wanted;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wanted = wanted_;
    }
    if (wanted && pipeline_ == nullptr) {
      std::string error;
      // A failed Build leaves a partly built pipeline_ in place; Fail tears it down and reports
      // the text.
      if (!Build(&error) || !Play(&error)) Fail(error);
    } else if (!wanted && pipeline_ != nullptr) {
      Teardown();
    }
  }

 private:
  bool Build(std::string* error) {
    pipeline_ = gst_pipeline_new("speech-recognition");
    gst_object_ref_sink(pipeline_);
    source_ = MakeSource(error);
    if (source_ == nullptr) return false;
    gst_bin_add(GST_BIN(pipeline_), source_);

    std::vector<const char*> factories;
    // Only microphone capture gets a queue, so chain[1] is that queue, and the last three elements
    // are always capsfilter, pocketsphinx and fakesink.
    if (input_.kind == AudioInput::Kind::kMicrophone) factories.push_back("queue");
    for (const char* factory :
         {"audioconvert", "audioresample", "capsfilter", "pocketsphinx", "fakesink"}) {
      factories.push_back(factory);
    }
    std::vector<GstElement*> chain{source_};
    for (const char* factory : factories) {
      GstElement* element = MakeElement(factory, error);
      if (element == nullptr) return false;
      gst_bin_add(GST_BIN(pipeline_), element);  // the pipeline owns it from here
      chain.push_back(element);
    }
    if (input_.kind == AudioInput::Kind::kMicrophone) {
      // leaky 2 drops the oldest buffers; with the buffer and byte limits at 0, only the 30-second
      // time limit applies.
      g_object_set(chain[1], "leaky", 2, "max-size-time", kBacklogNanoseconds, "max-size-buffers",
                   0u, "max-size-bytes", 0u, nullptr);
    }
    GstElement* sink = chain.back();
    recognizer_ = chain[chain.size() - 2];
    g_autoptr(GstCaps) caps = gst_caps_from_string(kRecognizerCaps);
    g_object_set(chain[chain.size() - 3], "caps", caps, nullptr);
    g_object_set(recognizer_, "hmm", model_.acoustic_model.c_str(), "lm",
                 model_.language_model.c_str(), "dict", model_.dictionary.c_str(), nullptr);
    // sync FALSE lets the sink take buffers as fast as recognition produces them instead of
    // waiting on the clock.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    // Done before the model loads at PLAYING, when the library would print its configuration.
    QuietenRecognizerLibrary();

    for (size_t i = 1; i < chain.size(); ++i) {
      if (!gst_element_link(chain[i - 1], chain[i])) {
        *error = std::string("Cannot link ") + GST_ELEMENT_NAME(chain[i - 1]) + " to " +
                 GST_ELEMENT_NAME(chain[i]);
        return false;
      }
    }
    WatchBus();
    return true;
  }

  GstElement* MakeSource(std::string* error) {
    switch (input_.kind) {
      case AudioInput::Kind::kMicrophone: {
        GstElement* source = MakeElement("alsasrc", error);
        // A negative device_id keeps alsasrc's default device; 2 becomes "hw:2".
        if (source != nullptr && input_.device_id >= 0) {
          const std::string device = "hw:" + std::to_string(input_.device_id);
          g_object_set(source, "device", device.c_str(), nullptr);
        }
        return source;
      }
      case AudioInput::Kind::kPushedFrames:
        return MakePushedFramesSource(error);
      case AudioInput::Kind::kDescription: {
        GError* parse_error = nullptr;
        GstElement* source =
            gst_parse_bin_from_description(input_.description.c_str(), TRUE, &parse_error);
        if (parse_error != nullptr) {
          *error = std::string("Invalid audio source: ") + parse_error->message;
          g_error_free(parse_error);
          // A partial bin may come back together with the error; sinking and then unreffing it
          // frees it.
          if (source != nullptr) gst_object_unref(gst_object_ref_sink(source));
          return nullptr;
        }
        return source;
      }
    }
    return nullptr;
  }

  GstElement* MakePushedFramesSource(std::string* error) {
    const GstAudioFormat format = gst_audio_format_from_string(input_.sample_format.c_str());
    // Refused before any element is made, because Push divides by the frame size and rate taken
    // from this format.
    if (format == GST_AUDIO_FORMAT_UNKNOWN || input_.sample_rate <= 0 || input_.channels <= 0) {
      *error = "Unsupported audio format of pushed frames: " + input_.sample_format + ", " +
               std::to_string(input_.sample_rate) + " Hz, " + std::to_string(input_.channels) +
               " channels";
      return nullptr;
    }
    GstAudioInfo info;
    gst_audio_info_set_format(&info, format, input_.sample_rate, input_.channels, nullptr);
    GstElement* source = MakeElement("appsrc", error);
    if (source == nullptr) return nullptr;
    g_autoptr(GstCaps) caps = gst_audio_info_to_caps(&info);
    // 30 seconds of this format: S16LE mono at 48000 Hz has 2 bytes per frame, so 30 × 96000 =
    // 2,880,000 bytes.
    const guint64 backlog_bytes =
        gst_util_uint64_scale(kBacklogNanoseconds, static_cast<guint64>(info.bpf) * info.rate,
                              GST_SECOND);
    // Live, stamped by Push; the oldest audio goes first when recognition lags.
    g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE,
                 "do-timestamp", FALSE, "block", FALSE, "max-bytes", backlog_bytes, "leaky-type",
                 2, nullptr);
    // pushed_frames_ restarts at 0 so a rebuilt pipeline's first buffer is stamped at 0 again.
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_per_frame_ = info.bpf;
    sample_rate_ = info.rate;
    pushed_frames_ = 0;
    return source;
  }

  void WatchBus() {
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    bus_watch_ = gst_bus_create_watch(bus);
    gst_object_unref(bus);
    // Storing only a weak reference keeps the watch from holding the session alive; the destroy
    // notify frees it together with the source.
    auto* watch_data = new std::weak_ptr<Session>(shared_from_this());  // freed with the source
    g_source_set_callback(
        bus_watch_, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&OnBusMessage)),
        watch_data, [](gpointer data) { delete static_cast<std::weak_ptr<Session>*>(data); });
    g_source_attach(bus_watch_, MainLoop::GetContext());
  }

  bool Play(std::string* error) {
    GST_INFO("Loading the speech model %s", model_.acoustic_model.c_str());
    // A failed change leaves its error message queued on the bus, and PendingError pops it from
    // there directly.
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      *error = PendingError();
      return false;
    }
    if (input_.kind == AudioInput::Kind::kPushedFrames) {
      std::lock_guard<std::mutex> lock(mutex_);
      // appsrc_ holds its own reference, so Teardown can drop it apart from the pipeline.
      appsrc_ = GST_ELEMENT(gst_object_ref(source_));
    }
    GST_INFO("Speech recognition runs");
    return true;
  }

  // The error that made a state change fail, posted on the bus just now.
  std::string PendingError() {
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    if (message == nullptr) return "The speech recognition pipeline does not start";
    std::string text = ErrorText(message);
    if (GST_MESSAGE_SRC(message) == GST_OBJECT(recognizer_)) {
      text += " (speech model " + model_.acoustic_model + ")";
    }
    gst_message_unref(message);
    return text;
  }

  static std::string ErrorText(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::string text = error != nullptr ? error->message : "unknown error";
    GST_WARNING("Speech recognition error from %s: %s (%s)", GST_OBJECT_NAME(message->src),
                text.c_str(), debug != nullptr ? debug : "");
    if (error != nullptr) g_error_free(error);
    g_free(debug);
    return text;
  }

  void Teardown() {
    GstElement* appsrc = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Taken out under the lock, so a concurrent Push sees null and refuses instead of pushing
      // into a pipeline being torn down.
      std::swap(appsrc, appsrc_);
    }
    if (appsrc != nullptr) gst_object_unref(appsrc);
    if (bus_watch_ != nullptr) {
      // The watch goes before the state change, so no bus message of this pipeline reaches Handle
      // afterwards.
      g_source_destroy(bus_watch_);
      g_source_unref(bus_watch_);
      bus_watch_ = nullptr;
    }
    if (pipeline_ != nullptr) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(pipeline_);
      pipeline_ = nullptr;
      source_ = nullptr;
      recognizer_ = nullptr;
      GST_INFO("Speech recognition stopped");
    }
  }

  // Ends the session and reports why.
  void Fail(const std::string& details) {
    // Want(false) keeps a later Apply from rebuilding the failed pipeline.
    Want(false);
    Teardown();
    GST_WARNING("Speech recognition failed: %s", details.c_str());
    CancellationDetails cancellation;
    cancellation.reason = CancellationReason::Error;
    cancellation.error_code = kRuntimeErrorCode;
    cancellation.error_details = details;
    // Called with no lock held, so the handler may call back into the recognizer.
    if (events_.canceled) events_.canceled(cancellation);
  }

  static gboolean OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
    // Held for the whole call: an event handler may stop the recognizer.
    std::shared_ptr<Session> session = static_cast<std::weak_ptr<Session>*>(data)->lock();
    if (session) session->Handle(message);
    return G_SOURCE_CONTINUE;
  }

  void Handle(GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_ELEMENT:
        HandleHypothesis(gst_message_get_structure(message));
        break;
      case GST_MESSAGE_ERROR:
        Fail(ErrorText(message));
        break;
      case GST_MESSAGE_WARNING: {
        GError* warning = nullptr;
        gst_message_parse_warning(message, &warning, nullptr);
        GST_WARNING("%s", warning != nullptr ? warning->message : "warning");
        if (warning != nullptr) g_error_free(warning);
        break;
      }
      case GST_MESSAGE_EOS:
        // End of a finite source, such as a file description, stops the session as a stop request
        // would and then reports it.
        Want(false);
        Teardown();
        if (events_.session_stopped) events_.session_stopped();
        break;
      default:
        break;
    }
  }

  void HandleHypothesis(const GstStructure* structure) {
    if (structure == nullptr || !gst_structure_has_name(structure, "pocketsphinx")) return;
    gboolean final = FALSE;
    // Partial hypotheses, with final false or absent, are skipped, so each utterance gives one
    // event.
    if (!gst_structure_get_boolean(structure, "final", &final) || !final) return;
    const gchar* hypothesis = gst_structure_get_string(structure, "hypothesis");
    RecognitionResult result;
    result.text = hypothesis != nullptr ? hypothesis : "";
    // An utterance with no words is reported as NoMatch with empty text.
    result.reason = result.text.empty() ? ResultReason::NoMatch : ResultReason::RecognizedSpeech;
    GST_DEBUG("Final utterance of %zu characters", result.text.size());
    if (events_.recognized) events_.recognized(result);
  }

  const PocketsphinxModel model_;
  const AudioInput input_;
  const RecognizerEvents events_;

  // Main loop thread only.
  GstElement* pipeline_ = nullptr;
  GstElement* source_ = nullptr;      // in pipeline_
  GstElement* recognizer_ = nullptr;  // in pipeline_
  GSource* bus_watch_ = nullptr;

  std::mutex mutex_;  // guards the members below
  bool wanted_ = false;
  GstElement* appsrc_ = nullptr;  // while the pushed-frames pipeline plays
  int bytes_per_frame_ = 0;
  int sample_rate_ = 0;
  guint64 pushed_frames_ = 0;
};

PocketsphinxRecognizer::PocketsphinxRecognizer(PocketsphinxModel model, AudioInput input,
                                               RecognizerEvents events) {
  media_elements::MediaPipeline::InitializeGStreamer();
  InitDebugCategory();
  // Owned by a shared_ptr because WatchBus needs shared_from_this and posted tasks hold copies.
  session_ = std::make_shared<Session>(std::move(model), std::move(input), std::move(events));
}

// Waits for the teardown, so no event follows the destructor; on the loop thread it tears down at
// once.
PocketsphinxRecognizer::~PocketsphinxRecognizer() { StopContinuousRecognition(); }

void PocketsphinxRecognizer::StartContinuousRecognition() {
  session_->Want(true);
  std::shared_ptr<Session> session = session_;
  // Does not wait: building the pipeline and loading the model happen later on the loop, and
  // failures come back as Canceled.
  RunOnMainLoop([session] { session->Apply(); }, false);
}

void PocketsphinxRecognizer::StopContinuousRecognition() {
  session_->Want(false);
  std::shared_ptr<Session> session = session_;
  // The session can outlive this object in queued tasks, but with wanted_ false those tasks build
  // nothing.
  RunOnMainLoop([session] { session->Apply(); }, true);
}

void PocketsphinxRecognizer::AddTargetLanguage(const std::string&) {
  throw std::logic_error("The offline recognizer does not translate");
}

bool PocketsphinxRecognizer::PushAudio(const unsigned char* data, size_t size) {
  if (data == nullptr) return false;
  return session_->Push(data, size);
}

}  // namespace speech
}  // namespace orvane_sdk
