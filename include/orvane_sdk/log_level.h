#ifndef ORVANE_SDK_LOG_LEVEL_H
#define ORVANE_SDK_LOG_LEVEL_H

namespace orvane_sdk {

// Verbosity of the library log.
typedef enum { ERROR = 0, WARNING = 1, INFO = 2, DEBUG = 3, TRACE = 4 } LogLevel;

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_LOG_LEVEL_H
