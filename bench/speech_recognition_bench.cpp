// The offline speech recognizer on real read speech: the LibriVox recordings
// of Debian's pocketsphinx-testdata against their reference transcription.
// Counters: wer_pct, the word error rate in percent (substitutions, deletions
// and insertions over the reference's words); rtf, the real-time factor from
// the start of recognition to its last result (model loading included);
// rtf_decoding, the same without the model's loading time (BM_ModelLoad).
// The hypotheses are printed beside their references.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "speech/PocketsphinxBackend.h"

namespace {

using orvane_sdk::speech::AudioInput;
using orvane_sdk::speech::PocketsphinxBackend;
using orvane_sdk::speech::RecognizerConfig;
using Clock = std::chrono::steady_clock;

const std::string kLibrivox = "/usr/share/pocketsphinx/test/data/librivox/";

struct Recording {
  std::string wav;
  std::vector<std::string> reference;  // words
  double seconds = 0;
};

// Splits on any whitespace; empty or blank text gives no words.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  return std::vector<std::string>(std::istream_iterator<std::string>(in), {});
}

// 16-bit mono PCM WAV: the length of its "data" chunk.
double WavSeconds(const std::string& path) {
  // Reads the whole file and walks the RIFF chunks from offset 12; each chunk has an 8-byte header
  // with a little-endian size. A missing file or one without a data chunk gives 0, which Report
  // turns into an rtf of 0.
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  for (size_t i = 12; i + 8 <= bytes.size();) {
    const std::string id(bytes.data() + i, 4);
    const uint32_t size = static_cast<unsigned char>(bytes[i + 4]) |
                          static_cast<unsigned char>(bytes[i + 5]) << 8 |
                          static_cast<unsigned char>(bytes[i + 6]) << 16 |
                          static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 7])) << 24;
    // Assumes 16 kHz, 16-bit mono: a data chunk of 320000 bytes gives 10 s.
    if (id == "data") return size / (16000.0 * 2);
    // Chunks of odd size are followed by a pad byte.
    i += 8 + size + (size & 1);
  }
  return 0;
}

// "<s> words </s> (file-id)" per line of the transcription.
const std::vector<Recording>& Recordings() {
  // Built on first use and kept; a missing transcription file gives an empty list.
  static const std::vector<Recording> recordings = [] {
    std::vector<Recording> result;
    std::ifstream in(kLibrivox + "transcription");
    for (std::string line; std::getline(in, line);) {
      // The last parentheses of the line hold the file id.
      const size_t open = line.rfind('(');
      const size_t close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos || close < open) continue;
      Recording recording;
      recording.wav = kLibrivox + line.substr(open + 1, close - open - 1) + ".wav";
      for (auto& word : Words(line.substr(0, open))) {
        if (word != "<s>" && word != "</s>") recording.reference.push_back(word);
      }
      recording.seconds = WavSeconds(recording.wav);
      result.push_back(std::move(recording));
    }
    return result;
  }();
  return recordings;
}

// Word-level Levenshtein distance using one row: diagonal holds the previous row's value at j - 1;
// every insertion, deletion and substitution costs 1, so "the cat" against "the hat" gives 1.
size_t EditDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

struct Outcome {
  std::string text;
  double seconds = 0;
};

// One recognizer on one source, from its start to the end of the source.
Outcome Recognize(const std::string& description) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  Outcome outcome;
  orvane_sdk::speech::RecognizerEvents events;
  // Empty results are skipped, and the rest are joined with single spaces.
  events.recognized = [&](const orvane_sdk::speech::RecognitionResult& result) {
    std::lock_guard<std::mutex> lock(mutex);
    if (result.text.empty()) return;
    outcome.text += (outcome.text.empty() ? "" : " ") + result.text;
  };
  auto finish = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    ended.notify_all();
  };
  // Either a normal stop or a cancellation ends the wait, so a failed recognition does not hang
  // the benchmark.
  events.session_stopped = finish;
  events.canceled = [&](const orvane_sdk::speech::CancellationDetails& details) {
    std::fprintf(stderr, "recognition failed: %s\n", details.error_details.c_str());
    finish();
  };
  RecognizerConfig config;
  config.recognition_language = "en-US";
  config.audio.kind = AudioInput::Kind::kDescription;
  config.audio.description = description;
  PocketsphinxBackend backend;
  auto recognizer = backend.CreateRecognizer(config, std::move(events));
  // The clock starts after the recognizer is created, so the time runs from the start of
  // recognition to its end.
  const auto start = Clock::now();
  recognizer->StartContinuousRecognition();
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate catches a stop that happened before the wait began.
  ended.wait(lock, [&] { return done; });
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return outcome;
}

double ModelLoadSeconds() {
  // Recognizing one short buffer of silence takes almost only the loading time; measured once and
  // reused by every Report.
  static const double seconds =
      Recognize("audiotestsrc wave=silence num-buffers=1 samplesperbuffer=160").seconds;
  return seconds;
}

void BM_ModelLoad(benchmark::State& state) {
  for (auto _ : state) {
    state.SetIterationTime(
        Recognize("audiotestsrc wave=silence num-buffers=1 samplesperbuffer=160").seconds);
  }
}
BENCHMARK(BM_ModelLoad)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// `loads`: how many times a model was loaded within `elapsed`.
void Report(benchmark::State& state, size_t errors, size_t words, double audio, double elapsed,
            size_t loads) {
  // With zero words or zero audio the counter is 0 instead of a division by zero.
  state.counters["wer_pct"] = words > 0 ? 100.0 * errors / words : 0;
  state.counters["rtf"] = audio > 0 ? elapsed / audio : 0;
  state.counters["rtf_decoding"] =
      audio > 0 ? std::max(0.0, elapsed - ModelLoadSeconds() * loads) / audio : 0;
  state.counters["audio_s"] = audio;
}

void BM_LibrivoxRecording(benchmark::State& state) {
  const auto& recordings = Recordings();
  const size_t index = static_cast<size_t>(state.range(0));
  // Fewer recordings than the index means the test data is missing, so the benchmark is skipped.
  if (index >= recordings.size()) {
    state.SkipWithError("recording missing (pocketsphinx-testdata)");
    return;
  }
  const Recording& recording = recordings[index];
  size_t errors = 0;
  double elapsed = 0;
  for (auto _ : state) {
    // A new recognizer, and so a new model load, every iteration.
    Outcome outcome = Recognize("filesrc location=" + recording.wav + " ! wavparse");
    state.SetIterationTime(outcome.seconds);
    elapsed += outcome.seconds;
    errors += EditDistance(recording.reference, Words(outcome.text));
    std::string reference;
    for (const auto& word : recording.reference) reference += word + " ";
    std::fprintf(stderr, "  reference:  %s\n  hypothesis: %s\n", reference.c_str(),
                 outcome.text.c_str());
  }
  // Words and audio are multiplied by the iteration count to match the summed errors and time.
  Report(state, errors, recording.reference.size() * state.iterations(),
         recording.seconds * state.iterations(), elapsed, state.iterations());
}
BENCHMARK(BM_LibrivoxRecording)
    ->DenseRange(0, 4)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// All five recordings: the word error rate over all their words.
void BM_LibrivoxAll(benchmark::State& state) {
  const auto& recordings = Recordings();
  if (recordings.empty()) {
    state.SkipWithError("recordings missing (pocketsphinx-testdata)");
    return;
  }
  size_t errors = 0;
  size_t words = 0;
  double audio = 0;
  double elapsed = 0;
  for (auto _ : state) {
    double round = 0;
    for (const Recording& recording : recordings) {
      Outcome outcome = Recognize("filesrc location=" + recording.wav + " ! wavparse");
      round += outcome.seconds;
      errors += EditDistance(recording.reference, Words(outcome.text));
      words += recording.reference.size();
      audio += recording.seconds;
    }
    state.SetIterationTime(round);
    elapsed += round;
  }
  // Each Recognize loads a model, so loads is the number of recordings times the iterations.
  Report(state, errors, words, audio, elapsed, recordings.size() * state.iterations());
}
BENCHMARK(BM_LibrivoxAll)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
