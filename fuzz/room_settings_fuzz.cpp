// Participant credentials and room settings come from the service (and from
// the moderation server's join acceptance): any text must either parse or be
// refused with std::invalid_argument, and every query must answer or throw a
// standard exception, never crash.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "Credentials.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    orvane_sdk::Credentials credentials(text);
    if (credentials.room_) {
      const auto& room = *credentials.room_;
      (void)room.GetMaxBw();
      (void)room.GetMinBw();
      (void)room.GetStreamingBitrate();
      (void)room.GetVideoCodec();
      (void)room.IsProtectedByPin();
      (void)room.IsSimulcastEnabled();
      (void)room.IsAutoResolution();
      try {
        (void)room.GetVideoWidth();
        (void)room.GetVideoHeight();
      } catch (const std::invalid_argument&) {
      } catch (const std::out_of_range&) {
      }
    }
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
