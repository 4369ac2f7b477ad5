#ifndef ORVANE_SDK_SPEECH_POCKETSPHINX_BACKEND_H
#define ORVANE_SDK_SPEECH_POCKETSPHINX_BACKEND_H

// The offline speech backend: recognizers on GStreamer's pocketsphinx element
// with the acoustic and language models installed on this machine. It needs
// no key and no network, and it does not translate.
//   1. IsInstalled() tells whether the element is in the GStreamer registry.
//   2. CreateRecognizer() picks the model of the spoken language under the
//      model root and refuses translation and languages without a model
//      (std::runtime_error, with the text the application is shown).
//   3. The recognizer (PocketsphinxRecognizer) does the rest.
// Model layout, one directory per language tag, as Debian's pocketsphinx-en-us
// installs it: <root>/en-us/en-us/ (acoustic model), <root>/en-us/en-us.lm.bin
// (language model), <root>/en-us/cmudict-en-us.dict (pronunciations).
// Thread-safe: it holds nothing but the model root.

#include <memory>
#include <optional>
#include <string>

#include "speech/SpeechBackend.h"

namespace orvane_sdk {
namespace speech {

struct PocketsphinxModel {
  std::string acoustic_model;  // directory
  std::string language_model;
  std::string dictionary;
};

class PocketsphinxBackend : public ISpeechBackend {
 public:
  static constexpr const char* kDefaultModelRoot = "/usr/share/pocketsphinx/model";

  explicit PocketsphinxBackend(std::string model_root = kDefaultModelRoot);

  static bool IsInstalled();

  // The model for a language tag ("en-US", "en_us", "en-GB", "en"): the
  // directory named like the tag, else the first (by name) of the same
  // primary language; an empty tag asks for "en-us". None when no such
  // directory holds an acoustic model directory.
  std::optional<PocketsphinxModel> FindModel(const std::string& language) const;

  std::unique_ptr<IRecognizer> CreateRecognizer(const RecognizerConfig& config,
                                                RecognizerEvents events) override;
  bool NeedsSubscription() const override { return false; }

 private:
  const std::string model_root_;
};

}  // namespace speech
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_SPEECH_POCKETSPHINX_BACKEND_H
