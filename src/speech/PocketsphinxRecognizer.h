#ifndef ORVANE_SDK_SPEECH_POCKETSPHINX_RECOGNIZER_H
#define ORVANE_SDK_SPEECH_POCKETSPHINX_RECOGNIZER_H

// One offline recognizer on a GStreamer pipeline of its own:
//   source -> [queue] -> audioconvert -> audioresample -> S16LE 16 kHz mono
//          -> pocketsphinx -> fakesink
// The source is the microphone (alsasrc; a leaky queue keeps capture going
// when recognition lags), an appsrc that PushAudio feeds, or a launch
// description.
//   1. StartContinuousRecognition() asks the library's main loop to build and
//      play the pipeline, and returns. Loading the model takes about a second
//      there.
//   2. On the main loop the pipeline's bus yields the events: each final
//      utterance as Recognized (RecognizedSpeech; NoMatch when nothing was
//      understood), an error as Canceled (reason Error, with the error's
//      text) and the end of a finite source as SessionStopped. An error or
//      the end takes the pipeline down.
//   3. StopContinuousRecognition() (and the destructor) takes the pipeline
//      down on the main loop and waits for that; called on the main loop, at
//      once.
// Threads: the operations on any thread; events on the main loop thread, with
// no lock held. The debug category is "orvane-speech".

#include <memory>
#include <string>

#include "speech/PocketsphinxBackend.h"
#include "speech/SpeechBackend.h"

namespace orvane_sdk {
namespace speech {

class PocketsphinxRecognizer : public IRecognizer {
 public:
  PocketsphinxRecognizer(PocketsphinxModel model, AudioInput input, RecognizerEvents events);
  ~PocketsphinxRecognizer() override;

  PocketsphinxRecognizer(const PocketsphinxRecognizer&) = delete;
  PocketsphinxRecognizer& operator=(const PocketsphinxRecognizer&) = delete;

  void StartContinuousRecognition() override;
  void StopContinuousRecognition() override;
  // Throws std::logic_error: this recognizer does not translate.
  void AddTargetLanguage(const std::string& language) override;
  bool PushAudio(const unsigned char* data, size_t size) override;

 private:
  class Session;  // shared with the main loop's tasks and the bus watch
  std::shared_ptr<Session> session_;
};

}  // namespace speech
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_SPEECH_POCKETSPHINX_RECOGNIZER_H
