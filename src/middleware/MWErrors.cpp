/*
 * Maps the moderation server's numeric error codes to their texts. Get builds the table once from
 * CreateMap and answers every later lookup from it.
 */
#include "middleware/MWErrors.h"

namespace orvane_sdk {
namespace middleware {

// Builds a new map on each call; Get calls it only once, for its static table.
std::map<int, std::string> MWErrors::CreateMap() {
  // Keys are the class constants, which are all distinct, so no entry overwrites another.
  return {
      {kParsingError, "Parsing Error. Please check message format."},
      {kWrongKUID, "Wrong kuid: "},
      {kMainVersionMismatch, "Main version missmatch"},
      {kUnknownMethodName, "Unknown method name: "},
      {kUnknownMethodId, "Unknown methodId"},
      {kUnknownResultMethodName, "Unknown result method name"},
      {kMethodIsNotImplemented, "Method is not implemented yet."},
      {kMissedParameter, "Missed parameter"},
      {kWrongParams, "Wrong stream or layout parameters."},
      {kUnknownAction, "Unknown action."},
      {kWrongSessionId, "Wrong sessionid parameter"},
      {kLicodeRoomConnFailed, "Failed to connect to the licode room."},
      {kStreamNotStarted, "Stream with id is not started."},
      {kRecordNotStarted, "Record with id is not started."},
      {kSipNotStarted, "SIP with id is not started."},
      {kReinviteNeeded, "Reinvite needed."},
      {kAlreadyStarted, " already started."},
      {kFailedToStartStreaming, "Failed to start streaming."},
      {kFilePathEmpty, "File path is empty."},
      {kFailedToStartStreamToSip, "Failed to start stream to sip client."},
      {kFailedToMuteSip, "Failed to mute SIP stream."},
  };
}

// Returns a copy of the text, so callers may keep it after the call.
std::string MWErrors::Get(int code) {
  // Built on first use, so that lookups from other static initialisers are safe.
  static const std::map<int, std::string> errors_map_ = CreateMap();
  // Since C++11 the static above is initialised exactly once, even when several threads make the
  // first call together.
  auto found = errors_map_.find(code);
  // find is used rather than operator[], so an unknown code such as 0 or -10004 gets the fallback
  // text and never adds an entry to the const map.
  return found == errors_map_.end() ? std::string("Unknown error code") : found->second;
}

}  // namespace middleware
}  // namespace orvane_sdk
