/*
 * Drives SpeechRecognitionManager against a TestSpeechBackend that the fixture installs for the
 * whole test. The backend keeps a record for every recognizer created: its config, its start and
 * stop counts, its added languages and its pushed bytes. The test replays results, cancellations
 * and session stops through the backend, and a recording observer turns every callback into a
 * string. The last test destroys managers while another thread keeps replaying results, and checks
 * that no callback arrives afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SpeechRecognitionManager.h"
#include "support/test_speech_backend.h"

using orvane_sdk::SpeechRecognitionManager;
using orvane_sdk::speech::CancellationDetails;
using orvane_sdk::speech::CancellationReason;
using orvane_sdk::speech::RecognitionResult;
using orvane_sdk::speech::ResultReason;
using orvane_test::TestSpeechBackend;

namespace {

// The mutex is there because callbacks can arrive on the thread that replays them, as in the last
// test. Events returns a copy taken under the lock.
class RecordingSpeechObserver : public orvane_sdk::ISpeechRecognizeObserver {
 public:
  void OnSpeechRecognizeSuccess(const std::string& text) override { Record("recognized:" + text); }
  void OnSpeechTranslateSuccess(const std::string& text,
                                std::map<std::string, std::string> translations) override {
    std::string event = "translated:" + text;
    for (const auto& entry : translations) event += " " + entry.first + "=" + entry.second;
    Record(event);
  }
  void OnSpeechRecognizeFail(const std::string& reason) override { Record("failed:" + reason); }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  void Record(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Builds a result with only the fields the manager reads set: reason, text and translations.
RecognitionResult Result(ResultReason reason, const std::string& text,
                         std::map<std::string, std::string> translations = {}) {
  RecognitionResult result;
  result.reason = reason;
  result.text = text;
  result.translations = std::move(translations);
  return result;
}

// backend_ is declared before installed_, so it already exists when installed_ is built from it.
class SpeechManager : public ::testing::Test {
 protected:
  std::shared_ptr<TestSpeechBackend> backend_ = std::make_shared<TestSpeechBackend>();
  orvane_test::ScopedSpeechBackend installed_{backend_};
  RecordingSpeechObserver observer_;
};

// Only RecognizedSpeech reaches the observer; NoMatch and partial RecognizingSpeech results are
// dropped. A plain recognizer is created with dictation on and translation off, and is started and
// stopped exactly once.
TEST_F(SpeechManager, PlainRecognitionForwardsOnlyRecognizedSpeech) {
  SpeechRecognitionManager manager(&observer_);
  ASSERT_TRUE(manager.Initialize("key", "westeurope", "en-US"));
  manager.StartRecognition();

  backend_->PlayRecognized(Result(ResultReason::RecognizedSpeech, "hello there"));
  backend_->PlayRecognized(Result(ResultReason::NoMatch, "ignored"));
  backend_->PlayRecognized(Result(ResultReason::RecognizingSpeech, "partial"));
  manager.StopRecognition();

  EXPECT_EQ(observer_.Events(), (std::vector<std::string>{"recognized:hello there"}));
  auto recognizers = backend_->Recognizers();
  ASSERT_EQ(recognizers.size(), 1u);
  EXPECT_EQ(recognizers[0].config.subscription_key, "key");
  EXPECT_EQ(recognizers[0].config.region, "westeurope");
  EXPECT_EQ(recognizers[0].config.recognition_language, "en-US");
  EXPECT_TRUE(recognizers[0].config.dictation);
  EXPECT_FALSE(recognizers[0].config.translation);
  EXPECT_EQ(recognizers[0].starts, 1);
  EXPECT_EQ(recognizers[0].stops, 1);
}

// A translated result produces two events: the recognized text, then the translations in map key
// order. Under translation, a NoMatch still reports its translations, but with empty text instead
// of "noise".
TEST_F(SpeechManager, TranslationReportsTheTextThenItsTranslations) {
  SpeechRecognitionManager manager(&observer_);
  ASSERT_TRUE(manager.Initialize("key", "region", "en-US", {"de", "fr"}));
  manager.StartRecognition();

  backend_->PlayRecognized(
      Result(ResultReason::TranslatedSpeech, "good day", {{"de", "guten Tag"}, {"fr", "bonjour"}}));
  backend_->PlayRecognized(Result(ResultReason::NoMatch, "noise", {{"de", ""}}));

  EXPECT_EQ(observer_.Events(),
            (std::vector<std::string>{"recognized:good day",
                                      "translated:good day de=guten Tag fr=bonjour",
                                      "translated: de="}));
  auto config = backend_->Recognizers().at(0).config;
  EXPECT_TRUE(config.translation);
  EXPECT_EQ(config.target_languages, (std::vector<std::string>{"de", "fr"}));
}

// An empty language list makes Initialize return false and report the failure. No recognizer is
// created, so Start and Stop do nothing.
TEST_F(SpeechManager, TranslationWithoutLanguagesIsRefusedAndCannotStart) {
  SpeechRecognitionManager manager(&observer_);
  EXPECT_FALSE(manager.Initialize("key", "region", "en-US", {}));
  manager.StartRecognition();
  manager.StopRecognition();
  EXPECT_TRUE(backend_->Recognizers().empty());
  EXPECT_EQ(observer_.Events(),
            (std::vector<std::string>{"failed:Traslate recognizer cannot be initialized as no "
                                      "language has been provided"}));
}

// An EndOfStream cancellation reports nothing. An Error cancellation reports its details once, and
// the session stop that follows adds no second event.
TEST_F(SpeechManager, AnErrorCancellationFailsOnceAndEndsRecognition) {
  SpeechRecognitionManager manager(&observer_);
  ASSERT_TRUE(manager.Initialize("bad-key", "region", "en-US"));
  manager.StartRecognition();

  CancellationDetails end_of_stream;
  end_of_stream.reason = CancellationReason::EndOfStream;
  backend_->PlayCanceled(end_of_stream);

  CancellationDetails error;
  error.reason = CancellationReason::Error;
  error.error_code = 1;
  error.error_details = "Authentication failed.";
  backend_->PlayCanceled(error);
  backend_->PlaySessionStopped();  // after the error: no second fulfilment, no crash

  EXPECT_EQ(observer_.Events(),
            (std::vector<std::string>{"failed:Speech recognition failed: Authentication failed."}));
}

// A language added to a plain recognizer is dropped. Only the translating recognizer (the second
// one created) records "es".
TEST_F(SpeechManager, TargetLanguagesCanBeAddedOnlyToTranslation) {
  SpeechRecognitionManager plain(&observer_);
  ASSERT_TRUE(plain.Initialize("key", "region", "en-US"));
  plain.AddTargetLangauge("es");

  SpeechRecognitionManager translating(&observer_);
  ASSERT_TRUE(translating.Initialize("key", "region", "en-US", {"de"}));
  translating.AddTargetLangauge("es");

  auto recognizers = backend_->Recognizers();
  ASSERT_EQ(recognizers.size(), 2u);
  EXPECT_TRUE(recognizers[0].added_languages.empty());
  EXPECT_EQ(recognizers[1].added_languages, (std::vector<std::string>{"es"}));
}

// The two failures report different messages: a backend whose creation fails, and no backend
// installed at all after SetSpeechBackend(nullptr).
TEST_F(SpeechManager, NoBackendOrAFailingOneLeavesTheManagerUninitialisedAndSaysSo) {
  backend_->SetCreationFails(true);
  SpeechRecognitionManager manager(&observer_);
  EXPECT_FALSE(manager.Initialize("key", "region", "en-US"));
  manager.StartRecognition();

  orvane_sdk::speech::SetSpeechBackend(nullptr);  // neither the SDK nor the offline recognizer
  SpeechRecognitionManager without_sdk(&observer_);
  EXPECT_FALSE(without_sdk.Initialize("key", "region", "en-US"));

  EXPECT_EQ(observer_.Events(),
            (std::vector<std::string>{
                "failed:Failed to create speech recognizer",
                "failed:Speech recognition is not available: neither the cloud speech SDK nor "
                "GStreamer's pocketsphinx element is installed"}));
}

// Key and region are asked for only by a backend of a cloud service.
TEST_F(SpeechManager, KeyAndRegionAreNeededOnlyByACloudBackend) {
  // When the backend needs a subscription, a missing key or region refuses creation. When it does
  // not, empty values are accepted.
  struct Case {
    bool needs_subscription;
    std::string key;
    std::string region;
    bool created;
  };
  const Case cases[] = {
      {true, "key", "region", true},   {true, "", "region", false}, {true, "key", "", false},
      {false, "", "", true},           {false, "key", "region", true},
  };
  // Counted across iterations, because the one backend keeps every recognizer created since the
  // test began.
  size_t expected_recognizers = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.needs_subscription) + " '" + c.key + "' '" + c.region + "'");
    backend_->SetNeedsSubscription(c.needs_subscription);
    RecordingSpeechObserver observer;
    SpeechRecognitionManager manager(&observer);
    EXPECT_EQ(manager.Initialize(c.key, c.region, "en-US"), c.created);
    if (c.created) ++expected_recognizers;
    EXPECT_EQ(backend_->Recognizers().size(), expected_recognizers);
    EXPECT_EQ(observer.Events(),
              c.created ? std::vector<std::string>{}
                        : std::vector<std::string>{"failed:Cannot initialize speech recognition: "
                                                   "key and/or region are missed"});
  }
}

// The recognizer is told what the publication's microphone track is made of,
// and takes the application's frames only when that is what the track carries.
TEST_F(SpeechManager, TheAudioSourceFollowsThePublication) {
  using Kind = orvane_sdk::speech::AudioInput::Kind;
  orvane_sdk::AudioSettings audio;
  audio.audioChannels = orvane_sdk::kStereo;
  audio.audioBpsType = orvane_sdk::kF32LE;
  audio.audioSampleRate = 44100;
  // 441 frames of stereo F32LE take 441 × 2 channels × 4 bytes = 3528 bytes, which is 10 ms at
  // 44100 Hz.
  std::vector<unsigned char> frame(441 * 8);

  SpeechRecognitionManager pushed(&observer_);
  pushed.SetAudioSource(orvane_sdk::kExternalSourceMode, audio, 3);
  // Frames pushed before Initialize are refused, since no recognizer exists to take them.
  EXPECT_FALSE(pushed.PushAudioFrame(frame.data(), frame.size()));  // nothing to take them yet
  ASSERT_TRUE(pushed.Initialize("key", "region", "en-US"));
  EXPECT_TRUE(pushed.PushAudioFrame(frame.data(), frame.size()));

  SpeechRecognitionManager captured(&observer_);
  captured.SetAudioSource(orvane_sdk::kInternalSourceMode, audio, 3);
  ASSERT_TRUE(captured.Initialize("key", "region", "en-US"));
  // With the internal source the recognizer reads the microphone, so pushed frames are refused and
  // pushed_bytes stays 0.
  EXPECT_FALSE(captured.PushAudioFrame(frame.data(), frame.size()));

  const auto recognizers = backend_->Recognizers();
  ASSERT_EQ(recognizers.size(), 2u);
  // The external source becomes pushed frames described by the audio settings. The internal source
  // becomes the microphone with the given device id 3.
  const auto& from_frames = recognizers[0].config.audio;
  EXPECT_EQ(from_frames.kind, Kind::kPushedFrames);
  EXPECT_EQ(from_frames.sample_format, "F32LE");
  EXPECT_EQ(from_frames.sample_rate, 44100);
  EXPECT_EQ(from_frames.channels, 2);
  EXPECT_EQ(recognizers[0].pushed_bytes, frame.size());
  const auto& from_device = recognizers[1].config.audio;
  EXPECT_EQ(from_device.kind, Kind::kMicrophone);
  EXPECT_EQ(from_device.device_id, 3);
  EXPECT_EQ(recognizers[1].pushed_bytes, 0u);
}

// Over 20 rounds, a manager is destroyed while another thread replays 20 results. Check yields to
// widen the window in which a late callback could land.
TEST_F(SpeechManager, NoObserverCallAfterDestructionEvenWithEventsInFlight) {
  std::atomic<bool> destroyed{false};
  std::atomic<int> late_calls{0};
  class CheckingObserver : public orvane_sdk::ISpeechRecognizeObserver {
   public:
    CheckingObserver(std::atomic<bool>& destroyed, std::atomic<int>& late)
        : destroyed_(destroyed), late_(late) {}
    void OnSpeechRecognizeSuccess(const std::string&) override { Check(); }
    void OnSpeechTranslateSuccess(const std::string&, std::map<std::string, std::string>) override {
      Check();
    }
    void OnSpeechRecognizeFail(const std::string&) override { Check(); }

   private:
    void Check() {
      std::this_thread::yield();
      if (destroyed_) ++late_;
    }
    std::atomic<bool>& destroyed_;
    std::atomic<int>& late_;
  } observer(destroyed, late_calls);

  for (int round = 0; round < 20; ++round) {
    auto manager = std::make_unique<SpeechRecognitionManager>(&observer);
    ASSERT_TRUE(manager->Initialize("key", "region", "en-US"));
    std::thread player([this]() {
      for (int i = 0; i < 20; ++i) backend_->PlayRecognized(Result(ResultReason::RecognizedSpeech, "x"));
    });
    // destroyed is set only after reset returns, so any callback counted as late ran after
    // destruction completed.
    manager.reset();
    destroyed = true;
    player.join();
    destroyed = false;
  }
  EXPECT_EQ(late_calls.load(), 0);
}

}  // namespace
