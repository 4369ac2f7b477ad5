/*
 * Chooses a pocketsphinx model directory under a model root for a requested language and builds
 * the offline recognizer on it. FindModel normalises the tag and lists the usable language
 * directories. It takes an exact match, or else the first one with the same primary language, and
 * derives the three model paths from that name. CreateRecognizer refuses translation and turns a
 * missing model into a runtime_error.
 */
#include "speech/PocketsphinxBackend.h"

#include <gst/gst.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "media_elements/MediaPipeline.h"
#include "speech/PocketsphinxRecognizer.h"

namespace orvane_sdk {
namespace speech {

namespace {

namespace fs = std::filesystem;

const char kDefaultLanguage[] = "en-us";

// "en_US" -> "en-us".
std::string NormalisedTag(const std::string& language) {
  // An empty tag becomes the default before normalising, so "" compares as "en-us"; every
  // character is lower-cased and '_' becomes '-'.
  std::string tag = language.empty() ? kDefaultLanguage : language;
  for (char& c : tag) {
    c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return tag;
}

// With no '-', find returns npos and the whole tag is kept, so "en-us" and "en" both give "en".
std::string PrimaryLanguage(const std::string& tag) { return tag.substr(0, tag.find('-')); }

bool IsDirectory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Language directories under the root, by name.
std::vector<std::string> InstalledLanguages(const std::string& root) {
  std::vector<std::string> names;
  std::error_code error;
  // A missing or unreadable root sets error before the first step and gives an empty list; an
  // error while stepping ends the list early.
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // A directory counts only if it holds a subdirectory of its own name, the acoustic model;
    // plain files are skipped as well.
    if (IsDirectory(it->path() / name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

PocketsphinxBackend::PocketsphinxBackend(std::string model_root)
    : model_root_(std::move(model_root)) {}

bool PocketsphinxBackend::IsInstalled() {
  media_elements::MediaPipeline::InitializeGStreamer();
  GstElementFactory* factory = gst_element_factory_find("pocketsphinx");
  if (factory == nullptr) return false;
  gst_object_unref(factory);
  return true;
}

std::optional<PocketsphinxModel> PocketsphinxBackend::FindModel(
    const std::string& language) const {
  const std::string tag = NormalisedTag(language);
  const std::vector<std::string> installed = InstalledLanguages(model_root_);
  auto chosen = std::find_if(installed.begin(), installed.end(),
                             [&](const std::string& name) { return NormalisedTag(name) == tag; });
  if (chosen == installed.end()) {
    // Fallback: "en-GB" with "de" and "en-us" installed has no exact match, then takes "en-us"
    // because both primary languages are "en"; the sort makes the first by name win.
    chosen = std::find_if(installed.begin(), installed.end(), [&](const std::string& name) {
      return PrimaryLanguage(NormalisedTag(name)) == PrimaryLanguage(tag);
    });
  }
  if (chosen == installed.end()) return std::nullopt;
  const fs::path directory = fs::path(model_root_) / *chosen;
  PocketsphinxModel model;
  model.acoustic_model = (directory / *chosen).string();
  model.language_model = (directory / (*chosen + ".lm.bin")).string();
  model.dictionary = (directory / ("cmudict-" + *chosen + ".dict")).string();
  return model;
}

std::unique_ptr<IRecognizer> PocketsphinxBackend::CreateRecognizer(const RecognizerConfig& config,
                                                                   RecognizerEvents events) {
  if (config.translation) {
    throw std::runtime_error("Translation needs the cloud speech backend");
  }
  std::optional<PocketsphinxModel> model = FindModel(config.recognition_language);
  if (!model) {
    const std::string& language = config.recognition_language;
    throw std::runtime_error("Speech recognition for " +
                             (language.empty() ? std::string(kDefaultLanguage) : language) +
                             " is not available offline");
  }
  return std::make_unique<PocketsphinxRecognizer>(*model, config.audio, std::move(events));
}

}  // namespace speech
}  // namespace orvane_sdk
