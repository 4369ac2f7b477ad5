// The offline speech backend on its own: real recorded speech (Debian's
// pocketsphinx-testdata) through the pocketsphinx element and the installed
// English model, from a file, from frames pushed at the publication's rate,
// and from the microphone (a stand-in alsasrc that plays the recording).

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SpeechRecognitionManager.h"
#include "media_elements/MediaPipeline.h"
#include "speech/PocketsphinxBackend.h"
#include "support/test_speech_backend.h"

namespace {

using namespace std::chrono_literals;
using orvane_sdk::speech::AudioInput;
using orvane_sdk::speech::CancellationReason;
using orvane_sdk::speech::PocketsphinxBackend;
using orvane_sdk::speech::RecognizerConfig;
using orvane_sdk::speech::ResultReason;
namespace fs = std::filesystem;

// Directory of the speech recordings these tests rely on. SetUp stops a test when the recording is
// absent.
const char kTestData[] = "/usr/share/pocketsphinx/test/data";
const std::string kGoForward = std::string(kTestData) + "/goforward.raw";  // 16 kHz S16LE mono
// Transcript every successful recognition of the recording must produce exactly.
const char kGoForwardText[] = "go forward ten meters";
// The .raw recordings have no header, so this parser states their layout before the recognizer
// sees them.
const char kRawSpeech[] =
    "rawaudioparse format=pcm pcm-format=s16le sample-rate=16000 num-channels=1";

// An unreadable or missing file gives an empty vector, not an error.
std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Two seconds of digital silence at 16 kHz: the end of an utterance.
std::vector<char> Silence16k(double seconds = 2.0) {
  // Bytes are 16000 samples per second × seconds × 2 bytes per S16 sample. For 2.0 s that is 64000
  // zero bytes.
  return std::vector<char>(static_cast<size_t>(16000 * seconds) * 2, 0);
}

// What a recognizer reported, in order: "recognized:<text>", "nomatch",
// "canceled:<details>", "stopped".
class EventLog {
 public:
  // The callbacks capture this, so the log must outlive the recognizer. Each test declares the log
  // before the recognizer so that the recognizer is destroyed first. A cancel is only expected
  // with reason Error, and its details are kept in the event.
  orvane_sdk::speech::RecognizerEvents Events() {
    orvane_sdk::speech::RecognizerEvents events;
    events.recognized = [this](const orvane_sdk::speech::RecognitionResult& result) {
      Add(result.reason == ResultReason::RecognizedSpeech ? "recognized:" + result.text
                                                          : std::string("nomatch"));
    };
    events.canceled = [this](const orvane_sdk::speech::CancellationDetails& details) {
      EXPECT_EQ(details.reason, CancellationReason::Error);
      Add("canceled:" + details.error_details);
    };
    events.session_stopped = [this] { Add("stopped"); };
    return events;
  }
  // Waits until an event starting with `prefix` has been seen.
  bool WaitFor(const std::string& prefix, std::chrono::seconds timeout = 30s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& event : events_) {
        if (event.rfind(prefix, 0) == 0) return true;
      }
      return false;
    });
  }
  // Returns a copy taken under the lock, because callbacks may append from another thread.
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Everything but the "nomatch" of stretches without speech.
  std::vector<std::string> Heard() {
    std::vector<std::string> heard;
    for (auto& event : All()) {
      if (event != "nomatch") heard.push_back(event);
    }
    return heard;
  }

 private:
  // notify_all wakes every WaitFor, and each re-checks its own prefix.
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// The destructor passes an error_code, so removing the tree never throws.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/orvane-speech-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  // Writes content as a file in the directory and returns its full path for use in a pipeline
  // description.
  std::string File(const std::string& name, const std::vector<char>& content) const {
    const std::string path = (path_ / name).string();
    std::ofstream(path, std::ios::binary).write(content.data(), content.size());
    return path;
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Recognition config for US English with the given audio input moved in.
RecognizerConfig English(AudioInput input) {
  RecognizerConfig config;
  config.recognition_language = "en-US";
  config.audio = std::move(input);
  return config;
}

// Audio comes from a GStreamer pipeline description whose output feeds the recognizer.
AudioInput FromDescription(const std::string& description) {
  AudioInput input;
  input.kind = AudioInput::Kind::kDescription;
  input.description = description;
  return input;
}

class PocketsphinxBackendTest : public ::testing::Test {
 protected:
  // GStreamer is initialised once, before any test of the suite.
  static void SetUpTestSuite() { orvane_sdk::media_elements::MediaPipeline::InitializeGStreamer(); }
  void SetUp() override {
    // Missing plugin or data stops the test here with a message, before any recognizer is made.
    ASSERT_TRUE(PocketsphinxBackend::IsInstalled()) << "gstreamer1.0-pocketsphinx is missing";
    ASSERT_TRUE(fs::exists(kGoForward)) << "pocketsphinx-testdata is missing";
  }
  PocketsphinxBackend backend_;
  TempDir temp_;
};

// Every utterance of a recording comes back once, as it ends, and the end of
// the recording ends the session.
TEST_F(PocketsphinxBackendTest, FinalUtterancesOfARecording) {
  const std::vector<char> speech = ReadFile(kGoForward);
  // The pause between the two copies lets the first utterance end, so two results come back rather
  // than one merged result.
  std::vector<char> twice = speech;
  const std::vector<char> pause = Silence16k();
  twice.insert(twice.end(), pause.begin(), pause.end());
  twice.insert(twice.end(), speech.begin(), speech.end());

  struct Case {
    std::string name;
    std::string description;
    std::vector<std::string> heard;
  };
  const std::string once = "recognized:" + std::string(kGoForwardText);
  const Case cases[] = {
      {"one utterance", "filesrc location=" + kGoForward + " ! " + kRawSpeech, {once, "stopped"}},
      {"two utterances with a pause",
       "filesrc location=" + temp_.File("twice.raw", twice) + " ! " + kRawSpeech,
       {once, once, "stopped"}},
      // The same speech at 44.1 kHz stereo float: converted and resampled.
      {"another format",
       "filesrc location=" + kGoForward + " ! " + kRawSpeech +
           " ! audioresample ! audioconvert"
           " ! capsfilter caps=\"audio/x-raw,format=F32LE,rate=44100,channels=2\"",
       {once, "stopped"}},
  };
  // Each case gets a fresh log and recognizer. The end of the file ends the session, which makes
  // "stopped" the signal to check; Heard drops any "nomatch".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventLog log;
    auto recognizer = backend_.CreateRecognizer(English(FromDescription(c.description)),
                                                log.Events());
    recognizer->StartContinuousRecognition();
    ASSERT_TRUE(log.WaitFor("stopped")) << testing::PrintToString(log.All());
    EXPECT_EQ(log.Heard(), c.heard);
  }
}

TEST_F(PocketsphinxBackendTest, SilenceGivesNoResult) {
  // Four seconds of zeros: only "stopped" may remain after "nomatch" events are filtered out.
  const std::string silence = temp_.File("silence.raw", Silence16k(4.0));
  EventLog log;
  auto recognizer = backend_.CreateRecognizer(
      English(FromDescription("filesrc location=" + silence + " ! " + kRawSpeech)), log.Events());
  recognizer->StartContinuousRecognition();
  ASSERT_TRUE(log.WaitFor("stopped"));
  EXPECT_EQ(log.Heard(), (std::vector<std::string>{"stopped"}));
}

// The recording, resampled to a publication's 48 kHz mono, pushed in 20 ms
// frames as an application pushes its microphone.
TEST_F(PocketsphinxBackendTest, FramesPushedAtThePublicationsRate) {
  std::vector<char> speech = ReadFile(kGoForward);
  const std::vector<char> pause = Silence16k();
  // Trailing silence lets the utterance end inside the pushed audio.
  speech.insert(speech.end(), pause.begin(), pause.end());
  // 16 kHz to 48 kHz through GStreamer's resampler, as a test fixture.
  const std::string source = temp_.File("speech16.raw", speech);
  const std::string resampled = (temp_.Path() / "speech48.raw").string();
  GError* error = nullptr;
  GstElement* converter = gst_parse_launch(
      ("filesrc location=" + source + " ! " + kRawSpeech +
       " ! audioresample ! audio/x-raw,rate=48000 ! filesink location=" + resampled)
          .c_str(),
      &error);
  ASSERT_EQ(error, nullptr);
  gst_element_set_state(converter, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(converter);
  // Waits at most 10 s for end of stream or an error. A null result means the wait timed out.
  GstMessage* end = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND,
                                               GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(end), GST_MESSAGE_EOS);
  gst_message_unref(end);
  gst_object_unref(bus);
  // The pipeline goes to NULL state before its last reference is dropped.
  gst_element_set_state(converter, GST_STATE_NULL);
  gst_object_unref(converter);
  const std::vector<char> frames = ReadFile(resampled);
  // 48 kHz is three times 16 kHz, so the output must be larger than twice the input to show the
  // resampling ran.
  ASSERT_GT(frames.size(), speech.size() * 2);

  AudioInput input;
  input.kind = AudioInput::Kind::kPushedFrames;
  input.sample_format = "S16LE";
  input.sample_rate = 48000;
  input.channels = 1;
  EventLog log;
  auto recognizer = backend_.CreateRecognizer(English(input), log.Events());
  // 48000 / 50 = 960 samples per 20 ms, × 2 bytes = 1920 bytes.
  const size_t kFrame = 48000 / 50 * 2;  // 20 ms
  const std::vector<unsigned char> quiet(kFrame, 0);
  EXPECT_FALSE(recognizer->PushAudio(quiet.data(), kFrame));  // not recognising yet
  recognizer->StartContinuousRecognition();
  // Frames are taken from the moment the model is loaded.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Silent frames are pushed until PushAudio returns true, meaning the recognizer takes frames, or
  // until 20 s pass.
  while (!recognizer->PushAudio(quiet.data(), kFrame) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(frames.data());
  for (size_t offset = 0; offset < frames.size(); offset += kFrame) {
    // The last frame may be shorter than kFrame.
    const size_t size = std::min(kFrame, frames.size() - offset);
    ASSERT_TRUE(recognizer->PushAudio(bytes + offset, size)) << offset;
    std::this_thread::sleep_for(5ms);  // faster than real time, as a file would come
  }
  ASSERT_TRUE(log.WaitFor("recognized:")) << testing::PrintToString(log.All());
  // Stopping comes after the result, so exactly one recognition is expected.
  recognizer->StopContinuousRecognition();
  EXPECT_EQ(log.Heard(), (std::vector<std::string>{"recognized:" + std::string(kGoForwardText)}));
  EXPECT_FALSE(recognizer->PushAudio(quiet.data(), kFrame));  // stopped
}

// ---------------------------------------------------------------------------
// The microphone: a stand-in for alsasrc that plays the recording and notes
// the device it was asked to open.

std::mutex g_microphone_mutex;
// Set before the element is built, because its init reads the path when the element is
// constructed.
std::string g_microphone_recording;             // guarded by g_microphone_mutex
// Each device value set on the element is appended here.
std::vector<std::string> g_microphone_devices;  // guarded by g_microphone_mutex

// GObject instance and class structs must begin with their parent structs.
struct RecordingMicrophone {
  GstBin parent;
};
struct RecordingMicrophoneClass {
  GstBinClass parent_class;
};

// Generates recording_microphone_get_type, which calls the class_init and init functions named
// with this prefix.
G_DEFINE_TYPE(RecordingMicrophone, recording_microphone, GST_TYPE_BIN)

void recording_microphone_set_property(GObject*, guint id, const GValue* value, GParamSpec*) {
  // Id 1 is the "device" property installed in class_init. Other ids are ignored.
  if (id != 1) return;
  std::lock_guard<std::mutex> lock(g_microphone_mutex);
  g_microphone_devices.push_back(g_value_get_string(value));
}

void recording_microphone_get_property(GObject*, guint, GValue* value, GParamSpec*) {
  // Any read of the property reports "default", whatever was set.
  g_value_set_string(value, "default");
}

void recording_microphone_class_init(RecordingMicrophoneClass* klass) {
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = recording_microphone_set_property;
  object_class->get_property = recording_microphone_get_property;
  g_object_class_install_property(
      object_class, 1,
      g_param_spec_string("device", "Device", "ALSA device", "default", G_PARAM_READWRITE));
  gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Recording microphone",
                                        "Source/Audio", "Plays a recording", "Orvane SDK tests");
}

// Builds filesrc ! rawaudioparse inside the bin, with a ghost src pad, so the bin acts as a source
// of 16 kHz mono S16LE.
void recording_microphone_init(RecordingMicrophone* self) {
  std::string location;
  {
    std::lock_guard<std::mutex> lock(g_microphone_mutex);
    location = g_microphone_recording;
  }
  GstElement* file = gst_element_factory_make("filesrc", nullptr);
  g_object_set(file, "location", location.c_str(), nullptr);
  GstElement* parse = gst_element_factory_make("rawaudioparse", nullptr);
  gst_util_set_object_arg(G_OBJECT(parse), "format", "pcm");
  gst_util_set_object_arg(G_OBJECT(parse), "pcm-format", "s16le");
  g_object_set(parse, "sample-rate", 16000, "num-channels", 1, nullptr);
  gst_bin_add_many(GST_BIN(self), file, parse, nullptr);
  gst_element_link(file, parse);
  GstPad* pad = gst_element_get_static_pad(parse, "src");
  gst_element_add_pad(GST_ELEMENT(self), gst_ghost_pad_new("src", pad));
  // The ghost pad holds its own reference to the target, so the one from get_static_pad is
  // dropped.
  gst_object_unref(pad);
}

TEST_F(PocketsphinxBackendTest, TheMicrophoneOfThePublication) {
  {
    std::lock_guard<std::mutex> lock(g_microphone_mutex);
    g_microphone_recording = kGoForward;
  }
  // Registered with no plugin at primary rank under the name "alsasrc", so a request for that
  // factory name creates this type.
  ASSERT_TRUE(gst_element_register(nullptr, "alsasrc", GST_RANK_PRIMARY,
                                   recording_microphone_get_type()));
  // Device 2 must set the device property to "hw:2". Device -1 must set nothing, leaving the
  // default device.
  for (int device : {2, -1}) {
    SCOPED_TRACE(device);
    {
      std::lock_guard<std::mutex> lock(g_microphone_mutex);
      g_microphone_devices.clear();
    }
    AudioInput input;
    input.kind = AudioInput::Kind::kMicrophone;
    input.device_id = device;
    EventLog log;
    auto recognizer = backend_.CreateRecognizer(English(input), log.Events());
    recognizer->StartContinuousRecognition();
    ASSERT_TRUE(log.WaitFor("stopped")) << testing::PrintToString(log.All());
    EXPECT_EQ(log.Heard(), (std::vector<std::string>{"recognized:" + std::string(kGoForwardText),
                                                     "stopped"}));
    // Held while comparing, because the element may have been created on another thread.
    std::lock_guard<std::mutex> lock(g_microphone_mutex);
    EXPECT_EQ(g_microphone_devices,
              device < 0 ? std::vector<std::string>{} : std::vector<std::string>{"hw:2"});
  }
}

// ---------------------------------------------------------------------------
// Models and languages

TEST_F(PocketsphinxBackendTest, TheModelOfTheSpokenLanguage) {
  // Only directories exist here, yet all three paths come back, so files are not needed for this
  // lookup. fr-fr lacks the nested acoustic model directory.
  fs::create_directories(temp_.Path() / "en-us" / "en-us");
  fs::create_directories(temp_.Path() / "fr-fr");  // no acoustic model
  PocketsphinxBackend backend(temp_.Path().string());
  const std::string english = (temp_.Path() / "en-us").string();
  // Case, an underscore, a region other than US, and an empty language all resolve to en-us.
  for (const char* language : {"en-US", "en_us", "EN", "en-GB", ""}) {
    SCOPED_TRACE(language);
    auto model = backend.FindModel(language);
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->acoustic_model, english + "/en-us");
    EXPECT_EQ(model->language_model, english + "/en-us.lm.bin");
    EXPECT_EQ(model->dictionary, english + "/cmudict-en-us.dict");
  }
  // Any other language, or a one-letter code, finds no model.
  for (const char* language : {"fr-FR", "de", "e"}) {
    SCOPED_TRACE(language);
    EXPECT_FALSE(backend.FindModel(language).has_value());
  }
  EXPECT_FALSE(PocketsphinxBackend("/nonexistent").FindModel("en-US").has_value());
}

// Logs each observer callback. Log is public so the test can lock it and read events directly.
class RecordingSpeechObserver : public orvane_sdk::ISpeechRecognizeObserver {
 public:
  void OnSpeechRecognizeSuccess(const std::string& text) override { log.Add("recognized:" + text); }
  void OnSpeechTranslateSuccess(const std::string& text,
                                std::map<std::string, std::string>) override {
    log.Add("translated:" + text);
  }
  void OnSpeechRecognizeFail(const std::string& reason) override { log.Add("failed:" + reason); }

  struct Log {
    void Add(const std::string& event) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(event);
      changed.notify_all();
    }
    bool WaitForCount(size_t count) {
      std::unique_lock<std::mutex> lock(mutex);
      // Returns false if count events have not arrived within 30 s.
      return changed.wait_for(lock, 30s, [&] { return events.size() >= count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
  } log;
};

// What the application is told when the offline backend cannot do what the
// room asks: no model for the language, a model that does not load, or
// translation.
TEST_F(PocketsphinxBackendTest, WhatCannotRunOfflineIsReported) {
  // The directory layout exists but holds no model files, so a model is found and then fails to
  // load.
  fs::create_directories(temp_.Path() / "broken" / "en-us" / "en-us");  // no model files
  const std::string broken_model = (temp_.Path() / "broken" / "en-us" / "en-us").string();
  struct Case {
    std::string model_root;
    std::string language;
    bool translation;
    bool initialised;
    std::string failure;
  };
  // The fields are model root, language, translation requested, what Initialize must return, and
  // the one failure text expected. Only the broken model initialises; its loading fails later, and
  // the message names the model path.
  const Case cases[] = {
      {PocketsphinxBackend::kDefaultModelRoot, "fr-FR", false, false,
       "Speech recognition for fr-FR is not available offline"},
      {PocketsphinxBackend::kDefaultModelRoot, "en-US", true, false,
       "Translation needs the cloud speech backend"},
      {(temp_.Path() / "missing").string(), "en-US", false, false,
       "Speech recognition for en-US is not available offline"},
      {(temp_.Path() / "broken").string(), "en-US", false, true,
       "Speech recognition failed: Failed to initialize PocketSphinx (speech model " +
           broken_model + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model_root + " " + c.language);
    orvane_test::ScopedSpeechBackend installed(
        std::make_shared<PocketsphinxBackend>(c.model_root));
    RecordingSpeechObserver observer;
    orvane_sdk::SpeechRecognitionManager manager(&observer);
    orvane_sdk::AudioSettings audio;
    manager.SetAudioSource(orvane_sdk::kExternalSourceMode, audio, -1);
    // No key, no region: the offline backend needs neither.
    const bool initialised = c.translation ? manager.Initialize("", "", c.language, {"de"})
                                           : manager.Initialize("", "", c.language);
    EXPECT_EQ(initialised, c.initialised);
    // The failure reaches the observer after StartRecognition, even when Initialize returned
    // false, and it must be the only event.
    manager.StartRecognition();
    ASSERT_TRUE(observer.log.WaitForCount(1));
    manager.StopRecognition();
    // The lock guards against a callback still running on another thread.
    std::lock_guard<std::mutex> lock(observer.log.mutex);
    EXPECT_EQ(observer.log.events, (std::vector<std::string>{"failed:" + c.failure}));
  }
}

}  // namespace
