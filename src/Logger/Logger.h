#ifndef ORVANE_SDK_LOGGER_LOGGER_H
#define ORVANE_SDK_LOGGER_LOGGER_H

// The process-wide library log: a log4cpp file appender plus a console echo.
//
//   1. Any thread may log at any time; before initialize() lines are only echoed.
//   2. The facade's first Initialize() calls initialize(level, "./orvane_client.log");
//      the file is opened for appending, readable by its owner only (0600),
//      never through a symbolic link;
//      later calls change nothing (first initialisation wins).
//   3. Each message goes to log4cpp under its category (created on first use as a
//      child of the root), then is echoed to stdout depending on the level.
//
// Callers pass complete messages. Secrets must go through orvane_sdk::Redact* first.

#include <map>
#include <mutex>
#include <string>

#include "orvane_sdk/log_level.h"

namespace log4cpp {
class Appender;
class Category;
}  // namespace log4cpp

class Logger {
 public:
  virtual ~Logger();

  static Logger* getInstance();
  static void Release();

  // Only the first call has an effect.
  void initialize(orvane_sdk::LogLevel level, const std::string& logFileName);

  void logError(const std::string& category, std::string message);
  void logWarning(const std::string& category, std::string message);
  void logInfo(const std::string& category, std::string message);
  void logDebug(const std::string& category, std::string message);
  void logTrace(const std::string& category, std::string message);

 private:
  Logger() = default;

  void writeLog(const std::string& category, const std::string& message,
                orvane_sdk::LogLevel level);
  log4cpp::Category* findOrCreateCategory(const std::string& name);
  static int internalPriorityToLog4Cpp(orvane_sdk::LogLevel level);
  static void echo(const char* prefix, const std::string& category, const std::string& message);

  static Logger* s_instance;
  log4cpp::Appender* _appender = nullptr;  // owned by the root category once added
  std::string _rootCategoryName = "root";
  std::map<std::string, log4cpp::Category*> _logCategories;  // guarded by categories_mutex_
  orvane_sdk::LogLevel _priorityLevel = orvane_sdk::DEBUG;     // guarded by state_mutex_
  bool initialized = false;                                    // guarded by state_mutex_

  // Lock order: state_mutex_ before categories_mutex_. Never held while echoing.
  std::mutex state_mutex_;
  std::mutex categories_mutex_;
};

namespace orvane_sdk {

// The library log, for short call sites: Log()->logError(category, message).
inline Logger* Log() { return Logger::getInstance(); }

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_LOGGER_LOGGER_H
