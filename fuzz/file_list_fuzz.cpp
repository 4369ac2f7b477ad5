// The personal file list comes from the service: any answer body must give a
// list (possibly empty) without crashing, also a body nested a million levels
// deep, and every download link must be the service's storage URL.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "PersonalRepositoryManager.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const auto files = orvane_sdk::PersonalRepositoryManager::ParseFileList("127.0.0.1:443", body);
  for (const auto& file : files) {
    if (!file.downloadUrl.empty() &&
        file.downloadUrl.rfind("https://127.0.0.1:443/storage/?t=", 0) != 0) {
      __builtin_trap();
    }
  }
  return 0;
}
