#include "speech/SpeechBackend.h"

#include <mutex>

#include "speech/PocketsphinxBackend.h"

namespace orvane_sdk {
namespace speech {

// Defined by the cloud backend when it is built in; weak so that builds
// without the SDK link and simply have no cloud backend.
__attribute__((weak)) std::shared_ptr<ISpeechBackend> CreateCloudSpeechBackend();

namespace {

std::mutex g_backend_mutex;
bool g_chosen = false;                   // guarded by g_backend_mutex
std::shared_ptr<ISpeechBackend> g_backend;  // guarded by g_backend_mutex

std::shared_ptr<ISpeechBackend> ChooseBackend() {
  if (CreateCloudSpeechBackend != nullptr) return CreateCloudSpeechBackend();
  if (PocketsphinxBackend::IsInstalled()) return std::make_shared<PocketsphinxBackend>();
  return nullptr;
}

}  // namespace

std::shared_ptr<ISpeechBackend> GetSpeechBackend() {
  std::lock_guard<std::mutex> lock(g_backend_mutex);
  if (!g_chosen) {
    g_backend = ChooseBackend();
    g_chosen = true;
  }
  return g_backend;
}

void SetSpeechBackend(std::shared_ptr<ISpeechBackend> backend) {
  std::lock_guard<std::mutex> lock(g_backend_mutex);
  g_backend = std::move(backend);
  g_chosen = true;
}

void ResetSpeechBackend() {
  std::lock_guard<std::mutex> lock(g_backend_mutex);
  g_backend.reset();
  g_chosen = false;
}

}  // namespace speech
}  // namespace orvane_sdk
