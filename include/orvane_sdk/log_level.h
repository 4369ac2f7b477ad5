#ifndef ORVANE_SDK_LOG_LEVEL_H
#define ORVANE_SDK_LOG_LEVEL_H

/**
 * @file log_level.h
 * Verbosity of the library log (orvane_sdk::LogLevel).
 */

namespace orvane_sdk {

/**
 * Verbosity of the library log, given to IOrvaneClient::Initialize.
 *
 * The log file (`./orvane_client.log`) receives every message at this level
 * or more severe; ::DEBUG and ::TRACE messages are both written at the file's
 * debug level. The console echo shows errors always, warnings from
 * ::WARNING on, information from ::INFO on, debug lines only at ::DEBUG and
 * trace lines only at ::TRACE. The first Initialize of the process decides.
 */
typedef enum {
  ERROR = 0,    ///< Errors only.
  WARNING = 1,  ///< Errors and warnings.
  INFO = 2,     ///< Also information about connections, streams and events.
  DEBUG = 3,    ///< Also debugging detail (signalling, negotiation, pipelines).
  TRACE = 4     ///< Everything, including per-frame lines; the console shows trace instead of debug lines.
} LogLevel;

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_LOG_LEVEL_H
