#ifndef ORVANE_SDK_MIDDLEWARE_MW_ERRORS_H
#define ORVANE_SDK_MIDDLEWARE_MW_ERRORS_H

// Error codes of the moderation server and their texts. Some texts end with
// ": " or begin with a blank on purpose: the server appends or prepends a name.

#include <cstdint>
#include <map>
#include <string>

namespace orvane_sdk {
namespace middleware {

class MWErrors {
 public:
  static constexpr int32_t kParsingError = -10001;
  static constexpr int32_t kWrongKUID = -10002;
  static constexpr int32_t kMainVersionMismatch = -10003;
  static constexpr int32_t kUnknownMethodName = -10010;
  static constexpr int32_t kUnknownMethodId = -10011;
  static constexpr int32_t kUnknownResultMethodName = -10012;
  static constexpr int32_t kMethodIsNotImplemented = -10013;
  static constexpr int32_t kMissedParameter = -10014;
  static constexpr int32_t kWrongParams = -11001;
  static constexpr int32_t kUnknownAction = -11002;
  static constexpr int32_t kWrongSessionId = -11003;
  static constexpr int32_t kLicodeRoomConnFailed = -12001;
  static constexpr int32_t kStreamNotStarted = -12002;
  static constexpr int32_t kRecordNotStarted = -12003;
  static constexpr int32_t kSipNotStarted = -12004;
  static constexpr int32_t kReinviteNeeded = -12005;
  static constexpr int32_t kAlreadyStarted = -13001;
  static constexpr int32_t kFailedToStartStreaming = -13002;
  static constexpr int32_t kFilePathEmpty = -13003;
  static constexpr int32_t kFailedToStartStreamToSip = -13004;
  static constexpr int32_t kFailedToMuteSip = -13005;

  // The text of a known code, "Unknown error code" otherwise.
  static std::string Get(int code);

 protected:
  static std::map<int, std::string> CreateMap();
};

}  // namespace middleware
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MIDDLEWARE_MW_ERRORS_H
