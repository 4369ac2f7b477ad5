#include "speech/SpeechBackend.h"

#include <mutex>

namespace orvane_sdk {
namespace speech {

// Defined by the vendor backend when it is built in; weak so that builds
// without the SDK link and simply have no built-in backend.
__attribute__((weak)) std::shared_ptr<ISpeechBackend> CreateBuiltInSpeechBackend();

namespace {
std::mutex g_backend_mutex;
std::shared_ptr<ISpeechBackend> g_installed;  // guarded by g_backend_mutex
}  // namespace

std::shared_ptr<ISpeechBackend> GetSpeechBackend() {
  std::lock_guard<std::mutex> lock(g_backend_mutex);
  if (g_installed) return g_installed;
  if (CreateBuiltInSpeechBackend != nullptr) {
    g_installed = CreateBuiltInSpeechBackend();
  }
  return g_installed;
}

void SetSpeechBackend(std::shared_ptr<ISpeechBackend> backend) {
  std::lock_guard<std::mutex> lock(g_backend_mutex);
  g_installed = std::move(backend);
}

}  // namespace speech
}  // namespace orvane_sdk
